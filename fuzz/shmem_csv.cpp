// The shared memory window's tables in CSV, read, written and read back the same, then used.
// Input: the file.
#include "fuzz/ShmemRows.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const SHMemTableFile::Rows table = SHMemTableFile::FromCsv(FuzzInput::Bytes(Data, Size));
    FuzzInput::Expect(SHMemTableFile::FromCsv(SHMemTableFile::ToCsv(table)) == table,
                      "table differs after writing and reading back");
    UseShmemRows(table);
    return 0;
}
