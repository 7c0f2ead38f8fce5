#pragma once
// Helpers for tests that run the real program under the test desktop's X server:
// start and stop it in a private home, find its windows, read pixels from the
// screen, paint a known pattern, and drive keys and pointer with xdotool.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct xcb_connection_t;

namespace guitest {

struct TRectI {
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs a shell command line; returns its exit code, stdout into `out` when given.
int RunCommand(const std::string& command, std::string* out = nullptr);
// Polls `done` every 50 ms until it holds or the time is up.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// A temporary home with a settings file that points the output folder into it.
class TTempHome {
public:
    // extraOptions: more "key=value" lines for the [Options] section.
    explicit TTempHome(const std::string& imgFormat = "PNG", const std::string& extraOptions = "");
    ~TTempHome();
    const std::string& Path() const { return path_; }
    std::string OutputFolder() const { return path_ + "/out"; }
    std::string ImagesFolder() const { return path_ + "/out/Images"; }
    std::vector<std::string> Images() const;  // file names in ImagesFolder, sorted
    std::vector<std::string> Outputs() const;  // plain files in OutputFolder, sorted

private:
    std::string path_;
};

// The program bin/vistrel, started with HOME and XDG_CONFIG_HOME in a temp home and
// QT_QPA_PLATFORM=xcb.
class TProgram {
public:
    // executable: another copy of the program to run ("" = bin/vistrel).
    explicit TProgram(const TTempHome& home, const std::string& executable = "");
    ~TProgram();  // SIGKILL if still running
    pid_t Pid() const { return pid_; }
    bool Running();
    // Exit status (as waitpid reports it) or -1 when it did not end in time.
    int WaitExit(std::chrono::milliseconds timeout);
    void Kill(int signal);
    std::string Output() const;  // what it wrote to stdout/stderr

private:
    pid_t pid_ = -1;
    int status_ = -1;
    std::string log_;
};

// One connection to $DISPLAY for looking at the screen.
class TDisplay {
public:
    TDisplay();
    ~TDisplay();
    xcb_connection_t* Conn() const { return conn_; }
    uint32_t Root() const { return root_; }
    int Width() const { return width_; }
    int Height() const { return height_; }

    // Top-level windows (children of the root, or with a window manager the
    // client windows) that are mapped and carry _NET_WM_PID == pid.
    std::vector<uint32_t> MappedWindowsOf(pid_t pid);
    // A mapped window whose WM_NAME/_NET_WM_NAME equals title, or 0.
    uint32_t FindMappedByTitle(const std::string& title);
    bool IsViewable(uint32_t window);
    TRectI Geometry(uint32_t window);  // in root coordinates

    // Pixels of the root as 0xRRGGBB.
    uint32_t Pixel(int x, int y);
    std::vector<uint32_t> Pixels(const TRectI& r);

    // The root window's background colour (what xsetroot -solid does).
    void SetRootColor(uint32_t rgb);

    // An unmanaged window at r showing PatternColor(x, y) (r-relative) as its
    // background; selects button presses so a click through a hole can be seen.
    uint32_t CreatePatternWindow(const TRectI& r);
    static uint32_t PatternColor(int x, int y);
    // Button presses received on `window` since the last call.
    int TakeButtonPresses(uint32_t window);
    void Destroy(uint32_t window);
    void Focus(uint32_t window);

private:
    std::string Property(uint32_t window, const char* name);
    xcb_connection_t* conn_ = nullptr;
    uint32_t root_ = 0;
    int width_ = 0, height_ = 0;
    uint32_t visual_ = 0;
    std::vector<std::pair<uint32_t, int>> presses_;
};

// The main window of a running copy (the 702-wide frame at start), waiting for it.
uint32_t WaitForMainWindow(TDisplay& d, pid_t pid, std::chrono::milliseconds timeout);

// Reads a PNG/JPEG with Qt; pixels as 0xRRGGBB row by row.
bool LoadImage(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels);

}  // namespace guitest
