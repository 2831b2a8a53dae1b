// The phone's life as a person causes it: a call, an earphone, a Bluetooth headset and
// its keys, sleep and wake, power-down, the storage lent to a computer over USB, the
// battery, an incoming message, the broadcast's signal where the phone is. One vocabulary for every route that causes them (the
// headless script's `phone` steps, the window's keys and menu, the qv-phone tool).
//
// Each event changes what the phone itself would change, and nothing else: the state
// values in the registry (whose watchers then notify the program), the named events the
// phone's own software sets, the Bluetooth stack's message queue, the shell's
// notifications. The program learns of it through the same paths as on the phone.
//
//   call incoming | dial | answer | end     the phone's "Status" (and "Call Start Time"
//                                           when a call is answered); the call screen
//                                           takes the display while a call is up
//   call video                              a video call answered: "IS_VMODE" 1 as well
//                                           (0 again at its end)
//   earphone in | out                       "EarJackStatus"
//   bluetooth on | off                      bit 2 of "Bluetooth"
//   bluetooth KEY [press | release]         a pass-through key of the headset on the
//                                           queue "Avrcp10MsgQ"; both when neither is
//                                           given. KEY: play stop pause rewind
//                                           fastforward forward backward
//   etiquette on | off                      "EtiquetteMode" 1 and "EtiquetteRun"
//   sleep | wake                            "OEM/EnterSleeping"; "LcdOverlay2Event"
//   power down                              "OEM/EnterPoweringDown"
//   usb lock | unlock                       "OEM/UMSLock"; the storage back
//   battery 0..6 | low | ok                 "BatteryLevel"; "BatteryStatus"
//   message [play | stop]                   a message arrives (a shell notification);
//                                           the messaging client's sound ("MediaPlaying")
//   signal 0..5                             the signal the receiver reports from now on
//                                           (0 none, 5 full): the phone carried where
//                                           reception is weak or lost, and back
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace plat::phone {

// One event, parsed: its words as given (lower case).
struct PhoneEvent {
    std::vector<std::string> words;
    std::string text() const;
};

// Reads an event from its words ("call incoming", "bluetooth forward press"). False with
// a message that names what is wrong; nothing is changed by a parse.
bool parse_event(std::string_view text, PhoneEvent* out, std::string* error);
// Causes a parsed event.
void cause_event(const PhoneEvent& event);
// Both: false (and nothing changed) for a malformed or unknown event.
bool cause_event(std::string_view text, std::string* error);

// The vocabulary, one line per event, for the help texts.
const char* event_vocabulary();

// Whether the phone has lent its storage to a computer (usb lock until usb unlock).
bool storage_locked();

// The display as the phone gives it to the program and takes it away (the call screen
// in front while a call is up). The program connects its two words: suspended(true)
// when the display is taken, suspended(false) and then resumed() when it is given back.
struct DisplayHooks {
    std::function<void(bool)> suspended;
    std::function<void()> resumed;
};
void set_display_hooks(DisplayHooks hooks);
bool display_taken();

}  // namespace plat::phone
