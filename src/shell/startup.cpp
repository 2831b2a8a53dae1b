#include "shell/startup.h"

#include "platform/kernel/clock.h"
#include "platform/kernel/memory.h"
#include "platform/phone/phone.h"
#include "platform/trace/trace.h"
#include "shell/shell.h"
#include "system/regstate.h"

// The phone's applications that compete for the video and sound hardware, in the order
// they are probed.
const ConflictingApp kConflicting[kConflictingApps] = {
    {u"MediaPlayer", u"Media Player", u"mplayer.exe", u"QV_실행을_위해^미디어_플레이어를_종료합니다.", true},
    {u"TouchPlayer", u"Touch Player", u"tplayer.exe", u"QV_실행을_위해^터치_플레이어를_종료합니다.", false},
    {u"Camera", u"Camera", u"camera.exe", u"QV_실행을_위해^카메라를_종료합니다.", false},
    {u"TextReader", u"Text Reader", u"treader.exe", u"QV_실행을_위해^텍스트_뷰어를_종료합니다.", false},
    {u"MashUp", u"Mash-up", u"mashup.exe", u"QV_실행을_위해^매시업을_종료합니다.", false},
    {u"VideoEditor", u"Video Editor", u"vedit.exe", u"QV_실행을_위해^동영상_편집기를_종료합니다.", false},
    {u"HomeNetwork", u"Home Network", u"homenet.exe", u"QV_실행을_위해^홈_네트워크를_종료합니다.", false},
    {u"CarrierPlatform", u"Carrier Apps", u"carrier.exe", u"QV_실행을_위해^무선_서비스를_종료합니다.", false},
    {u"Browser", u"Web Browser", u"browser.exe", u"QV_실행을_위해^웹_브라우저를_종료합니다.", false},
};

int check_free_memory()
{
    if (plat::memory_status().available_physical >= kMinFreeMemory)
        return 1;
    plat::trace::record("shell", "memory notice");
    shell_config().ui->msgbox_run(kMsgBoxNotice, u"QV",
                                  u"메모리가_부족합니다.^다른_프로그램을_종료하신_후^실행해_주십시오.", 5000);
    return 0;
}

int kill_process_by_name(const std::u16string& exe)
{
    for (const auto& p : plat::phone::processes())
        if (p.exe == exe)
            return plat::phone::terminate_process(p.pid, -1) ? 1 : 0;
    return 0;
}

int prepare_exclusive_start()
{
    ShellUi& ui = *shell_config().ui;
    if (reg_get_battery_state() != 0) {
        plat::trace::record("shell", "battery notice");
        ui.msgbox_run(kMsgBoxNotice, u"QV", u"배터리전원이_부족하여^QV를^실행할_수_없습니다.", 5000);
        return 0;
    }
    bool handled[kConflictingApps] = {};
    for (;;) {
        int i = 0;
        for (; i < kConflictingApps; ++i)
            if (!handled[i] && plat::phone::app_window_exists(kConflicting[i].window_class, kConflicting[i].title))
                break;
        if (i == kConflictingApps)
            return 1;
        const ConflictingApp& a = kConflicting[i];
        handled[i] = true;
        plat::trace::recordf("shell", "close app %d", i);
        if (!plat::phone::prompts_suppressed()) {
            const int answer = ui.msgbox_run(kMsgBoxYesNo, u"QV", a.prompt, 0);
            if (answer != 1) {
                plat::trace::record("shell", "user refused");
                return 0;
            }
        }
        // A sent close that is never answered must not hold the start for ever: it gives
        // up after a while and the polls and the kill follow as for any other survivor.
        plat::phone::close_app_window(a.window_class, a.title, !a.posted_close, kSendCloseTimeoutMs);
        bool gone = false;
        for (int poll = 0; poll < kClosePolls; ++poll) {
            if (!plat::phone::app_window_exists(a.window_class, a.title)) {
                gone = true;
                break;
            }
            plat::sleep_ms(kClosePollMs);
        }
        if (!gone) {
            plat::trace::recordf("shell", "kill app %d", i);
            kill_process_by_name(a.exe);
        }
    }
}
