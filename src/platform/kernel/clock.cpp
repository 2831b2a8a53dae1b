#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>
#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace plat {
namespace {

LocalTime from_tm(const std::tm& tm, uint16_t ms)
{
    LocalTime t;
    t.year = static_cast<uint16_t>(tm.tm_year + 1900);
    t.month = static_cast<uint16_t>(tm.tm_mon + 1);
    t.day_of_week = static_cast<uint16_t>(tm.tm_wday);
    t.day = static_cast<uint16_t>(tm.tm_mday);
    t.hour = static_cast<uint16_t>(tm.tm_hour);
    t.minute = static_cast<uint16_t>(tm.tm_min);
    t.second = static_cast<uint16_t>(tm.tm_sec);
    t.millisecond = ms;
    return t;
}

// Local calendar fields <-> milliseconds on a zone-free time line (timegm), which is
// all a virtual clock needs to count forward.
uint64_t fields_to_ms(const LocalTime& t)
{
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    return static_cast<uint64_t>(timegm(&tm)) * 1000u + t.millisecond;
}

LocalTime ms_to_fields(uint64_t ms)
{
    std::time_t s = static_cast<std::time_t>(ms / 1000);
    std::tm tm{};
    gmtime_r(&s, &tm);
    return from_tm(tm, static_cast<uint16_t>(ms % 1000));
}

bool valid_fields(const LocalTime& t)
{
    static constexpr uint8_t kDays[12] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.year < 1601 || t.year > 30827 || t.month < 1 || t.month > 12 || t.day < 1 || t.hour > 23 || t.minute > 59 ||
        t.second > 59 || t.millisecond > 999)
        return false;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    return t.day <= (t.month == 2 && !leap ? 28 : kDays[t.month - 1]);
}

// How far the phone's clock is set from the machine's: $QV_PHONE_TIME
// ("YYYY-MM-DD HH:MM:SS") is the local time the phone's clock reads when it is first
// read, for a broadcast recorded on another day. Unset or unreadable: the machine's time.
int64_t phone_clock_shift_ms(const LocalTime& machine)
{
    static const int64_t shift = [&machine] {
        const char* text = std::getenv("QV_PHONE_TIME");
        LocalTime t;
        int y, mo, d, h, mi, s;
        char end;
        if (!text || std::sscanf(text, "%d-%d-%d %d:%d:%d%c", &y, &mo, &d, &h, &mi, &s, &end) != 6)
            return int64_t(0);
        t.year = uint16_t(y), t.month = uint16_t(mo), t.day = uint16_t(d);
        t.hour = uint16_t(h), t.minute = uint16_t(mi), t.second = uint16_t(s);
        if (y < 1980 || y > 2099 || !valid_fields(t))
            return int64_t(0);
        LocalTime now = machine;
        now.millisecond = 0;
        return int64_t(fields_to_ms(t)) - int64_t(fields_to_ms(now));
    }();
    return shift;
}

class RealClock final : public Clock {
public:
    uint64_t now_ms() override
    {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec / 1000000);
    }
    LocalTime local_now() override
    {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        std::tm tm{};
        localtime_r(&ts.tv_sec, &tm);
        const LocalTime machine = from_tm(tm, static_cast<uint16_t>(ts.tv_nsec / 1000000));
        const int64_t shift = phone_clock_shift_ms(machine);
        return shift == 0 ? machine : ms_to_fields(uint64_t(int64_t(fields_to_ms(machine)) + shift));
    }
    void sleep_ms(uint32_t ms) override
    {
        if (ms == 0)
            std::this_thread::yield();
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
};

struct ClockSlot {
    RealClock real;
    std::atomic<Clock*> clock{&real};
};
// The process's one clock, swapped for a virtual one by tests and read by every thread.
ClockSlot g_clocks;

// Seconds from 1601-01-01 to 1970-01-01.
constexpr int64_t kEpochShift = 11644473600;
constexpr int64_t kTicksPerSecond = 10000000;

}  // namespace

bool fields_to_file_time(const LocalTime& t, FileTime* out)
{
    if (!out || !valid_fields(t))
        return false;
    std::tm tm{};
    tm.tm_year = t.year - 1900;
    tm.tm_mon = t.month - 1;
    tm.tm_mday = t.day;
    tm.tm_hour = t.hour;
    tm.tm_min = t.minute;
    tm.tm_sec = t.second;
    const int64_t s = static_cast<int64_t>(timegm(&tm)) + kEpochShift;
    *out = static_cast<FileTime>(s) * kTicksPerSecond + static_cast<FileTime>(t.millisecond) * 10000;
    return true;
}

bool file_time_to_fields(FileTime time, LocalTime* out)
{
    if (!out || time >= 0x8000000000000000ull)
        return false;
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(time / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!gmtime_r(&s, &tm))
        return false;
    *out = from_tm(tm, static_cast<uint16_t>(time % kTicksPerSecond / 10000));
    return true;
}

bool file_time_to_local(FileTime utc, FileTime* local)
{
    if (!local || utc >= 0x8000000000000000ull)
        return false;
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(utc / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!localtime_r(&s, &tm))
        return false;
    *local = static_cast<FileTime>(static_cast<int64_t>(utc) + tm.tm_gmtoff * kTicksPerSecond);
    return true;
}

bool local_to_file_time(FileTime local, FileTime* utc)
{
    if (!utc || local >= 0x8000000000000000ull)
        return false;
    // The zone's offset at the local time, taken at the UTC instant it names (close
    // enough away from the hour of a change).
    const std::time_t s = static_cast<std::time_t>(static_cast<int64_t>(local / kTicksPerSecond) - kEpochShift);
    std::tm tm{};
    if (!localtime_r(&s, &tm))
        return false;
    *utc = static_cast<FileTime>(static_cast<int64_t>(local) - tm.tm_gmtoff * kTicksPerSecond);
    return true;
}

namespace {
// The clock the calling thread is counted on: each thread's own.
thread_local Clock* t_counted = nullptr;
}  // namespace

namespace {
// The virtual clocks alive, each with the number of threads inside its thread_entered()
// or remove_thread() now. A thread reaches its clock through the pointer it was given
// when counted; a clock that ends lets go of the threads counted on it (see
// ~VirtualClock), and those that leave it afterwards find it gone here.
struct LiveClocks {
    std::mutex mu;
    std::condition_variable idle;
    std::map<const Clock*, uint32_t> calling;
};
LiveClocks& live_clocks()
{
    static auto* live = new LiveClocks;  // threads left behind may leave their clock at exit
    return *live;
}

// Runs call() when `clock` is alive, and keeps it alive until the call returns. The
// real clock is not listed: its thread calls do nothing.
template <class Call>
void call_if_alive(Clock* clock, Call call)
{
    LiveClocks& live = live_clocks();
    {
        std::lock_guard lk(live.mu);
        const auto it = live.calling.find(clock);
        if (it == live.calling.end())
            return;
        ++it->second;
    }
    call();
    std::lock_guard lk(live.mu);
    --live.calling[clock];
    live.idle.notify_all();
}
}  // namespace

void clock_thread_enter(CountedThread counted)
{
    t_counted = counted.clock;
    if (counted.clock)
        call_if_alive(counted.clock, [&] { counted.clock->thread_entered(counted.ticket); });
}

void clock_thread_exit()
{
    Clock* c = t_counted;
    t_counted = nullptr;
    if (c)
        call_if_alive(c, [c] { c->remove_thread(); });
}

Clock* clock_thread_counted() { return t_counted; }

ClockOutsideWait::ClockOutsideWait()
{
    if (Clock* c = t_counted)
        call_if_alive(c, [c] { c->waiting_outside(true); });
}

ClockOutsideWait::~ClockOutsideWait()
{
    if (Clock* c = t_counted)
        call_if_alive(c, [c] { c->waiting_outside(false); });
}

CountedThread clock_counted_thread()
{
    Clock& c = current_clock();
    return CountedThread{&c, c.add_thread()};
}

Clock& install_run_clock(bool virtual_by_default)
{
    const char* choice = std::getenv("QV_CLOCK");
    const bool want_virtual = choice && *choice ? std::string_view(choice) != "real" : virtual_by_default;
    if (!want_virtual)
        return current_clock();
    // Kept for the process: threads the run leaves behind may read it to the end.
    static VirtualClock* run_clock = [] {
        // The phone's calendar starts at the machine's local time (or QV_PHONE_TIME's).
        // Whole seconds, so that a run with QV_PHONE_TIME starts at exactly that time.
        LocalTime local = current_clock().local_now();
        local.millisecond = 0;
        auto* c = new VirtualClock(1000, local);
        c->set_driven(true);
        return c;
    }();
    set_clock(run_clock);
    return *run_clock;
}

Clock& current_clock() { return *g_clocks.clock.load(std::memory_order_acquire); }
void set_clock(Clock* clock) { g_clocks.clock.store(clock ? clock : &g_clocks.real, std::memory_order_release); }

uint32_t tick_ms() { return static_cast<uint32_t>(current_clock().now_ms()); }
uint64_t clock_now_ms() { return current_clock().now_ms(); }
void sleep_ms(uint32_t ms) { current_clock().sleep_ms(ms); }
LocalTime local_time() { return current_clock().local_now(); }

VirtualClock::VirtualClock(uint64_t start_ms, LocalTime local_at_start)
    : m_now(start_ms), m_local_base_ms(fields_to_ms(local_at_start)), m_local_at(start_ms)
{
    std::lock_guard lk(live_clocks().mu);
    live_clocks().calling[this] = 0;
}

VirtualClock::~VirtualClock()
{
    // A thread counted and not yet entered is on its way (whoever counted it has let it
    // run): it enters first, as its ticket names this clock only. Whoever waits for a
    // turn goes on, and so does a thread entering: there are no turns any more.
    {
        auto lock = enter();
        m_driven = false;
        for (auto& [ticket, slot] : m_slots)
            slot->cv.notify_all();
        moved_locked();
        while (!m_unclaimed.empty())
            m_moved.wait_for(lock, std::chrono::milliseconds(1));
    }
    // Then it lets go of the threads counted on it: once no thread is inside it, those
    // that leave it later no longer reach it.
    LiveClocks& live = live_clocks();
    std::unique_lock lk(live.mu);
    live.idle.wait(lk, [&] { return live.calling[this] == 0; });
    live.calling.erase(this);
}

uint64_t VirtualClock::now_ms() { return m_now.load(); }

namespace {
// Threads on their way into a virtual clock's lock: the system has them asleep, yet they
// are not blocked on anything that waits for time (under load the lock's holder may be
// kept off the processor for a while).
std::atomic<uint32_t> g_entering{0};
}  // namespace

std::unique_lock<std::mutex> VirtualClock::enter()
{
    ++g_entering;
    std::unique_lock lock(m_mutex);
    --g_entering;
    return lock;
}

LocalTime VirtualClock::local_now()
{
    auto lock = enter();
    return ms_to_fields(m_local_base_ms + (m_now - m_local_at));
}

namespace {

long my_tid()
{
    static thread_local long tid = long(::syscall(SYS_gettid));
    return tid;
}

// What the system says of a thread: asleep (waiting for a lock) rather than running,
// ready to run or in the middle of disk input or output, and its processor time.
bool read_thread_state(long tid, bool* asleep, uint64_t* cpu_ns)
{
    char path[64];
    char buf[512];
    auto read_file = [&](const char* what) -> ssize_t {
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid, what);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return -1;
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        buf[n > 0 ? n : 0] = 0;
        return n;
    };
    if (read_file("stat") <= 0)
        return false;
    const char* close_paren = std::strrchr(buf, ')');
    *asleep = close_paren && close_paren[1] == ' ' && close_paren[2] == 'S';
    if (read_file("schedstat") <= 0)
        return false;
    *cpu_ns = std::strtoull(buf, nullptr, 10);
    return true;
}

// What the system says a thread sleeps in (see describe_sleeper below).
std::string describe_sleeper(long tid);

struct Sample {
    uint64_t cpu_ns = 0;
    std::chrono::steady_clock::time_point since{};
    std::string seen;  // what it slept in when first seen asleep
};
struct Samples {
    std::mutex mu;
    std::map<long, Sample> by_tid;
};
// Each thread's processor time when it was last seen asleep: the process's threads.
Samples g_samples;

// Whether the thread has been asleep in the system, without running at all, for the
// last `for_ms` of real time. The first time it is seen asleep, what it sleeps in is
// read (into *seen when the answer is yes): it has not run since, so that is still
// what it waits for, whereas by the time the turn goes on it may have woken.
bool blocked_for(long tid, uint32_t for_ms, std::string* seen)
{
    bool asleep = false;
    uint64_t cpu = 0;
    const auto now = std::chrono::steady_clock::now();
    std::lock_guard lk(g_samples.mu);
    Sample& s = g_samples.by_tid[tid];
    if (!read_thread_state(tid, &asleep, &cpu) || !asleep || cpu != s.cpu_ns) {
        s.cpu_ns = asleep ? cpu : ~uint64_t(0);
        s.since = now;
        s.seen = asleep ? describe_sleeper(tid) : std::string();
        return false;
    }
    if (now - s.since < std::chrono::milliseconds(for_ms))
        return false;
    *seen = s.seen;
    return true;
}

// Whether a thread of the process other than the caller, `holder` and those in `idle`
// is running, ready to run or in the middle of disk input or output: on its way to do
// something, such as a thread ending that `holder` joins, or the holder of a lock that
// the system has kept off the processor. A thread it cannot read counts as on its way.
bool another_thread_on_its_way(long holder, const std::set<long>& idle)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return false;
    bool busy = false;
    const long me = my_tid();
    char path[64];
    char buf[512];
    while (const dirent* e = ::readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == me || tid == holder || idle.count(tid))
            continue;
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/stat", tid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;  // it has ended meanwhile
        const ssize_t n = ::read(fd, buf, sizeof buf - 1);
        ::close(fd);
        buf[n > 0 ? n : 0] = 0;
        const char* close_paren = std::strrchr(buf, ')');
        const char state = close_paren && close_paren[1] == ' ' ? close_paren[2] : 'R';
        if (state == 'R' || state == 'D') {
            busy = true;
            break;
        }
    }
    ::closedir(dir);
    return busy;
}

// Called by the watch once it has seen the thread whose turn it is asleep long enough,
// before it looks at the others (see VirtualClock::set_watch_probe).
std::atomic<void (*)()> g_watch_probe{nullptr};

// How many times a run says that a thread lost its turn asleep outside the clock.
constexpr uint64_t kAdriftSaid = 4;

}  // namespace

// The program's image, from its first byte to the end of its statics (the linker's names).
extern "C" const char __executable_start;
extern "C" const char _end;

namespace {

// Up to `most` bytes of a file under /proc (empty when it cannot be read).
std::string read_proc(const char* path, size_t most)
{
    std::string text;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char chunk[4096];
    for (ssize_t r; text.size() < most && (r = ::read(fd, chunk, std::min(sizeof chunk, most - text.size()))) > 0;)
        text.append(chunk, size_t(r));
    ::close(fd);
    return text;
}

// An address as a place in the program: "image+0x..." inside the program's image (which
// its symbol table and line table name), "lib.so+0x..." (an offset in the file) inside
// another mapped file, else the bare address.
std::string place_of(uintptr_t at, const std::string& maps)
{
    const auto start = reinterpret_cast<uintptr_t>(&__executable_start);
    const auto end = reinterpret_cast<uintptr_t>(&_end);
    char text[160];
    if (at >= start && at < end) {
        std::snprintf(text, sizeof text, "image+0x%llx", static_cast<unsigned long long>(at - start));
        return text;
    }
    size_t line = 0;
    while (line < maps.size()) {
        const size_t next = std::min(maps.find('\n', line), maps.size());
        unsigned long long lo = 0, hi = 0, offset = 0;
        int path_at = 0;
        if (std::sscanf(maps.c_str() + line, "%llx-%llx %*s %llx %*s %*s %n", &lo, &hi, &offset, &path_at) == 3 &&
            at >= lo && at < hi && path_at > 0 && line + size_t(path_at) < next) {
            std::string file = maps.substr(line + size_t(path_at), next - line - size_t(path_at));
            if (const size_t slash = file.rfind('/'); slash != std::string::npos)
                file.erase(0, slash + 1);
            std::snprintf(text, sizeof text, "%s+0x%llx", file.c_str(), at - lo + offset);
            return text;
        }
        line = next + 1;
    }
    std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(at));
    return text;
}

// Reads the process's own memory without faulting: false where it is not mapped.
bool read_own_memory(uintptr_t at, void* into, size_t n, size_t* got = nullptr)
{
    iovec local{into, n};
    iovec remote{reinterpret_cast<void*>(at), n};
    const ssize_t r = ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0);
    if (got)
        *got = r > 0 ? size_t(r) : 0;
    return r == ssize_t(n);
}

// Whether the code just before `at` is a call (so that `at` is a return address):
// a direct call (E8 rel32) or an indirect one (FF /2, two to seven bytes long).
bool follows_a_call(uintptr_t at)
{
#if defined(__x86_64__)
    uint8_t code[7];
    if (at < sizeof code || !read_own_memory(at - sizeof code, code, sizeof code))
        return false;
    if (code[2] == 0xE8)
        return true;
    for (const int length : {2, 3, 4, 6, 7}) {
        const uint8_t* call = code + sizeof code - length;
        if (call[0] == 0xFF && ((call[1] >> 3) & 7) == 2)
            return true;
    }
    return false;
#else
    (void)at;
    return false;
#endif
}

// The return addresses on a thread's stack above `sp` (its stack pointer while it
// sleeps): where in the program it waits, innermost first. A word on the stack that
// points just after a call in mapped code is taken for one, so a stale one may slip in.
std::string stack_places(uintptr_t sp, const std::string& maps)
{
    constexpr size_t kWords = 2048;  // 16 KB of stack
    constexpr int kMost = 12;
    std::vector<uintptr_t> words(kWords);
    size_t got = 0;
    read_own_memory(sp, words.data(), kWords * sizeof(uintptr_t), &got);
    std::string text;
    int found = 0;
    for (size_t i = 0; i < got / sizeof(uintptr_t) && found < kMost; ++i) {
        const uintptr_t w = words[i];
        if (w < 4096 || !follows_a_call(w))
            continue;
        const std::string at = place_of(w, maps);
        if (at.starts_with("0x"))
            continue;  // not in a mapped file: a return address into generated code is not expected
        text += (found++ ? " < " : "") + at;
    }
    return text;
}

// What the system says a thread sleeps in: its name, its wait channel and its system
// call, with the address it waits on (the first argument, a futex's for a lock) given
// as an offset into the program's image when it lies there ("image+0x..": a static lock,
// which the image's symbol table names); the kernel's stack where it may be read, and
// the return addresses on the thread's own stack (innermost first: what it waits in).
std::string describe_sleeper(long tid)
{
    auto read_text = [tid](const char* what, size_t most) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid, what);
        return read_proc(path, most);
    };
    auto read_line = [&](const char* what) {
        std::string line = read_text(what, 255);
        while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
            line.pop_back();
        return line.empty() ? std::string("?") : line;
    };
    std::string text = "thread " + std::to_string(tid) + " '" + read_line("comm") + "' in " + read_line("wchan");
    const std::string call = read_line("syscall");
    unsigned long number = 0;
    unsigned long long arg = 0;
    if (call[0] != '-' && std::sscanf(call.c_str(), "%lu %llx", &number, &arg) == 2) {
        text += ", system call " + std::to_string(number);
        const auto start = reinterpret_cast<uintptr_t>(&__executable_start);
        const auto end = reinterpret_cast<uintptr_t>(&_end);
        char at[48];
        if (arg >= start && arg < end)
            std::snprintf(at, sizeof at, " on image+0x%llx", static_cast<unsigned long long>(arg - start));
        else
            std::snprintf(at, sizeof at, " on 0x%llx", arg);
        text += at;
    }
    // The kernel's stack (readable by root only): its function names, innermost first.
    const std::string kernel = read_text("stack", 2048);
    std::string names;
    for (size_t at = 0; at < kernel.size();) {
        const size_t end = std::min(kernel.find('\n', at), kernel.size());
        const size_t name = kernel.find("] ", at);
        if (name != std::string::npos && name < end) {
            const size_t plus = std::min(kernel.find('+', name), end);
            names += (names.empty() ? "" : " < ") + kernel.substr(name + 2, plus - name - 2);
        }
        at = end + 1;
    }
    if (!names.empty())
        text += "; kernel: " + names;
    // The stack pointer: the line's second to last field, when it is asleep in the system.
    const size_t last = call.rfind(' ');
    const size_t before = last == std::string::npos || last == 0 ? std::string::npos : call.rfind(' ', last - 1);
    unsigned long long sp = 0;
    if (before != std::string::npos && call != "running" &&
        std::sscanf(call.c_str() + before + 1, "%llx", &sp) == 1 && sp != 0) {
        const std::string places = stack_places(uintptr_t(sp), read_proc("/proc/self/maps", 1 << 20));
        if (!places.empty())
            text += "; called from " + places;
    }
    return text;
}

// The process's other threads as the turn goes on without `holder`: those waiting for
// their turn counted, each other one with its name, state, wait channel and system
// call line (its first argument and stack pointer tell which thread a join waits for).
std::string describe_others(long holder, const std::set<long>& parked)
{
    DIR* dir = ::opendir("/proc/self/task");
    if (!dir)
        return std::string();
    std::string text;
    size_t waiting = 0;
    const long me = my_tid();
    while (const dirent* e = ::readdir(dir)) {
        const long tid = std::strtol(e->d_name, nullptr, 10);
        if (tid <= 0 || tid == holder)
            continue;
        if (parked.count(tid)) {
            ++waiting;
            continue;
        }
        char path[64];
        auto line = [&](const char* what) {
            std::snprintf(path, sizeof path, "/proc/self/task/%ld/%s", tid, what);
            std::string l = read_proc(path, 255);
            while (!l.empty() && (l.back() == '\n' || l.back() == ' '))
                l.pop_back();
            return l;
        };
        const std::string stat = line("stat");
        const size_t close_paren = stat.rfind(')');
        const char state = close_paren != std::string::npos && close_paren + 2 < stat.size() ? stat[close_paren + 2] : '?';
        text += "; " + std::to_string(tid) + " '" + line("comm") + "' " + state + (tid == me ? " (watching)" : "");
        if (tid != me)
            text += " in " + line("wchan") + " [" + line("syscall") + "]";
    }
    ::closedir(dir);
    return std::to_string(waiting) + " waiting for their turn" + text;
}

}  // namespace

void VirtualClock::sleep_ms(uint32_t ms)
{
    auto lock = enter();
    if (m_auto) {
        m_now += ms;
        lock.unlock();
        m_moved.notify_all();
        std::this_thread::yield();
        return;
    }
    if (Slot* me = m_driven && clock_thread_counted() == this ? me_locked() : nullptr) {
        const uint64_t deadline = m_now + ms;
        const auto sleep = m_sleeps.insert(deadline);
        const auto counted_sleep = m_counted_sleeps.insert(deadline);
        if (ms == 0) {
            // A yield: every other thread has its turn first, and time does not move for it.
            ++m_epoch;
            turn_and_park_locked(lock, *me);
        }
        while (m_now < deadline && m_driven) {
            me->looked = m_epoch;
            turn_and_park_locked(lock, *me);
        }
        m_sleeps.erase(sleep);
        m_counted_sleeps.erase(counted_sleep);
        ++m_epoch;  // it goes on
        return;
    }
    if (ms == 0 && m_driven) {
        lock.unlock();
        std::this_thread::yield();
        return;
    }
    const uint64_t deadline = m_now + ms;
    const auto sleep = m_sleeps.insert(deadline);
    while (m_now < deadline && !m_auto) {
        if (!m_driven) {
            m_moved.wait(lock, [&] { return m_now >= deadline || m_auto || m_driven; });
            continue;
        }
        // Time moves with the counted threads; this one looks now and then, so that a
        // stall is noticed even while no counted thread waits.
        m_moved.wait_for(lock, std::chrono::milliseconds(2));
        watch_locked();
    }
    m_sleeps.erase(sleep);
}

void VirtualClock::advance(uint64_t ms)
{
    auto lock = enter();
    m_now += ms;
    moved_locked();
}

void VirtualClock::set_driven(bool on)
{
    auto lock = enter();
    m_driven = on;
    if (on)
        m_auto = false;
    moved_locked();
    // Whoever waits for a turn looks again: on, the turns start; off, they end.
    m_turn = kNoTurn;
    m_held = !m_unclaimed.empty();
    for (auto& [ticket, slot] : m_slots)
        slot->cv.notify_all();
    if (on && !m_held)
        pass_locked(kNoTurn);
}

bool VirtualClock::is_driven()
{
    auto lock = enter();
    return m_driven;
}

uint64_t VirtualClock::add_thread()
{
    auto lock = enter();
    const uint64_t ticket = m_next_ticket++;
    m_unclaimed.insert(ticket);
    return ticket;
}

void VirtualClock::thread_entered(uint64_t ticket)
{
    auto lock = enter();
    if (ticket == kAnyTicket || !m_unclaimed.count(ticket))
        ticket = m_unclaimed.empty() ? m_next_ticket++ : *m_unclaimed.begin();
    m_unclaimed.erase(ticket);
    auto& slot = m_slots[ticket];
    slot = std::make_unique<Slot>();
    slot->ticket = ticket;
    slot->tid = my_tid();
    m_by_tid[slot->tid] = ticket;
    if (!m_driven)
        return;
    // Its first turn: it has not looked yet, so it gets one before time moves.
    if (m_held && m_unclaimed.empty())
        pass_locked(m_hold_from);
    else if (m_turn == kNoTurn && !m_held)
        pass_locked(ticket);
    park_locked(lock, *slot);
    ++m_epoch;
}

void VirtualClock::cancel_thread(uint64_t ticket)
{
    auto lock = enter();
    m_unclaimed.erase(ticket);
    if (m_driven && m_held && m_unclaimed.empty())
        pass_locked(m_hold_from);
}

void VirtualClock::remove_thread()
{
    auto lock = enter();
    const auto it = m_by_tid.find(my_tid());
    if (it == m_by_tid.end())
        return;
    const uint64_t ticket = it->second;
    m_by_tid.erase(it);
    m_slots.erase(ticket);
    ++m_epoch;
    if (m_driven && m_turn == ticket)
        pass_locked(ticket);
}

bool VirtualClock::takes_turns()
{
    auto lock = enter();
    return m_driven && clock_thread_counted() == this && me_locked() != nullptr;
}

void VirtualClock::await_turn(uint64_t /*poll*/)
{
    auto lock = enter();
    Slot* me = me_locked();
    if (!me || !m_driven)
        return;
    turn_and_park_locked(lock, *me);
}

void VirtualClock::waiting_outside(bool on)
{
    auto lock = enter();
    if (Slot* me = me_locked())
        me->outside = on;
}

uint64_t VirtualClock::stalls()
{
    auto lock = enter();
    return m_stalls;
}

uint64_t VirtualClock::adrift()
{
    auto lock = enter();
    return m_adrift;
}

VirtualClock::Slot* VirtualClock::me_locked()
{
    const auto it = m_by_tid.find(my_tid());
    if (it == m_by_tid.end())
        return nullptr;
    const auto slot = m_slots.find(it->second);
    return slot == m_slots.end() ? nullptr : slot->second.get();
}

// Something happened: every wait looks at its condition again.
void VirtualClock::moved_locked()
{
    ++m_epoch;
    m_moved.notify_all();
    for (const auto& [id, p] : m_polls)
        if (p.wake)
            p.wake(p.cv);
}

void VirtualClock::grant_locked(Slot& s)
{
    s.granted = true;
    m_turn = s.ticket;
    m_turn_since = std::chrono::steady_clock::now();
    s.cv.notify_one();
}

// The turn goes on from ticket `from` (kNoTurn: from the start) to the next thread
// that has yet to look; when there is none, the clock moves to the earliest deadline
// and the turns start again from the first ticket.
void VirtualClock::pass_locked(uint64_t from)
{
    m_turn = kNoTurn;
    m_turn_since = std::chrono::steady_clock::now();
    if (!m_unclaimed.empty()) {
        // A thread counted is on its way: its place in the order must be there first.
        m_held = true;
        m_hold_from = from;
        return;
    }
    m_held = false;
    for (int round = 0; round < 2; ++round) {
        auto due = [&](const Slot& s) { return s.parked && !s.granted && s.looked != m_epoch; };
        const auto after = from == kNoTurn ? m_slots.begin() : m_slots.upper_bound(from);
        for (auto it = after; it != m_slots.end(); ++it)
            if (due(*it->second))
                return grant_locked(*it->second);
        for (auto it = m_slots.begin(); it != after; ++it)
            if (due(*it->second))
                return grant_locked(*it->second);
        // Every counted thread has looked: nothing happens before the earliest deadline.
        uint64_t next = m_counted_sleeps.empty() ? UINT64_MAX : *m_counted_sleeps.begin();
        for (const auto& [id, p] : m_polls)
            if (p.counted)
                next = std::min(next, p.deadline);
        if (next == UINT64_MAX) {
            bool all_parked = !m_slots.empty();
            for (const auto& [ticket, s] : m_slots)
                all_parked = all_parked && s->parked;
            if (all_parked && !m_said_deadlock) {
                // Said once, as a hang in real time would be noticed.
                m_said_deadlock = true;
                debug_printf("clock: every counted thread waits without a bound and nothing is due");
            }
            return;  // the watch looks again in a while
        }
        if (next > m_now)
            m_now = next;
        moved_locked();
        from = kNoTurn;
    }
}

void VirtualClock::turn_and_park_locked(std::unique_lock<std::mutex>& lock, Slot& me)
{
    if (m_turn == me.ticket || (m_turn == kNoTurn && !m_held)) {
        me.parked = true;
        pass_locked(me.ticket);
    }
    park_locked(lock, me);
}

void VirtualClock::park_locked(std::unique_lock<std::mutex>& lock, Slot& me)
{
    me.parked = true;
    me.adrift = false;
    while (!me.granted && m_driven) {
        // Now and then one of the waiting threads watches the one whose turn it is.
        if (me.cv.wait_for(lock, std::chrono::milliseconds(2)) == std::cv_status::timeout)
            watch_locked();
    }
    me.granted = false;
    me.parked = false;
}

// Looks at the thread whose turn it is, from a thread that waits: it loses the turn
// when it is stuck outside the clock. With no turn anywhere (nothing is due), every
// thread looks again, for what an uncounted thread may have done meanwhile.
void VirtualClock::watch_locked()
{
    if (!m_driven)
        return;
    const auto real = std::chrono::steady_clock::now();
    if (real - m_last_watch < std::chrono::milliseconds(1))
        return;
    m_last_watch = real;
    if (m_turn == kNoTurn) {
        if (!m_held && real - m_turn_since >= std::chrono::milliseconds(1)) {
            ++m_epoch;
            pass_locked(kNoTurn);
        }
        return;
    }
    const auto it = m_slots.find(m_turn);
    if (it == m_slots.end()) {
        pass_locked(m_turn);
        return;
    }
    Slot& holder = *it->second;
    if (holder.parked || real - m_turn_since < std::chrono::milliseconds(kBlockedMs))
        return;
    // Running on means processor time: on a busy machine a thread ready to run may be
    // kept off the processor for seconds. Real time counts only far beyond that, for a
    // thread asleep in the system for ever beside one that never stops.
    uint64_t cpu_ns = 0;
    bool asleep = false;
    const bool read = read_thread_state(holder.tid, &asleep, &cpu_ns);
    if (read && m_turn_cpu_of != m_turn_since) {
        m_turn_cpu_of = m_turn_since;
        m_turn_cpu_ns = cpu_ns;
    }
    const bool stalled = (read && cpu_ns - m_turn_cpu_ns >= uint64_t(kStallMs) * 1000000u) ||
                         real - m_turn_since >= std::chrono::milliseconds(kStallWallMs);
    std::string seen;
    if (!stalled && (g_entering.load() > 0 || holder.outside || !blocked_for(holder.tid, kBlockedMs, &seen)))
        return;
    if (!stalled) {
        // Asleep, but perhaps only until another thread that is on its way gets the
        // processor (on a busy machine that can take many milliseconds): a thread it
        // joins that is ending, or the holder of a plain lock. Only with nothing else
        // in the process on its way (the parked threads aside, which only look) is the
        // holder waiting for something that waits on the clock.
        std::set<long> parked;
        for (const auto& [ticket, slot] : m_slots)
            if (slot->parked && !slot->granted)
                parked.insert(slot->tid);
        if (void (*probe)() = g_watch_probe.load())
            probe();
        if (another_thread_on_its_way(holder.tid, parked))
            return;
        // A thread on its way when the holder was seen asleep may have ended since,
        // between the two looks (a busy machine can keep the watch off the processor
        // meanwhile), and woken the holder as it did: then the holder is on its way too.
        if (!blocked_for(holder.tid, kBlockedMs, &seen))
            return;
        if (m_adrift < kAdriftSaid)
            seen += "; the others: " + describe_others(holder.tid, parked);
    }
    if (stalled) {
        ++m_stalls;
        std::fprintf(stderr, "qv: the virtual clock went on without a thread that ran for %u ms\n", kStallMs);
    } else if (m_adrift < kAdriftSaid) {
        // Said for the first few: from here on a run of the same script may not do the
        // same. What the system had the thread waiting in when it was first seen asleep
        // names what it waits for: a lock of the program's own statics by its place in
        // the image, the call it waits in by the return addresses on its stack.
        debug_printf("clock: a thread asleep outside the clock lost its turn; the order of this run is no longer "
                     "fixed (%s)",
                     seen.c_str());
    }
    ++m_adrift;
    holder.adrift = true;
    pass_locked(holder.ticket);
}

void VirtualClock::set_watch_probe(void (*probe)()) { g_watch_probe.store(probe); }

void VirtualClock::set_local(LocalTime t)
{
    auto lock = enter();
    m_local_base_ms = fields_to_ms(t);
    m_local_at = m_now;
}

void VirtualClock::set_auto_advance(bool on)
{
    {
        auto lock = enter();
        m_auto = on;
    }
    m_moved.notify_all();
}

uint64_t VirtualClock::begin_poll(uint32_t timeout_ms, uint64_t* deadline, void (*wake)(void*), void* cv)
{
    auto lock = enter();
    const uint64_t id = m_next_poll++;
    *deadline = timeout_ms == 0xFFFFFFFFu ? UINT64_MAX : m_now + timeout_ms;
    const bool counted = m_driven && clock_thread_counted() == this && me_locked();
    m_polls.emplace(id, Poll{m_now, *deadline, 0, counted, wake, cv});
    return id;
}

uint64_t VirtualClock::poll_epoch()
{
    auto lock = enter();
    return m_epoch;
}

uint64_t VirtualClock::polled_now(uint64_t poll, uint64_t epoch)
{
    auto lock = enter();
    auto it = m_polls.find(poll);
    if (it != m_polls.end()) {
        it->second.seen = m_now;
        it->second.looked = epoch == UINT64_MAX ? m_epoch : epoch;
        if (it->second.counted)
            if (Slot* me = me_locked())
                me->looked = it->second.looked;
    }
    if (it == m_polls.end() || !it->second.counted)
        watch_locked();
    return m_now;
}

void VirtualClock::end_poll(uint64_t poll)
{
    auto lock = enter();
    auto it = m_polls.find(poll);
    if (it == m_polls.end())
        return;
    if (it->second.counted)
        ++m_epoch;  // it goes on
    m_polls.erase(it);
}

size_t VirtualClock::waiting()
{
    auto lock = enter();
    return m_sleeps.size() + m_polls.size();
}

uint64_t VirtualClock::next_deadline()
{
    auto lock = enter();
    uint64_t next = m_sleeps.empty() ? UINT64_MAX : *m_sleeps.begin();
    for (const auto& [id, p] : m_polls)
        next = std::min(next, p.deadline);
    return next;
}

bool VirtualClock::polls_caught_up()
{
    auto lock = enter();
    for (const auto& [id, p] : m_polls)
        if (p.seen != m_now)
            return false;
    return true;
}

}  // namespace plat
