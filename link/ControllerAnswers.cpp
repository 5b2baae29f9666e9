/*
 * Builds the command and discovery request texts for controllers and reads their answers. A
 * datagram becomes a text line, optionally CRC-checked, and numbers are read from around "=" and
 * "x" with a strict sign-and-digits parser. A discovery datagram yields an information text that
 * is split into words. DiscoveryEntry joins a discovered controller into one ";"-separated line
 * and splits it back, using the information's third word to find where the word field ends.
 */
#include "link/ControllerAnswers.h"

#include "link/PacketCrc.h"

#include <QRegularExpression>

namespace ControllerAnswers {

namespace {

// Stops at the first zero byte; without one, the whole array is read as UTF-8.
QString Utf8UpToZero(const QByteArray &Bytes)
{
    const qsizetype zero = Bytes.indexOf('\0');
    return QString::fromUtf8(zero < 0 ? Bytes : Bytes.left(zero));
}

bool IsSeparator(QChar c)
{
    // Every code up to and including the space counts, so tabs, line ends and other control
    // characters separate too.
    return c.unicode() <= ' ';
}

bool IsMacAddress(const QString &Text)
{
    // Only upper-case hex digits in six colon-separated pairs match; the expression is compiled
    // once.
    static const QRegularExpression mac(QStringLiteral("^[0-9A-F]{2}(:[0-9A-F]{2}){5}$"));
    return mac.match(Text).hasMatch();
}

// Splits "word;information" where the word is the information's third word; nothing when no
// ";" gives such a split.
std::optional<std::pair<QString, QString>> SplitWordAndInfo(const QString &Rest)
{
    // Tries each ";" from the left and keeps the first whose left part equals the third word of
    // the text after it, so a ";" inside the information does not move the split.
    for (qsizetype p = Rest.indexOf(u';'); p >= 0; p = Rest.indexOf(u';', p + 1)) {
        const QString info = Rest.mid(p + 1);
        if (ThirdWord(info) == Rest.left(p))
            return std::make_pair(Rest.left(p), info);
    }
    return std::nullopt;
}

} // namespace

QByteArray DiscoveryRequest()
{
    return QByteArray::fromHex("FF0402FB");
}

QByteArray ModuleCountCommand()
{
    return QByteArrayLiteral("0C");
}

QByteArray ChannelCountCommand(int Module)
{
    return QByteArray(1, static_cast<char>(48 + Module)) + "x10";
}

QByteArray ChannelValueRequest(int Module, int Channel)
{
    return QByteArray(1, static_cast<char>(48 + Module)) + 'x' + QByteArray::number(100 + Channel);
}

QString CommandAnswerLine(const QByteArray &Datagram, bool CheckCrc)
{
    if (!CheckCrc)
        return Utf8UpToZero(Datagram);
    if (VerifyCrc(Datagram))
        return Utf8UpToZero(Datagram.chopped(2));
    return QLatin1String(CrcFailPrefix) + Utf8UpToZero(Datagram);
}

std::optional<int> WholeNumber(QStringView Text)
{
    qsizetype i = 0;
    // An empty text or a lone sign leaves i at the end and gives nothing. The loop then admits
    // only ASCII digits, so toInt's flag only has to report whether the value fits an int.
    if (!Text.isEmpty() && (Text[0] == u'-' || Text[0] == u'+'))
        i = 1;
    if (i == Text.size())
        return std::nullopt;
    for (qsizetype k = i; k < Text.size(); ++k) {
        if (Text[k] < u'0' || Text[k] > u'9')
            return std::nullopt;
    }
    bool ok = false;
    const int v = Text.toInt(&ok);
    return ok ? std::optional<int>(v) : std::nullopt;
}

QString TrimmedOfControls(QStringView Text)
{
    qsizetype from = 0, to = Text.size();
    while (from < to && IsSeparator(Text[from]))
        ++from;
    while (to > from && IsSeparator(Text[to - 1]))
        --to;
    return Text.mid(from, to - from).toString();
}

QByteArray TrimmedOfControls(const QByteArray &Text)
{
    qsizetype from = 0, to = Text.size();
    while (from < to && static_cast<unsigned char>(Text[from]) <= ' ')
        ++from;
    while (to > from && static_cast<unsigned char>(Text[to - 1]) <= ' ')
        --to;
    return Text.mid(from, to - from);
}

std::optional<int> ModuleCount(const QString &Line)
{
    static const QString marks = QStringLiteral("Slave count =");
    // Scans back to the last character that occurs anywhere in the marks; with none, last stays -1
    // and the whole line is parsed.
    qsizetype last = Line.size() - 1;
    while (last >= 0 && !marks.contains(Line[last]))
        --last;
    return WholeNumber(QStringView(Line).mid(last + 1));
}

std::optional<int> NumberBeforeEquals(const QString &Line)
{
    const qsizetype space = Line.indexOf(u' ');
    const qsizetype equals = Line.lastIndexOf(u'=');
    // Example: in "ch 12 = 5" the space is at 2 and the last "=" at 6, so the three characters "12
    // " are trimmed to 12.
    if (space < 0 || equals <= space)
        return std::nullopt;
    return WholeNumber(TrimmedOfControls(QStringView(Line).mid(space + 1, equals - space - 1)));
}

QByteArray ValueAfterEquals(const QByteArray &Answer)
{
    // Without "=", lastIndexOf gives -1 and the whole answer is trimmed.
    return TrimmedOfControls(Answer.mid(Answer.lastIndexOf('=') + 1));
}

std::optional<int> RequestedChannel(const QByteArray &ValueID)
{
    const qsizetype x = ValueID.lastIndexOf('x');
    if (x < 0)
        return std::nullopt;
    return WholeNumber(QString::fromLatin1(ValueID.mid(x + 1)));
}

bool IsDiscoveryAnswer(const QByteArray &Datagram)
{
    // The size test comes first, so bytes 0 to 2 are only read when present.
    return Datagram.size() > 3 && static_cast<unsigned char>(Datagram[0]) == 0xFE &&
           static_cast<unsigned char>(Datagram[1]) > 3 && Datagram[2] == 0x02;
}

QString InformationText(const QByteArray &Datagram)
{
    // The size test guards the read of byte 1; mid returns fewer bytes, or none, when the datagram
    // ends early.
    if (Datagram.size() < 2 || static_cast<unsigned char>(Datagram[1]) <= 83)
        return {};
    return Utf8UpToZero(Datagram.mid(19, 63));
}

QStringList InformationWords(const QString &Info)
{
    QStringList words;
    const qsizetype n = Info.size();
    qsizetype i = 0;
    const auto skipSpaces = [&] {
        while (i < n && IsSeparator(Info[i]))
            ++i;
    };
    skipSpaces();
    // Example: a, "b ""c""",,d gives a, b "c", an empty word and d.
    while (i < n) {
        QString word;
        while (i < n && !IsSeparator(Info[i]) && Info[i] != u',') {
            if (Info[i] != u'"') {
                word += Info[i++];
                continue;
            }
            // Quoted text, spaces and commas included; "" inside stands for one quote.
            for (++i; i < n; ++i) {
                if (Info[i] == u'"' && i + 1 < n && Info[i + 1] == u'"')
                    word += Info[++i];
                else if (Info[i] == u'"')
                    break;
                else
                    word += Info[i];
            }
            // An unclosed quote leaves i at n, and the word ends with the text.
            if (i < n)
                ++i; // past the closing quote
        }
        words << word;
        skipSpaces();
        // Only one comma is taken here; a second comma right after it stops the next word at once,
        // which gives the empty word.
        if (i < n && Info[i] == u',') {
            ++i;
            skipSpaces();
            if (i == n)
                words << QString(); // a comma at the end leaves an empty last word
        }
    }
    return words;
}

QString ThirdWord(const QString &Info)
{
    return InformationWords(Info).value(2);
}

QString DiscoveryEntry::Line() const
{
    QString line = IP;
    // An empty MAC is left out, which gives the three-field form that Parse also reads.
    if (!MAC.isEmpty())
        line += u';' + MAC;
    return line + u';' + Word + u';' + Info;
}

DiscoveryEntry DiscoveryEntry::Parse(const QString &Line)
{
    DiscoveryEntry e;
    const qsizetype first = Line.indexOf(u';');
    if (first < 0) {
        e.IP = Line;
        return e;
    }
    e.IP = Line.left(first);
    const QString rest = Line.mid(first + 1);
    const qsizetype second = rest.indexOf(u';');
    // A hardware address comes first when the look-up found one; an information text whose
    // third word looks like one is told apart by the split that follows.
    if (second >= 0 && IsMacAddress(rest.left(second))) {
        if (const auto split = SplitWordAndInfo(rest.mid(second + 1))) {
            e.MAC = rest.left(second);
            std::tie(e.Word, e.Info) = *split;
            return e;
        }
    }
    // Also reached when the second field only looked like a hardware address and no matching split
    // followed it; that field then starts the word.
    if (const auto split = SplitWordAndInfo(rest)) {
        std::tie(e.Word, e.Info) = *split;
        return e;
    }
    // With no split whose word matches, the word ends at the next ";" and the rest, or nothing, is
    // the information.
    e.Word = second < 0 ? rest : rest.left(second);
    e.Info = second < 0 ? QString() : rest.mid(second + 1);
    return e;
}

} // namespace ControllerAnswers
