// The notification store: one line per request, "handle<TAB>start<TAB>end<TAB>app<TAB>args"
// with the texts in UTF-8 (tabs and line breaks cannot occur in them: they are escaped).
#include "platform/phone/notify.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "platform/kernel/thread.h"
#include "platform/phone/machine_scheduler.h"
#include "platform/phone/phone.h"
#include "platform/trace/trace.h"

namespace plat::phone {

namespace {

// Works on the UTF-8 bytes: every byte of a multi-byte character is 0x80 or above, so none is
// taken for a tab, a line break or a backslash. The backslash is doubled too, or a text that
// really holds a backslash and a t would come back from unescape() as a tab.
std::string escape(const std::u16string& t)
{
    std::string out;
    for (char c : u16_to_utf8(t)) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\t')
            out += "\\t";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Takes escape()'s pairs from left to right, both characters at once: a doubled backslash followed
// by t gives one backslash and a t, not a tab. A lone backslash at the very end is kept.
std::u16string unescape(const std::string& t)
{
    std::string out;
    for (size_t i = 0; i < t.size(); ++i) {
        if (t[i] == '\\' && i + 1 < t.size()) {
            ++i;
            out += t[i] == 't' ? '\t' : t[i] == 'n' ? '\n' : t[i];
        } else {
            out += t[i];
        }
    }
    return utf8_to_u16(out);
}

// Reads the whole table afresh; the callers hold g_notify.mu. A file that does not open gives an
// empty table, and a line that does not parse is skipped, so the next save() writes the file
// without it.
std::vector<TimedNotification> load()
{
    std::vector<TimedNotification> v;
    std::ifstream in(notification_file());
    std::string line;
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::string cur;
        for (char c : line) {
            if (c == '\t') {
                f.push_back(cur);
                cur.clear();
            } else {
                cur += c;
            }
        }
        f.push_back(cur);
        // Five fields are a request without a machine job; a sixth is the job's id, which save()
        // leaves out, tab included, when it is empty.
        if (f.size() != 5 && f.size() != 6)
            continue;
        TimedNotification n;
        try {
            n.handle = uint32_t(std::stoul(f[0]));
            n.start = std::stoull(f[1]);
            n.end = std::stoull(f[2]);
        } catch (...) {
            continue;
        }
        n.application = unescape(f[3]);
        n.arguments = unescape(f[4]);
        if (f.size() == 6)
            n.job = f[5];
        v.push_back(n);
    }
    return v;
}

// Writes a second file and renames it over the store, so a reader finds the old table or the new
// one, not half of one. The inner block closes the stream, and so hands over its buffered text,
// before the rename.
bool save(const std::vector<TimedNotification>& v)
{
    const std::string path = notification_file();
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& n : v)
            out << n.handle << '\t' << n.start << '\t' << n.end << '\t' << escape(n.application) << '\t'
                << escape(n.arguments) << (n.job.empty() ? "" : "\t" + n.job) << '\n';
        if (!out)
            return false;
    }
    std::filesystem::rename(tmp, path, ec);
    return !ec;
}

struct Scheduled {
    std::u16string application;
    std::vector<std::string> argv;
    std::vector<std::pair<std::string, std::string>> env;
    bool told = false;  // the machine has no scheduler, and that was said
};
// Where both locks are needed, `mu` comes first: notification_set() wakes the scheduler with `mu`
// held. The thread therefore lets go of `sched_mu` before it looks at the store; the opposite
// order could deadlock.
struct Notifications {
    std::mutex mu;  // the notification file and the scheduled application
    Scheduled scheduled;
    std::atomic<bool> sched_stop{false};
    // Wakes the scheduler thread for its stop or a new request, so that it sleeps until
    // the next request is due.
    std::mutex sched_mu;
    std::condition_variable sched_wake;
    uint64_t sched_changes = 0;  // requests set (under sched_mu)
    Handle sched = 0;  // the thread that starts the due notifications
};
// The phone's one notification table and its one scheduler thread, met from the program's threads and that one.
Notifications g_notify;

// The machine's job for a request of the scheduled application ("" when none).
std::string hand_to_machine(const std::u16string& application, FileTime start,
                            const std::vector<std::string>& program_arguments)
{
    // An empty result does not lose the request: it stays in the store, and the scheduler thread
    // starts it if the program is running then.
    if (g_notify.scheduled.argv.empty() || application != g_notify.scheduled.application)
        return "";
    std::vector<std::string> argv = g_notify.scheduled.argv;
    argv.insert(argv.end(), program_arguments.begin(), program_arguments.end());
    std::string why;
    const std::string job = schedule_job(start, argv, g_notify.scheduled.env, &why);
    if (job.empty() && !g_notify.scheduled.told) {
        g_notify.scheduled.told = true;
        std::fprintf(stderr, "qv: %s: a reminder starts the program only while it runs\n", why.c_str());
    }
    if (!job.empty())
        trace::recordf("phone", "scheduled %s", job.c_str());
    return job;
}

// Only while requests are handed to the machine: a run that keeps its reminders to
// itself leaves the machine's scheduler alone altogether.
void withdraw_from_machine(const TimedNotification& n)
{
    if (n.job.empty() || g_notify.scheduled.argv.empty())
        return;
    std::string why;
    if (cancel_job(n.job, phone_root(), &why))
        trace::recordf("phone", "unscheduled %s", n.job.c_str());
    else
        trace::recordf("phone", "left %s: %s", n.job.c_str(), why.c_str());
}

// The scheduler sleeps until the next request is due: a new one may be due sooner.
void tell_scheduler()
{
    {
        std::lock_guard lk(g_notify.sched_mu);
        ++g_notify.sched_changes;
    }
    g_notify.sched_wake.notify_all();
}

// How long (ms) until the earliest request left is due at local time `now`, at most
// `longest`.
uint32_t ms_to_next_due(FileTime now, uint32_t longest)
{
    std::lock_guard lk(g_notify.mu);
    uint64_t ms = longest;
    for (const auto& n : load())
        ms = std::min<uint64_t>(ms, n.start > now ? (n.start - now + 9999) / 10000 : 0);
    return uint32_t(ms);
}

}  // namespace

void set_scheduled_program(const std::u16string& application, std::vector<std::string> argv,
                           std::vector<std::pair<std::string, std::string>> env)
{
    std::lock_guard lk(g_notify.mu);
    g_notify.scheduled.application = application;
    g_notify.scheduled.argv = std::move(argv);
    g_notify.scheduled.env = std::move(env);
}

std::string notification_file() { return phone_root() + "/notifications.txt"; }

uint32_t notification_set(const std::u16string& application, const std::u16string& arguments, FileTime start,
                          FileTime end, const std::vector<std::string>& program_arguments)
{
    std::lock_guard lk(g_notify.mu);
    auto v = load();
    uint32_t handle = 1;
    // One above the largest stored handle: 1 for an empty store, 6 after 2 and 5. Once 5 is
    // cleared the next is 3, so a handle names its request only while that is stored.
    for (const auto& n : v)
        handle = std::max(handle, n.handle + 1);
    // The job is made before the row is saved, as its id is part of the row. If saving fails it is
    // withdrawn again, or the machine would start a request the store does not know.
    v.push_back({handle, application, arguments, start, end, hand_to_machine(application, start, program_arguments)});
    if (!save(v)) {
        withdraw_from_machine(v.back());
        return 0;
    }
    trace::recordf("phone", "notification set %u %s %s", handle, u16_to_utf8(application).c_str(),
                   u16_to_utf8(arguments).c_str());
    tell_scheduler();
    return handle;
}

std::vector<uint32_t> notification_handles()
{
    std::lock_guard lk(g_notify.mu);
    std::vector<uint32_t> out;
    for (const auto& n : load())
        out.push_back(n.handle);
    return out;
}

bool notification_get(uint32_t handle, TimedNotification* out)
{
    std::lock_guard lk(g_notify.mu);
    for (const auto& n : load())
        if (n.handle == handle) {
            if (out)
                *out = n;
            return true;
        }
    return false;
}

// False means an unknown handle or a store that could not be written. The thread is not woken: it
// wakes at the cleared request's time at the latest, finds nothing due and sleeps on.
bool notification_clear(uint32_t handle)
{
    std::lock_guard lk(g_notify.mu);
    auto v = load();
    const auto it = std::find_if(v.begin(), v.end(), [&](const TimedNotification& n) { return n.handle == handle; });
    if (it == v.end())
        return false;
    withdraw_from_machine(*it);
    v.erase(it);
    trace::recordf("phone", "notification clear %u", handle);
    return save(v);
}

int notification_run_due(FileTime now)
{
    std::vector<TimedNotification> due;
    {
        std::lock_guard lk(g_notify.mu);
        auto v = load();
        std::vector<TimedNotification> keep;
        for (auto& n : v)
            (n.start <= now ? due : keep).push_back(n);
        if (due.empty())
            return 0;
        save(keep);
        // Started here: the machine's job would start it a second time.
        for (const auto& n : due)
            withdraw_from_machine(n);
    }
    // Started outside the lock: create_process() can stay in a message box until it is answered,
    // and other threads' requests must not wait for that.
    for (const auto& n : due)
        create_process(n.application, n.arguments);
    return int(due.size());
}

void start_notification_scheduler(uint32_t longest_ms)
{
    // A second start while the thread exists changes nothing, not even longest_ms. `sched` has no
    // lock of its own, so calls to start and stop must not overlap.
    if (g_notify.sched)
        return;
    g_notify.sched_stop = false;
    g_notify.sched = create_thread(
        [longest_ms] {
            while (!g_notify.sched_stop.load()) {
                uint64_t seen = 0;
                {
                    std::lock_guard lk(g_notify.sched_mu);
                    // Read before the store is looked at: a request set after that look makes the
                    // count differ from `seen` and ends the sleep. Read later, it would go
                    // unnoticed until the sleep ran out.
                    seen = g_notify.sched_changes;
                }
                FileTime now = 0;
                uint32_t ms = longest_ms;
                if (fields_to_file_time(local_time(), &now)) {
                    notification_run_due(now);
                    // At least 1 ms: a request set after the run above, but due by the same `now`,
                    // gives 0, and the loop should not spin without a pause.
                    ms = std::max<uint32_t>(ms_to_next_due(now, longest_ms), 1);
                }
                if (current_clock().is_virtual() && !current_clock().is_driven()) {
                    // A virtual clock moves as its threads sleep: keep the short steps.
                    const uint64_t due = clock_now_ms() + ms;
                    for (uint64_t t = clock_now_ms(); t < due && !g_notify.sched_stop.load(); t = clock_now_ms()) {
                        // Steps of at most 10 ms, so a wait of 25 ms is taken as 10, 10 and 5. The
                        // sleep comes before the lock is taken, so tell_scheduler() is not held up
                        // by it.
                        sleep_ms(uint32_t(std::min<uint64_t>(due - t, 10)));
                        std::lock_guard lk(g_notify.sched_mu);
                        if (g_notify.sched_changes != seen)
                            break;
                    }
                } else {
                    std::unique_lock lk(g_notify.sched_mu);
                    wait_on_clock(lk, g_notify.sched_wake, ms,
                                  [seen] { return g_notify.sched_stop.load() || g_notify.sched_changes != seen; });
                }
            }
            return 0u;
        },
        ThreadStart::Running);
}

void stop_notification_scheduler()
{
    if (!g_notify.sched)
        return;
    {
        // Set under the waiter's lock, or the flag could change between its check and its sleep
        // and the wake-up would be lost.
        std::lock_guard lk(g_notify.sched_mu);
        g_notify.sched_stop = true;
    }
    g_notify.sched_wake.notify_all();
    // Waits until the thread has finished its current round, programs being started included, so
    // the scheduler thread must not call this itself.
    wait(g_notify.sched, kInfinite);
    close_handle(g_notify.sched);
    g_notify.sched = 0;
}

}  // namespace plat::phone
