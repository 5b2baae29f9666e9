#include "app/StartupWarmUp.h"

#include <QBuffer>
#include <QImageReader>

#include <dlfcn.h>
#include <system_error>

namespace {

using FcInitFunction = int (*)();

// fontconfig comes with Qt's GUI library when Qt uses it; looked up in the loaded process, so
// nothing is loaded for it and no header of it is needed to build.
FcInitFunction LoadedFcInit()
{
    return reinterpret_cast<FcInitFunction>(::dlsym(RTLD_DEFAULT, "FcInit"));
}

template <typename F> bool Start(std::thread &Thread, F &&Work)
{
    try {
        Thread = std::thread(std::forward<F>(Work));
        return true;
    } catch (const std::system_error &) {
        // No thread: the main thread does the work itself when it first needs it.
        return false;
    }
}

void Join(std::thread &Thread)
{
    if (Thread.joinable())
        Thread.join();
}

} // namespace

StartupWarmUp::StartupWarmUp()
{
    // fontconfig keeps what FcInit read as its current configuration, the one Qt's font
    // database then uses; a later FcInit returns at once.
    if (const FcInitFunction init = LoadedFcInit())
        FReadsFonts = Start(FFonts, [init] { init(); });
}

StartupWarmUp::~StartupWarmUp()
{
    Wait();
}

void StartupWarmUp::StartImageFormats()
{
    if (FImageFormats.joinable())
        return;
    Start(FImageFormats, [] {
        // Choosing a handler for a named format is what loads the plugins; the buffer is never
        // read as an image.
        QBuffer nothing;
        QImageReader reader(&nothing, "png");
        reader.canRead();
    });
}

void StartupWarmUp::WaitForFonts()
{
    Join(FFonts);
}

void StartupWarmUp::Wait()
{
    Join(FFonts);
    Join(FImageFormats);
}
