/*
 * Turns the bytes of an update information file into an UpdateInformation, or raises VeloxError
 * through Bad at the first rule broken. Parse checks the JSON as a whole (an object, the expected
 * format, a four-part version, a non-empty "files" array of at most MaxFiles entries) and hands
 * each entry to ReadFile, which checks one file's fields in turn and fills an UpdateFile. Parse
 * then rejects names used twice and names where one file would be the folder of another.
 * IsSafeName serves ReadFile here and is also public.
 */
#include "update/UpdateInformation.h"

#include "platform/VeloxError.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <cmath>

namespace {

// [[noreturn]] lets every check below call Bad without an else branch or a return after it.
[[noreturn]] void Bad(const QString &What)
{
    throw VeloxError(QStringLiteral("The update information file is not valid: %1.").arg(What));
}

// An empty text passes; callers check the length separately.
bool IsHexText(const QString &Text)
{
    for (QChar c : Text) {
        if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F')))
            return false;
    }
    return true;
}

// Index counts from 1 and only appears in messages, before a checked name exists to name the
// entry.
UpdateFile ReadFile(const QJsonValue &Value, int Index, const QUrl &BaseUrl)
{
    if (!Value.isObject())
        Bad(QStringLiteral("file %1 is not an object").arg(Index));
    const QJsonObject o = Value.toObject();
    UpdateFile f;

    f.Name = o.value(QLatin1String("name")).toString();
    if (!UpdateInformation::IsSafeName(f.Name))
        Bad(QStringLiteral("file %1 has no name inside the installation folder (\"%2\")")
                .arg(Index)
                .arg(f.Name));

    const QJsonValue description = o.value(QLatin1String("description"));
    if (!description.isUndefined() && !description.isString())
        Bad(QStringLiteral("the description of %1 is not a text").arg(f.Name));
    // An absent description falls back to the name; present but not a string was already refused
    // above.
    f.Description = description.toString(f.Name);

    const QJsonValue url = o.value(QLatin1String("url"));
    const QUrl relative(url.toString(), QUrl::StrictMode);
    // A relative url is resolved against the information file's own address, e.g. a base ending in
    // /u/info.json and "a.bin" give /u/a.bin; an absolute url replaces the base.
    f.Url = BaseUrl.resolved(relative);
    if (!url.isString() || url.toString().isEmpty() || !relative.isValid() || !f.Url.isValid() ||
        (f.Url.scheme() != QLatin1String("https") && f.Url.scheme() != QLatin1String("http")))
        Bad(QStringLiteral("%1 has no http or https address").arg(f.Name));

    const QJsonValue size = o.value(QLatin1String("size"));
    // A missing or non-number size reads as -1, and isDouble refuses it anyway. Sizes must be
    // whole and no more than MaxFileSize (4 << 30 = 4294967296 bytes): 1.5 fails the floor test,
    // 123456 passes.
    const double bytes = size.toDouble(-1);
    if (!size.isDouble() || bytes < 0 || bytes > double(UpdateInformation::MaxFileSize) ||
        std::floor(bytes) != bytes)
        Bad(QStringLiteral("%1 has no valid size").arg(f.Name));
    f.Size = static_cast<qint64>(bytes);

    const QString digest = o.value(QLatin1String("sha256")).toString();
    // A missing or non-string digest reads as empty and fails the length test; 64 hex digits
    // decode to the 32 bytes Matches compares.
    if (digest.size() != 64 || !IsHexText(digest))
        Bad(QStringLiteral("%1 has no valid SHA-256 digest").arg(f.Name));
    f.Sha256 = QByteArray::fromHex(digest.toLatin1());

    const QJsonValue executable = o.value(QLatin1String("executable"));
    if (!executable.isUndefined() && !executable.isBool())
        Bad(QStringLiteral("\"executable\" of %1 is not true or false").arg(f.Name));
    f.Executable = executable.toBool(false);
    return f;
}

} // namespace

bool UpdateInformation::IsSafeName(const QString &Name)
{
    // Leading '/' would make the name absolute; the 1024 and 255 limits bound the whole path and
    // each part.
    if (Name.isEmpty() || Name.size() > 1024 || Name.startsWith(u'/'))
        return false;
    // Splitting on '/' gives an empty part for "a//b" or a trailing "a/", and those are refused
    // like "." and "..".
    for (const QString &part : Name.split(u'/')) {
        if (part.isEmpty() || part == QLatin1String(".") || part == QLatin1String("..") ||
            part.size() > 255)
            return false;
        // The update's own working folder in the installation folder is no target.
        if (part.startsWith(QLatin1String(".wbupd")))
            return false;
        for (QChar c : part) {
            // Control characters below 0x20, DEL and backslash are refused in every part.
            if (c.unicode() < 0x20 || c == u'\\' || c.unicode() == 0x7F)
                return false;
        }
    }
    return true;
}

UpdateInformation UpdateInformation::Parse(const QByteArray &Json, const QString &Format,
                                           const QUrl &BaseUrl)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(Json, &error);
    if (error.error != QJsonParseError::NoError)
        Bad(QStringLiteral("%1 at byte %2").arg(error.errorString()).arg(error.offset));
    if (!doc.isObject())
        Bad(QStringLiteral("it holds no JSON object"));
    const QJsonObject o = doc.object();

    // A missing "format" reads as an empty string and is compared like any other value.
    if (o.value(QLatin1String("format")).toString() != Format)
        Bad(QStringLiteral("it is not of the format \"%1\"").arg(Format));

    UpdateInformation info;
    const QString version = o.value(QLatin1String("version")).toString();
    const auto parsed = AppVersion::Parse(version);
    if (!parsed)
        Bad(QStringLiteral("\"%1\" is not a four-part version").arg(version));
    info.Version = *parsed;

    const QJsonValue files = o.value(QLatin1String("files"));
    if (!files.isArray() || files.toArray().isEmpty())
        Bad(QStringLiteral("it names no files"));
    const QJsonArray list = files.toArray();
    // Checked before the loop so at most MaxFiles entries are read.
    if (list.size() > MaxFiles)
        Bad(QStringLiteral("it names more than %1 files").arg(MaxFiles));
    QSet<QString> names;
    for (int i = 0; i < list.size(); ++i) {
        UpdateFile f = ReadFile(list.at(i), i + 1, BaseUrl);
        if (names.contains(f.Name))
            Bad(QStringLiteral("%1 is named twice").arg(f.Name));
        // A file cannot also be the folder of another one.
        for (const QString &other : std::as_const(names)) {
            // Adding '/' keeps similar names apart: "bin" and "bin/tool" overlap, while "bin2" and
            // "bin/x" do not. Each new name is compared with all earlier ones.
            if (other.startsWith(f.Name + u'/') || f.Name.startsWith(other + u'/'))
                Bad(QStringLiteral("%1 and %2 overlap").arg(other, f.Name));
        }
        names.insert(f.Name);
        info.Files << f;
    }
    return info;
}
