#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// The texts exchanged with controllers, apart from the sockets that carry them: the command
// texts, how an answer becomes a line, and how counts, channel values and discovery answers are
// read. Numbers in these texts are plain ASCII: an optional sign and decimal digits.
namespace ControllerAnswers {

// Fixed ports: commands and their answers, and discovery (both ends).
inline constexpr quint16 CommandPort = 57999;
inline constexpr quint16 DiscoveryPort = 23;

inline constexpr const char *CrcFailPrefix = "CRC FAIL: ";

// The discovery request FF 04 02 FB.
QByteArray DiscoveryRequest();
// "0C": how many expansion modules a controller has.
QByteArray ModuleCountCommand();
// The character with code 48 + Module, then "x10" (module 1 gives "1x10").
QByteArray ChannelCountCommand(int Module);
// A channel value request: the module's character, "x", then 100 + Channel ("0x101" asks the base
// unit for channel 1), the form whose answer for Channel is taken (answer channel + 100 equals
// the number after the last "x").
QByteArray ChannelValueRequest(int Module, int Channel);

// An answer of the command exchange as one text line: the bytes up to the first zero byte, read
// as UTF-8 (invalid sequences become U+FFFD). With CheckCrc the two trailer bytes are checked
// and dropped; an answer whose check fails (a one-byte answer too) is given whole, trailer
// included, after "CRC FAIL: ". The trailer goes before the zero byte is looked for, so a
// trailer byte of 0 never cuts the text short.
QString CommandAnswerLine(const QByteArray &Datagram, bool CheckCrc);

// A whole number: optional sign and ASCII digits, nothing else; nothing when it is none or does
// not fit an int.
std::optional<int> WholeNumber(QStringView Text);
// Trims characters up to and including the space (controls too) from both ends.
QString TrimmedOfControls(QStringView Text);
QByteArray TrimmedOfControls(const QByteArray &Text);

// The module count in an answer line: the text after the last character that is one of the
// characters of "Slave count =" ("Slave count = 3" gives 3).
std::optional<int> ModuleCount(const QString &Line);
// The number between the first space and the last "=", trimmed: the channel count of a module,
// and the channel of a channel value answer. Nothing when there is no space before the last "=".
std::optional<int> NumberBeforeEquals(const QString &Line);
// The trimmed text after the last "=" of a channel value answer (its trailer removed).
QByteArray ValueAfterEquals(const QByteArray &Answer);
// The channel a value request asks for: the whole number after its last "x".
std::optional<int> RequestedChannel(const QByteArray &ValueID);

// Discovery answers: byte 0 is 0xFE, byte 1 above 3, byte 2 0x02, and more than three bytes.
bool IsDiscoveryAnswer(const QByteArray &Datagram);
// Bytes 19 to 81 up to a zero byte, as UTF-8; empty unless byte 1 is above 83.
QString InformationText(const QByteArray &Datagram);
// The words of an information text: separated by runs of spaces and control characters or by
// one comma (two commas in a row hold an empty word); text in double quotes is one word, without
// its quotes, with "" standing for one quote.
QStringList InformationWords(const QString &Info);
// The third word, empty when there are fewer than three.
QString ThirdWord(const QString &Info);

// A discovered controller, as one entry line holds it: "IP;MAC;word;information", or
// "IP;word;information" when no hardware address is known.
struct DiscoveryEntry
{
    QString IP;
    QString MAC;
    QString Word;
    QString Info;

    QString Line() const;
    // Reads an entry line back. The information text may hold ";": the split is the one whose
    // word is the third word of the information that follows it.
    static DiscoveryEntry Parse(const QString &Line);
    bool operator==(const DiscoveryEntry &) const = default;
};

} // namespace ControllerAnswers
