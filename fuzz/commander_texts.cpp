// The master's binary coil text and hexadecimal register text, and the slave table's typed cells.
// Input: the text, as typed or pasted (read here as UTF-8).
#include "common/IsHexDigit.h"
#include "fuzz/FuzzInput.h"
#include "modbus/CommanderTexts.h"
#include "platform/VeloxError.h"

using namespace CommanderTexts;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString text = QString::fromUtf8(FuzzInput::Bytes(Data, Size));

    // Coils: one per character, "1" on, anything else off; longer texts are refused whole.
    try {
        const QList<bool> coils = CoilsFromText(text);
        FuzzInput::Expect(coils.size() == text.size() && text.size() <= MaxWriteCoils,
                          "coil count");
        for (qsizetype i = 0; i < text.size(); ++i)
            FuzzInput::Expect(coils[i] == (text[i] == u'1'), "coil value");
    } catch (const VeloxError &) {
        FuzzInput::Expect(text.size() > MaxWriteCoils, "coil text refused");
    }

    // Registers: a text of hexadecimal digits alone reads group by group, four digits each.
    bool digitsOnly = true;
    for (QChar c : text)
        digitsOnly = digitsOnly && IsHexDigit(c);
    try {
        const auto values = RegistersFromHexText(text);
        FuzzInput::Expect(values.has_value() == (!text.isEmpty() && text.size() % 4 == 0),
                          "register text taken or left");
        if (values) {
            FuzzInput::Expect(values->size() == text.size() / 4 &&
                                  values->size() <= MaxWriteRegisters,
                              "register count");
            for (qsizetype i = 0; digitsOnly && i < values->size(); ++i)
                FuzzInput::Expect(values->at(i) == text.mid(4 * i, 4).toUShort(nullptr, 16),
                                  "register value");
        }
    } catch (const VeloxError &) {
        FuzzInput::Expect(!digitsOnly || text.size() / 4 > MaxWriteRegisters,
                          "hexadecimal digits refused");
    }

    // The slave table's cells: every text ends as a value.
    for (const char *name : {"C", "de_DE", "ar_EG", "fa_IR"})
        (void)SlaveDecimalCell(text, QLocale(QString::fromLatin1(name)));
    (void)SlaveHexCell(text);
    (void)TextToBool(text);
    return 0;
}
