// The program's wiring of watch reminders: a reminder added through the channel lists
// becomes the phone's timed notification at the programme's start, and removing it
// clears that notification.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "app/live/wiring.h"
#include "broadcast/si/chlist.h"
#include "broadcast/si/reminders.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"
#include "platform/phone/notify.h"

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

}  // namespace
