// The program's wiring: a watch reminder added through the channel lists becomes the
// phone's timed notification at the programme's start, and removing it clears that
// notification; the overlay window's toolbar reads the tuned service from the engine.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/live/wiring.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "broadcast/si/reminders.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/phone/notify.h"
#include "ui/toolkit/overlay_services.h"

namespace {

namespace fs = std::filesystem;

TEST(ViewWiring, AReminderBecomesTheTimedNotificationOfItsStart)
{
    const fs::path root = fs::temp_directory_path() / ("qv-view-wiring-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root);
    plat::set_phone_root(root.string());
    (void)live::program_config();
    // The program's wiring makes the phone's storage folder of a new root.
    EXPECT_TRUE(fs::is_directory(root / "Vexa Store"));

    const size_t before = plat::phone::notification_handles().size();
    const uint16_t start[6] = {2026, 12, 24, 20, 30, 0};
    const int slot = si::reminder_add(si::channel_list(), 11, 7, si::pack_time(start));
    ASSERT_GE(slot, 0);
    const auto handles = plat::phone::notification_handles();
    ASSERT_EQ(handles.size(), before + 1);
    plat::phone::TimedNotification n;
    ASSERT_TRUE(plat::phone::notification_get(handles.back(), &n));
    plat::LocalTime fields;
    ASSERT_TRUE(plat::file_time_to_fields(n.start, &fields));
    EXPECT_EQ(fields.year, 2026);
    EXPECT_EQ(fields.month, 12);
    EXPECT_EQ(fields.day, 24);
    EXPECT_EQ(fields.hour, 20);
    EXPECT_EQ(fields.minute, 30);

    si::reminder_remove(si::channel_list(), slot);
    EXPECT_EQ(plat::phone::notification_handles().size(), before);
    plat::set_phone_root("");
    fs::remove_all(root);
}

// Which tuned services the toolbar offers to record (the base types) and lists as
// premium (high nibble 0xA0 or 0xB0).
TEST(ViewWiring, TheToolbarReadsTheTunedServicesType)
{
    (void)live::program_config();
    const ui::OverlayServices& o = ui::overlay_services();
    ASSERT_TRUE(o.current_recordable);
    ASSERT_TRUE(o.current_premium);
    struct Case {
        uint8_t type;
        int recordable, premium;
    };
    const Case cases[] = {{0x80, 1, 0}, {0x81, 1, 0}, {0x82, 1, 0}, {0x86, 0, 0}, {0x88, 0, 0},
                          {0xA0, 1, 1}, {0xA2, 1, 1}, {0xA6, 0, 1}, {0xB1, 1, 1}, {0xB8, 0, 1}};
    for (const Case& c : cases) {
        {
            std::lock_guard lock(si::store_mutex());
            si::ServiceStore& st = si::store();
            st.service_count = 1;
            st.records[0].service_number = 11;
            st.records[0].type = c.type;
        }
        g_tune.current.service_number = 11;
        EXPECT_EQ(o.current_recordable(), c.recordable) << std::hex << int(c.type);
        EXPECT_EQ(o.current_premium(), c.premium) << std::hex << int(c.type);
        // A service the store does not hold is not recordable.
        g_tune.current.service_number = 12;
        EXPECT_EQ(o.current_recordable(), 0) << std::hex << int(c.type);
    }
    std::lock_guard lock(si::store_mutex());
    si::store().service_count = 0;
    g_tune.current.service_number = 0;
}

}  // namespace
