// Phone events: each reaches the program only through what the phone itself changes (a
// registry value, a named event, the headset's queue), and a wrong one changes nothing.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"
#include "platform/phone/events.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"

namespace {

using plat::registry::Root;

// Sends text events such as "battery 5" to the phone layer and checks what comes out in the
// registry, the named events, the headset queue and the display hooks. The registry and the
// phone's state are shared by the whole process, so the fixture empties both before a test starts.
// A test usually opens what it wants to observe, causes an event, then reads the registry back or
// polls a handle with a zero timeout. The last test takes another path: it parses a message-box
// command line, then starts the message-box program with a presenter in place.
uint32_t dword(Root root, const char16_t* key, const char16_t* name)
{
    // The result code of get_dword is dropped. Starting from a number no test expects keeps an
    // unwritten v from passing as a real 0, which several cases want.
    uint32_t v = 0xDEADBEEF;
    plat::registry::get_dword(root, key, name, &v);
    return v;
}

void cause(const std::string& event)
{
    std::string why;
    // A fatal assertion leaves only this helper, so after a refused event the calling test still
    // runs its remaining checks. The reason text goes into the failure message.
    ASSERT_TRUE(plat::phone::cause_event(event, &why)) << event << ": " << why;
}

struct Fixture : ::testing::Test {
    void SetUp() override
    {
        // The wrong-event test needs a truly empty registry here: it checks that whole top-level
        // keys are absent, so a key written by reset() would make it fail.
        plat::registry::clear();
        plat::phone::reset();
    }
    // The call test installs hooks that hold a reference to its local list. Empty hooks replace
    // them here, so a later call event can't reach a list that is gone.
    void TearDown() override { plat::phone::set_display_hooks({}); }
};

using PhoneEvents = Fixture;

TEST_F(PhoneEvents, RegistryValuesAsThePhoneSetsThem)
{
    struct Case {
        const char* event;
        Root root;
        const char16_t* key;
        const char16_t* name;
        uint32_t want;
    };
    // The rows run in order on one registry, so an "off" row has the value of its "on" row to
    // change. A battery level is stored as a single bit: 5 gives bit 0 (1), 0 gives bit 5 (32),
    // and 6 gives bit 6 (64). The last row also shows that letter case and doubled spaces in an
    // event don't matter.
    const Case cases[] = {
        {"earphone in", Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", 1},
        {"earphone out", Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", 0},
        {"bluetooth on", Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", 4},
        {"bluetooth off", Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", 0},
        {"etiquette on", Root::CurrentUser, u"ControlPanel\\MotionSensor", u"EtiquetteRun", 1},
        {"etiquette off", Root::CurrentUser, u"ControlPanel\\MotionSensor", u"EtiquetteRun", 0},
        {"battery 5", Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryLevel", 1u << 0},
        {"battery 0", Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryLevel", 1u << 5},
        {"battery 6", Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryLevel", 1u << 6},
        {"battery low", Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryStatus", 2},
        {"battery ok", Root::LocalMachine, u"System\\State\\Hardware\\Vexa", u"BatteryStatus", 1},
        {"message play", Root::LocalMachine, u"Software\\Lorvane\\MMSC", u"MediaPlaying", 1},
        {"MESSAGE  Stop", Root::LocalMachine, u"Software\\Lorvane\\MMSC", u"MediaPlaying", 0},
    };
    for (const Case& c : cases) {
        cause(c.event);
        EXPECT_EQ(dword(c.root, c.key, c.name), c.want) << c.event;
    }
    // Etiquette runs only under its mode, which the event turns on with it.
    EXPECT_EQ(dword(Root::CurrentUser, u"ControlPanel\\MotionSensor", u"EtiquetteMode"), 1u);
}

TEST_F(PhoneEvents, BluetoothKeepsTheOtherBitsOfItsValue)
{
    // 0x11 is bits 0 and 4. Switching on adds bit 2 (0x11 | 0x4 = 0x15) and switching off clears
    // just that bit, giving 0x11 again.
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", 0x11);
    cause("bluetooth on");
    EXPECT_EQ(dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth"), 0x15u);
    cause("bluetooth off");
    EXPECT_EQ(dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth"), 0x11u);
}

// A call walks the phone "Status" through the bits the program reads (ringing 17,
// talking 29 with "a call is up" 23; the end clears them and keeps the rest), the
// answer stamps "Call Start Time", and the call screen holds the display meanwhile.
TEST_F(PhoneEvents, ACallMovesTheStatusBitsAndHoldsTheDisplay)
{
    std::vector<std::string> seen;
    // Both hooks write to one list, so the comparison below checks their order as well as their
    // number. The first gets true when the call takes the display and false when it is given back;
    // the second runs after that.
    plat::phone::set_display_hooks(
        {[&](bool on) { seen.push_back(on ? "suspended" : "back"); }, [&] { seen.push_back("resumed"); }});
    const char16_t* key = u"System\\State\\Phone";
    plat::registry::set_dword(Root::LocalMachine, key, u"Status", 0x8);  // something of the phone's own
    cause("call incoming");
    EXPECT_EQ(dword(Root::LocalMachine, key, u"Status"), 0x8u | 1u << 17);
    EXPECT_TRUE(plat::phone::display_taken());
    std::vector<uint8_t> start;
    // A nonzero code means the value isn't there yet: ringing alone must not stamp a start time.
    EXPECT_NE(plat::registry::get_binary(Root::LocalMachine, key, u"Call Start Time", &start), 0u);
    cause("call answer");
    // The whole value is compared, 0x20800008, so the ringing bit 17 has to be gone as well as the
    // two talking bits set.
    EXPECT_EQ(dword(Root::LocalMachine, key, u"Status"), 0x8u | 1u << 29 | 1u << 23);
    ASSERT_EQ(plat::registry::get_binary(Root::LocalMachine, key, u"Call Start Time", &start), 0u);
    EXPECT_EQ(start.size(), 8u);
    cause("call end");
    EXPECT_EQ(dword(Root::LocalMachine, key, u"Status"), 0x8u);
    EXPECT_FALSE(plat::phone::display_taken());
    // cause() requires this second end to be accepted even though no call is up, yet it must add
    // no further "back" or "resumed" to the list.
    cause("call end");  // nothing to give back twice
    EXPECT_EQ(seen, (std::vector<std::string>{"suspended", "back", "resumed"}));

    // A video call says so for as long as it is up.
    const char16_t* video = u"Software\\Quorind\\VT\\KeyValue";
    // A video call is up at once: it goes straight to the talking bits with no ringing or answer
    // step.
    cause("call video");
    EXPECT_EQ(dword(Root::LocalMachine, key, u"Status"), 0x8u | 1u << 29 | 1u << 23);
    EXPECT_EQ(dword(Root::LocalMachine, video, u"IS_VMODE"), 1u);
    EXPECT_TRUE(plat::phone::display_taken());
    cause("call end");
    EXPECT_EQ(dword(Root::LocalMachine, video, u"IS_VMODE"), 0u);
}

TEST_F(PhoneEvents, SleepWakePowerDownAndUsbSetThePhonesNamedEvents)
{
    struct Case {
        const char* event;
        const char16_t* name;
        plat::EventReset reset;
    };
    const Case cases[] = {
        {"sleep", u"OEM/EnterSleeping", plat::EventReset::Auto},
        {"wake", u"LcdOverlay2Event", plat::EventReset::Manual},
        {"power down", u"OEM/EnterPoweringDown", plat::EventReset::Auto},
        {"usb lock", u"OEM/UMSLock", plat::EventReset::Auto},
    };
    for (const Case& c : cases) {
        // The handle is opened by name before the event is caused. The first poll proves it starts
        // unset, so the second can succeed only through cause().
        const plat::Handle e = plat::create_event(c.name, c.reset, false);
        EXPECT_EQ(plat::wait(e, 0), plat::kWaitTimeout) << c.event;
        cause(c.event);
        EXPECT_EQ(plat::wait(e, 0), plat::kWaitObject0) << c.event;
        plat::close_handle(e);
    }
    EXPECT_TRUE(plat::phone::storage_locked());
    // The poll in the loop used up the "usb lock" signal, as this event resets itself when a wait
    // succeeds. The reopened event is therefore unset, and the last poll shows that unlocking
    // changes the storage state without setting it.
    const plat::Handle ums = plat::create_event(u"OEM/UMSLock", plat::EventReset::Auto, false);
    cause("usb unlock");
    EXPECT_FALSE(plat::phone::storage_locked());
    EXPECT_EQ(plat::wait(ums, 0), plat::kWaitTimeout);
    plat::close_handle(ums);
}

// The phone's software holds its events open: one set before the program's thread
// opens it (a power-down as the program starts) waits for it, and is taken once.
TEST_F(PhoneEvents, ANamedEventSetBeforeTheProgramOpensItIsKept)
{
    cause("power down");
    // The false asks for an unset event, but that applies only when the name is new. Here the name
    // already exists and keeps its set state; the first wait takes it, and the second finds
    // nothing.
    const plat::Handle e = plat::create_event(u"OEM/EnterPoweringDown", plat::EventReset::Auto, false);
    EXPECT_EQ(plat::wait(e, 0), plat::kWaitObject0);
    EXPECT_EQ(plat::wait(e, 0), plat::kWaitTimeout);
    plat::close_handle(e);
}

// The headset's keys arrive as the Bluetooth stack writes them: 24-byte messages with
// the pass-through operation at byte 4, the release with bit 7 set.
TEST_F(PhoneEvents, HeadsetKeysAreWrittenToTheQueue)
{
    plat::MsgQueueOptions o;
    o.flags = plat::kMsgQueueAllowBroken;
    // The three events below write four messages, so five places hold them all before the first
    // read.
    o.max_messages = 5;
    o.max_message_size = 24;
    const plat::Handle q = plat::create_msg_queue(u"Avrcp10MsgQ", o);
    ASSERT_NE(q, 0u);
    cause("bluetooth forward");
    cause("bluetooth stop press");
    cause("bluetooth pause release");
    std::vector<uint32_t> ops;
    uint8_t m[24];
    uint32_t got = 0, flags = 0;
    // With a zero timeout the read fails as soon as the queue is empty, which ends the loop.
    while (plat::read_msg_queue(q, m, sizeof m, &got, 0, &flags)) {
        EXPECT_EQ(got, 24u);
        uint32_t op;
        // Copied rather than read through a cast pointer, since a byte array need not be aligned
        // for a 32-bit read.
        std::memcpy(&op, m + 4, 4);
        ops.push_back(op);
    }
    // "forward" names no press or release, so it writes both: 0x4B, then 0x4B | 0x80 = 0xCB. "stop
    // press" writes 0x45 alone, and "pause release" writes only 0x46 | 0x80 = 0xC6.
    EXPECT_EQ(ops, (std::vector<uint32_t>{0x4B, 0xCB, 0x45, 0xC6}));
    plat::close_handle(q);
}

TEST_F(PhoneEvents, AMessageIsTheShellsNotificationInFront)
{
    cause("message");
    std::u16string clsid;
    ASSERT_EQ(plat::registry::get_string(Root::LocalMachine, u"System\\State\\Shell\\Notifications\\Active", u"CLSID",
                                         &clsid),
              0u);
    const uint32_t id = dword(Root::LocalMachine, u"System\\State\\Shell\\Notifications\\Active", u"ID");
    std::u16string title;
    // The class id and the number together identify a notification. Finding a title for the pair
    // shows that the registry points at one the shell really has.
    EXPECT_TRUE(plat::phone::shell_notification_title(clsid, id, &title));
}

TEST_F(PhoneEvents, AWrongEventIsNamedAndChangesNothing)
{
    // The list covers blank text, missing and surplus words, unknown words, numbers just outside
    // the range, and digits with a tail: "battery 05x" would slip through a parser that stops at
    // the first non-digit.
    const char* bad[] = {"",
                         "   ",
                         "call",
                         "call later",
                         "call incoming now",
                         "battery 7",
                         "battery -1",
                         "battery 05x",
                         "bluetooth",
                         "bluetooth forward hold",
                         "bluetooth jump",
                         "usb",
                         "power",
                         "power up",
                         "sleep now",
                         "earphone",
                         "fly away",
                         "message send",
                         "signal",
                         "signal 6",
                         "signal -1",
                         "signal full",
                         "signal 3 now",
                         "call\tincoming\x01"};
    for (const char* e : bad) {
        // A fresh string per event, so a reason left by the previous one can't satisfy the check.
        std::string why;
        EXPECT_FALSE(plat::phone::cause_event(e, &why)) << e;
        EXPECT_FALSE(why.empty()) << e;
    }
    // Writing a value creates the keys above it, so testing the top-level keys catches a write
    // anywhere below them.
    for (const char16_t* key : {u"System", u"Software"})
        EXPECT_FALSE(plat::registry::key_exists(Root::LocalMachine, key)) << "the registry was written";
    EXPECT_FALSE(plat::registry::key_exists(Root::CurrentUser, u"ControlPanel")) << "the registry was written";
    EXPECT_FALSE(plat::phone::display_taken());
    std::string why;
    plat::phone::cause_event("teleport", &why);
    EXPECT_NE(why.find("unknown phone event 'teleport'"), std::string::npos) << why;
}

// The message-box program reads its fields back from the command line the program
// gives it, and a presenter (the person) answers in place of the fixed answer.
TEST_F(PhoneEvents, AMessageBoxIsShownToThePresenterAndAnswered)
{
    plat::phone::MsgBox box;
    // Spaces separate the fields, so the text carries an underscore for its space and ends at the
    // ^. The words after it are the buttons, and the last field is the timeout in milliseconds.
    ASSERT_TRUE(plat::phone::parse_msgbox_command_line(u"1 QV QV 카메라를_종료합니다.^ 확인 취소 0", &box));
    EXPECT_EQ(box.kind, 1);
    EXPECT_EQ(box.title, u"QV");
    EXPECT_EQ(box.text, u"카메라를 종료합니다.");
    EXPECT_EQ(box.buttons, (std::vector<std::u16string>{u"확인", u"취소"}));
    EXPECT_EQ(box.timeout_ms, 0u);
    // The kind must be a number, and the line below is refused because it stops before the text.
    EXPECT_FALSE(plat::phone::parse_msgbox_command_line(u"x QV QV text^ 5000", &box));
    EXPECT_FALSE(plat::phone::parse_msgbox_command_line(u"0 QV QV", &box));

    std::u16string shown;
    plat::phone::set_msgbox_presenter([&](const plat::phone::MsgBox& b) {
        shown = b.text;
        return 2;
    });
    // Opened before the program starts, so that the presenter's answer of 2 can be seen as the
    // event QV/Button2 being set. The text is checked right after create_process returns, so the
    // presenter must have run by then.
    const plat::Handle second = plat::create_event(u"QV/Button2", plat::EventReset::Auto, false);
    plat::Handle process = 0;
    ASSERT_TRUE(plat::phone::create_process(u"\\Windows\\MsgBox2.exe", u"0 QV QV 배터리^ 5000", &process));
    EXPECT_EQ(shown, u"배터리");
    EXPECT_EQ(plat::wait(second, 0), plat::kWaitObject0);
    plat::close_handle(second);
    plat::close_handle(process);
    // TearDown resets only the display hooks. The presenter refers to the local string, so it is
    // taken out here.
    plat::phone::set_msgbox_presenter(nullptr);
}

}  // namespace
