/*
 * Answers questions about the phone and stores the program's own settings, going to the registry
 * on every call. Number readers pass through read_dword, which swaps in a default when a value
 * cannot be read; writers of the program's own key pass through write_own. The text readers cut
 * and check what they get before using it. The only state kept in memory is the saved notification
 * options, guarded by a mutex between saving and restoring.
 */
#include "system/regstate.h"

#include <mutex>

#include "platform/phone/phone.h"
#include "platform/registry/registry.h"

using plat::registry::Root;

namespace {

constexpr char16_t kOwnKey[] = u"Software\\Quorind\\DMB";
constexpr char16_t kVexaKey[] = u"System\\State\\Hardware\\Vexa";
constexpr char16_t kNotifyOptionsKey[] = u"ControlPanel\\Notifications\\{8ddf46e7-56ed-4750-9e58-afc6ce486d03}";

// The default alone cannot show a failure, since the stored value may equal it; callers that must
// tell the two apart pass ok.
uint32_t read_dword(Root root, std::u16string_view key, std::u16string_view name, uint32_t def, bool* ok = nullptr)
{
    uint32_t v = 0;
    const bool good = plat::registry::get_dword(root, key, name, &v) == 0;
    if (ok != nullptr)
        *ok = good;
    return good ? v : def;
}

uint32_t write_own(std::u16string_view name, uint32_t v)
{
    return plat::registry::set_dword(Root::CurrentUser, kOwnKey, name, v);
}

// saved_options is 0 until a save succeeds, and a restore writes whatever it holds, so a restore
// belongs after a successful save.
struct SavedOptions {
    std::mutex options_lock;
    uint32_t saved_options = 0;
};
// The options word read once from the registry and saved for the whole run.
SavedOptions g_options;

}  // namespace

int reg_is_earjack_in()
{
    return read_dword(Root::LocalMachine, u"System\\State\\Quorind\\Earjack", u"EarJackStatus", 0) == 1;
}

int reg_get_battery_level()
{
    const uint32_t v = read_dword(Root::LocalMachine, kVexaKey, u"BatteryLevel", 0) & 0xFFFFF;
    // Indexed by bit number, lowest bit first. 0x0C has bits 2 and 3 set, so bit 2 wins and gives
    // 3. With none of bits 0 to 6 set, the result is 5.
    static constexpr int kLevels[7] = {5, 4, 3, 2, 1, 0, 6};
    for (int bit = 0; bit < 7; ++bit)
        if (v & (1u << bit))
            return kLevels[bit];
    return 5;
}

int reg_get_battery_state()
{
    const uint32_t v = read_dword(Root::LocalMachine, kVexaKey, u"BatteryStatus", 0) & 0xF;
    // The lowest set bit decides: 6 (bits 1 and 2) gives 1. Bit 0, no bit among the first three,
    // or an unreadable value gives 0.
    if (v & 1)
        return 0;
    if (v & 2)
        return 1;
    if (v & 4)
        return 2;
    return 0;
}

uint32_t reg_get_touch_method()
{
    return read_dword(Root::LocalMachine, u"System\\State\\Quorind\\Mouse", u"ActionMethod", 4001);
}

int reg_is_bluetooth_off()
{
    bool ok = false;
    const uint32_t v = read_dword(Root::LocalMachine, u"System\\State\\Hardware", u"Bluetooth", 0, &ok);
    // A value of 5 has bit 2 set and gives 0; 3 gives 1.
    return !ok || (v & 4) == 0;
}

uint32_t reg_is_mms_playing() { return read_dword(Root::LocalMachine, u"Software\\Lorvane\\MMSC", u"MediaPlaying", 0); }

uint32_t reg_is_volume_popup()
{
    return read_dword(Root::LocalMachine, u"Software\\Quorind\\VolumeControl", u"isActivate", 0);
}

uint32_t reg_get_system_volume() { return read_dword(Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 0); }

uint32_t reg_get_etiquette()
{
    constexpr char16_t key[] = u"ControlPanel\\MotionSensor";
    // EtiquetteRun counts only while the mode is exactly 1, so a value left over from an earlier
    // mode is ignored.
    if (read_dword(Root::CurrentUser, key, u"EtiquetteMode", 0) != 1)
        return 0;
    return read_dword(Root::CurrentUser, key, u"EtiquetteRun", 0);
}

uint32_t reg_get_charger() { return read_dword(Root::LocalMachine, kVexaKey, u"CHRM_EN", 0); }

uint32_t reg_get_audio_path()
{
    return read_dword(Root::LocalMachine, u"System\\State\\Quorind\\Audio", u"AudioPathTarget", 0);
}

uint32_t reg_get_imei_flag(bool* was_read) { return read_dword(Root::LocalMachine, kVexaKey, u"IMEI", 0, was_read); }

std::u16string reg_get_active_application()
{
    std::u16string text;
    if (plat::registry::get_string(Root::CurrentUser, u"System\\State\\Shell", u"Active Application", &text) != 0)
        return {};
    // The phone's buffer holds 260 characters; a longer (unterminated) value is cut there.
    if (text.size() > 260)
        text.resize(260);
    // The cut to 260 comes first, so an ESC beyond it is not found. Text such as "a", ESC, "QV",
    // NUL gives "QV".
    const size_t esc = text.find(u'\x1b');
    if (esc == std::u16string::npos)
        return {};
    std::u16string after = text.substr(esc + 1);
    const size_t nul = after.find(u'\0');
    if (nul != std::u16string::npos)
        after.resize(nul);
    // A text of 50 or more characters is dropped whole, not shortened, so a caller never compares
    // against a partial title.
    return after.size() < 50 ? after : std::u16string();
}

namespace {

// "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}": a class id in its text form.
bool is_class_id(std::u16string_view t)
{
    // 38 is 32 hex digits, 4 dashes and 2 braces. The groups of 8, 4, 4, 4 and 12 digits put the
    // dashes at 9, 14, 19 and 24.
    if (t.size() != 38 || t.front() != u'{' || t.back() != u'}')
        return false;
    for (size_t i = 1; i < 37; ++i) {
        const char16_t c = t[i];
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            if (c != u'-')
                return false;
        } else if (!((c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F'))) {
            return false;
        }
    }
    return true;
}

}  // namespace

int reg_get_active_bubble()
{
    constexpr char16_t kActive[] = u"System\\State\\Shell\\Notifications\\Active";
    std::u16string clsid;
    uint32_t id = 0;
    if (plat::registry::get_string(Root::LocalMachine, kActive, u"CLSID", &clsid) != 0 ||
        plat::registry::get_dword(Root::LocalMachine, kActive, u"ID", &id) != 0)
        return 0;
    if (clsid.size() > 260)
        clsid.resize(260);
    std::u16string title;
    // The form is checked before the shell is asked, so malformed text never reaches the title
    // lookup.
    if (!is_class_id(clsid) || !plat::phone::shell_notification_title(clsid, id, &title))
        return 0;
    // Tested first, so a title holding both phrases counts as a battery notice.
    if (title.find(u"주 배터리") != std::u16string::npos)
        return 2;
    if (title.find(u"미리 알림") != std::u16string::npos)
        return 1;
    return 0;
}

uint32_t reg_is_video_call()
{
    return read_dword(Root::LocalMachine, u"Software\\Quorind\\VT\\KeyValue", u"IS_VMODE", 0);
}

uint32_t reg_get_low_power_mode() { return read_dword(Root::CurrentUser, kOwnKey, u"LowPowerMode", 0); }

uint32_t reg_get_dm_info()
{
    // The result is ignored: if the key cannot be created, the read below falls back to 0.
    plat::registry::create_key(Root::CurrentUser, kOwnKey);
    return read_dword(Root::CurrentUser, kOwnKey, u"DmInfo", 0);
}

int reg_is_hsdpa_blocked()
{
    return read_dword(Root::CurrentUser, u"Software\\Quorind\\Phone", u"HSDPABlocking", 0) == 1;
}

uint32_t reg_get_shell_sound_mode()
{
    return read_dword(Root::CurrentUser, u"ControlPanel\\Notifications\\ShellOverrides", u"Mode", 0);
}

uint32_t reg_get_shell_volume(bool* was_read)
{
    // The same value as reg_get_system_volume, but a volume of 0 can be told from a failed read.
    return read_dword(Root::CurrentUser, u"ControlPanel\\Volume", u"Volume", 0, was_read);
}

uint32_t reg_set_run(uint32_t v) { return write_own(u"Run", v); }
uint32_t reg_set_channel_mode(uint32_t v) { return write_own(u"ChannelMode", v); }
uint32_t reg_set_update_display(uint32_t v) { return write_own(u"UpdateDisplay", v); }
uint32_t reg_set_pause_video(uint32_t v) { return write_own(u"PauseVideo", v); }
// Turns the registry's 0 for success into 1, unlike the other writers here.
int reg_set_new_mail(uint32_t v) { return write_own(u"QVMail", v) == 0 ? 1 : 0; }
uint32_t reg_set_low_power_mode(uint32_t v) { return write_own(u"LowPowerMode", v); }

uint32_t reg_set_hsdpa_blocking(uint32_t v)
{
    return plat::registry::set_dword(Root::CurrentUser, u"Software\\Quorind\\Phone", u"HSDPABlocking", v);
}

uint32_t reg_set_brightness(uint32_t level)
{
    return plat::registry::set_dword(Root::CurrentUser, u"ControlPanel\\Backlight", u"Brightness", level);
}

void reg_save_notify_options(int restore)
{
    // Covers the read, the save and the write together, so a restore on another thread cannot fall
    // between them.
    std::lock_guard<std::mutex> lock(g_options.options_lock);
    if (restore != 0) {
        plat::registry::set_dword(Root::CurrentUser, kNotifyOptionsKey, u"Options", g_options.saved_options);
        return;
    }
    uint32_t v = 0;
    // On a failed read the earlier saved value and the registry both stay as they were.
    if (plat::registry::get_dword(Root::CurrentUser, kNotifyOptionsKey, u"Options", &v) != 0)
        return;
    // Saved before the 0 is written. With Options at 3, a save keeps 3 and writes 0, and a restore
    // writes 3 again. A second save in a row would read that 0 and keep it, so saves and restores
    // must alternate.
    g_options.saved_options = v;
    plat::registry::set_dword(Root::CurrentUser, kNotifyOptionsKey, u"Options", 0);
}
