// The program's real wiring connects every seam between its modules: none is left for
// the code that calls it to skip. The AVRCP reader and the audio power profile are the
// reception engine's own.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "app/live/seams.h"
#include "app/live/wiring.h"
#include "broadcast/output/event_threads.h"
#include "platform/fs/path.h"
#include "testsupport.h"

namespace {

TEST(ProgramSeams, TheWiringConnectsEverySeam)
{
    plat::set_phone_root(qvtest::scratch_dir("app_live_seams").string());
    ShellConfig config = live::program_config();
    EXPECT_EQ(live::unconnected_seams(config), std::vector<std::string>{});

    using Proc = void (*)();
    for (const auto& [name, hook, proc] : std::vector<std::tuple<const char*, std::function<void()>, Proc>>{
             {"avrcp_start", config.engine.avrcp_start, avrcp_start},
             {"avrcp_stop", config.engine.avrcp_stop, avrcp_stop},
             {"audio_power_init", config.engine.audio_power_init, audio_power_init},
             {"audio_power_restore", config.engine.audio_power_restore, audio_power_restore}}) {
        SCOPED_TRACE(name);
        const Proc* target = hook.target<Proc>();
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(*target, proc);
    }

    // The check names what is missing.
    config.engine.avrcp_start = nullptr;
    config.ui.popup_window = nullptr;
    EXPECT_EQ(live::unconnected_seams(config), (std::vector<std::string>{"engine.avrcp_start", "ui.popup_window"}));
    plat::set_phone_root("");
}

}  // namespace
