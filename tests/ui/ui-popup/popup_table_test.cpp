/*
 * Checks the popup table from two sides. One test walks the raw rows and looks for repeated keys,
 * texts the code page cannot hold, overlong texts and questions that would time out. The others go
 * through popup_info, which takes an id, a parameter and mode flags and fills a PopupInfo, and
 * compare kind, countdown, flags and wording with literal values. Texts are UTF-16 in the table
 * and are turned to UTF-8 for comparison and for failure messages. The tests share no state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>

#include <set>
#include <tuple>

#include "platform/kernel/text.h"
#include "ui/toolkit/popup_table.h"

using namespace ui;

namespace {

std::string utf8(const std::u16string& s) { return plat::u16_to_utf8(s); }

}  // namespace

TEST(PopupTable, EveryIdParamAndWordingIsListedOnceAndSurvivesTheCodePage)
{
    // An id may appear in several rows, told apart by parameter or by service wording, so the key
    // is all three together. A repeated key makes insert return false, which fails the check.
    std::set<std::tuple<uint32_t, int32_t, int32_t>> seen;
    std::set<uint32_t> ids;
    for (const PopupRow& r : popup_rows()) {
        EXPECT_TRUE(seen.insert({r.id, r.param, r.service}).second) << std::hex << r.id << " " << r.param;
        ids.insert(r.id);
        // Every text converts to the phone's code page and back unchanged.
        const std::u16string text = r.text;
        // A character that the code page lacks would come back as something else, so the round
        // trip catches it here.
        EXPECT_EQ(plat::cp949_to_u16(plat::u16_to_cp949(text)), text) << utf8(text);
        EXPECT_LE(text.size(), 200u) << utf8(text);
        // Questions never end by themselves, except the watch reminder.
        if (r.layout == PopupLayout::Question && r.id != POPUP_WATCH_REMINDER) {
            EXPECT_EQ(r.countdown, 0) << std::hex << r.id;
        }
    }
    // Both totals are pinned: 79 rows over 57 ids leaves 22 rows that are further variants. A new
    // variant changes the second figure, a new id changes both.
    EXPECT_EQ(ids.size(), 57u);
    EXPECT_EQ(popup_rows().size(), 79u);
}

TEST(PopupTable, RowsGiveKindCountdownAndExactText)
{
    struct Case {
        uint32_t id;
        intptr_t param;
        uint32_t flags;
        PopupLayout layout;
        int countdown, cancel, input;
        const char* text;
    };
    // The flags choose the wording for recordings: POPUP_RECORD_DONE with video and audio gives
    // the 녹화 text, with audio alone the 녹음 text. With neither bit the lookup still succeeds, but
    // the text is empty.
    const Case cases[] = {
        {POPUP_WEAK_SIGNAL, 0, 0, PopupLayout::Notice, 3, 0, 1, "전파 수신 세기가 약합니다.\n잠시후 이용해 주십시오."},
        {POPUP_NOT_ON_AIR, 0, 0, PopupLayout::Notice, 3, 1, 1,
         "방송 중인 채널이 아닙니다.\n다른 채널을 시청해 주십시오."},
        {POPUP_RATING_LOCKED, 0, 0, PopupLayout::Question, 0, 1, 1,
         "현재 설정된 이용등급으로는\n시청이 불가능한 등급의 프로그램입니다.\n설정을 변경할까요?"},
        {POPUP_MAIL, 0, 0, PopupLayout::Mail, 0, 0, 1, ""},
        {POPUP_WATCH_REMINDER, 0, 0, PopupLayout::Question, 20, 0, 1, "\"%s\"\n시작 알림입니다.\n시청할까요?"},
        {POPUP_WIFI_CONNECT, 1, 0, PopupLayout::Question, 0, 0, 1,
         "무선인터넷 연결시\n녹화(녹음)이 중지됩니다.\n연결할까요?"},
        {POPUP_EPG_STATUS, 1, 0, PopupLayout::Notice, 3, 0, 1,
         "EPG 채널 정보가\n미수신 되었습니다.\n잠시후 이용해 주십시오.."},
        {POPUP_RECORD_DONE, 0, kTuneModeVideo | kTuneModeAudio, PopupLayout::Notice, 3, 0, 1,
         "녹화가 완료되었습니다.\n보관함에서\n확인하실 수 있습니다."},
        {POPUP_RECORD_DONE, 0, kTuneModeAudio, PopupLayout::Notice, 3, 0, 1,
         "녹음이 완료되었습니다.\n보관함에서\n확인하실 수 있습니다."},
        {POPUP_RECORD_STOP_ON_CHANGE, 0, kTuneModeRescan, PopupLayout::Question, 0, 0, 1, ""},  // neither bit
        {POPUP_RESERVE_CONFIRM, 0, 0, PopupLayout::Question, 0, 0, 1, " \"%s\"을/를\n예약녹음 할까요?"},
        {POPUP_START_ALARM, 0, 0, PopupLayout::Question, 0, 0, 1, "\"%s\"이/가\n시작할 때\n알려드릴까요?"},
        {POPUP_START_ALARM, 30, 0, PopupLayout::Notice, 3, 0, 1, "시작알림은 20개까지만\n설정할 수 있습니다."},
        {POPUP_SLEEP_TIMER, 1, 0, PopupLayout::Notice, 3, 0, 1, "취침 예약이\n취소되었습니다."},
        {POPUP_SOUND_OFF, 0, 0, PopupLayout::Notice, 0, 0, 1,
         "무음, 진동 또는 해제 상태입니다.\n볼륨 상태를 확인해 주세요."},
        {POPUP_SLEEP_EXPIRED, 0, 0, PopupLayout::Notice, 2, 0, 1, "취침예약 시간이 완료되어\nDMB를 종료합니다."},
        {POPUP_EPG_SAVE_FAILED, 0, 0, PopupLayout::Notice, 3, 0, 0,
         "저장소 용량이 부족하여\nEPG 저장에 실패하였습니다."},
        {POPUP_BATTERY_EXIT, 0, 0, PopupLayout::Notice, 3, 0, 0, "배터리가 부족하여\nDMB를 종료합니다."},
    };
    for (const Case& c : cases) {
        PopupInfo s;
        // A failed lookup ends the test here, since the checks below read what popup_info filled
        // in.
        ASSERT_TRUE(popup_info(c.id, c.param, c.flags, &s)) << std::hex << c.id;
        EXPECT_EQ(s.layout, c.layout) << std::hex << c.id;
        EXPECT_EQ(s.countdown, c.countdown) << std::hex << c.id;
        EXPECT_EQ(s.cancel_notice, c.cancel) << std::hex << c.id;
        EXPECT_EQ(s.input, c.input) << std::hex << c.id;
        EXPECT_EQ(utf8(s.text), c.text) << std::hex << c.id << " param " << c.param;
        // The expected value comes from the wording itself: a text with "%s", such as the watch
        // reminder's, must be reported as taking a name.
        EXPECT_EQ(s.takes_name, std::string(c.text).find("%s") != std::string::npos);
    }
}

TEST(PopupTable, IdsAndParamsOutsideTheTableAreUnknown)
{
    PopupInfo s;
    EXPECT_FALSE(popup_info(0xC001, 0, 0, &s));
    EXPECT_FALSE(popup_info(0, 0, 0, &s));
    // POPUP_START_ALARM is found with parameters 0 and 30 above, so an unlisted 3 must fail and
    // not fall back to the row for 0.
    EXPECT_FALSE(popup_info(POPUP_START_ALARM, 3, 0, &s));
    EXPECT_FALSE(popup_info(POPUP_EPG_STATUS, 4, 0, &s));
    EXPECT_FALSE(popup_info(POPUP_WIFI_CONNECT, -1, 0, &s));
    // Ids without variants take any parameter.
    EXPECT_TRUE(popup_info(POPUP_DELETED, 12345, 0, &s));
}
