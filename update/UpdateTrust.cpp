/*
 * Supplies the build-time public key and information address, and reads a mirror address from the
 * settings, falling back to the built-in one when the key cannot be opened or the value is blank.
 */
#include "update/UpdateTrust.h"

#include "platform/RegistryKey.h"
#include "update/UpdateBuildConfig.h"

UpdateTrust UpdateTrust::BuiltIn()
{
    // The empty certificate list selects the system's certificate authorities.
    return UpdateTrust{QByteArray(VELOX_UPDATE_PUBLIC_KEY), {}};
}

QUrl UpdateAddress::BuiltIn()
{
    return QUrl(QStringLiteral(VELOX_UPDATE_INFO_URL), QUrl::StrictMode);
}

QUrl UpdateAddress::Configured(RegistryKey &Registry)
{
    if (Registry.OpenKeyReadOnly(QString::fromLatin1(SettingsKey))) {
        const QString mirror = Registry.ReadString(QString::fromLatin1(MirrorValue), QString());
        // A value of only spaces counts as none; the trimmed text is parsed strictly.
        if (!mirror.trimmed().isEmpty())
            return QUrl(mirror.trimmed(), QUrl::StrictMode);
    }
    return BuiltIn();
}
