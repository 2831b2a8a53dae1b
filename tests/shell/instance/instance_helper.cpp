// A program instance for the single-instance test: shell-instance-helper ROOT MODE
//   wait  runs until a second start reaches it (then closes; exit 0), or 20 s pass (exit 3)
//   once  starts and closes at once
// It prints "started" once its window exists and "second" when the second start's message
// arrives.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>

#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"
#include "../providers.h"
#include "shell/shell.h"
#include "system/app_state.h"

namespace {

class QuietView : public ViewScreen {
public:
    void key_down(plat::gdi::Hdc, uint32_t) override {}
    void key_up(plat::gdi::Hdc, uint32_t) override {}
    void pen_down(plat::gdi::Hdc, int, int) override {}
    void pen_up(plat::gdi::Hdc, int, int) override {}
    void on_app_message(uint32_t, uint32_t) override {}
};

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 3)
        return 2;
    plat::set_phone_root(argv[1]);
    std::filesystem::create_directories(std::filesystem::path(argv[1]) / "Windows" / "RAD_UVI");
    const bool wait = std::strcmp(argv[2], "wait") == 0;
    plat::trace::enable(true);
    ShellConfig cfg;
    // Every call of the shell succeeds: only the instance matters here.
    shelltest::Doubles providers;
    providers.plug_into(cfg);
    cfg.make_view = [](plat::win::Hwnd) { return std::make_unique<QuietView>(); };
    int status = 0;
    cfg.run_loop = [&] {
        std::printf("started\n");
        std::fflush(stdout);
        const uint64_t deadline = plat::clock_now_ms() + 20000;
        bool closing = false;
        plat::win::set_idle_hook(
            [&] {
                if (closing)
                    return false;
                if (!wait || plat::trace::contains("shell", "second instance")) {
                    if (wait) {
                        std::printf("second\n");
                        std::fflush(stdout);
                    }
                } else if (plat::clock_now_ms() < deadline) {
                    return false;
                } else {
                    status = 3;
                }
                closing = true;
                plat::win::post_message(app_state().mainWindow.load(), plat::win::WM_CLOSE, 0, 0);
                return true;
            },
            10);
        const int code = shell_message_loop();
        plat::win::set_idle_hook(nullptr, 0);
        return code;
    };
    char* args[] = {argv[0], const_cast<char*>("-k205_sdmb")};
    const int code = shell_main(2, args, cfg);
    return code != 0 ? code : status;
}
