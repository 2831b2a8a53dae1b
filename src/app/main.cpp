// qv: the mobile-TV program. Wires the modules together and starts a front end.
//
//   qv -k205_sdmb            in an SDL2 window when there is a display, else headless
//   qv --portrait ...        the window shows the phone upright (default: held sideways)
//   qv --help                the options, keys and environment variables
//
// Environment:
//   QV_FRONTEND=headless|sdl  forces a front end
//   QV_RUN_SECONDS=N          headless: how long to play before closing (default 20)
//   QV_OUT_DIR=DIR            headless: the folder for screenshots, sound and the picture
//                             list (default: a new folder under the temporary folder)
//   QV_SCRIPT=FILE            headless: a script of steps (app/frontend/headless.h) run
//                             instead of the default one; the program is closed after it
//   QV_KEEP=none              headless: keep neither the played sound nor the list of
//                             pictures (measurements); the sound keeps its pace
//   QV_AUDIO_WAV, QV_AUDIO_REALTIME, QV_FRAME_DUMP: where sound and pictures go
//                             (media/play/output.h)
//   QV_VERBOSE=1              debug output on the terminal too (it always goes to
//                             qv-debug.log in the phone root), the headless steps, and
//                             the trace of the start-up and shut-down steps and of the
//                             wave driver's messages
//   QV_BROADCAST, QV_PHONE_ROOT, QV_RESOURCE_DIR, QV_PHONE_TIME: see the platform layer
//
// The phone's registry starts as the phone root's registry.txt holds it, when there is
// one (a phone without device identity, say: "IMEI"=dword:00000000 under
// [HKLM\System\State\Hardware\Vexa]).
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "app/frontend/call_screen.h"
#include "app/frontend/headless.h"
#include "app/frontend/sdl_window.h"
#include "app/live/phone_volume.h"
#include "app/live/report.h"
#include "app/live/seams.h"
#include "app/live/sound_sink.h"
#include "app/live/wiring.h"
#include "media/mp4/record/record_journal.h"
#include "media/play/output.h"
#include "platform/audio/waveout.h"
#include "platform/fs/path.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/text.h"
#include "platform/phone/ipm.h"
#include "platform/phone/machine_scheduler.h"
#include "platform/phone/event_socket.h"
#include "platform/phone/events.h"
#include "platform/phone/notify.h"
#include "platform/phone/phone.h"
#include "platform/plugins/picture_plugins.h"
#include "platform/registry/registry.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"
#include "shell/shell.h"
#include "system/app_state.h"

namespace fs = std::filesystem;

namespace {

std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool want_headless()
{
    const std::string forced = env("QV_FRONTEND");
    if (forced == "headless")
        return true;
    if (forced != "sdl" && env("DISPLAY").empty() && env("WAYLAND_DISPLAY").empty())
        return true;
    std::string why;
    if (plat::front::sdl_available(&why))
        return false;
    std::fprintf(stderr, "qv: no SDL2 window (%s): running headless\n", why.c_str());
    return true;
}

fs::path default_out_dir()
{
    char stamp[32];
    const std::time_t t = std::time(nullptr);
    std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", std::localtime(&t));
    return fs::temp_directory_path() / ("qv-headless-" + std::string(stamp) + "-" + std::to_string(getpid()));
}

// The default run: a screenshot every five seconds and at the end, then a close.
std::string default_script(int seconds, const fs::path& out)
{
    std::ostringstream s;
    int done = 0, shot = 0;
    while (done < seconds) {
        const int step = std::min(5, seconds - done);
        s << "advance " << step * 1000 << "\n";
        done += step;
        s << "screenshot " << (out / ("screen-" + std::to_string(++shot) + ".png")).string() << "\n";
    }
    return s.str();
}

// QV_VERBOSE: the shell's steps, the wave driver's private messages and what the phone
// is asked and does, as they happen.
void print_trace_entry(const plat::trace::Entry& e)
{
    if (e.category != "shell" && e.category != "wave" && e.category != "phone")
        return;
    std::printf("trace: [%s] %s\n", e.category.c_str(), e.text.c_str());
    std::fflush(stdout);
}

const char kHelp[] = "usage: qv [--portrait] [-k205_sdmb] [-alarm N]\n"
                     "\n"
                     "Mobile TV: plays the broadcast the simulated receiver carries, records it and plays\n"
                     "recordings back. With a display it opens a window; without one it runs headless for a\n"
                     "set time, printing what happens and writing screenshots.\n"
                     "\n"
                     "Options:\n"
                     "  -k205_sdmb       start as the phone's menu starts the program\n"
                     "  -alarm N         start for a watch reminder of service N\n"
                     "  --portrait       show the phone upright (the default is sideways, as it is held for TV)\n"
                     "  -h, --help       this text\n"
                     "\n"
                     "Keys (window):\n"
                     "  Up, Down         volume up, down                 Enter      OK\n"
                     "  Right, Left      next, previous channel\n"
                     "  F1               talk                            Esc, F2    end\n"
                     "  F3               side key                        F5, PgUp   volume up\n"
                     "  F6, PgDn         volume down                     c          capture\n"
                     "  r                record                          1-7        remote-control keys\n"
                     "  F11              full screen on and off          mouse      the pen\n"
                     "\n"
                     "Phone events (window):\n"
                     "  F7               a call rings; again: it is answered\n"
                     "  F8               the call ends\n"
                     "  F9               earphone in and out             F10        Bluetooth headset on and off\n"
                     "  F12              the phone menu: every event below\n"
                     "\n"
                     "Phone events (headless scripts: the step `phone EVENT`; another terminal:\n"
                     "`qv-phone EVENT` to the qv running on the same phone root, which exits 0 when\n"
                     "the event was applied, 1 when it is wrong or refused, 2 when no qv took it, 3\n"
                     "when qv took it without answering):\n"
                     "%s"
                     "\n"
                     "Environment:\n"
                     "  QV_PHONE_ROOT=DIR    the phone's storage (default ~/.local/share/qv/phone)\n"
                     "  QV_BROADCAST=FILE    the transport stream the simulated receiver plays\n"
                     "  QV_RESOURCE_DIR=DIR  the bitmap pack (default: the one the build makes)\n"
                     "  QV_PHONE_TIME=\"YYYY-MM-DD HH:MM:SS\"  the phone's clock at the start (default:\n"
                     "                       the machine's), for a broadcast recorded on another day\n"
                     "  QV_SCHEDULER=machine|none  whether a watch reminder set in qv is handed to the\n"
                     "                       machine's scheduler (a systemd user timer, else `at`) to start\n"
                     "                       qv at its time when it is closed (default: yes, unless the\n"
                     "                       phone root is in the temporary folder; with none, qv\n"
                     "                       neither makes nor removes jobs)\n"
                     "  QV_FRONTEND=headless|sdl   force a front end\n"
                     "  QV_RUN_SECONDS=N     headless: how long to play before closing (default 20)\n"
                     "  QV_CLOCK=real        headless: play in the machine's time (default: a virtual\n"
                     "                       clock that moves on whenever the program waits)\n"
                     "  QV_OUT_DIR=DIR       headless: where screenshots and sound go\n"
                     "  QV_SCRIPT=FILE       headless: a script of steps to run instead\n"
                     "  QV_KEEP=none         headless: keep neither sound nor picture list\n"
                     "  QV_AUDIO_WAV=FILE    the sound into this WAV file (a channel change starts\n"
                     "                       FILE-2, FILE-3 ...) instead of the speaker or sound-N.wav\n"
                     "  QV_AUDIO_REALTIME=0  with QV_AUDIO_WAV: the sound as fast as it is decoded\n"
                     "  QV_FRAME_DUMP=FILE   every picture shown, appended as raw YV12 240 x 320\n"
                     "  QV_VERBOSE=1         debug output on the terminal too (always in\n"
                     "                       qv-debug.log in the phone root), with the headless steps\n"
                     "                       and the trace of start-up, shut-down, the wave driver\n"
                     "                       and the phone\n";

// Debug output goes to a log in the phone root, not among the program's report lines.
void open_debug_log()
{
    const fs::path log = fs::path(plat::phone_root()) / "qv-debug.log";
    std::error_code ec;
    fs::create_directories(log.parent_path(), ec);
    // Keep one earlier run beside it rather than letting the log grow without end.
    if (fs::file_size(log, ec) > (4u << 20) && !ec)
        fs::rename(log, fs::path(log).replace_extension(".old.log"), ec);
    plat::set_debug_log(log.string());
    const std::string verbose = env("QV_VERBOSE");
    plat::set_debug_echo(!verbose.empty() && verbose != "0");
}

// The headless run's script: QV_SCRIPT's, or the default run; the program is closed
// after it. False when the file cannot be read.
bool headless_script(const fs::path& out, std::string* script)
{
    const std::string secs = env("QV_RUN_SECONDS");
    const int seconds = secs.empty() ? 20 : std::max(0, std::atoi(secs.c_str()));
    if (const std::string file = env("QV_SCRIPT"); !file.empty()) {
        std::ifstream in(file);
        if (!in) {
            std::fprintf(stderr, "qv: cannot read the script %s\n", file.c_str());
            return false;
        }
        script->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    } else {
        *script = default_script(seconds, out);
    }
    *script = plat::front::with_closing_step(*script);
    return true;
}

// Ctrl-C or SIGTERM: the first closes the program as its window's close does (the run's
// settings and guide are saved); the handler is gone after it, so a second ends the
// program at once.
volatile std::sig_atomic_t g_stop_signal = 0;

void on_stop_signal(int sig)
{
    g_stop_signal = sig;
    plat::front::wake_headless_loop();
}

void catch_stop_signals()
{
    struct sigaction sa = {};
    sa.sa_handler = on_stop_signal;
    sa.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

bool stop_requested()
{
    const int sig = g_stop_signal;
    if (!sig)
        return false;
    static bool said = false;
    if (!said) {
        said = true;
        std::fprintf(stderr, "qv: %s: closing (a second one ends qv at once)\n",
                     sig == SIGINT ? "interrupted" : "terminated");
    }
    return true;
}

int run_headless(const std::string& script, bool* failed)
{
    plat::front::HeadlessOptions options;
    options.virtual_clock = false;  // the run's clock is installed already (use_run_clock)
    options.poll_ms = 20;           // a step waits at most this much past its time
    options.verbose = !env("QV_VERBOSE").empty();
    options.reached = [](const std::string& text) { return live::report_seen(text); };
    options.stop_requested = stop_requested;
    // A bubble is seen in the report (a script waits for it, then answers it).
    plat::phone::set_bubble_presenter(
        [](const plat::phone::Bubble& b) { live::report_line("bubble '" + plat::u16_to_utf8(b.title) + "'"); });
    const auto r = plat::front::run_headless(script, options);
    plat::phone::set_bubble_presenter(nullptr);
    if (!r.ok)
        std::fprintf(stderr, "qv: headless run: %s\n", r.error.c_str());
    *failed = !r.ok;
    return r.ok ? r.exit_code : (r.exit_code ? r.exit_code : 1);
}

// The phone takes the display from the program while its call screen is in front and
// gives it back after: the program's display-suspended word follows, and the giving
// back leaves the display-resume step pending for the window that performs it.
void connect_display_words()
{
    plat::phone::DisplayHooks hooks;
    hooks.suspended = [](bool on) {
        // The phone's call screen comes in front of the program, or goes, first.
        plat::front::show_call_screen(on);
        app_state().displaySuspended = on ? 1 : 0;
    };
    hooks.resumed = [] { app_state().resumePending = 1; };
    plat::phone::set_display_hooks(std::move(hooks));
}

// A watch reminder's notifier starts the program at the reminder's time: while it runs
// the phone's own scheduler above does, and for the time it is closed the machine's
// scheduler gets a job that starts this program on this phone root, with the "-alarm"
// and service that the reminder's request adds, so that it opens on the reminder's service.
void hand_reminders_to_the_machine()
{
    // A phone root in the temporary folder is a throw-away phone (tests, one-off runs):
    // a job would start the program on it after it is gone. QV_SCHEDULER=machine hands
    // the jobs over all the same, =none never.
    const std::string want = env("QV_SCHEDULER");
    const std::string root = plat::phone_root(), tmp = fs::temp_directory_path().string();
    if (want == "none" || (want != "machine" && root.rfind(tmp + "/", 0) == 0))
        return;
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec)
        return;
    // What a person's own start has: the phone root, the broadcast and the display.
    auto env = plat::phone::start_environment(plat::phone_root());
    plat::phone::set_scheduled_program(u"\\Windows\\DMBNoti.exe", {self.string(), "-k205_sdmb"}, std::move(env));
}

}  // namespace

int main(int argc, char** argv)
{
    // The front end's own options are taken out; the rest is the phone's command line.
    bool portrait = false;
    std::vector<char*> args{argv[0]};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help" || a == "-h") {
            std::printf(kHelp, plat::phone::event_vocabulary());
            return 0;
        }
        if (a == "--portrait")
            portrait = true;
        else if (a.rfind("--", 0) == 0) {
            std::fprintf(stderr, "qv: unknown option %s (see qv --help)\n", a.c_str());
            return 2;
        } else
            args.push_back(argv[i]);
    }
    args.push_back(nullptr);
    argc = int(args.size()) - 1;
    argv = args.data();
    // The phone's menu starts the program with its key; any other command line ends it
    // at once without a word, which on a desktop looks like a crash.
    if (!shell_command_line_starts(argc, argv)) {
        std::fputs("qv: not started: the command line must hold -k205_sdmb, in words of letters, digits, '-' and '_' "
                   "(see qv --help)\n",
                   stderr);
        return 2;
    }
    open_debug_log();

#ifdef QV_BUILD_RESPACK_DIR
    // The resource pack the build makes, unless the phone root or the caller has one.
    setenv("QV_RESOURCE_DIR", QV_BUILD_RESPACK_DIR, 0);
#endif
    const bool headless = want_headless();
    fs::path out;
    if (headless) {
        plat::front::use_run_clock();
        out = env("QV_OUT_DIR").empty() ? default_out_dir() : fs::path(env("QV_OUT_DIR"));
        const bool keep = env("QV_KEEP") != "none";
        live::report_open(out, true, keep);
        if (!keep) {
            plat::set_audio_sink_factory([] { return live::make_realtime_null_sink(); });
        } else {
            plat::set_audio_sink_factory([out, n = 0]() mutable {
                ++n;
                return live::make_realtime_wav_sink(out / ("sound-" + std::to_string(n) + ".wav"),
                                                    out / ("sound-" + std::to_string(n) + ".txt"));
            });
        }
    } else {
        live::report_open({}, false);
        plat::set_audio_sink_factory([] { return live::make_speaker_sink(); });
    }
    // Where sound and pictures go when the caller says: a WAV file instead of the
    // loudspeaker or the report's sound, pacing off, a dump of the pictures shown.
    output_configure_from_env();

    if (fs::exists(plat::registry::default_file()) &&
        plat::registry::load_file(plat::registry::default_file()) != plat::kErrorSuccess)
        std::fprintf(stderr, "qv: the phone's registry file %s is not readable\n",
                     plat::registry::default_file().c_str());
    live::Program program;
    ShellConfig config = program.config();
    std::string script;
    bool script_failed = false;  // a headless step failed
    if (headless) {
        // Checked now: the phone steps at its head and the answers to the start's
        // message boxes are taken before the program starts.
        std::string error;
        if (!headless_script(out, &script) ||
            !plat::front::prepare_headless(script, !env("QV_VERBOSE").empty(), &error)) {
            if (!error.empty())
                std::fprintf(stderr, "qv: headless script: %s\n", error.c_str());
            live::report_close(1);
            return 1;
        }
        catch_stop_signals();
        config.run_loop = [&script, &script_failed] { return run_headless(script, &script_failed); };
    } else {
        plat::front::install_sdl_msgbox();
        config.run_loop = [portrait] {
            plat::front::SdlOptions options;
            options.title = "QV";
            options.landscape = !portrait;
            return plat::front::run_sdl(options);
        };
    }
    // Every seam between the modules is connected, or the program does not start.
    if (const auto missing = live::unconnected_seams(program, config); !missing.empty()) {
        for (const std::string& name : missing)
            std::fprintf(stderr, "qv: seam not connected: %s\n", name.c_str());
        live::report_close(1);
        return 1;
    }
    // Recordings cut off by a crash or a power loss are repaired once this start holds
    // the instance lock, before anything records.
    // From the start on, phone events may also come from other terminals (qv-phone).
    bool loop_ran = false;
    config.run_loop = [loop = std::move(config.run_loop), &loop_ran] {
        loop_ran = true;
        record_repair_folder();
        std::string why;
        if (!plat::phone::start_event_server(&why))
            std::fprintf(stderr, "qv: no phone events from qv-phone: %s\n", why.c_str());
        // The phone's volume worker takes the side volume keys the program hands it.
        live::start_phone_volume_worker();
        const int code = loop();
        live::stop_phone_volume_worker();
        plat::phone::stop_event_server();
        return code;
    };
    connect_display_words();
    if (!env("QV_VERBOSE").empty())
        plat::trace::set_listener(print_trace_entry);
    // The phone's picture decoders (BMP, GIF, PNG, WBMP) are plug-ins found through the registry.
    if (!plat::install_picture_plugins())
        std::fprintf(stderr, "qv: no picture plug-in at %s: pictures other than JPEG are not shown\n",
                     plat::picture_plugin_path().c_str());
    // The phone's own services beside the program: its power manager, and the scheduler
    // by which due timed notifications (watch reminders) start their program.
    plat::phone::ipm::start();
    plat::phone::start_notification_scheduler();
    hand_reminders_to_the_machine();
    int code = shell_main(argc, argv, config);
    // A second start on a phone root whose qv runs ends at once (its window, of class and
    // title "QV", is told to come to the front, or its lock is held): said, and for a
    // headless run (whose script never ran) a failure.
    if (bool other = false;
        !loop_ran && (plat::win::find_window(u"QV", u"QV") != 0 ||
                      (!plat::win::acquire_instance_lock(u"QVRunning", &other) && other))) {
        std::fprintf(stderr, "qv: another qv runs on the phone root %s: this one did not start%s\n",
                     plat::phone_root().c_str(), headless ? " and its script was not run" : "");
        if (headless)
            code = 1;
    } else if (!loop_ran) {
        plat::win::release_instance_lock(u"QVRunning");
    }
    // The program closes itself normally after a failed step, and its own exit code
    // would say the run went well.
    if (script_failed && code == 0)
        code = 1;
    if (const std::string failed = headless ? plat::front::headless_failure() : ""; !failed.empty()) {
        // A message box before the loop was left unanswered (in the loop, the run fails).
        std::fprintf(stderr, "qv: headless run: %s\n", failed.c_str());
        code = 1;
    }
    plat::phone::stop_notification_scheduler();
    plat::phone::ipm::stop();
    plat::trace::set_listener(nullptr);
    live::report_close(code);
    return code;
}
