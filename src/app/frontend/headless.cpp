#include "app/frontend/headless.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <sstream>

#include "app/frontend/input.h"
#include "platform/display/compositor.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"

namespace plat::front {

namespace {

struct Step {
    int line = 0;
    std::vector<std::string> words;
};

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

bool parse(std::string_view script, std::vector<Step>* steps, std::string* error)
{
    std::istringstream in{std::string(script)};
    std::string line;
    int n = 0;
    while (std::getline(in, line)) {
        ++n;
        auto hash = line.find('#');
        if (hash != std::string::npos)
            line.resize(hash);
        std::istringstream ls(line);
        Step s{n, {}};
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
        else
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

class Runner {
public:
    Runner(std::vector<Step> steps, const HeadlessOptions& o) : m_steps(std::move(steps)), m_opt(o) {}

    // The idle hook: one step (or one slice of an advance) per call.
    bool idle()
    {
        if (m_finished)
            return false;
        if (m_closing) {
            if (clock_now_ms() < m_close_deadline) {
                Clock& c = current_clock();
                if (!c.is_virtual())
                    return false;
                static_cast<VirtualClock&>(c).advance(m_opt.advance_quantum_ms);
                return true;
            }
            finish("the program did not quit within " + std::to_string(m_opt.close_timeout_ms) +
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
        ++m_result.steps_run;
        if (m_opt.verbose) {
            std::string text;
            for (const auto& w : s.words)
                text += (text.empty() ? "" : " ") + w;
            std::printf("headless: %s\n", text.c_str());
        }
        run_step(s);
        return true;
    }

    // The loop ended: by the runner's own WM_QUIT, or by the program's (after a close
    // step that is what should happen; before one, the program quit on its own).
    HeadlessResult result(int exit_code) const
    {
        HeadlessResult r = m_result;
        r.exit_code = exit_code;
        if (!m_finished) {
            r.ok = m_closing;
            if (!m_closing)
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
            if (m_advance_left == 0 || (!current_clock().is_virtual() && clock_now_ms() >= m_real_deadline)) {
                finish("line " + std::to_string(m_wait_line) + ": '" + m_wait_text + "' was not reported in time");
                return true;
            }
        }
        Clock& c = current_clock();
        if (c.is_virtual()) {
            uint64_t step = std::min<uint64_t>(m_advance_left, m_opt.advance_quantum_ms);
            static_cast<VirtualClock&>(c).advance(step);
            m_advance_left -= step;
            m_remote.tick(clock_now_ms());
            return true;
        }
        // Real time: nothing to do until the deadline; the loop waits a poll interval.
        const uint64_t now = clock_now_ms();
        m_remote.tick(now);
        if (now >= m_real_deadline && m_wait_text.empty()) {
            m_advance_left = 0;
            return true;
        }
        return false;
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
                finish("line " + std::to_string(s.line) + ": no window of class " + w[1]);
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
            auto screen = display::compose_screen();
            // As the user sees it: the portrait screen turned a quarter to the left.
            if (w.size() > 2 && screen)
                screen = gdi::turn_quarter(*screen, true);
            if (!screen || !display::save_png(*screen, w[1]))
                finish("line " + std::to_string(s.line) + ": cannot write " + w[1]);
        } else if (op == "close") {
            win::Hwnd h = main_window();
            if (!h || !win::post_message(h, win::WM_CLOSE, 0, 0)) {
                finish("line " + std::to_string(s.line) + ": no main window to close");
                return;
            }
            m_closing = true;
            m_close_deadline = clock_now_ms() + m_opt.close_timeout_ms;
        } else if (op == "quit") {
            finish(win::modal_depth() > 0 ? "the script ended inside a modal dialog loop" : "");
        }
    }

    std::vector<Step> m_steps;
    HeadlessOptions m_opt;
    size_t m_next = 0;
    bool m_finished = false;
    bool m_closing = false;
    uint64_t m_close_deadline = 0;
    uint64_t m_advance_left = 0;
    uint64_t m_real_deadline = 0;
    std::string m_wait_text;  // a wait step's text, while it waits
    int m_wait_line = 0;
    Pen m_pen;
    RemoteKeys m_remote;
    HeadlessResult m_result;
};

}  // namespace

bool check_script(std::string_view script, std::string* error)
{
    std::vector<Step> steps;
    return parse(script, &steps, error);
}

HeadlessResult run_headless(std::string_view script, const HeadlessOptions& options)
{
    HeadlessResult bad;
    std::vector<Step> steps;
    if (!parse(script, &steps, &bad.error))
        return bad;
    std::unique_ptr<VirtualClock> clock;
    if (options.virtual_clock) {
        clock = std::make_unique<VirtualClock>(options.virtual_start_ms);
        set_clock(clock.get());
    }
    Runner runner(std::move(steps), options);
    win::set_idle_hook([&runner] { return runner.idle(); }, options.poll_ms ? options.poll_ms : 5);
    win::Msg m;
    while (win::get_message(&m))
        win::dispatch_message(m);
    win::set_idle_hook(nullptr, 0);
    if (clock)
        set_clock(nullptr);
    return runner.result(int(m.wparam));
}

}  // namespace plat::front
