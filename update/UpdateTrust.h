#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

class RegistryKey;

// What the update check believes: the one public key whose signature makes an information file
// trusted, and the certificate authorities that vouch for https servers. The program passes the
// ones compiled into it (BuiltIn); tests pass their own. Nothing a user or an environment
// variable sets can replace them.
struct UpdateTrust
{
    QByteArray PublicKey;                  // minisign public key; empty: no update is trusted
    QList<QSslCertificate> CaCertificates; // empty: the system's certificate authorities

    // The key set at build time (CMake cache value VELOX_UPDATE_PUBLIC_KEY).
    static UpdateTrust BuiltIn();
};

// Where the update information file is looked for.
namespace UpdateAddress {

// The main window's key, which also holds the update switch "AppUpdateEnable".
inline constexpr const char *SettingsKey = "SOFTWARE\\Brindle\\Tallyport\\Receiver";
// The value in it that points the check at a private mirror instead of the built-in address.
inline constexpr const char *MirrorValue = "AppUpdateURL";

// The address set at build time (CMake cache value VELOX_UPDATE_INFO_URL).
QUrl BuiltIn();
// The mirror address stored in the settings when there is one, else BuiltIn(). Whatever the
// address, the file it names must carry a signature of the built-in key.
QUrl Configured(RegistryKey &Registry);

} // namespace UpdateAddress
