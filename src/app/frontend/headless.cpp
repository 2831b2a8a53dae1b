#include "app/frontend/headless.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "app/frontend/input.h"
#include "platform/display/compositor.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"
#include "platform/phone/events.h"
#include "platform/phone/phone.h"
#include "platform/win/win.h"

namespace plat::front {

namespace {

struct Step {
    int line = 0;
    std::vector<std::string> words;
    bool added = false;  // the close the runner adds after the person's script
};

// The line with_closing_step adds: a close step that no line of the person's names.
constexpr char kAddedClose[] = "close  # after the script's last step";

// Where a step stands, for its errors: its line in the person's script.
std::string where(const Step& s)
{
    return s.added ? std::string("after the script's last step") : "line " + std::to_string(s.line);
}

// The phone's state as a person may find it before starting the program (read at the
// start); every other event happens at a moment, which the running program must see.
bool phone_state_step(const Step& s)
{
    const auto& w = s.words;
    if (w.size() < 2 || w[0] != "phone")
        return false;
    const std::string& what = w[1];
    const std::string how = w.size() > 2 ? w[2] : "";
    return what == "battery" || what == "earphone" || what == "etiquette" ||
           (what == "bluetooth" && (how == "on" || how == "off")) || (what == "message" && !how.empty());
}

bool number(const std::string& s, long long* out)
{
    if (s.empty())
        return false;
    char* end = nullptr;
    long long v = std::strtoll(s.c_str(), &end, 0);
    if (*end)
        return false;
    *out = v;
    return true;
}

// The answer an `answer` step gives a message box: its first or second button, or
// cancel; 0 for a word that is none of them.
int answer_value(const std::string& w) { return w == "1" ? 1 : w == "2" ? 2 : w == "cancel" ? 3 : 0; }

std::string step_text(const Step& s)
{
    std::string text;
    for (const auto& w : s.words)
        text += (text.empty() ? "" : " ") + w;
    return text;
}

bool parse(std::string_view script, std::vector<Step>* steps, std::string* error)
{
    std::istringstream in{std::string(script)};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        const bool added = line == kAddedClose;
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream ls(line);
        Step s{n, {}, added};
        std::string w;
        while (ls >> w)
            s.words.push_back(w);
        if (s.words.empty())
            continue;
        const std::string& op = s.words[0];
        const size_t argc = s.words.size() - 1;
        long long v;
        auto nums_from = [&](size_t first) {
            for (size_t i = first; i < s.words.size(); ++i)
                if (!number(s.words[i], &v))
                    return false;
            return true;
        };
        bool ok;
        if (op == "key")
            ok = (argc == 1 || (argc == 2 && (s.words[2] == "down" || s.words[2] == "up"))) && number(s.words[1], &v);
        else if (op == "pen")
            ok = argc == 3 && (s.words[1] == "down" || s.words[1] == "move" || s.words[1] == "up") && nums_from(2);
        else if (op == "tap")
            ok = argc == 2 && nums_from(1);
        else if (op == "remote")
            ok = (argc == 1 || (argc == 2 && (s.words[2] == "down" || s.words[2] == "long" || s.words[2] == "up"))) &&
                 number(s.words[1], &v);
        else if (op == "post")
            ok = argc == 4 && nums_from(2);
        else if (op == "advance")
            ok = argc == 1 && nums_from(1) && v >= 0;
        else if (op == "wait")
            ok = argc >= 2 && number(s.words[1], &v) && v >= 0;
        else if (op == "screenshot")
            ok = argc == 1 || (argc == 2 && s.words[2] == "landscape");
        else if (op == "quit" || op == "close")
            ok = argc == 0;
        else if (op == "closes")
            ok = argc == 1 && nums_from(1) && v >= 0;
        else if (op == "answer")
            ok = argc == 1 && answer_value(s.words[1]) != 0;
        else if (op == "bubble")
            ok = argc == 1 && (s.words[1] == "ok" || s.words[1] == "close");
        else if (op == "phone") {
            std::string why;
            ok = plat::phone::parse_event(line.substr(line.find("phone") + 5), nullptr, &why);
            if (!ok) {
                if (error)
                    *error = "line " + std::to_string(n) + ": " + why;
                return false;
            }
        } else
            ok = false;
        if (!ok) {
            if (error)
                *error = "line " + std::to_string(n) + ": bad step '" + line + "'";
            return false;
        }
        steps->push_back(std::move(s));
    }
    return true;
}

long long num(const std::string& s)
{
    long long v = 0;
    number(s, &v);
    return v;
}

// The script's steps and where it stands, shared by the runner and the message boxes
// (which the program may show before the loop runs, and which take their answers from
// the steps as they come).
struct Script {
    std::string text;
    std::vector<Step> steps;
    size_t next = 0;
    int steps_run = 0;
    std::string failure;  // a message box the script did not answer
    bool verbose = false;
    bool fresh = true;  // prepared and not run yet
};
// The prepared script: prepared before the program starts, run later, and answered from by the
// message-box presenter, a plain function the phone calls with no context of ours.
std::unique_ptr<Script> g_script;

// Wakes the loop when something it looks at changes outside it: a stop asked by a
// signal, or a message box that failed the script on another thread. A signal handler
// may only write to the descriptor; a watcher thread (outside the program's clock, which
// it never waits on) turns each write into a message to the loop's thread.
std::atomic<int> g_wake_fd{-1};

void wake_loop()
{
    const int fd = g_wake_fd.load();
    if (fd < 0)
        return;
    const uint64_t one = 1;
    const int saved = errno;
    [[maybe_unused]] const ssize_t n = ::write(fd, &one, sizeof one);
    errno = saved;
}

class LoopWaker {
public:
    LoopWaker() : m_fd(::eventfd(0, EFD_CLOEXEC))
    {
        if (m_fd < 0)
            return;
        const uint32_t loop = current_thread_id();
        m_watcher = std::thread([this, loop] {
            uint64_t count = 0;
            while (::read(m_fd, &count, sizeof count) == sizeof count || errno == EINTR) {
                if (m_done.load())
                    return;
                win::post_thread_message(loop, win::WM_NULL, 0, 0);
            }
        });
        g_wake_fd.store(m_fd);
    }
    ~LoopWaker()
    {
        if (m_fd < 0)
            return;
        g_wake_fd.store(-1);
        m_done.store(true);
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_fd, &one, sizeof one);
        m_watcher.join();
        ::close(m_fd);
    }
    LoopWaker(const LoopWaker&) = delete;
    LoopWaker& operator=(const LoopWaker&) = delete;

private:
    int m_fd;
    std::atomic<bool> m_done{false};
    std::thread m_watcher;
};

void print_step(const Script& sc, const Step& s)
{
    if (sc.verbose)
        std::printf("headless: %s\n", step_text(s).c_str());
}

void cause_phone_step(const Step& s)
{
    std::string event;
    for (size_t i = 1; i < s.words.size(); ++i)
        event += (i > 1 ? " " : "") + s.words[i];
    plat::phone::cause_event(event, nullptr);
}

// A message box asks the person: the script's next step answers it, or the run fails.
int answer_from_script(const plat::phone::MsgBox& box)
{
    Script* sc = g_script.get();
    const std::string text = plat::u16_to_utf8(box.text);
    std::string quoted = text;
    for (auto& c : quoted)
        if (c == '\n')
            c = ' ';
    if (!sc)
        return -1;
    if (sc->next < sc->steps.size() && !sc->steps[sc->next].added && sc->steps[sc->next].words[0] == "answer") {
        const Step& s = sc->steps[sc->next++];
        ++sc->steps_run;
        print_step(*sc, s);
        std::printf("qv: message box '%s' answered %s\n", quoted.c_str(), s.words[1].c_str());
        std::fflush(stdout);
        return answer_value(s.words[1]);
    }
    if (sc->failure.empty()) {
        sc->failure = sc->next < sc->steps.size() && !sc->steps[sc->next].added
                          ? "line " + std::to_string(sc->steps[sc->next].line) + ": a message box asks '" + quoted +
                                "' but the step is not an answer"
                          : "a message box asks '" + quoted + "' after the script's last step: nobody answers it";
        wake_loop();
    }
    return -1;
}

class Runner {
public:
    Runner(Script& script, const HeadlessOptions& o)
        : m_script(script), m_steps(script.steps), m_next(script.next), m_opt(o)
    {}

    // The idle hook: one step (or one slice of an advance) per call.
    bool idle()
    {
        if (m_finished)
            return false;
        if (!m_script.failure.empty()) {
            finish(m_script.failure);
            return true;
        }
        if (!m_closing && m_opt.stop_requested && m_opt.stop_requested()) {
            close_program("");
            return true;
        }
        if (m_closing) {
            if (clock_now_ms() < m_close_deadline) {
                if (!stepped()) {
                    wait_at_most(base_poll());
                    return false;
                }
                static_cast<VirtualClock&>(current_clock()).advance(m_opt.advance_quantum_ms);
                return true;
            }
            finish(m_close_step_line
                       ? "line " + std::to_string(m_close_step_line) + ": the program did not close by itself in time"
                       : "the program did not quit within " + std::to_string(m_opt.close_timeout_ms) +
                             " ms of WM_CLOSE");
            return true;
        }
        if (m_advance_left > 0 || !m_wait_text.empty())
            return advance_slice();
        if (m_next >= m_steps.size()) {
            finish(win::modal_depth() > 0 ? "the script ended inside a modal dialog loop" : "");
            return true;
        }
        const Step& s = m_steps[m_next++];
        ++m_script.steps_run;
        print_step(m_script, s);
        run_step(s);
        return true;
    }

    // The loop ended: by the runner's own WM_QUIT, or by the program's (after a close
    // step that is what should happen; before one, the program quit on its own).
    HeadlessResult result(int exit_code) const
    {
        HeadlessResult r = m_result;
        r.steps_run = m_script.steps_run;
        r.exit_code = exit_code;
        if (!m_finished) {
            // A phone event may close the program before the loop comes back for the
            // closes step that expects it: that step is then met, not missed. The same
            // when the person's last step closed it (only the runner's close is left).
            const bool closes_next = m_next < m_steps.size() && m_steps[m_next].words[0] == "closes";
            const bool script_done = m_advance_left == 0 && m_wait_text.empty() &&
                                     std::all_of(m_steps.begin() + std::ptrdiff_t(m_next), m_steps.end(),
                                                 [](const Step& s) { return s.added; });
            r.ok = m_closing || closes_next || script_done;
            if (closes_next)
                r.steps_run = m_script.steps_run + 1;
            if (!r.ok)
                r.error = "the program quit before the script ended";
        }
        return r;
    }

private:
    void finish(const std::string& error)
    {
        m_finished = true;
        m_result.ok = error.empty();
        m_result.error = error;
        // A quit inside a dialog loop ends that loop, which hands it on outward.
        win::post_quit_message(error.empty() ? 0 : 1);
    }

    bool advance_slice()
    {
        // A wait ends as soon as its text is reported, and fails when its time is up.
        if (!m_wait_text.empty()) {
            if (m_opt.reached && m_opt.reached(m_wait_text)) {
                m_wait_text.clear();
                m_advance_left = 0;
                return true;
            }
            if (m_advance_left == 0 || (!stepped() && clock_now_ms() >= m_real_deadline)) {
                finish("line " + std::to_string(m_wait_line) + ": '" + m_wait_text + "' was not reported in time");
                return true;
            }
        }
        if (stepped()) {
            uint64_t step = std::min<uint64_t>(m_advance_left, m_opt.advance_quantum_ms);
            static_cast<VirtualClock&>(current_clock()).advance(step);
            m_advance_left -= step;
            m_remote.tick(clock_now_ms());
            return true;
        }
        // Real time (or a clock that moves by itself when the program waits): nothing to
        // do until the deadline. A wait looks for its text at every
        // poll interval (the program reports it from any thread); an advance sleeps until
        // its end or the held remote key's next message, as a message posted to the
        // queue wakes the loop whenever it comes.
        const uint64_t now = clock_now_ms();
        m_remote.tick(now);
        if (now >= m_real_deadline && m_wait_text.empty()) {
            m_advance_left = 0;
            wait_at_most(base_poll());
            return true;
        }
        wait_at_most(m_wait_text.empty() ? std::min(m_real_deadline, m_remote.next_due_ms()) - now : base_poll());
        return false;
    }

    uint32_t base_poll() const { return m_opt.poll_ms ? m_opt.poll_ms : 5; }

    // The runner moves the clock itself: a virtual clock that is not driven.
    static bool stepped()
    {
        Clock& c = current_clock();
        return c.is_virtual() && !c.is_driven();
    }

    // How long the loop waits for a message before it asks the script again.
    void wait_at_most(uint64_t ms)
    {
        // A message box that fails the script from another thread, and a stop asked by
        // a signal, wake the loop (wake_loop): nothing else needs looking at before then.
        const uint32_t poll = uint32_t(std::clamp<uint64_t>(ms, 1, 0xFFFFFFFEu));
        if (poll == m_poll)
            return;
        m_poll = poll;
        win::set_idle_hook([this] { return idle(); }, poll);
    }

    // WM_CLOSE to the program's main window, as a user closes it; the loop then runs
    // until the program quits.
    void close_program(const std::string& where)
    {
        win::Hwnd h = main_window();
        if (!h || !win::post_message(h, win::WM_CLOSE, 0, 0)) {
            finish(where.empty() ? "no main window to close" : where + ": no main window to close");
            return;
        }
        m_closing = true;
        m_close_deadline = clock_now_ms() + m_opt.close_timeout_ms;
    }

    void run_step(const Step& s)
    {
        const auto& w = s.words;
        const std::string& op = w[0];
        if (op == "key") {
            const int vk = int(num(w[1]));
            if (w.size() == 2 || w[2] == "down")
                post_key(vk, true);
            if (w.size() == 2 || w[2] == "up")
                post_key(vk, false);
        } else if (op == "pen") {
            const int x = int(num(w[2])), y = int(num(w[3]));
            if (w[1] == "down")
                m_pen.down(x, y);
            else if (w[1] == "move")
                m_pen.move(x, y);
            else
                m_pen.up(x, y);
        } else if (op == "tap") {
            m_pen.down(int(num(w[1])), int(num(w[2])));
            m_pen.up(int(num(w[1])), int(num(w[2])));
        } else if (op == "remote") {
            const int key = int(num(w[1]));
            if (w.size() == 2) {
                m_remote.press(key, clock_now_ms());
                m_remote.release(key, clock_now_ms());
            } else if (w[2] == "down") {
                m_remote.press(key, clock_now_ms());
            } else if (w[2] == "long") {
                post_remote(key, RemoteAction::Long);
            } else {
                m_remote.release(key, clock_now_ms());
            }
        } else if (op == "post") {
            win::Hwnd h = win::find_window(utf8_to_u16(w[1]), u"");
            if (!h || !win::post_message(h, uint32_t(num(w[2])), win::WParam(num(w[3])), win::LParam(num(w[4]))))
                finish(where(s) + ": no window of class " + w[1]);
        } else if (op == "advance" || op == "wait") {
            m_advance_left = uint64_t(num(w[1]));
            m_real_deadline = clock_now_ms() + m_advance_left;
            if (op == "wait") {
                m_wait_text.clear();
                for (size_t i = 2; i < w.size(); ++i)
                    m_wait_text += (i > 2 ? " " : "") + w[i];
                m_wait_line = s.line;
                // Time already spent counts for nothing: a wait of 0 only looks.
                if (m_advance_left == 0)
                    m_advance_left = 1;
            }
        } else if (op == "screenshot") {
            // What the panel shows: black where the overlay's key meets no video.
            auto screen = display::compose_screen(display::ComposeOptions{true, true});
            // As the user sees it: the portrait screen turned a quarter to the left.
            if (w.size() > 2 && screen)
                screen = gdi::turn_quarter(*screen, true);
            if (!screen || !display::save_png(*screen, w[1]))
                finish(where(s) + ": cannot write " + w[1]);
        } else if (op == "close") {
            close_program(where(s));
        } else if (op == "closes") {
            // The program ends by itself (a phone event closed it): nothing is sent.
            m_closing = true;
            m_close_deadline = clock_now_ms() + uint64_t(num(w[1]));
            m_close_step_line = s.line;
        } else if (op == "quit") {
            finish(win::modal_depth() > 0 ? "the script ended inside a modal dialog loop" : "");
        } else if (op == "phone") {
            cause_phone_step(s);
        } else if (op == "answer") {
            finish(where(s) + ": no message box asks to be answered");
        } else if (op == "bubble") {
            std::string why;
            if (!plat::phone::answer_bubble(w[1] == "ok", &why))
                finish(where(s) + ": " + why);
        }
    }

    Script& m_script;
    std::vector<Step>& m_steps;
    size_t& m_next;
    HeadlessOptions m_opt;
    bool m_finished = false;
    bool m_closing = false;
    uint64_t m_close_deadline = 0;
    int m_close_step_line = 0;  // a closes step's line, while it waits
    uint64_t m_advance_left = 0;
    uint64_t m_real_deadline = 0;
    std::string m_wait_text;  // a wait step's text, while it waits
    int m_wait_line = 0;
    Pen m_pen;
    RemoteKeys m_remote;
    HeadlessResult m_result;
    uint32_t m_poll = 0;  // the loop's poll interval as last set (0: the one run_headless set)
};

}  // namespace

bool check_script(std::string_view script, std::string* error)
{
    std::vector<Step> steps;
    return parse(script, &steps, error);
}

bool prepare_headless(std::string_view script, bool verbose, std::string* error)
{
    auto sc = std::make_unique<Script>();
    if (!parse(script, &sc->steps, error))
        return false;
    sc->text = std::string(script);
    sc->verbose = verbose;
    // The phone as the person finds it when starting the program. An event of a moment
    // (a call, sleep, power-down, the storage lent over USB) is the running program's
    // to see: it and what follows wait for the loop.
    while (sc->next < sc->steps.size() && phone_state_step(sc->steps[sc->next])) {
        const Step& s = sc->steps[sc->next++];
        ++sc->steps_run;
        print_step(*sc, s);
        cause_phone_step(s);
    }
    g_script = std::move(sc);
    plat::phone::set_msgbox_presenter(answer_from_script);
    return true;
}

void use_run_clock()
{
    Clock& clock = install_run_clock(true);
    if (clock.is_driven() && !clock_thread_counted())
        clock_thread_enter(clock_counted_thread());
}

void wake_headless_loop() { wake_loop(); }

std::string headless_failure() { return g_script ? g_script->failure : std::string(); }

std::string with_closing_step(std::string_view script) { return std::string(script) + "\n" + kAddedClose + "\n"; }

HeadlessResult run_headless(std::string_view script, const HeadlessOptions& options)
{
    HeadlessResult bad;
    if (!g_script || !g_script->fresh || g_script->text != script) {
        std::string error;
        if (!prepare_headless(script, options.verbose, &error)) {
            bad.error = error;
            return bad;
        }
    }
    g_script->verbose = options.verbose;
    g_script->fresh = false;
    if (!g_script->failure.empty()) {
        bad.error = g_script->failure;
        return bad;
    }
    std::unique_ptr<VirtualClock> clock;
    if (options.virtual_clock) {
        clock = std::make_unique<VirtualClock>(options.virtual_start_ms);
        set_clock(clock.get());
    }
    Runner runner(*g_script, options);
    LoopWaker waker;
    win::set_idle_hook([&runner] { return runner.idle(); }, options.poll_ms ? options.poll_ms : 5);
    win::Msg m;
    while (win::get_message(&m))
        win::dispatch_message(m);
    win::set_idle_hook(nullptr, 0);
    plat::phone::set_msgbox_presenter(nullptr);
    if (clock)
        set_clock(nullptr);
    return runner.result(int(m.wparam));
}

}  // namespace plat::front
