// Starts a program and times it to its first top-level window mapped on the X display ($DISPLAY),
// then, after a pause for it to settle, reads its resident memory and ends it.
//   window-shown SETTLE_MS PROGRAM [ARG...]
// Prints "<milliseconds to the window> <resident KiB>"; exit 1 when no window came in 20 s.
#include <xcb/xcb.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

extern char** environ;

namespace {

long residentKiB(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: window-shown SETTLE_MS PROGRAM [ARG...]\n");
        return 2;
    }
    const int settleMs = std::atoi(argv[1]);
    // A display that has just started may refuse its first clients for a moment on a busy
    // machine: try for a second before giving up.
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    for (int tries = 1; xcb_connection_has_error(x) && tries < 50; ++tries) {
        xcb_disconnect(x);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        x = xcb_connect(nullptr, nullptr);
    }
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "window-shown: no X display\n");
        return 2;
    }
    // Map notifications of every window the root holds: a program's top-level windows.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    const auto start = std::chrono::steady_clock::now();
    pid_t pid = 0;
    if (posix_spawn(&pid, argv[2], nullptr, nullptr, argv + 2, environ) != 0) {
        std::fprintf(stderr, "window-shown: cannot start %s\n", argv[2]);
        return 2;
    }
    double shownMs = -1;
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    while (shownMs < 0 && std::chrono::steady_clock::now() - start < std::chrono::seconds(20)) {
        while (xcb_generic_event_t* e = xcb_poll_for_event(x)) {
            if ((e->response_type & 0x7F) == XCB_MAP_NOTIFY) {
                auto* map = reinterpret_cast<xcb_map_notify_event_t*>(e);
                // Menus and tool tips are override-redirect; a program's window is not.
                if (!map->override_redirect && shownMs < 0)
                    shownMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            }
            std::free(e);
        }
        if (shownMs < 0)
            poll(&fd, 1, 100);
    }
    long rss = -1;
    if (shownMs >= 0) {
        std::this_thread::sleep_for(std::chrono::milliseconds(settleMs));
        rss = residentKiB(pid);
    }
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    xcb_disconnect(x);
    if (shownMs < 0) {
        std::fprintf(stderr, "window-shown: %s showed no window\n", argv[2]);
        return 1;
    }
    std::printf("%.2f %ld\n", shownMs, rss);
    return 0;
}
