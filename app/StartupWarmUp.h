#pragma once

#include <thread>

// Work that the main window needs from the system before it can show, done on threads of their
// own while the main thread asks the single-instance guard and builds the window; the main
// thread waits for each piece just before its first use.
//
// - The font configuration. Qt reads it (the XML files under /etc/fonts and the font cache) on
//   the first text it measures: the longest single step of a start. It starts once the
//   application object exists: making that object sets the process's locale, with which
//   fontconfig reads the numbers in its files, and may change the environment, from which it
//   reads its folders. WaitForFonts() must come before anything measures text: two first
//   readings at once would both do the whole work. Where Qt does not use fontconfig there is
//   nothing to read and no thread.
// - Qt's image format plugins. The first image Qt reads (the line edits' clear button) asks
//   every image format plugin whether it reads the format, which loads each plugin and its
//   libraries. Qt loads plugins safely from any thread and loads each once, so the main thread
//   needs no wait of its own: a read that comes early loads what is not loaded yet.
class StartupWarmUp
{
public:
    StartupWarmUp();  // starts reading the font configuration; the application object must exist
    ~StartupWarmUp(); // waits for both
    StartupWarmUp(const StartupWarmUp &) = delete;
    StartupWarmUp &operator=(const StartupWarmUp &) = delete;

    // Starts loading the image format plugins; the application object must exist.
    void StartImageFormats();
    // Returns once the font configuration is read; at once when there was nothing to read.
    void WaitForFonts();
    // Returns once both are done.
    void Wait();
    // Whether the font configuration is being read (fontconfig is in the process).
    bool ReadsFonts() const { return FReadsFonts; }

private:
    std::thread FFonts;
    std::thread FImageFormats;
    bool FReadsFonts = false;
};
