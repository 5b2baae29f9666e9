/*
 * Turns the sender's data text into bytes in one pass. Plain characters gather in a run, which is
 * converted to the system code page whenever an escape emits bytes of its own, and once more at
 * the end. This keeps escaped bytes in their place between the converted runs.
 */
#include "sender/PacketText.h"

#include "common/IsHexDigit.h"
#include "platform/CodePage.h"

namespace {

// Only called on a character IsHexDigit accepted. Digits map by subtracting '0', and OR-ing 0x20
// folds 'A'..'F' to lower case, so 'B' gives 11.
int HexValue(QChar c)
{
    const char16_t u = c.unicode();
    if (u <= u'9')
        return u - u'0';
    return (u | 0x20) - u'a' + 10;
}

} // namespace

QByteArray ParsePacketText(const QString &Text)
{
    QByteArray out;
    out.reserve(Text.size());
    QString plain; // a run of plain characters, converted together
    const auto flush = [&] {
        out += ToSystemCodePage(plain);
        plain.clear();
    };
    for (qsizetype i = 0; i < Text.size(); ++i) {
        if (Text[i] != u'\\') {
            plain += Text[i];
            continue;
        }
        if (i + 1 >= Text.size())
            break; // a trailing backslash produces nothing
        const QChar e = Text[++i];
        switch (e.toLower().unicode()) {
        case u'n':
            flush();
            out += "\r\n";
            break;
        case u'r':
            flush();
            out += '\r';
            break;
        case u't':
            flush();
            out += '\t';
            break;
        case u'x': {
            flush();
            // At most two digits are taken, so "\x414" gives byte 0x41 followed by a plain "4".
            // With "\xG" nothing is emitted, and G is read as plain text on the next turn of the
            // loop.
            if (i + 1 < Text.size() && IsHexDigit(Text[i + 1])) {
                int v = HexValue(Text[++i]);
                if (i + 1 < Text.size() && IsHexDigit(Text[i + 1]))
                    v = v * 16 + HexValue(Text[++i]);
                out += static_cast<char>(v);
            }
            break;
        }
        default:
            // The escaped character joins the plain run, so "\\" yields one backslash, converted
            // together with its neighbours.
            plain += e;
        }
    }
    flush();
    return out;
}
