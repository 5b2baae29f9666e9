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
        // Keys and values percent-encoded, so that control characters show.
        const auto show = [](const QString &Text) {
            return Text.toUtf8().toPercentEncoding(" /\\\"=:").toStdString();
        };
        for (const auto &[name, map] : {std::pair{"read", &read}, std::pair{"again", &again}})
            for (auto it = map->cbegin(); it != map->cend(); ++it)
                std::fprintf(stderr, "%s: %s = %s (%s)\n", name, show(it.key()).c_str(),
                             show(it.value().toString()).c_str(), it.value().typeName());
        std::fprintf(stderr, "written:\n%s\n",
                     written.toPercentEncoding(" /\\\"=:[]\n,").constData());
    }
    FuzzInput::Expect(again == read, "values differ after writing and reading back");
    return 0;
}
