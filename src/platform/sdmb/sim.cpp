// The simulated receiver: the driver calls of sdmb.h and the control of sim.h.
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"
#include "platform/sdmb/sdmb.h"
#include "platform/sdmb/sim.h"
#include "platform/sdmb/source.h"
#include "platform/trace/trace.h"

namespace plat::sdmb {

namespace {

constexpr uint64_t kNever = UINT64_MAX;
// While messages wait for room in the command ring, the status thread tries again
// this often (the reader frees room without saying so).
constexpr uint32_t kOutboxRetryMs = 10;
// The longest the feeder and the status thread wait without looking at the clock.
constexpr uint32_t kLongestWaitMs = 1000;
// The reader's own wait takes what falls due (the pump of the chunk event): while reads
// keep doing so, the feeder only watches, and delivers again itself once none has for
// this long (a reader busy or gone).
constexpr uint64_t kPumpWatchMs = 1000;
constexpr size_t kOutboxLimit = 64;
constexpr uint32_t kWalshReportDelayMs = 50;

// One ring's memory: the header and its data area, 4-byte aligned.
struct RingMemory {
    std::unique_ptr<uint32_t[]> words;
    uint32_t size = 0;
    RingHeader* header() { return reinterpret_cast<RingHeader*>(words.get()); }
    uint8_t* data() { return ring_data(header()); }
    void allocate(uint32_t data_size)
    {
        size = data_size;
        words = std::make_unique<uint32_t[]>((sizeof(RingHeader) + data_size + 3) / 4);
        new (words.get()) RingHeader{};
        header()->write_offset.store(0);
        header()->read_offset.store(0);
    }
};

struct State {
    std::mutex m;
    sim::Config cfg;
    bool open = false;
    bool powered = false;
    RingMemory mpeg, cmd;
    // The command ring as the reader finds it (null and 0 while closed), set with
    // `open` and `cmd` under the lock and read without it: the reader looks for it at
    // every message, just as the status thread that wrote the message still holds
    // the lock.
    std::atomic<RingHeader*> cmd_seen{nullptr};
    std::atomic<uint32_t> cmd_size_seen{0};

    detail::TsSource source;
    bool source_ok = false;

    // Feed.
    bool delivering = false;
    bool paused = false;
    uint64_t epoch_ms = 0;    // clock time at which stream position 0 was due
    uint64_t next_index = 0;  // packets since power-on, across passes
    bool filter_on = false;
    std::vector<uint8_t> filter;

    // Status.
    uint64_t walsh_ready_at = kNever;
    uint64_t tune_ready_at = kNever;
    bool tune_ready_sent = false;
    uint64_t walsh_report_at = kNever;
    uint64_t next_signal_at = kNever;
    bool walsh_sequence = false;
    uint8_t walsh_codes[2] = {3, 4};
    uint8_t walsh_channels[2] = {2, 3};
    int first_data_channel = -1;
    std::deque<std::vector<uint8_t>> outbox;
    std::vector<sim::SignalStep> signal{cfg.signal};  // as configure() would set it: the program may never call it
    uint64_t signal_epoch = 0;
    bool signal_lost = false;  // set_signal_level(0): nothing of the broadcast arrives

    sim::Counters counters;
    std::vector<std::string> log;

    Handle feeder = kNullHandle, status = kNullHandle;
    // Set after each chunk or message written (sdmb.h); made by the first open().
    Handle mpeg_ready = kNullHandle, cmd_ready = kNullHandle;
    std::atomic<bool> stop{false};
    uint64_t pumped_at = kNever;   // when a wait last took what was due (kNever: none yet)
    std::condition_variable wake;  // stops the threads' waits
    // Counts the changes that move the threads' next deadlines (a tuning call, a
    // resumed feed): a thread waiting for a later deadline looks again.
    uint64_t changes = 0;
};

State& state()
{
    static State* s = new State;  // outlives static destruction order
    return *s;
}

void log_call(State& s, const std::string& line)
{
    s.log.push_back(line);
    trace::record("sdmb", line);
}

uint64_t now_ms() { return clock_now_ms(); }

// Rouses a reader waiting on one of the driver's events.
void tell(Handle event)
{
    if (event != kNullHandle)
        set_event(event);
}

// ---- Command ring ----

// Writes one framed message; false when it does not fit (nothing written).
bool write_message(State& s, const std::vector<uint8_t>& msg)
{
    if (!s.cmd.words)
        return false;
    RingHeader* h = s.cmd.header();
    uint8_t* d = s.cmd.data();
    uint32_t size = s.cmd.size;
    uint32_t w = h->write_offset.load(std::memory_order_relaxed);
    uint32_t r = h->read_offset.load(std::memory_order_acquire);
    size_t n = msg.size();
    if (n >= size)
        return false;
    if (w + n <= size) {
        // Below R the message must end before it; at or above R it may end at
        // the very end of the data area, unless W would come back onto R (0).
        uint32_t w2 = uint32_t((w + n) % size);
        bool fits = r > w ? w + n < r : w2 != r;
        if (fits) {
            std::memcpy(d + w, msg.data(), n);
            h->write_offset.store(w2, std::memory_order_release);
            tell(s.cmd_ready);
            return true;
        }
        return false;
    }
    // Does not fit before the end: mark the end and start again at 0, which
    // needs the reader to be past the message (and not at 0).
    if (r > w || r <= n)
        return false;
    if (w < size)
        d[w] = 0x00;
    std::memcpy(d, msg.data(), n);
    h->write_offset.store(uint32_t(n), std::memory_order_release);
    tell(s.cmd_ready);
    return true;
}

void flush_outbox(State& s)
{
    while (!s.outbox.empty()) {
        // A message longer than the whole ring can never be written: drop it
        // rather than hold back everything behind it.
        if (s.cmd.words && s.outbox.front().size() >= s.cmd.size) {
            s.outbox.pop_front();
            ++s.counters.messages_dropped;
            continue;
        }
        if (!write_message(s, s.outbox.front()))
            break;
        s.outbox.pop_front();
        ++s.counters.messages_written;
    }
    while (s.outbox.size() > kOutboxLimit) {
        s.outbox.pop_front();
        ++s.counters.messages_dropped;
    }
}

void queue_status(State& s, uint8_t type, uint8_t subtype, const std::vector<uint8_t>& body)
{
    std::vector<uint8_t> msg;
    size_t len = 3 + body.size();
    msg.push_back(kCmdMarker);
    msg.push_back(uint8_t(len));
    msg.push_back(uint8_t(len >> 8));
    msg.push_back(type);
    msg.push_back(subtype);
    msg.push_back(0);
    msg.insert(msg.end(), body.begin(), body.end());
    s.outbox.push_back(std::move(msg));
    flush_outbox(s);
}

// Whether the broadcast has anything to carry: a source that can be read and, unless it
// loops, has not ended.
bool on_air(State& s)
{
    if (!s.source_ok)
        return false;
    return s.cfg.loop || s.next_index < s.source.packet_count();
}

std::vector<uint8_t> signal_block(State& s, uint64_t now)
{
    static const sim::SignalStep kNoSignal = sim::signal_step_for_level(0);
    const sim::SignalStep* step = &s.signal.front();
    uint64_t total = 0;
    for (const auto& st : s.signal)
        total += st.duration_ms ? st.duration_ms : 1;
    uint64_t at = total ? (now - s.signal_epoch) % total : 0;
    for (const auto& st : s.signal) {
        uint64_t d = st.duration_ms ? st.duration_ms : 1;
        if (at < d) {
            step = &st;
            break;
        }
        at -= d;
    }
    if (!on_air(s))
        step = &kNoSignal;
    std::vector<uint8_t> b(kSignalStatusSize, 0);
    auto be16 = [&](size_t off, uint16_t v) {
        b[off] = uint8_t(v >> 8);
        b[off + 1] = uint8_t(v);
    };
    be16(106, uint16_t(step->rssi1));
    be16(108, uint16_t(step->rssi2));
    for (size_t k = 0; k < 10; ++k) {
        be16(130 + 2 * k, step->ber[k]);
        be16(174 + 2 * k, step->per[k]);
    }
    be16(172, step->counter);
    be16(200, step->status_word);
    std::string v = s.cfg.version_text.substr(0, 43);
    std::memcpy(&b[256], v.data(), v.size());
    return b;
}

// ---- Feed ----

uint64_t due27(State& s, uint64_t index)
{
    size_t n = s.source.packet_count();
    return (index / n) * s.source.pass27() + s.source.time27(index % n);
}

bool ring_put_packet(State& s, const uint8_t* pkt)
{
    RingHeader* h = s.mpeg.header();
    uint32_t size = s.mpeg.size;
    uint32_t w = h->write_offset.load(std::memory_order_relaxed);
    uint32_t r = h->read_offset.load(std::memory_order_acquire);
    uint32_t free_bytes = (r + size - w - 1) % size;
    if (free_bytes < kPacketSize)
        return false;
    std::memcpy(s.mpeg.data() + w, pkt, kPacketSize);
    h->write_offset.store((w + uint32_t(kPacketSize)) % size, std::memory_order_release);
    return true;
}

// Takes the next due packet of the stream; false at the end of a source that does not loop.
bool deliver_one(State& s)
{
    size_t n = s.source.packet_count();
    uint64_t pass = s.next_index / n;
    if (pass > 0 && !s.cfg.loop)
        return false;
    size_t i = size_t(s.next_index % n);
    if (i == 0 && pass > 0)
        ++s.counters.loops;
    uint8_t pkt[kPacketSize];
    s.source.packet(pass, i, s.cfg.offset_timestamps_on_loop, pkt);
    ++s.next_index;
    if (!s.delivering || s.signal_lost) {
        ++s.counters.packets_passed;
        return true;
    }
    uint16_t pid = uint16_t((pkt[1] & 0x1F) << 8 | pkt[2]);
    if (s.filter_on && !s.filter[pid]) {
        ++s.counters.packets_filtered;
        return true;
    }
    if (ring_put_packet(s, pkt))
        ++s.counters.packets_delivered;
    else
        ++s.counters.packets_dropped;
    return true;
}

// Delivers every packet due by clock time `upto`; returns how long (ms) from then until
// the next one is due (kNever when nothing more will come by time).
uint64_t feed_due(State& s, uint64_t upto)
{
    if (!s.source_ok || s.paused)
        return kNever;
    if (upto < s.epoch_ms)
        return s.epoch_ms - upto;
    uint64_t t27 = (upto - s.epoch_ms) * 27000;
    bool more = true;
    const uint64_t delivered = s.counters.packets_delivered;
    while (due27(s, s.next_index) <= t27)
        if (!deliver_one(s)) {
            more = false;
            break;
        }
    if (s.counters.packets_delivered != delivered)
        tell(s.mpeg_ready);
    s.source.release_before(size_t(s.next_index % s.source.packet_count()));
    if (!more)
        return kNever;
    const uint64_t next27 = due27(s, s.next_index);
    return (next27 - t27 + 26999) / 27000;
}

uint64_t feed_quantum(const State& s) { return s.cfg.feed_quantum_ms ? s.cfg.feed_quantum_ms : 1; }

// The last whole quantum since power-on at or before `now`: what fell due during one
// quantum comes as one chunk, as a receiver's transfers do.
uint64_t last_chunk_time(const State& s, uint64_t now)
{
    return now >= s.epoch_ms ? now - (now - s.epoch_ms) % feed_quantum(s) : now;
}

void feeder_thread(State& s)
{
    std::unique_lock lk(s.m);
    bool changed_since = true;
    while (!s.stop.load()) {
        const uint64_t now = now_ms();
        uint64_t wait_ms;
        if (!changed_since && s.pumped_at != kNever && now < s.pumped_at + kPumpWatchMs && !s.paused) {
            // A reader takes the chunks itself as it waits for them.
            wait_ms = s.pumped_at + kPumpWatchMs - now;
        } else {
            // What is due at a start or a change comes at once; then at whole quanta since
            // power-on. When the stream pauses longer, the feeder sleeps until its next
            // packet is due.
            const uint64_t next = feed_due(s, now);
            wait_ms = std::max(next, last_chunk_time(s, now) + feed_quantum(s) - now);
        }
        const uint64_t seen = s.changes;
        // Follows the kernel clock without moving it: a virtual clock advances
        // only by the program's own sleeps or by the test.
        wait_on_clock(lk, s.wake, uint32_t(std::min<uint64_t>(wait_ms, kLongestWaitMs)),
                      [&s, seen] { return s.stop.load() || s.changes != seen; });
        changed_since = s.changes != seen;
    }
}

// The chunk event's pump: a reader about to wait takes what fell due by the last whole
// quantum, and waits until the next one at which something is due.
uint32_t pump_chunks(State& s)
{
    std::lock_guard lk(s.m);
    if (!s.powered || s.stop.load() || !s.source_ok || s.paused)
        return kInfinite;
    const uint64_t now = now_ms();
    s.pumped_at = now;
    const uint64_t chunk = last_chunk_time(s, now);
    const uint64_t next = feed_due(s, chunk);
    if (next == kNever)
        return kInfinite;
    const uint64_t due = chunk + std::max(next, feed_quantum(s));
    return uint32_t(std::min<uint64_t>(due > now ? due - now : 1, kLongestWaitMs));
}

// Before the delivery changes (a tuning, a filter, the signal, a pause), what fell due by
// the last whole quantum goes out as it stood, as the feeder would have sent it had no
// reader taken the chunks itself.
void catch_up(State& s)
{
    if (s.pumped_at == kNever || !s.powered)
        return;
    feed_due(s, last_chunk_time(s, now_ms()));
}

// After `open` or the command ring changed (under the lock).
void publish_cmd_ring(State& s)
{
    s.cmd_size_seen.store(s.open ? s.cmd.size : 0);
    s.cmd_seen.store(s.open ? s.cmd.header() : nullptr);
}

// Wakes the threads to look again at their deadlines.
void changed(State& s)
{
    ++s.changes;
    s.wake.notify_all();
}

void status_thread(State& s)
{
    std::unique_lock lk(s.m);
    while (!s.stop.load()) {
        uint64_t now = now_ms();
        {
            if (s.walsh_ready_at <= now) {
                s.walsh_ready_at = kNever;
                queue_status(s, 1, 1, {s.cfg.walsh_ready_result});
            }
            if (s.tune_ready_at <= now) {
                s.tune_ready_at = kNever;
                s.tune_ready_sent = true;
                queue_status(s, 2, 2, {});
            }
            if (s.walsh_report_at <= now) {
                s.walsh_report_at = kNever;
                std::vector<uint8_t> body(10, 0);
                body[6] = s.walsh_codes[0];
                body[7] = s.walsh_codes[1];
                body[8] = s.walsh_channels[0];
                body[9] = s.walsh_channels[1];
                queue_status(s, 2, 1, body);
            }
            if (s.delivering && s.next_signal_at <= now) {
                s.next_signal_at = now + (s.cfg.signal_period_ms ? s.cfg.signal_period_ms : 1000);
                queue_status(s, 3, 5, signal_block(s, now));
            }
            flush_outbox(s);
        }
        // Sleeps until the next report is due, or a tuning call sets an earlier one.
        uint64_t next =
            std::min({s.walsh_ready_at, s.tune_ready_at, s.walsh_report_at, s.delivering ? s.next_signal_at : kNever});
        uint64_t wait_ms = next == kNever ? kLongestWaitMs : next > now ? next - now : 1;
        if (!s.outbox.empty())
            wait_ms = std::min<uint64_t>(wait_ms, kOutboxRetryMs);
        const uint64_t seen = s.changes;
        wait_on_clock(lk, s.wake, uint32_t(std::min<uint64_t>(wait_ms, kLongestWaitMs)),
                      [&s, seen] { return s.stop.load() || s.changes != seen; });
    }
}

void start_delivery(State& s)
{
    uint64_t now = now_ms();
    if (!s.delivering)
        s.next_signal_at = now + s.cfg.signal_period_ms;
    s.delivering = true;
    if (!s.tune_ready_sent && s.tune_ready_at == kNever)
        s.tune_ready_at = now + s.cfg.tune_ready_delay_ms;
    changed(s);
}

void stop_threads(State& s, std::unique_lock<std::mutex>& lk)
{
    Handle f = s.feeder, st = s.status;
    s.feeder = s.status = kNullHandle;
    s.stop.store(true);
    s.wake.notify_all();
    lk.unlock();
    for (Handle h : {f, st})
        if (h) {
            wait(h, kInfinite);
            close_handle(h);
        }
    lk.lock();
    s.stop.store(false);
}

std::string num(unsigned v)
{
    char b[16];
    std::snprintf(b, sizeof b, "%u", v);
    return b;
}

}  // namespace

// ---- Driver calls ----

int open(int reserved)
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "open(" + num(unsigned(reserved)) + ")");
    if (s.cfg.fail_open)
        return 0;
    if (s.cfg.source.empty())
        s.cfg.source = sim::default_source();
    std::string error;
    s.source_ok = s.source.load(s.cfg.source, s.cfg.fixed_rate_bps, s.cfg.pacing == sim::Pacing::Pcr, &error);
    s.source.follow_clock(s.cfg.phone_clock ? s.cfg.phone_clock : plat::local_time);
    if (!s.source_ok) {
        debug_printf("sdmb: no broadcast to play: %s\n", error.c_str());
        // Said on the terminal too, once for each cause.
        static std::string said;
        if (error != said) {
            said = error;
            std::fprintf(stderr, "qv: no broadcast to play: %s\n", error.c_str());
        }
    }
    if (s.mpeg_ready == kNullHandle) {
        s.mpeg_ready = create_event(EventReset::Auto, false);
        set_event_pump(s.mpeg_ready, [&s] { return pump_chunks(s); });
    }
    if (s.cmd_ready == kNullHandle)
        s.cmd_ready = create_event(EventReset::Auto, false);
    // The rings start empty: nothing written yet to tell of.
    reset_event(s.mpeg_ready);
    reset_event(s.cmd_ready);
    uint32_t mpeg_size = std::max<uint32_t>(s.cfg.mpeg_data_size / kPacketSize, 2) * kPacketSize;
    uint32_t cmd_size = std::max<uint32_t>(s.cfg.cmd_data_size, 64);
    // A second open keeps the memory a reader may still hold, emptied.
    if (s.mpeg.words && s.mpeg.size == mpeg_size) {
        s.mpeg.header()->write_offset.store(0);
        s.mpeg.header()->read_offset.store(0);
    } else {
        s.mpeg.allocate(mpeg_size);
    }
    if (s.cmd.words && s.cmd.size == cmd_size) {
        s.cmd.header()->write_offset.store(0);
        s.cmd.header()->read_offset.store(0);
    } else {
        s.cmd.allocate(cmd_size);
    }
    s.open = true;
    publish_cmd_ring(s);
    return 1;
}

int power_on()
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "power_on()");
    if (!s.open || s.cfg.fail_power_on)
        return 0;
    if (s.powered)
        return 1;
    uint64_t now = now_ms();
    s.powered = true;
    s.pumped_at = kNever;
    s.epoch_ms = now;
    s.next_index = 0;
    s.signal_epoch = now;
    s.walsh_ready_at = now + s.cfg.walsh_ready_delay_ms;
    s.feeder = create_thread(
        [&s] {
            feeder_thread(s);
            return 0u;
        },
        ThreadStart::Running);
    s.status = create_thread(
        [&s] {
            status_thread(s);
            return 0u;
        },
        ThreadStart::Running);
    return 1;
}

int close()
{
    State& s = state();
    std::unique_lock lk(s.m);
    log_call(s, "close()");
    stop_threads(s, lk);
    s.powered = false;
    s.open = false;
    publish_cmd_ring(s);
    s.delivering = false;
    s.walsh_ready_at = s.tune_ready_at = s.walsh_report_at = s.next_signal_at = kNever;
    s.tune_ready_sent = false;
    s.outbox.clear();
    return 1;
}

Handle mpeg_event()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.mpeg_ready;
}

Handle cmd_event()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.cmd_ready;
}

RingHeader* mpeg_ring()
{
    State& s = state();
    std::lock_guard lk(s.m);
    if (!s.open || s.cfg.null_mpeg_ring)
        return nullptr;
    return s.mpeg.header();
}

uint32_t mpeg_data_size()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.open ? s.mpeg.size : 0;
}

RingHeader* cmd_ring() { return state().cmd_seen.load(); }

uint32_t cmd_data_size() { return state().cmd_size_seen.load(); }

int channel_scan(int reserved)
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "scan(" + num(unsigned(reserved)) + ")");
    if (!s.powered)
        return 0;
    catch_up(s);
    s.filter_on = false;
    start_delivery(s);
    return 1;
}

int channel_assign(int reserved, uint16_t b, uint16_t a, uint16_t c, uint16_t d)
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "assign(" + num(unsigned(reserved)) + "," + num(b) + "," + num(a) + "," + num(c) + "," + num(d) + ")");
    if (!s.powered)
        return 0;
    catch_up(s);
    if (s.cfg.hardware_filter && s.source_ok) {
        s.filter = s.source.filter_for(b);
        s.filter_on = true;
    }
    start_delivery(s);
    if (s.cfg.report_walsh_after_assign)
        s.walsh_report_at = now_ms() + kWalshReportDelayMs;
    return 1;
}

int channel_assign_walsh(uint8_t ch, uint8_t code, int a, int b, int c, int d)
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "walsh(" + num(ch) + "," + num(code) + "," + num(unsigned(a)) + "," + num(unsigned(b)) + "," +
                    num(unsigned(c)) + "," + num(unsigned(d)) + ")");
    if (!s.powered)
        return 0;
    // Code channels 0 and 1 carry the control channels; the two above them are the data channels.
    if (ch >= 2) {
        if (s.first_data_channel < 0 || ch < s.first_data_channel || ch > s.first_data_channel + 1)
            s.first_data_channel = ch;
        size_t k = size_t(ch - s.first_data_channel);
        s.walsh_codes[k] = code;
        s.walsh_channels[k] = ch;
        s.walsh_sequence = true;
    }
    return 1;
}

int channel_start_stop(int start)
{
    State& s = state();
    std::lock_guard lk(s.m);
    log_call(s, "start_stop(" + num(unsigned(start)) + ")");
    if (!s.powered)
        return 0;
    catch_up(s);
    if (start) {
        start_delivery(s);
        if (s.walsh_sequence) {
            s.walsh_sequence = false;
            s.walsh_report_at = now_ms() + kWalshReportDelayMs;
        }
    } else {
        s.delivering = false;
        s.next_signal_at = kNever;
    }
    return 1;
}

// ---- Control ----

namespace sim {

std::string default_source()
{
    if (const char* env = std::getenv("QV_BROADCAST"); env && *env)
        return env;
    char exe[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    if (n <= 0)
        return "build/demo/broadcast.ts";
    std::string path(exe, size_t(n));
    path = path.substr(0, path.find_last_of('/'));
    return path + "/../demo/broadcast.ts";
}

void configure(const Config& config)
{
    State& s = state();
    std::unique_lock lk(s.m);
    if (s.powered)
        stop_threads(s, lk);
    s.cfg = config;
    if (s.cfg.signal.empty())
        s.cfg.signal.push_back(SignalStep{});
    s.signal = s.cfg.signal;
    s.signal_lost = false;
    s.open = s.powered = s.delivering = s.paused = false;
    publish_cmd_ring(s);
    s.filter_on = false;
    s.walsh_ready_at = s.tune_ready_at = s.walsh_report_at = s.next_signal_at = kNever;
    s.tune_ready_sent = false;
    s.walsh_sequence = false;
    s.first_data_channel = -1;
    s.walsh_codes[0] = s.cfg.reported_walsh[0];
    s.walsh_codes[1] = s.cfg.reported_walsh[1];
    s.walsh_channels[0] = 2;
    s.walsh_channels[1] = 3;
    s.outbox.clear();
    s.counters = {};
    s.log.clear();
    s.next_index = 0;
}

void reset() { configure(Config{}); }

Config config()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.cfg;
}

void inject_status(uint8_t type, uint8_t subtype, const std::vector<uint8_t>& bytes)
{
    State& s = state();
    std::lock_guard lk(s.m);
    queue_status(s, type, subtype, bytes);
    if (!s.outbox.empty())
        changed(s);  // the status thread tries again while it waits for room
}

bool inject_raw(const std::vector<uint8_t>& bytes)
{
    State& s = state();
    std::lock_guard lk(s.m);
    if (!s.cmd.words || bytes.empty())
        return false;
    RingHeader* h = s.cmd.header();
    uint32_t size = s.cmd.size;
    uint32_t w = h->write_offset.load(std::memory_order_relaxed);
    uint32_t r = h->read_offset.load(std::memory_order_acquire);
    uint32_t free_bytes = (r + size - w - 1) % size;
    if (bytes.size() > free_bytes)
        return false;
    for (uint8_t b : bytes) {
        s.cmd.data()[w] = b;
        w = (w + 1) % size;
    }
    h->write_offset.store(w, std::memory_order_release);
    tell(s.cmd_ready);
    return true;
}

void set_signal(const SignalStep& step) { set_signal_script({step}); }

void set_signal_script(const std::vector<SignalStep>& steps)
{
    State& s = state();
    std::lock_guard lk(s.m);
    s.signal = steps.empty() ? std::vector<SignalStep>{SignalStep{}} : steps;
    s.signal_epoch = now_ms();
}

SignalStep signal_step_for_level(int level)
{
    SignalStep step;
    level = std::clamp(level, 0, 5);
    // Each level down: weaker, and more of what arrives is damaged.
    const int down = 5 - level;
    step.rssi1 = int16_t(-60 - 8 * down);
    step.rssi2 = int16_t(-62 - 8 * down);
    step.ber.fill(uint16_t(level ? 40 * down : 2000));
    step.per.fill(uint16_t(level ? 4 * down : 100));
    step.status_word = uint16_t(level);
    return step;
}

bool set_signal_level(int level)
{
    if (level < 0 || level > 5)
        return false;
    State& s = state();
    {
        std::lock_guard lk(s.m);
        catch_up(s);
        s.signal = {signal_step_for_level(level)};
        s.signal_epoch = now_ms();
        s.signal_lost = level == 0;
    }
    trace::recordf("sdmb", "signal level %d", level);
    return true;
}

void pause_feed()
{
    State& s = state();
    std::lock_guard lk(s.m);
    catch_up(s);
    s.paused = true;
}

void resume_feed()
{
    State& s = state();
    std::lock_guard lk(s.m);
    if (!s.paused)
        return;
    s.paused = false;
    // Re-anchor so that the next packet is due now: no burst after a pause.
    if (s.source_ok) {
        uint64_t due_ms = due27(s, s.next_index) / 27000;
        uint64_t now = now_ms();
        s.epoch_ms = now >= due_ms ? now - due_ms : 0;
    }
    changed(s);
}

void step_feed(uint32_t packets)
{
    State& s = state();
    std::lock_guard lk(s.m);
    if (!s.source_ok || !s.powered)
        return;
    const uint64_t delivered = s.counters.packets_delivered;
    for (uint32_t k = 0; k < packets; ++k)
        if (!deliver_one(s))
            break;
    if (s.counters.packets_delivered != delivered)
        tell(s.mpeg_ready);
}

std::vector<std::string> call_log()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.log;
}

void clear_call_log()
{
    State& s = state();
    std::lock_guard lk(s.m);
    s.log.clear();
}

Counters counters()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.counters;
}

uint64_t source_position()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.source_ok ? s.next_index % s.source.packet_count() : 0;
}

bool delivering()
{
    State& s = state();
    std::lock_guard lk(s.m);
    return s.delivering;
}

}  // namespace sim

}  // namespace plat::sdmb
