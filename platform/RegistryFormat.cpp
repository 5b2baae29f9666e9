/*
 * Reads and writes QSettings maps as a text registry file: bracketed key paths start sections, and
 * each line inside names a value with its typed data. Parse joins continued lines, turns each key
 * path into a QSettings group and decodes the data into a QVariant, skipping any line it cannot
 * read. Write groups keys by their part before the last "/", encodes each value and stamps every
 * section with the current time. Format registers both functions with QSettings once.
 */
#include "platform/RegistryFormat.h"

#include <QDateTime>
#include <QIODevice>
#include <QMap>
#include <QStringList>

namespace {

// ---- reading --------------------------------------------------------------------------------

int HexValue(QChar c)
{
    // -1 for anything that is not a hexadecimal digit, which ends \x escapes and rejects hex
    // bytes.
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// Reads a quoted text starting at s[pos] == '"'; pos ends behind the closing quote.
bool ReadQuoted(const QString &s, qsizetype &pos, QString &out)
{
    if (pos >= s.size() || s[pos] != u'"')
        return false;
    ++pos;
    out.clear();
    while (pos < s.size()) {
        const QChar c = s[pos++];
        if (c == u'"')
            return true;
        if (c != u'\\') {
            out += c;
            continue;
        }
        if (pos >= s.size())
            return false;
        // Escapes follow C: \x takes one to four hex digits ("\x41" is "A"), and an octal escape
        // takes one to three digits ("\101" is also "A"). A backslash at the end of the text, or a
        // missing closing quote, fails the read.
        const QChar e = s[pos++];
        switch (e.unicode()) {
        case u'n':
            out += u'\n';
            break;
        case u'r':
            out += u'\r';
            break;
        case u't':
            out += u'\t';
            break;
        case u'a':
            out += u'\a';
            break;
        case u'b':
            out += u'\b';
            break;
        case u'e':
            out += QChar(0x1B);
            break;
        case u'f':
            out += u'\f';
            break;
        case u'v':
            out += u'\v';
            break;
        case u'x': {
            unsigned v = 0;
            int digits = 0;
            while (digits < 4 && pos < s.size() && HexValue(s[pos]) >= 0) {
                v = v * 16 + static_cast<unsigned>(HexValue(s[pos++]));
                ++digits;
            }
            if (digits == 0)
                return false;
            out += QChar(static_cast<char16_t>(v));
            break;
        }
        default:
            if (e >= u'0' && e <= u'7') {
                unsigned v = e.unicode() - u'0';
                for (int k = 0; k < 2 && pos < s.size() && s[pos] >= u'0' && s[pos] <= u'7'; ++k)
                    v = v * 8 + (s[pos++].unicode() - u'0');
                out += QChar(static_cast<char16_t>(v));
            } else {
                out += e; // \\ and \" and anything else stand for themselves
            }
        }
    }
    return false;
}

// Reads comma-separated bytes of one or two hex digits each; blank text is an empty array, and an
// empty item, as in "01,", fails the whole value.
bool ReadHexBytes(QStringView s, QByteArray &out)
{
    out.clear();
    if (s.trimmed().isEmpty())
        return true;
    for (QStringView part : s.split(u',')) {
        part = part.trimmed();
        if (part.size() < 1 || part.size() > 2)
            return false;
        int v = 0;
        for (QChar c : part) {
            const int h = HexValue(c);
            if (h < 0)
                return false;
            v = v * 16 + h;
        }
        out.append(static_cast<char>(v));
    }
    return true;
}

// Chooses the type by prefix: a quoted text becomes QString, "dword:" a quint32 of up to eight hex
// digits, "str(2):" a RegistryExpandString and "hex:" a QByteArray. Any other data, such as
// "hex(7):...", is kept verbatim as RegistryOtherValue so that it is written back unchanged.
bool ReadData(const QString &data, QVariant &value)
{
    qsizetype pos = 0;
    if (data.startsWith(u'"')) {
        QString text;
        // Text after the closing quote makes the whole value unreadable.
        if (!ReadQuoted(data, pos, text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value = text;
        return true;
    }
    if (data.startsWith(QLatin1String("dword:"))) {
        const QString digits = data.mid(6).trimmed();
        bool ok = false;
        const qulonglong v = digits.toULongLong(&ok, 16);
        if (!ok || digits.size() > 8)
            return false;
        value = QVariant::fromValue(static_cast<quint32>(v));
        return true;
    }
    if (data.startsWith(QLatin1String("str(2):"))) {
        pos = 7;
        QString text;
        if (!ReadQuoted(data, pos, text) || !data.mid(pos).trimmed().isEmpty())
            return false;
        value = QVariant::fromValue(RegistryExpandString{text});
        return true;
    }
    if (data.startsWith(QLatin1String("hex:"))) {
        QByteArray bytes;
        if (!ReadHexBytes(QStringView(data).mid(4), bytes))
            return false;
        value = bytes;
        return true;
    }
    // A text that ends in a single backslash (left by a continued last line) would go on into
    // the next line once written back, taking the next value with it.
    if (data.isEmpty() || (data.endsWith(u'\\') && !data.endsWith(QLatin1String("\\\\"))))
        return false;
    value = QVariant::fromValue(RegistryOtherValue{data});
    return true;
}

QString KeyPathToGroup(const QString &path)
{
    // QSettings parts groups at "/": a "/" inside a key name parts them too, here as it will
    // when the file is written, so that the values stay where they were read.
    QString parts = path;
    parts.replace(u'/', u'\\');
    // Example: "A\B/C" becomes "A/B/C"; empty parts from doubled or leading separators are
    // dropped.
    return parts.split(u'\\', Qt::SkipEmptyParts).join(u'/');
}

// Joins continued lines: a line that ends in a backslash goes on in the next one.
QStringList LogicalLines(const QString &text)
{
    QStringList out;
    QString pending;
    bool continuing = false;
    for (QString line : text.split(u'\n')) {
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (continuing)
            line = line.trimmed();
        const QString right = line.trimmed();
        // A doubled backslash at the end is an escaped backslash inside a quoted text, not a
        // continuation.
        if (right.endsWith(u'\\') && !right.endsWith(QLatin1String("\\\\"))) {
            // The continued part is kept trimmed and without its backslash, so FormatHex's wrapped
            // lines rejoin losing only their indent.
            pending += right.left(right.size() - 1);
            continuing = true;
            continue;
        }
        out << pending + line;
        pending.clear();
        continuing = false;
    }
    // Text still pending at the end of the input becomes a last line of its own.
    if (!pending.isEmpty())
        out << pending;
    return out;
}

// ---- writing --------------------------------------------------------------------------------

QString Escape(const QString &s)
{
    // Produces the inside of a quoted text that ReadQuoted decodes back to the same UTF-16 units.
    // Each unit outside printable ASCII, surrogates included, becomes a \x escape of always four
    // digits, so a following hex letter is not taken into it.
    QString out;
    out.reserve(s.size() + 2);
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar c = s[i];
        const char16_t u = c.unicode();
        switch (u) {
        case u'\\':
            out += QLatin1String("\\\\");
            break;
        case u'"':
            out += QLatin1String("\\\"");
            break;
        case u'\n':
            out += QLatin1String("\\n");
            break;
        case u'\r':
            out += QLatin1String("\\r");
            break;
        case u'\t':
            out += QLatin1String("\\t");
            break;
        case 0:
            // An octal digit after "\0" would be read as part of the escape.
            if (i + 1 < s.size() && s[i + 1] >= u'0' && s[i + 1] <= u'7')
                out += QLatin1String("\\000");
            else
                out += QLatin1String("\\0");
            break;
        default:
            if (u < 0x20 || u >= 0x7F)
                out += QString::asprintf("\\x%04x", static_cast<unsigned>(u));
            else
                out += c;
        }
    }
    return out;
}

QString FormatHex(const QByteArray &bytes)
{
    QString out = QStringLiteral("hex:");
    int column = 0; // Wine wraps long binary values at about 80 columns
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        out += QString::asprintf("%02x", static_cast<unsigned char>(bytes[i]));
        if (i + 1 < bytes.size()) {
            out += u',';
            // A line break after every 24 bytes, written as a backslash continuation plus an
            // indent so that LogicalLines rejoins the value.
            if (++column == 24) {
                out += QLatin1String("\\\n  ");
                column = 0;
            }
        }
    }
    return out;
}

// Ints and bools go out as dword and read back as quint32; any type not handled here is written as
// a quoted text from toString and reads back as QString.
QString FormatData(const QVariant &v)
{
    if (v.metaType() == QMetaType::fromType<RegistryExpandString>())
        return QStringLiteral("str(2):\"") + Escape(v.value<RegistryExpandString>().Text) + u'"';
    if (v.metaType() == QMetaType::fromType<RegistryOtherValue>())
        return v.value<RegistryOtherValue>().Literal;
    switch (v.metaType().id()) {
    case QMetaType::UInt:
    case QMetaType::Int:
    case QMetaType::Bool:
        return QString::asprintf("dword:%08x", v.toUInt());
    case QMetaType::QByteArray:
        return FormatHex(v.toByteArray());
    default:
        return u'"' + Escape(v.toString()) + u'"';
    }
}

// A malformed file still counts as read: Parse keeps whatever lines it could decode.
bool ReadFunction(QIODevice &device, QSettings::SettingsMap &map)
{
    map = RegistryFormat::Parse(device.readAll());
    return true;
}

// A short write reports failure to QSettings.
bool WriteFunction(QIODevice &device, const QSettings::SettingsMap &map)
{
    const QByteArray text = RegistryFormat::Write(map);
    return device.write(text) == text.size();
}

} // namespace

QSettings::SettingsMap RegistryFormat::Parse(const QByteArray &Text)
{
    QSettings::SettingsMap map;
    QString group;
    bool inSection = false;
    for (const QString &raw : LogicalLines(QString::fromUtf8(Text))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(u';') || line.startsWith(u'#'))
            continue;
        // A bracket line with no later "]" ends the current section, so the values under it are
        // skipped until the next valid one. Text behind the "]", such as the time stamp, is
        // ignored.
        if (line.startsWith(u'[')) {
            const qsizetype close = line.lastIndexOf(u']');
            inSection = close > 0;
            if (inSection) {
                QString path = line.mid(1, close - 1);
                // The file doubles backslashes between key names: the line "[A\\B]" gives path
                // "A\B" and then group "A/B".
                path.replace(QLatin1String("\\\\"), QLatin1String("\\"));
                group = KeyPathToGroup(path);
            }
            continue;
        }
        // Lines before the first section, such as the header line, never become values.
        if (!inSection)
            continue;
        QString name;
        qsizetype pos = 0;
        // The default value "@" is unquoted; pos 1 points at its "=".
        if (line.startsWith(QLatin1String("@="))) {
            name = QStringLiteral("@");
            pos = 1;
        } else if (!ReadQuoted(line, pos, name) || name.isEmpty() || name.contains(u'/')) {
            continue;
        }
        while (pos < line.size() && line[pos].isSpace())
            ++pos;
        if (pos >= line.size() || line[pos] != u'=')
            continue;
        QVariant value;
        if (!ReadData(line.mid(pos + 1).trimmed(), value))
            continue;
        // A repeated name in a section replaces the earlier value.
        map.insert(group.isEmpty() ? name : group + u'/' + name, value);
    }
    return map;
}

QByteArray RegistryFormat::Write(const QSettings::SettingsMap &Map)
{
    QMap<QString, QStringList> sections;
    for (auto it = Map.cbegin(); it != Map.cend(); ++it) {
        // Example: key "A/B/name" goes to section "A/B" as value "name"; a key without "/" goes to
        // the section with the empty path.
        const qsizetype slash = it.key().lastIndexOf(u'/');
        const QString group = slash < 0 ? QString() : it.key().left(slash);
        const QString name = slash < 0 ? it.key() : it.key().mid(slash + 1);
        const QString left = name == QLatin1String("@") ? name : u'"' + Escape(name) + u'"';
        sections[group] << left + u'=' + FormatData(it.value());
    }
    // One time stamp, in seconds since the epoch, serves every section of the file.
    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QString out = QStringLiteral("WINE REGISTRY Version 2\n;; All keys relative to the current "
                                 "user\n");
    // Sections come out sorted by group, and the values in each by key, since both maps are
    // ordered.
    for (auto it = sections.cbegin(); it != sections.cend(); ++it) {
        QString path = it.key();
        // Written with doubled backslashes, the form that Parse undoes.
        path.replace(u'/', QLatin1String("\\\\"));
        // Joined, not arg()'d: a "%1" inside a key name would take the time stamp's place.
        out += QStringLiteral("\n[") + path + QStringLiteral("] ") + QString::number(now) + u'\n';
        for (const QString &line : it.value())
            out += line + u'\n';
    }
    return out.toUtf8();
}

QSettings::Format RegistryFormat::Format()
{
    // Registered on the first call only; the static makes every later call return the same format
    // id.
    static const QSettings::Format format = QSettings::registerFormat(
        QStringLiteral("reg"), ReadFunction, WriteFunction, Qt::CaseSensitive);
    return format;
}
