/*
 * ScopedUserFolders saves five environment variables, creates config, data, common and runtime
 * folders under its temporary folder and points the variables there; the destructor puts each
 * variable back. InPrivateNetwork reads one flag from the environment.
 */
#include "tests/support/TestEnvironment.h"

#include <QDir>

namespace {
const char *const Variables[5] = {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "VELOX_COMMON_DATA_DIR",
                                  "XDG_DOCUMENTS_DIR", "XDG_RUNTIME_DIR"};
}

ScopedUserFolders::ScopedUserFolders()
{
    // The old values are saved first so the destructor can restore them.
    for (int i = 0; i < 5; ++i)
        FSaved[i] = qgetenv(Variables[i]);
    QDir().mkpath(ConfigHome());
    QDir().mkpath(DataHome());
    QDir().mkpath(CommonData());
    QDir().mkpath(Root() + QStringLiteral("/runtime"));
    qputenv("XDG_CONFIG_HOME", ConfigHome().toUtf8());
    qputenv("XDG_DATA_HOME", DataHome().toUtf8());
    qputenv("VELOX_COMMON_DATA_DIR", CommonData().toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (Root() + QStringLiteral("/documents")).toUtf8());
    qputenv("XDG_RUNTIME_DIR", (Root() + QStringLiteral("/runtime")).toUtf8());
}

ScopedUserFolders::~ScopedUserFolders()
{
    for (int i = 0; i < 5; ++i) {
        // A variable that was unset before is removed again rather than left set to an empty
        // value.
        if (FSaved[i].isNull())
            qunsetenv(Variables[i]);
        else
            qputenv(Variables[i], FSaved[i]);
    }
}

QString ScopedUserFolders::RegistryFile() const
{
    return ConfigHome() + QStringLiteral("/Brindle/Tallyport.reg");
}

bool InPrivateNetwork()
{
    // Only the exact value "1" counts.
    return qEnvironmentVariable("VELOX_NETNS") == QLatin1String("1");
}
