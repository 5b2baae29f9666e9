// The shared memory window's tables in the cell file, read, written and read back the same,
// then used. Input: the file.
#include "fuzz/ShmemRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    QString error;
    const auto table = SHMemTableFile::FromCells(FuzzInput::Bytes(Data, Size), &error);
    FuzzInput::Expect(table.has_value() == error.isEmpty(), "a refusal without a reason");
    if (!table)
        return 0;
    FuzzInput::Expect(SHMemTableFile::FromCells(SHMemTableFile::ToCells(*table)) == table,
                      "table differs after writing and reading back");
    UseShmemRows(*table);
    return 0;
}
