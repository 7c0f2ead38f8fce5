/*
 * Runs a GUI program in a throwaway home and checks it from outside, through its X windows, its
 * log and the files it writes. A TTempHome must exist before the TProgram started in it and
 * outlive it, since settings and log lie there. TDisplay is a separate X connection that finds the
 * program's windows by process id or title and reads pixels from the root. WaitUntil is the
 * polling loop under the waits for an exit or a window. Screen and image pixels share the form
 * 0xRRGGBB, so they compare directly.
 */
#include "GuiTestSupport.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QImage>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "TestPaths.h"

namespace fs = std::filesystem;

namespace guitest {

int RunCommand(const std::string& command, std::string* out) {
    FILE* p = popen(command.c_str(), "r");
    if (!p) return -1;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    // The output is read to its end first, so the command can't block on a full pipe while pclose
    // waits for it.
    const int status = pclose(p);
    if (out) *out = text;
    // -1 also stands for a command ended by a signal. A command the shell can't find gives 127.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (true) {
        // Tested before the clock, so a timeout of 0 still gives one try. With 120 ms the tries
        // come at about 0, 50, 100 and 150 ms.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

// ---- TTempHome ----

TTempHome::TTempHome(const std::string& imgFormat, const std::string& extraOptions) {
    // An array and not a literal, because mkdtemp writes the final name over the X's.
    char tmpl[] = "/tmp/vistrel-gui-home.XXXXXX";
    path_ = mkdtemp(tmpl);
    // The stream below creates the file but not its folders.
    fs::create_directories(path_ + "/.config/corvane");
    fs::create_directories(OutputFolder());
    std::ofstream ini(path_ + "/.config/corvane/Options.ini");
    // extraOptions lands in the [Options] group unless it opens a group of its own, and needs its
    // own line ends.
    ini << "[Options]\noutputfolder=" << OutputFolder() << "\nimgformat=" << imgFormat << "\n" << extraOptions;
}

TTempHome::~TTempHome() {
    // The error code keeps remove_all from throwing out of a destructor.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

std::vector<std::string> TTempHome::Images() const {
    std::vector<std::string> names;
    std::error_code ec;
    // A folder that does not exist gives an empty list through ec. Folder order is unspecified,
    // hence the sort below.
    for (const auto& e : fs::directory_iterator(ImagesFolder(), ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

std::vector<std::string> TTempHome::Outputs() const {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(OutputFolder(), ec))
        if (e.is_regular_file()) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// ---- TProgram ----

TProgram::TProgram(const TTempHome& home, const std::string& executable) {
    // The random part keeps the logs of two programs apart when they start in the same second.
    log_ = home.Path() + "/vistrel-" + std::to_string(time(nullptr)) + "-" + std::to_string(rand()) + ".log";
    const std::string exe = executable.empty() ? std::string(testpaths::kBinDir) + "/vistrel" : executable;
    pid_ = fork();
    if (pid_ == 0) {
        // Set after the fork, so the test's own environment stays as it was.
        setenv("HOME", home.Path().c_str(), 1);
        setenv("XDG_CONFIG_HOME", (home.Path() + "/.config").c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Without this variable Qt does not connect to the desktop's session manager.
        unsetenv("SESSION_MANAGER");
        FILE* f = fopen(log_.c_str(), "w");
        if (f) {
            // Both output streams go to the log, where Output() reads them.
            dup2(fileno(f), 1);
            dup2(fileno(f), 2);
        }
        execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
        // Reached only if execl fails. _exit skips the exit handlers and stdio buffers inherited
        // from the test process; 127 is the shell's code for a command not found.
        _exit(127);
    }
}

TProgram::~TProgram() {
    if (Running()) {
        Kill(SIGKILL);
        // Collects the killed child, which would otherwise stay as a zombie until the test process
        // ends.
        WaitExit(std::chrono::seconds(5));
    }
}

bool TProgram::Running() {
    // status_ is -1 until the child has been collected. After that the system may reuse the
    // process id, so it must not be waited for again.
    if (pid_ <= 0 || status_ != -1) return false;
    int st = 0;
    const pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        status_ = st;
        return false;
    }
    return true;
}

int TProgram::WaitExit(std::chrono::milliseconds timeout) {
    WaitUntil([&] { return !Running(); }, timeout);
    // This is the raw wait status, to be read with WIFEXITED and its kin: exit code 3 comes back
    // as 768. It is -1 if the program still runs at the timeout.
    return status_;
}

void TProgram::Kill(int signal) {
    // The check on pid_ matters after a failed fork, since kill with -1 signals every process it
    // may reach.
    if (pid_ > 0 && status_ == -1) kill(pid_, signal);
}

std::string TProgram::Output() const {
    std::ifstream f(log_);
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
}

// ---- TDisplay ----

TDisplay::TDisplay() {
    conn_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    root_ = s->root;
    width_ = s->width_in_pixels;
    height_ = s->height_in_pixels;
    visual_ = s->root_visual;
}

TDisplay::~TDisplay() { xcb_disconnect(conn_); }

namespace {
uint32_t Atom(xcb_connection_t* c, const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    const uint32_t a = r ? r->atom : 0;
    free(r);
    return a;
}
}  // namespace

std::string TDisplay::Property(uint32_t window, const char* name) {
    // The length counts 32-bit units, so up to 4096 bytes are read. Any type is accepted, which
    // covers both text encodings and numbers; the result is the raw bytes.
    xcb_get_property_reply_t* r = xcb_get_property_reply(
        conn_, xcb_get_property(conn_, 0, window, Atom(conn_, name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024), nullptr);
    std::string v;
    if (r) v.assign(static_cast<const char*>(xcb_get_property_value(r)), xcb_get_property_value_length(r));
    free(r);
    return v;
}

bool TDisplay::IsViewable(uint32_t window) {
    xcb_get_window_attributes_reply_t* a =
        xcb_get_window_attributes_reply(conn_, xcb_get_window_attributes(conn_, window), nullptr);
    // Viewable means that the window and all its ancestors are mapped. A window that has gone
    // gives no reply and counts as not viewable.
    const bool v = a && a->map_state == XCB_MAP_STATE_VIEWABLE;
    free(a);
    return v;
}

namespace {
void CollectWindows(xcb_connection_t* c, uint32_t w, int depth, std::vector<uint32_t>* out) {
    xcb_query_tree_reply_t* t = xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr);
    // A window may vanish between being listed and being queried; its branch is then left out.
    if (!t) return;
    const xcb_window_t* kids = xcb_query_tree_children(t);
    for (int i = 0; i < xcb_query_tree_children_length(t); ++i) {
        out->push_back(kids[i]);
        // A parent comes before its children in the list. A depth of 2 from the root reaches its
        // children, grandchildren and great-grandchildren.
        if (depth > 0) CollectWindows(c, kids[i], depth - 1, out);
    }
    free(t);
}
}  // namespace

std::vector<uint32_t> TDisplay::MappedWindowsOf(pid_t pid) {
    std::vector<uint32_t> all, found;
    CollectWindows(conn_, root_, 2, &all);  // two levels: also below a WM frame
    for (uint32_t w : all) {
        const std::string p = Property(w, "_NET_WM_PID");
        // The property is one 32-bit number in the client's byte order, so four bytes can be
        // compared as they are.
        if (p.size() == 4 && *reinterpret_cast<const uint32_t*>(p.data()) == static_cast<uint32_t>(pid) &&
            IsViewable(w))
            found.push_back(w);
    }
    return found;
}

uint32_t TDisplay::FindMappedByTitle(const std::string& title) {
    std::vector<uint32_t> all;
    CollectWindows(conn_, root_, 2, &all);
    // Newer programs set the first name and older ones the second, so either may match. The first
    // viewable match in tree order wins, and 0 means none.
    for (uint32_t w : all)
        if ((Property(w, "_NET_WM_NAME") == title || Property(w, "WM_NAME") == title) && IsViewable(w)) return w;
    return 0;
}

TRectI TDisplay::Geometry(uint32_t window) {
    TRectI r;
    xcb_get_geometry_reply_t* g = xcb_get_geometry_reply(conn_, xcb_get_geometry(conn_, window), nullptr);
    if (!g) return r;
    // The plain geometry is relative to the parent, which may be a window manager's frame;
    // translating the window's own corner gives its place on the screen.
    xcb_translate_coordinates_reply_t* t =
        xcb_translate_coordinates_reply(conn_, xcb_translate_coordinates(conn_, window, root_, 0, 0), nullptr);
    r = TRectI{t ? t->dst_x : g->x, t ? t->dst_y : g->y, g->width, g->height};
    free(t);
    free(g);
    return r;
}

std::vector<uint32_t> TDisplay::Pixels(const TRectI& r) {
    std::vector<uint32_t> px;
    xcb_get_image_reply_t* img = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, root_, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), ~0u),
        nullptr);
    // The server refuses a rectangle that reaches off the screen, and the caller then gets an
    // empty vector.
    if (!img) return px;
    const uint8_t* data = xcb_get_image_data(img);
    // Row length comes from the reply, as rows may be padded: 400 bytes for 10 rows gives 40. The
    // height must not be 0.
    const int stride = xcb_get_image_data_length(img) / r.height;
    px.resize(static_cast<size_t>(r.width) * r.height);
    for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) {
            const uint8_t* p = data + y * stride + x * 4;
            px[static_cast<size_t>(y) * r.width + x] = (p[2] << 16) | (p[1] << 8) | p[0];
        }
    free(img);
    return px;
}

uint32_t TDisplay::Pixel(int x, int y) {
    const std::vector<uint32_t> p = Pixels(TRectI{x, y, 1, 1});
    // Pixels fills only the low 24 bits, so this value can't be mistaken for a colour.
    return p.empty() ? 0xFFFFFFFFu : p[0];
}

void TDisplay::SetRootColor(uint32_t rgb) {
    xcb_change_window_attributes(conn_, root_, XCB_CW_BACK_PIXEL, &rgb);  // depth 24 TrueColor: 0xRRGGBB
    // A new background shows only where the window is repainted. Width and height 0 mean the whole
    // root.
    xcb_clear_area(conn_, 1, root_, 0, 0, 0, 0);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

// The point (16, 3) gives red 0x70, green 0x0F and blue 0xC0, so 0x700FC0.
uint32_t TDisplay::PatternColor(int x, int y) {
    // Distinct in both directions, so a shifted or scaled copy cannot match.
    return ((x * 7) & 0xFF) << 16 | ((y * 5) & 0xFF) << 8 | (((x / 16 + y / 16) & 1) ? 0xC0 : 0x30);
}

uint32_t TDisplay::CreatePatternWindow(const TRectI& r) {
    const xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data;
    const uint32_t pixmap = xcb_generate_id(conn_);
    xcb_create_pixmap(conn_, s->root_depth, pixmap, root_, static_cast<uint16_t>(r.width),
                      static_cast<uint16_t>(r.height));
    const uint32_t gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, gc, pixmap, 0, nullptr);
    // Row by row keeps each request small.
    std::vector<uint32_t> row(r.width);
    for (int y = 0; y < r.height; ++y) {
        for (int x = 0; x < r.width; ++x) row[x] = PatternColor(x, y);
        xcb_put_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, gc, static_cast<uint16_t>(r.width), 1, 0,
                      static_cast<int16_t>(y), 0, s->root_depth, static_cast<uint32_t>(r.width * 4),
                      reinterpret_cast<const uint8_t*>(row.data()));
    }
    const uint32_t w = xcb_generate_id(conn_);
    // In the order of the mask bits. As a background, the pixmap is repainted by the server
    // itself, so the test needs no drawing code for exposed areas.
    const uint32_t values[] = {pixmap, 1, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_KEY_PRESS};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, w, root_, static_cast<int16_t>(r.x), static_cast<int16_t>(r.y),
                      static_cast<uint16_t>(r.width), static_cast<uint16_t>(r.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT,
                      XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_EVENT_MASK, values);
    xcb_map_window(conn_, w);
    xcb_free_gc(conn_, gc);
    // The server keeps the pixmap's contents for as long as the window's background uses them.
    xcb_free_pixmap(conn_, pixmap);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    return w;
}

int TDisplay::TakeButtonPresses(uint32_t window) {
    // Events sent before this reply are in xcb's queue once it arrives, so the loop below sees
    // them without waiting.
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
    while (xcb_generic_event_t* e = xcb_poll_for_event(conn_)) {
        // The mask drops the bit that marks events sent by another client, so those presses count
        // too.
        if ((e->response_type & 0x7F) == XCB_BUTTON_PRESS)
            presses_.push_back({reinterpret_cast<xcb_button_press_event_t*>(e)->event, 1});
        free(e);
    }
    int n = 0;
    for (auto it = presses_.begin(); it != presses_.end();) {
        // Presses are removed as they are counted, so a second call reports only new ones. Those
        // of other windows stay for their own call.
        if (it->first == window) {
            ++n;
            it = presses_.erase(it);
        } else {
            ++it;
        }
    }
    return n;
}

void TDisplay::Destroy(uint32_t window) {
    xcb_destroy_window(conn_, window);
    // Sends the request without waiting, so the window may still be on the screen for a moment.
    xcb_flush(conn_);
}

void TDisplay::Focus(uint32_t window) {
    // The window must be viewable, or the server refuses the focus. If it later goes away, the
    // focus follows the pointer.
    xcb_set_input_focus(conn_, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
}

uint32_t WaitForMainWindow(TDisplay& d, pid_t pid, std::chrono::milliseconds timeout) {
    uint32_t found = 0;
    WaitUntil(
        [&] {
            for (uint32_t w : d.MappedWindowsOf(pid)) {
                const TRectI g = d.Geometry(w);
                // The lower limits pass over small helper windows, such as one of 1 by 1.
                if (g.width >= 100 && g.height >= 20) {
                    found = w;
                    return true;
                }
            }
            return false;
        },
        timeout);
    return found;
}

bool LoadImage(const std::string& path, int* width, int* height, std::vector<uint32_t>* pixels) {
    QImage img(QString::fromStdString(path));
    if (img.isNull()) return false;
    // One fixed format with four bytes a pixel lets the loop read any image file alike; the mask
    // there drops the top byte.
    img = img.convertToFormat(QImage::Format_RGB32);
    *width = img.width();
    *height = img.height();
    pixels->resize(static_cast<size_t>(img.width()) * img.height());
    for (int y = 0; y < img.height(); ++y) {
        const QRgb* line = reinterpret_cast<const QRgb*>(img.constScanLine(y));
        for (int x = 0; x < img.width(); ++x) (*pixels)[static_cast<size_t>(y) * img.width() + x] = line[x] & 0xFFFFFF;
    }
    return true;
}

}  // namespace guitest
