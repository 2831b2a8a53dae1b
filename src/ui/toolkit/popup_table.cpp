/*
 * Holds the wording and behaviour of the popups in one constant table and answers lookups in it.
 * popup_info first finds a row by id and parameter, then, for ids worded by service, looks for the
 * row that fits the tuning mode flags, and copies the outcome into the caller's PopupInfo.
 * popup_rows lends out the table itself. Both searches run from the top and stop at the first
 * match, so row order counts wherever more than one row of an id could fit. Nothing here changes
 * at run time, so the calls need no set order.
 */
#include "ui/toolkit/popup_table.h"

#include <utility>

namespace ui {

namespace {

// id, param, service (1 video, 2 audio), layout, countdown, cancel notice, input, text
constexpr PopupRow kRows[] = {
    {0x1, -1, 0, PopupLayout::Notice, 0, 0, 1, u"배터리 부족으로\n시작할 수 없습니다."},  // POPUP_BATTERY_LOW
    {0x2, -1, 0, PopupLayout::Notice, 0, 0, 1,
     u"배터리 부족으로\n무선 인터넷 연결을\n시작할 수 없습니다."},  // POPUP_BATTERY_LOW_WIFI
    {0x3, -1, 0, PopupLayout::Notice, 0, 1, 1,
     u"채널 서비스 시간이\n지났습니다. 다음 서비스\n시간에 이용해 주십시오."},  // POPUP_SERVICE_TIME_OVER
    {0x4, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"전파 수신 세기가 약합니다.\n잠시후 이용해 주십시오."},  // POPUP_WEAK_SIGNAL
    {0x5, -1, 0, PopupLayout::Notice, 3, 1, 1,
     u"방송 중인 채널이 아닙니다.\n다른 채널을 시청해 주십시오."},  // POPUP_NOT_ON_AIR
    {0x100, -1, 0, PopupLayout::Question, 0, 1, 1,
     u"현재 설정된 이용등급으로는\n시청이 불가능한 등급의 프로그램입니다.\n설정을 변경할까요?"},  // POPUP_RATING_LOCKED
    {0x300, -1, 0, PopupLayout::Mail, 0, 0, 1, u""},                                              // POPUP_MAIL
    {0x1000, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"설정된 선호채널이 없습니다\n지금 설정할까요?"},  // POPUP_NO_FAVOURITES
    {0x2000, -1, 0, PopupLayout::Notice, 0, 0, 1,
     u"채널 정보를 다시\n수신해야 합니다.\n재시작하여 주십시오."},  // POPUP_RESCAN_REQUIRED
    {0x5000, -1, 0, PopupLayout::Question, 20, 0, 1, u"\"%s\"\n시작 알림입니다.\n시청할까요?"},  // POPUP_WATCH_REMINDER
    {0x6000, 0, 0, PopupLayout::Question, 0, 0, 1, u"무선인터넷으로 연결됩니다.\n연결할까요?"},  // POPUP_WIFI_CONNECT
    {0x6000, 1, 0, PopupLayout::Question, 0, 0, 1, u"무선인터넷 연결시\n녹화(녹음)이 중지됩니다.\n연결할까요?"},
    {0x7000, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"방송 채널 및 프로그램 정보를\n모두 갱신할까요?"},  // POPUP_REFRESH_ALL_INFO
    {0x7001, 0, 0, PopupLayout::Notice, 3, 0, 1,
     u"채널정보를 수신중입니다.\n잠시만 기다려 주십시오."},  // POPUP_EPG_STATUS
    {0x7001, 1, 0, PopupLayout::Notice, 3, 0, 1, u"EPG 채널 정보가\n미수신 되었습니다.\n잠시후 이용해 주십시오.."},
    {0x7001, 2, 0, PopupLayout::Notice, 3, 0, 1,
     u"프로그램 정보가 모두 수신 되지 않았습니다.\n수신된 정보만 표시됩니다."},
    {0x7001, 3, 0, PopupLayout::Notice, 3, 0, 1, u"EPG 수신이\n완료되었습니다."},
    {0x7002, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"채널정보를 수신중입니다.\nDMB를 종료할까요?"},  // POPUP_SCAN_QUIT_CONFIRM
    {0xA000, -1, 0, PopupLayout::Notice, 0, 1, 1,
     u"프로그램 정보가 없습니다.\n잠시후 이용해 주십시오."},  // POPUP_NO_PROGRAMME_INFO
    {0xB000, -1, 1, PopupLayout::Question, 0, 0, 1,
     u"채널을 이동하시면\n녹화가 중지됩니다.\n이동할까요?"},  // POPUP_RECORD_STOP_ON_CHANGE
    {0xB000, -1, 2, PopupLayout::Question, 0, 0, 1, u"채널을 이동하시면\n녹음이 중지됩니다.\n이동할까요?"},
    {0xB001, -1, 1, PopupLayout::Notice, 3, 0, 1, u"녹화가 불가능한\n채널입니다."},  // POPUP_RECORD_NOT_ALLOWED
    {0xB001, -1, 2, PopupLayout::Notice, 3, 0, 1, u"녹음이 불가능한\n채널입니다."},
    {0xB002, -1, 1, PopupLayout::Notice, 3, 0, 1,
     u"녹화가 완료되었습니다.\n보관함에서\n확인하실 수 있습니다."},  // POPUP_RECORD_DONE
    {0xB002, -1, 2, PopupLayout::Notice, 3, 0, 1, u"녹음이 완료되었습니다.\n보관함에서\n확인하실 수 있습니다."},
    {0xB003, -1, 1, PopupLayout::Notice, 3, 0, 1,
     u"수신된 데이터가 없어\n녹화에 실패하였습니다."},  // POPUP_RECORD_NO_DATA
    {0xB003, -1, 2, PopupLayout::Notice, 3, 0, 1, u"수신된 데이터가 없어\n녹음에 실패하였습니다."},
    {0xB004, -1, 1, PopupLayout::Notice, 3, 0, 1,
     u"메모리가 부족하여\n녹화를 할 수 없습니다."},  // POPUP_RECORD_NO_MEMORY
    {0xB004, -1, 2, PopupLayout::Notice, 3, 0, 1, u"메모리가 부족하여\n녹음을 할 수 없습니다."},
    {0xB005, -1, 1, PopupLayout::Notice, 3, 0, 1,
     u"메모리가 부족하여\n녹화를 중지합니다."},  // POPUP_RECORD_MEMORY_FULL
    {0xB005, -1, 2, PopupLayout::Notice, 3, 0, 1, u"메모리가 부족하여\n녹음을 중지합니다."},
    {0xB006, -1, 1, PopupLayout::Notice, 3, 0, 1,
     u"최대 녹화 가능 시간을 초과하여\n녹화를 중지합니다."},  // POPUP_RECORD_TIME_LIMIT
    {0xB006, -1, 2, PopupLayout::Notice, 3, 0, 1, u"최대 녹음 가능 시간을 초과하여\n녹음을 중지합니다."},
    {0xB007, -1, 0, PopupLayout::Question, 0, 0, 1, u" \"%s\"을/를\n예약녹음 할까요?"},  // POPUP_RESERVE_CONFIRM
    {0xB008, -1, 0, PopupLayout::Notice, 3, 0, 1, u"예약녹음이\n설정되었습니다."},       // POPUP_RESERVE_SET
    {0xB009, -1, 0, PopupLayout::Question, 0, 0, 1, u"예약녹음을\n취소할까요?"},         // POPUP_RESERVE_CANCEL_CONFIRM
    {0xB00A, -1, 0, PopupLayout::Notice, 3, 0, 1, u"예약녹음이\n취소되었습니다."},       // POPUP_RESERVE_CANCELLED
    {0xB00B, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"같은 이름의 파일이\n존재합니다. 예약 녹음을\n설정할까요?"},  // POPUP_RESERVE_SAME_NAME
    {0xB00C, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"캡처가 완료되었습니다.\n보관함에서\n확인하실 수 있습니다."},  // POPUP_CAPTURE_DONE
    {0xB00D, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"메모리가 부족하여\n캡처를 할 수 없습니다."},                                      // POPUP_CAPTURE_NO_MEMORY
    {0xC002, -1, 0, PopupLayout::Notice, 3, 0, 1, u"전화수신 설정이\n변경되었습니다."},  // POPUP_CALL_SETTING_CHANGED
    {0xC003, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"시청제한 등급 설정이\n변경되었습니다."},  // POPUP_RATING_SETTING_CHANGED
    {0xC004, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"선호채널 설정이\n변경되었습니다."},  // POPUP_FAVOURITE_SETTING_CHANGED
    {0xC005, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"선호채널로 설정 가능한 갯수는\n최대 20개입니다."},  // POPUP_FAVOURITE_LIMIT
    {0xC006, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"자동 예약녹음 설정이\n변경되었습니다."},                                     // POPUP_AUTO_RESERVE_CHANGED
    {0xC007, 0, 0, PopupLayout::Notice, 3, 0, 1, u"취침 예약이\n설정되었습니다."},  // POPUP_SLEEP_TIMER
    {0xC007, 1, 0, PopupLayout::Notice, 3, 0, 1, u"취침 예약이\n취소되었습니다."},
    {0xC008, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"QV 메일 수신 알림 설정이\n변경되었습니다."},  // POPUP_MAIL_ALERT_CHANGED
    {0xC009, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"TV 음향 효과 설정이\n변경되었습니다."},  // POPUP_SOUND_EFFECT_CHANGED
    {0xC00A, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"TV 음향 효과 설정은 이어폰 연결시에만 사용이 가능합니다.\n이어폰 연결을 확인하세요."},  // POPUP_SOUND_EFFECT_EARPHONE
    {0xC00B, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"오디오 방송 배경화면\n설정이 변경되었습니다."},  // POPUP_AUDIO_BG_CHANGED
    {0xC00C, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"오디오 방송 배경 자동변경\n설정이 변경되었습니다."},  // POPUP_AUDIO_BG_AUTO_CHANGED
    {0xC00D, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"화질개선 기능\n설정이 변경되었습니다."},  // POPUP_PICTURE_ENHANCE_CHANGED
    {0xC00E, -1, 0, PopupLayout::Notice, 0, 0, 1,
     u"무음, 진동 또는 해제 상태입니다.\n볼륨 상태를 확인해 주세요."},  // POPUP_SOUND_OFF
    {0xC00F, -1, 0, PopupLayout::Notice, 2, 0, 1,
     u"취침예약 시간이 완료되어\nDMB를 종료합니다."},  // POPUP_SLEEP_EXPIRED
    {0xC010, -1, 0, PopupLayout::Notice, 2, 0, 1,
     u"취침예약 시간은 최대\n3시간까지만 설정 가능합니다."},                           // POPUP_SLEEP_LIMIT
    {0xC012, -1, 0, PopupLayout::Question, 0, 0, 1, u"선택한 컨텐츠를\n삭제할까요?"},  // POPUP_DELETE_SELECTED
    {0xC013, -1, 0, PopupLayout::Question, 0, 0, 1, u"모두 삭제할까요?"},              // POPUP_DELETE_ALL
    {0xC014, -1, 0, PopupLayout::Notice, 2, 0, 1, u"삭제되었습니다."},                 // POPUP_DELETED
    {0xC016, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"메시지 작성화면으로 이동합니다.\n이동할까요?"},                        // POPUP_GOTO_MESSAGE
    {0xC017, -1, 0, PopupLayout::Notice, 3, 0, 1, u"문자 정보가 없습니다."},  // POPUP_NO_TEXT
    {0xC018, -1, 0, PopupLayout::Notice, 3, 0, 1, u"URL 정보가 없습니다."},   // POPUP_NO_URL
    {0xC019, -1, 0, PopupLayout::Question, 0, 0, 1,
     u"현재 재생중인\n채널 정보가 없습니다.\nDMB를 종료할까요?"},  // POPUP_NO_CHANNEL_QUIT
    {0xC01A, -1, 0, PopupLayout::Notice, 3, 0, 1,
     u"QV 사용중에는\n장치잠금을 사용할 수 없습니다."},                                         // POPUP_DEVICE_LOCK
    {0xC01B, -1, 0, PopupLayout::Question, 0, 0, 1, u"오디오 방송 배경화면으로\n설정할까요?"},  // POPUP_SET_AUDIO_BG
    {0xC01C, -1, 0, PopupLayout::Notice, 3, 0, 0,
     u"저장소 용량이 부족하여\nEPG 저장에 실패하였습니다."},                                   // POPUP_EPG_SAVE_FAILED
    {0xC01D, -1, 0, PopupLayout::Notice, 3, 0, 1, u"입력하신 번호의\n채널이 없습니다."},       // POPUP_NO_SUCH_CHANNEL
    {0x20000, -1, 0, PopupLayout::Notice, 3, 0, 0, u"배터리가 부족하여\nDMB를 종료합니다."},   // POPUP_BATTERY_EXIT
    {0xC000, 0, 0, PopupLayout::Question, 0, 0, 1, u"\"%s\"이/가\n시작할 때\n알려드릴까요?"},  // POPUP_START_ALARM
    {0xC000, 1, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n설정되었습니다."},
    {0xC000, 2, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n설정되지 않았습니다."},
    {0xC000, 10, 0, PopupLayout::Question, 0, 0, 1, u"같은 시간에 이미\n시작알림이 설정되어 있습니다.\n변경할까요?"},
    {0xC000, 11, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n변경되었습니다."},
    {0xC000, 12, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n변경되지 않았습니다."},
    {0xC000, 20, 0, PopupLayout::Question, 0, 0, 1, u"이미 예약하신\n프로그램입니다.\n취소할까요?"},
    {0xC000, 21, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n취소되었습니다."},
    {0xC000, 22, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림이\n취소되지 않았습니다."},
    {0xC000, 23, 0, PopupLayout::Question, 0, 0, 1, u"시작알림을\n취소할까요?"},
    {0xC000, 30, 0, PopupLayout::Notice, 3, 0, 1, u"시작알림은 20개까지만\n설정할 수 있습니다."},

};

}  // namespace

// The span refers to a constant array that lives as long as the program, so callers may keep it.
// It gives the raw rows: an id worded by parameter or service appears several times, and the
// choice between its rows is made only in popup_info.
std::span<const PopupRow> popup_rows() { return kRows; }

// The result depends on the arguments alone. out must not be null; it is written only on success
// and keeps its old contents when the answer is false. For example, id 0xC000 with param 10 gives
// the question about an alarm already set for the same time, while param 5 gives false because no
// row of that id has it.
bool popup_info(uint32_t id, intptr_t param, uint32_t mode_flags, PopupInfo* out)
{
    const PopupRow* first = nullptr;  // the id's row for this param (the video one when worded by service)
    // The wildcard is the row's param, not the caller's: a caller passing -1 for 0x7001 finds
    // nothing, as its rows have 0 to 3. Rows with -1 accept whatever comes, which lets the mail
    // popup receive a pointer here. The row's value is widened for the comparison, so a large
    // param is not cut down to a small one that would match.
    for (const PopupRow& r : kRows)
        if (r.id == id && (r.param < 0 || r.param == param)) {
            // The first match wins, so a -1 row placed above rows of the same id with their own
            // param would hide them. For the ids worded by service this finds the video row, which
            // stands first in each pair.
            first = &r;
            break;
        }
    // Leaving here keeps out untouched; popup_show turns the false into kPopupClosed without
    // creating a popup.
    if (!first)
        return false;
    // Starts as the row already found and is only ever replaced by another table row, so it is
    // never null below.
    const PopupRow* row = first;
    bool wordless = false;
    // A nonzero service on the first row marks the id as worded by service; other ids skip the
    // flags altogether. Take 0xB001: flags 0x03 give want 1 and the video text, because the video
    // bit is tested first; 0x01 gives 2 and the audio text; 0x08 gives 0, which no row of that id
    // has, so the first row's layout and countdown of 3 stay but the text is left empty.
    if (first->service != 0) {
        // Video wording when the video bit is set, audio when only the audio bit is; with
        // neither the popup keeps its kind but shows no text.
        const int want = (mode_flags & kTuneModeVideo) ? 1 : (mode_flags & kTuneModeAudio) ? 2 : 0;
        // Assumed until a row fits. This relies on an id never mixing service 0 with 1 or 2: with
        // want 0, a service 0 row of the same id would be taken as its wording.
        wordless = true;
        // Only id and service are compared. That is enough while every row with a service has
        // param -1; a row with both a service and its own param would need the param tested here
        // too.
        for (const PopupRow& r : kRows)
            if (r.id == id && r.service == want) {
                row = &r;
                wordless = false;
                break;
            }
    }
    // Filled locally and moved out whole at the end, so text or flags left in out from an earlier
    // lookup cannot survive.
    PopupInfo s;
    s.layout = row->layout;
    // Zero means the popup waits to be dismissed. Among the questions only 0x5000 counts down,
    // from 20; the other questions wait for an answer.
    s.countdown = row->countdown;
    s.cancel_notice = row->cancel_notice;
    // The rows that turn input off, 0xC01C and 0x20000, both have a countdown of 3. A row with
    // input and countdown both 0 could be ended neither by the user nor by time.
    s.input = row->input;
    // Each row needs a real string, because assigning a null pointer to the text is undefined;
    // that is why the mail row holds an empty literal.
    if (!wordless)
        s.text = row->text;
    // Worked out from the chosen text instead of a table column, so the flag cannot disagree with
    // the wording. It is true for 0x5000, 0xB007 and 0xC000 with param 0, and false for a popup
    // left without words. It must follow the text assignment.
    s.takes_name = s.text.find(u"%s") != std::u16string::npos;
    *out = std::move(s);
    return true;
}

}  // namespace ui
