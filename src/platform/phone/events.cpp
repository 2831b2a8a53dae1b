// The events as the phone's own software would cause them. A parse checks every word
// before anything changes, so that a wrong event leaves the phone as it was.
#include "platform/phone/events.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "platform/sdmb/sim.h"
#include "platform/trace/trace.h"
#include "platform/win/win.h"

namespace plat::phone {

namespace {

using registry::Root;

constexpr char16_t kPhoneKey[] = u"System\\State\\Phone";
constexpr char16_t kHardwareKey[] = u"System\\State\\Hardware";
constexpr char16_t kVexaKey[] = u"System\\State\\Hardware\\Vexa";
constexpr char16_t kEarjackKey[] = u"System\\State\\Quorind\\Earjack";
constexpr char16_t kMotionKey[] = u"ControlPanel\\MotionSensor";
constexpr char16_t kMessagingKey[] = u"Software\\Lorvane\\MMSC";
constexpr char16_t kActiveNotificationKey[] = u"System\\State\\Shell\\Notifications\\Active";
// Whether the call up is a video call.
constexpr char16_t kVideoCallKey[] = u"Software\\Quorind\\VT\\KeyValue";
// The messaging client's notification.
constexpr char16_t kMessageClsid[] = u"{a877d65a-239c-47a7-9304-0d347f580408}";

// The phone "Status" bits a call sets: ringing, dialling, talking (and the two that say
// a call is up at all).
constexpr uint32_t kStatusRinging = 1u << 17;
constexpr uint32_t kStatusDialling = 1u << 16;
constexpr uint32_t kStatusTalking = 1u << 29;
constexpr uint32_t kStatusCallUp = 1u << 23;
constexpr uint32_t kStatusCalling = 1u << 9;
// The whole set is cleared on each change of the call's state. A further call bit must join it, or
// that bit would stay up in "Status" after the call ends.
constexpr uint32_t kStatusCallBits = kStatusRinging | kStatusDialling | kStatusTalking | kStatusCallUp | kStatusCalling;

// A headset key by the word a person types for it.
struct Key {
    const char* name;
    uint32_t operation;  // pass-through operation id of the press; the release adds 0x80
};
// The parser accepts the names in this table, but event_vocabulary() and the parser's error
// message list them by hand and must be changed with it. The ids stay below 0x80, which leaves
// that bit free to mark a release.
constexpr Key kHeadsetKeys[] = {
    {"play", 0x44},        {"stop", 0x45},    {"pause", 0x46},    {"rewind", 0x48},
    {"fastforward", 0x49}, {"forward", 0x4B}, {"backward", 0x4C},
};
constexpr uint32_t kAvrcpMessageSize = 24;
constexpr uint32_t kAvrcpQueueLength = 5;

// BatteryLevel: the bit the phone sets for each level shown (level 5 is bit 0).
constexpr int kBatteryBit[7] = {5, 4, 3, 2, 1, 0, 6};

// What outlives a single event. mu guards hooks and active_before; the atomics are read and
// written without it.
struct PhoneEvents {
    std::mutex mu;
    DisplayHooks hooks;
    std::atomic<bool> taken{false};
    std::atomic<bool> storage_locked{false};
    std::atomic<uint32_t> message_id{0};
    std::u16string active_before;  // the application in front when the call screen came
};
// The phone's one display and storage as its events leave them, met from the event server's thread and the program's.
PhoneEvents g_events;

constexpr char16_t kShellKey[] = u"System\\State\\Shell";
// The name put in "Active Application" while a call is up. The \x1b escape ends where it should
// because the Hangul letter after it is no hex digit.
constexpr char16_t kCallScreen[] = u"\x1b전화";

const Key* headset_key(const std::string& name)
{
    for (const Key& k : kHeadsetKeys)
        if (name == k.name)
            return &k;
    return nullptr;
}

// Reads a decimal of one or two digits within lo to hi. The length and digit checks come before
// std::stoi, so it can neither throw nor overflow: "-1", "+3" and "100" are refused, and "05"
// reads as 5. *out is written only on success.
bool small_number(const std::string& s, int lo, int hi, int* out)
{
    if (s.empty() || s.size() > 2 || !std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    const int v = std::stoi(s);
    if (v < lo || v > hi)
        return false;
    *out = v;
    return true;
}

// The result of the read is not looked at: v starts at 0, so a value the registry does not fill in
// counts as no bits set.
uint32_t read_dword(Root root, std::u16string_view key, std::u16string_view name)
{
    uint32_t v = 0;
    registry::get_dword(root, key, name, &v);
    return v;
}

// The phone's own software holds its named events open for as long as it runs: one set
// before the program opens it stays set until a waiter takes it.
void set_named_event(const char16_t* name, EventReset reset)
{
    static std::mutex mu;
    // The map is left allocated for good, so the handles stay open through the program's exit. The
    // reset kind counts only when a name is first created; later calls reuse the handle. A failed
    // creation leaves 0 in the map, and the next call tries again.
    static auto* held = new std::map<std::u16string, Handle>;
    std::lock_guard lk(mu);
    Handle& e = (*held)[name];
    if (!e)
        e = create_event(name, reset, false);
    if (e)
        set_event(e);
}

// The call screen comes to the front over whatever shows: the program's display is
// taken until the call ends.
void take_display()
{
    // Only the first event of a call gets past here. When "call answer" follows "call incoming"
    // the display is already taken, and going on would save the call screen itself as the
    // application to return to.
    if (g_events.taken.exchange(true))
        return;
    // The hooks are copied and then run without the mutex, so a hook may itself call
    // set_display_hooks() without a deadlock.
    DisplayHooks hooks;
    {
        std::lock_guard lk(g_events.mu);
        hooks = g_events.hooks;
    }
    if (hooks.suspended)
        hooks.suspended(true);
    {
        std::lock_guard lk(g_events.mu);
        // Cleared first, so that a name kept from an earlier call is not put back if this read
        // yields nothing.
        g_events.active_before.clear();
        registry::get_string(Root::CurrentUser, kShellKey, u"Active Application", &g_events.active_before);
    }
    registry::set_string(Root::CurrentUser, kShellKey, u"Active Application", kCallScreen);
    if (const win::Hwnd f = win::get_focus())
        win::post_message(f, win::WM_KILLFOCUS, 0, 0);
}

void give_back_display()
{
    // "call end" without a call before it stops here, so the hooks and the application in front
    // are left alone.
    if (!g_events.taken.exchange(false))
        return;
    DisplayHooks hooks;
    {
        std::lock_guard lk(g_events.mu);
        hooks = g_events.hooks;
    }
    std::u16string before;
    {
        std::lock_guard lk(g_events.mu);
        before = g_events.active_before;
    }
    // The steps of take_display() undone. The former application is named again before the hooks
    // run, so a hook that reads "Active Application" no longer finds the call screen there.
    registry::set_string(Root::CurrentUser, kShellKey, u"Active Application", before);
    if (hooks.suspended)
        hooks.suspended(false);
    if (hooks.resumed)
        hooks.resumed();
    if (const win::Hwnd f = win::get_focus())
        win::post_message(f, win::WM_SETFOCUS, 0, 0);
    // The windows the call screen covered are drawn again, their backgrounds first.
    win::invalidate_rect(0, nullptr, true);
}

// Replaces the call bits and keeps the rest of "Status". An incoming call sets 0x20000; answering
// it clears that bit and sets 0x20800000 (talking and call up) in the same write, so a watcher
// sees no state between the two.
void set_call_status(uint32_t bits)
{
    const uint32_t old = read_dword(Root::LocalMachine, kPhoneKey, u"Status");
    registry::set_dword(Root::LocalMachine, kPhoneKey, u"Status", (old & ~kStatusCallBits) | bits);
}

void write_call_start_now()
{
    // FILETIME in UTC, little-endian, as the phone keeps it.
    FileTime local = 0, utc = 0;
    // Without a valid local time nothing is written, and the start time of an earlier call stays.
    if (!fields_to_file_time(local_time(), &local))
        return;
    // If the conversion to UTC fails, the local time is stored unconverted rather than leaving the
    // call without a start time.
    if (!local_to_file_time(local, &utc))
        utc = local;
    std::vector<uint8_t> bytes(8);
    for (int i = 0; i < 8; ++i)
        bytes[size_t(i)] = uint8_t(utc >> (8 * i));
    registry::set_binary(Root::LocalMachine, kPhoneKey, u"Call Start Time", bytes);
}

// Puts one key message on the headset queue, opened for writing and closed again each time. If the
// queue cannot be had, the key is dropped without an error.
void headset_message(uint32_t operation)
{
    MsgQueueOptions o;
    o.flags = kMsgQueueAllowBroken;
    o.max_messages = kAvrcpQueueLength;
    o.max_message_size = kAvrcpMessageSize;
    o.read_access = false;
    const Handle q = create_msg_queue(u"Avrcp10MsgQ", o);
    if (!q)
        return;
    // The operation id sits at byte 4 in the machine's byte order; the other 20 of the 24 bytes
    // stay zero.
    uint8_t m[kAvrcpMessageSize] = {};
    std::memcpy(m + 4, &operation, 4);
    write_msg_queue(q, m, sizeof m, 1000, 0);
    close_handle(q);
}

// Each message takes the next id, from 1 up, so several arrivals stand as separate notifications.
// The id is stored before the class id, so a watcher woken by the class id finds the id that
// belongs to it.
void message_arrives()
{
    const uint32_t id = ++g_events.message_id;
    shell_add_notification(kMessageClsid, id, u"새 메시지");
    // The shell names the notification in front; the program watches its class id.
    registry::set_dword(Root::LocalMachine, kActiveNotificationKey, u"ID", id);
    registry::set_string(Root::LocalMachine, kActiveNotificationKey, u"CLSID", kMessageClsid);
}

// Puts the event's words before the reason, as in "'signal 9': the signal is a level 0 (none) to 5
// (full)".
std::string bad(const PhoneEvent& e, const std::string& why) { return "'" + e.text() + "': " + why; }

}  // namespace

// The words joined by single spaces, so the text shows the event as it was parsed, in lower case
// and without the caller's own spacing.
std::string PhoneEvent::text() const
{
    std::string t;
    for (const auto& w : words)
        t += (t.empty() ? "" : " ") + w;
    return t;
}

// Kept by hand beside parse_event(): a word added to one must be added to the other, and to the
// parser's error messages.
const char* event_vocabulary()
{
    return "  call incoming|dial|answer|end     a call rings, is dialled, is answered, ends\n"
           "  call video                        a video call is answered (it ends with call end)\n"
           "  earphone in|out                   the earphone plugged in or pulled out\n"
           "  bluetooth on|off                  a Bluetooth headset connected or gone\n"
           "  bluetooth KEY [press|release]     a key of the headset (both when neither is given);\n"
           "                                    KEY: play stop pause rewind fastforward forward backward\n"
           "  etiquette on|off                  the phone's quiet mode\n"
           "  sleep, wake                       the phone goes to sleep, wakes up\n"
           "  power down                        the phone is switched off\n"
           "  usb lock|unlock                   the storage lent to a computer over USB, and back\n"
           "  battery 0-6|low|ok                the battery level shown; too low to start, or good\n"
           "  message [play|stop]               a message arrives; the messaging client plays or stops sound\n"
           "  signal 0-5                        the broadcast's signal where the phone is: 0 none, 5 full\n";
}

// Works on a local event and hands it to out only once all words have passed, so *out is untouched
// on failure. Both out and error may be null; without out this is just a check.
bool parse_event(std::string_view text, PhoneEvent* out, std::string* error)
{
    PhoneEvent e;
    // Extraction skips white space of any kind and length, so tabs or a line feed at the end do no
    // harm.
    std::istringstream in{std::string(text)};
    std::string w;
    while (in >> w) {
        for (char& c : w) {
            // The cast makes bytes above 0x7F compare as large numbers where char is signed, so
            // text outside ASCII is refused here. It also keeps the argument of std::tolower in
            // its valid range.
            if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E) {
                if (error)
                    *error = "an event is made of plain words (see qv --help)";
                return false;
            }
            c = char(std::tolower(static_cast<unsigned char>(c)));
        }
        e.words.push_back(w);
    }
    auto fail = [&](const std::string& why) {
        if (error)
            *error = why;
        return false;
    };
    if (e.words.empty())
        return fail("no event given (see qv --help for the phone events)");
    const auto& v = e.words;
    const std::string& what = v[0];
    const size_t n = v.size();
    // The test of i against n comes first, so asking for a word that is not there gives false and
    // does not read past the end.
    auto one_of = [&](size_t i, std::initializer_list<const char*> options) {
        return i < n && std::any_of(options.begin(), options.end(), [&](const char* o) { return v[i] == o; });
    };
    // Needed only for the range check: cause_event() reads the number from its word again.
    int level = 0;
    if (what == "call") {
        if (n != 2 || !one_of(1, {"incoming", "dial", "answer", "video", "end"}))
            return fail(bad(e, "a call is incoming, dial, answer, video or end"));
    } else if (what == "earphone") {
        if (n != 2 || !one_of(1, {"in", "out"}))
            return fail(bad(e, "the earphone is in or out"));
    } else if (what == "bluetooth") {
        // The accepted form needs no further check, hence the empty branch. "bluetooth on press"
        // has three words, fails here, and is then refused because "on" is no headset key.
        if (n == 2 && one_of(1, {"on", "off"})) {
        } else if ((n == 2 || n == 3) && headset_key(v[1])) {
            if (n == 3 && !one_of(2, {"press", "release"}))
                return fail(bad(e, "a headset key is pressed or released"));
        } else {
            return fail(bad(e, "bluetooth on, off, or a headset key: play stop pause rewind fastforward forward "
                               "backward"));
        }
    } else if (what == "etiquette") {
        if (n != 2 || !one_of(1, {"on", "off"}))
            return fail(bad(e, "etiquette mode is on or off"));
    } else if (what == "sleep" || what == "wake") {
        if (n != 1)
            return fail(bad(e, "takes no more words"));
    } else if (what == "power") {
        if (n != 2 || v[1] != "down")
            return fail(bad(e, "the phone powers down: 'power down'"));
    } else if (what == "usb") {
        if (n != 2 || !one_of(1, {"lock", "unlock"}))
            return fail(bad(e, "the USB storage is lock or unlock"));
    } else if (what == "battery") {
        if (n != 2 || !(one_of(1, {"low", "ok"}) || small_number(v[1], 0, 6, &level)))
            return fail(bad(e, "the battery is a level 0 to 6, low or ok"));
    } else if (what == "message") {
        // "message" alone is complete and means an arrival, so here one word is allowed as well as
        // two.
        if (n > 2 || (n == 2 && !one_of(1, {"play", "stop"})))
            return fail(bad(e, "a message arrives ('message'), or its sound plays or stops"));
    } else if (what == "signal") {
        if (n != 2 || !small_number(v[1], 0, 5, &level))
            return fail(bad(e, "the signal is a level 0 (none) to 5 (full)"));
    } else {
        return fail("unknown phone event '" + e.text() +
                    "' (call, earphone, bluetooth, etiquette, sleep, wake, power, usb, battery, message, signal)");
    }
    if (out)
        *out = std::move(e);
    return true;
}

// Expects the words as parse_event() accepted them: the second word, the headset key and the
// numbers are used without another check. An event put together by hand must keep to the same
// forms.
void cause_event(const PhoneEvent& e)
{
    const auto& v = e.words;
    if (v.empty())
        return;
    trace::recordf("phone", "event %s", e.text().c_str());
    const std::string& what = v[0];
    if (what == "call") {
        if (v[1] == "incoming") {
            set_call_status(kStatusRinging);
            take_display();
        } else if (v[1] == "dial") {
            set_call_status(kStatusDialling | kStatusCalling);
            take_display();
        } else if (v[1] == "answer" || v[1] == "video") {
            // The start and the kind of call first: whoever the status change wakes reads them.
            write_call_start_now();
            registry::set_dword(Root::LocalMachine, kVideoCallKey, u"IS_VMODE", v[1] == "video" ? 1 : 0);
            set_call_status(kStatusTalking | kStatusCallUp);
            take_display();
        } else {
            // Ends whichever kind of call was up. The video mark is cleared for a voice call too,
            // so the next reader does not take it for a video call.
            set_call_status(0);
            registry::set_dword(Root::LocalMachine, kVideoCallKey, u"IS_VMODE", 0);
            give_back_display();
        }
    } else if (what == "earphone") {
        registry::set_dword(Root::LocalMachine, kEarjackKey, u"EarJackStatus", v[1] == "in" ? 1 : 0);
    } else if (what == "bluetooth") {
        if (v[1] == "on" || v[1] == "off") {
            const uint32_t old = read_dword(Root::LocalMachine, kHardwareKey, u"Bluetooth");
            registry::set_dword(Root::LocalMachine, kHardwareKey, u"Bluetooth",
                                v[1] == "on" ? (old | 4u) : (old & ~4u));
        } else {
            const uint32_t op = headset_key(v[1])->operation;
            // With no third word both are true, and the press goes out before the release.
            // "bluetooth play" sends 0x44 and then 0xC4; "bluetooth play release" sends only 0xC4.
            const bool press = v.size() == 2 || v[2] == "press";
            const bool release = v.size() == 2 || v[2] == "release";
            if (press)
                headset_message(op);
            if (release)
                headset_message(op | 0x80);
        }
    } else if (what == "etiquette") {
        // "EtiquetteMode" is 1 for both on and off; "EtiquetteRun" alone tells them apart.
        registry::set_dword(Root::CurrentUser, kMotionKey, u"EtiquetteMode", 1);
        registry::set_dword(Root::CurrentUser, kMotionKey, u"EtiquetteRun", v[1] == "on" ? 1 : 0);
    } else if (what == "sleep") {
        set_named_event(u"OEM/EnterSleeping", EventReset::Auto);
    } else if (what == "wake") {
        // Manual reset, unlike the other named events here: a waiter that wakes does not clear it.
        set_named_event(u"LcdOverlay2Event", EventReset::Manual);
    } else if (what == "power") {
        set_named_event(u"OEM/EnterPoweringDown", EventReset::Auto);
    } else if (what == "usb") {
        const bool lock = v[1] == "lock";
        // The flag changes before the event is set, so a waiter woken by the lock already gets
        // true from storage_locked(). Unlocking sets no event and shows only in the flag.
        g_events.storage_locked = lock;
        if (lock)
            set_named_event(u"OEM/UMSLock", EventReset::Auto);
    } else if (what == "battery") {
        // low and ok go to "BatteryStatus" and a number to "BatteryLevel", so neither disturbs the
        // other. The level is written as a single bit: 3 gives 4, 0 gives 32 and 6 gives 64.
        if (v[1] == "low")
            registry::set_dword(Root::LocalMachine, kVexaKey, u"BatteryStatus", 2);
        else if (v[1] == "ok")
            registry::set_dword(Root::LocalMachine, kVexaKey, u"BatteryStatus", 1);
        else
            registry::set_dword(Root::LocalMachine, kVexaKey, u"BatteryLevel", 1u << kBatteryBit[std::stoi(v[1])]);
    } else if (what == "message") {
        if (v.size() == 1)
            message_arrives();
        else
            registry::set_dword(Root::LocalMachine, kMessagingKey, u"MediaPlaying", v[1] == "play" ? 1 : 0);
    } else if (what == "signal") {
        sdmb::sim::set_signal_level(std::stoi(v[1]));
    }
}

bool cause_event(std::string_view text, std::string* error)
{
    PhoneEvent e;
    if (!parse_event(text, &e, error))
        return false;
    cause_event(e);
    return true;
}

bool storage_locked() { return g_events.storage_locked.load(); }

// Replaces both hooks at once. A change of the display already under way may still run the old
// ones from its copy, so what they refer to must last that long. Hooks set during a call are not
// told that the display is taken; display_taken() answers that.
void set_display_hooks(DisplayHooks hooks)
{
    std::lock_guard lk(g_events.mu);
    g_events.hooks = std::move(hooks);
}

// Changes before the hooks run: already true inside suspended(true), and already false inside
// suspended(false) and resumed().
bool display_taken() { return g_events.taken.load(); }

}  // namespace plat::phone
