// The settings file's registry text format, written then read back: whatever a file reads as
// must be written so that it reads as the same values again, names, types and texts alike.
// Input: the file.
#include "fuzz/FuzzInput.h"
#include "platform/RegistryFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QSettings::SettingsMap read = RegistryFormat::Parse(FuzzInput::Bytes(Data, Size));
    const QByteArray written = RegistryFormat::Write(read);
    const QSettings::SettingsMap again = RegistryFormat::Parse(written);
    if (again != read) {
        for (auto it = read.cbegin(); it != read.cend(); ++it) {
            const QVariant back = again.value(it.key());
            if (back != it.value())
                std::fprintf(stderr, "%s: %s read back as %s\n", qPrintable(it.key()),
                             qPrintable(it.value().toString()), qPrintable(back.toString()));
        }
        std::fprintf(stderr, "%zu values read, %zu read back\n", size_t(read.size()),
                     size_t(again.size()));
    }
    FuzzInput::Expect(again == read, "values differ after writing and reading back");
    return 0;
}
