#include "system/phone_state.h"

#include "platform/kernel/text.h"
#include "platform/phone/notify.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "system/regstate.h"

using plat::registry::Root;

namespace {

constexpr char16_t kPhoneKey[] = u"System\\State\\Phone";
constexpr char16_t kNotifier[] = u"\\Windows\\DMBNoti.exe";
constexpr size_t kConvertChars = 100;  // the launchers' conversion buffers

bool read_status(uint32_t* v) { return plat::registry::get_dword(Root::LocalMachine, kPhoneKey, u"Status", v) == 0; }

bool to_file_time(const plat::LocalTime& t, plat::FileTime* out) { return plat::fields_to_file_time(t, out); }

// Code page 949 to wide text, cut to the conversion buffer (never beyond it).
std::u16string from_cp949(const std::string& text)
{
    std::u16string w = plat::cp949_to_u16(text);
    if (w.size() > kConvertChars - 1)
        w.resize(kConvertChars - 1);
    return w;
}

}  // namespace

int sys_is_call_active()
{
    uint32_t v = 0;
    if (!read_status(&v))
        return 0;
    return (v & (1u << 23)) || (v & (1u << 9)) ? 1 : 0;
}

int sys_get_phone_state()
{
    uint32_t v = 0;
    if (!read_status(&v))
        return 0;
    if (v & (1u << 29))
        return 3;
    if (v & (1u << 17))
        return 1;
    return 0;
}

void sys_get_call_start_time(plat::LocalTime* out)
{
    std::vector<uint8_t> bytes;
    plat::FileTime utc = 0;
    if (plat::registry::get_binary(Root::LocalMachine, kPhoneKey, u"Call Start Time", &bytes) == 0 && bytes.size() == 8)
        for (int i = 7; i >= 0; --i)
            utc = utc << 8 | bytes[i];
    plat::FileTime local = 0;
    if (!plat::file_time_to_local(utc, &local))
        local = utc;
    if (out && !plat::file_time_to_fields(local, out))
        *out = plat::LocalTime{1601, 1, 1, 1};
}

// No wait before the read: this phone's shell writes the value before it notifies, so
// the value is current when the notification comes. A wait here would hold the thread
// that handles each call and activation for its length, and a burst of them would keep
// everything behind it (a power-down among them) waiting in turn.
int sys_is_own_app_active()
{
    return reg_get_active_application() == u"QV" ? 1 : 0;
}

int sys_set_timed_notification(const std::u16string& arguments, const plat::LocalTime& start, uint32_t alarm_service)
{
    plat::FileTime t = 0;
    std::vector<std::string> program;
    if (alarm_service != 0)
        program = {"-alarm", std::to_string(alarm_service)};
    if (to_file_time(start, &t))
        plat::phone::notification_set(kNotifier, arguments, t, 0, program);
    return 0;
}

void sys_clear_timed_notification(const std::u16string& arguments, const plat::LocalTime& start)
{
    plat::FileTime want = 0;
    if (!to_file_time(start, &want))
        return;
    const auto handles = plat::phone::notification_handles();
    for (size_t i = 0; i < handles.size() && i < 128; ++i) {
        plat::phone::TimedNotification n;
        if (plat::phone::notification_get(handles[i], &n) && n.application == kNotifier && n.arguments == arguments &&
            plat::compare_file_time(n.start, want) == 0)
            plat::phone::notification_clear(handles[i]);
    }
}

void sys_run_mms_client(const char* text)
{
    std::u16string cmd;
    if (text == nullptr) {
        cmd = u"\"0\" \"MSG_BOX\"";
    } else {
        if (*text == 0)
            return;
        cmd = u"\"1\" \"" + from_cp949(text) + u"\"";
    }
    plat::phone::create_process(u"\\windows\\MMSC.exe", cmd);
}

void sys_open_browser(const BrowserRequest& request)
{
    std::u16string address;
    if (request.type == 17)
        address = request.wide;
    else if (request.type == 18)
        address = from_cp949(request.cp949);
    else
        return;
    plat::phone::shell_execute(u"\\Windows\\iexplore.exe", address, 5);
}

void sys_open_web_link(const std::string& cp949)
{
    BrowserRequest r;
    r.type = 18;
    r.cp949 = cp949;
    sys_open_browser(r);
}
