// Controllers' answers: command answers with and without their checksum, module and channel
// counts, channel values, and discovery answers with the entry line the finder keeps of them.
// Input: the datagram.
#include "fuzz/FuzzInput.h"
#include "link/ControllerAnswers.h"
#include "link/PacketCrc.h"

using namespace ControllerAnswers;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray datagram = FuzzInput::Bytes(Data, Size);

    const QString plain = CommandAnswerLine(datagram, false);
    const QString checked = CommandAnswerLine(datagram, true);
    FuzzInput::Expect(VerifyCrc(datagram) != checked.startsWith(QLatin1String(CrcFailPrefix)) ||
                          plain.startsWith(QLatin1String(CrcFailPrefix)),
                      "checksum verdict");
    for (const QString &line : {plain, checked}) {
        (void)ModuleCount(line);
        (void)NumberBeforeEquals(line);
    }
    // A channel value answer: the text before the trailer.
    const QByteArray text = datagram.size() >= 2 ? datagram.chopped(2) : datagram;
    (void)NumberBeforeEquals(QString::fromLatin1(text));
    const QByteArray value = ValueAfterEquals(text);
    FuzzInput::Expect(value == TrimmedOfControls(value), "value not trimmed");
    (void)RequestedChannel(datagram);

    if (IsDiscoveryAnswer(datagram)) {
        DiscoveryEntry entry;
        entry.IP = QStringLiteral("10.0.0.7");
        entry.Info = InformationText(datagram);
        entry.Word = ThirdWord(entry.Info);
        for (const QString &mac : {QString(), QStringLiteral("00:1A:2B:3C:4D:5E")}) {
            entry.MAC = mac;
            const DiscoveryEntry back = DiscoveryEntry::Parse(entry.Line());
            // The line joins word and information with ";", and both may hold one: a line can
            // have several readings whose word is the third word of the information after it.
            // Reading it back must give one of them, with nothing lost.
            if (!(back.Line() == entry.Line() && back.Word == ThirdWord(back.Info)))
                std::fprintf(stderr, "line %s read back as IP %s, MAC %s, word %s, info %s\n",
                             qPrintable(entry.Line()), qPrintable(back.IP), qPrintable(back.MAC),
                             qPrintable(back.Word), qPrintable(back.Info));
            FuzzInput::Expect(back.Line() == entry.Line(), "entry line read back differs");
            FuzzInput::Expect(back.Word == ThirdWord(back.Info),
                              "entry read back without its word");
            if (!entry.Word.contains(u';') && !entry.Info.contains(u';'))
                FuzzInput::Expect(back == entry, "entry without a \";\" read back differs");
        }
    }
    return 0;
}
