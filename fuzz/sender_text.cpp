// The packet sender's data text, as typed or pasted (read here as UTF-8).
#include "fuzz/FuzzInput.h"
#include "platform/CodePage.h"
#include "sender/PacketText.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString text = QString::fromUtf8(FuzzInput::Bytes(Data, Size));
    const QByteArray bytes = ParsePacketText(text);
    // An escape never gives more than two bytes, and a text without one is its code page form.
    FuzzInput::Expect(bytes.size() <= 2 * text.size(), "more bytes than the text can make");
    if (!text.contains(u'\\'))
        FuzzInput::Expect(bytes == ToSystemCodePage(text), "plain text not taken as it stands");
    return 0;
}
