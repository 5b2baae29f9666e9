// The monitor settings file (".sto" and the history), and the values its rows then ask for.
// Input: the file.
#include "fuzz/FuzzInput.h"
#include "modbus/MonitorCodec.h"
#include "modbus/MonitorSettingsFile.h"

namespace {

// Cells are written as they stand: a cell with a ";", a leading quote or a line break cannot
// come back the same, and the format does not ask it to. "Value" is not kept.
bool Plain(const QString &Cell)
{
    return !Cell.contains(u';') && !Cell.startsWith(u'"') && !Cell.contains(u'\r') &&
           !Cell.contains(u'\n');
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray content = FuzzInput::Bytes(Data, Size);
    QList<MonitorRow> current = MonitorTable::DefaultRows();
    current[0].Name = QStringLiteral("Kept");
    current[0].Value = QStringLiteral("12");
    const MonitorSettingsFile::Loaded loaded = MonitorSettingsFile::Read(content, current);
    FuzzInput::Expect(!loaded.Rows.isEmpty(), "a table without rows");
    FuzzInput::Expect(loaded.Rows.size() <= MonitorSettingsFile::MaxRows, "too many rows");
    if (loaded.Result != MonitorSettingsFile::Outcome::Loaded)
        FuzzInput::Expect(loaded.Rows.size() == 1, "a failed load left more than one row");

    bool plain = true;
    for (const MonitorRow &row : loaded.Rows)
        for (int c = MonitorTable::NameColumn; c <= MonitorTable::AccessColumn; ++c)
            plain = plain && Plain(row.Cell(c));
    if (plain && loaded.Result == MonitorSettingsFile::Outcome::Loaded) {
        const auto again =
            MonitorSettingsFile::Read(MonitorSettingsFile::Write(loaded.Rows), current);
        FuzzInput::Expect(again.Result == MonitorSettingsFile::Outcome::Loaded &&
                              again.Rows.size() == loaded.Rows.size(),
                          "row count differs after writing and reading back");
        for (qsizetype r = 0; r < loaded.Rows.size(); ++r)
            for (int c = MonitorTable::NameColumn; c <= MonitorTable::AccessColumn; ++c)
                FuzzInput::Expect(again.Rows[r].Cell(c) == loaded.Rows[r].Cell(c),
                                  "cell differs after writing and reading back");
    }

    // What a pass does with a row: its type and area, and a value typed for it.
    const QLocale locale(QStringLiteral("de_DE"));
    for (const MonitorRow &row : loaded.Rows.mid(0, 64)) {
        (void)MonitorCodec::AreaOf(row.Registry);
        const auto type = MonitorCodec::TypeOf(row.DataType);
        if (!type || *type == MonitorType::Bit) {
            (void)MonitorCodec::EncodeBit(row.Start, locale);
            continue;
        }
        for (WordOrder order : {WordOrder::LittleEndian, WordOrder::BigEndian}) {
            const QList<quint16> words = MonitorCodec::Encode(*type, row.Name, order, locale);
            FuzzInput::Expect(words.size() == MonitorCodec::Quantity(*type), "register count");
            (void)MonitorCodec::Decode(*type, words, order);
        }
    }
    return 0;
}
