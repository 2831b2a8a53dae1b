// qv-win-peer ROOT CLASS TITLE: a second instance for the cross-process tests. Takes the
// "QVRunning" lock in ROOT, publishes a window, prints "ready", then one line per message
// received ("got MSG WPARAM LPARAM"), until WM_CLOSE.
// qv-win-peer ROOT CLASS TITLE find: looks for that window of another instance and
// prints "found" or "none".
#include <cstdio>
#include <string>

#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"

using namespace plat;
using namespace plat::win;

static LResult peer_proc(Hwnd h, uint32_t msg, WParam wp, LParam lp)
{
    if (msg >= WM_USER && msg < WM_APP) {
        std::printf("got %x %lu %ld\n", msg, static_cast<unsigned long>(wp), static_cast<long>(lp));
        std::fflush(stdout);
        return 0;
    }
    if (msg == WM_DESTROY)
        post_quit_message(0);
    return def_window_proc(h, msg, wp, lp);
}

int main(int argc, char** argv)
{
    const bool find = argc == 5 && std::string(argv[4]) == "find";
    if (argc != 4 && !find) {
        std::fprintf(stderr, "usage: qv-win-peer ROOT CLASS TITLE [find]\n");
        return 2;
    }
    set_phone_root(argv[1]);
    if (find) {
        std::printf("%s\n", find_window(utf8_to_u16(argv[2]), utf8_to_u16(argv[3])) ? "found" : "none");
        return 0;
    }
    bool running = false;
    if (!acquire_instance_lock(u"QVRunning", &running)) {
        std::printf("locked-out %d\n", running ? 1 : 0);
        return 1;
    }
    register_class(WindowClass{utf8_to_u16(argv[2]), peer_proc, 0, 0});
    Hwnd h = create_window(utf8_to_u16(argv[2]), utf8_to_u16(argv[3]), WS_VISIBLE, 0, 0, 480, 800, 0);
    if (!h)
        return 1;
    std::printf("ready\n");
    std::fflush(stdout);
    Msg m;
    while (get_message(&m))
        dispatch_message(m);
    return 0;
}
