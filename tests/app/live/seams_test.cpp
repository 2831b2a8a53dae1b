// The program's real wiring connects every seam between its modules: none is left for
// the code that calls it to skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/live/seams.h"
#include "app/live/wiring.h"
#include "broadcast/core/device.h"
#include "media/mp4/record/recorder.h"
#include "media/play/media.h"
#include "platform/fs/path.h"
#include "testsupport.h"
#include "ui/screens/settings_screen.h"

namespace {

TEST(ProgramSeams, TheWiringConnectsEverySeam)
{
    plat::set_phone_root(qvtest::scratch_dir("app_live_seams").string());
    ShellConfig config = live::program_config();
    EXPECT_EQ(live::unconnected_seams(config), std::vector<std::string>{});

    // The shell's providers are the real modules': the reception engine among them
    // starts the AVRCP reader and the audio power profile.
    EXPECT_NE(dynamic_cast<ShellEngine*>(config.reception), nullptr);
    EXPECT_NE(dynamic_cast<ShellFiles*>(config.files), nullptr);
    EXPECT_NE(dynamic_cast<ShellToolkit*>(config.ui), nullptr);
    EXPECT_NE(dynamic_cast<ShellRecording*>(config.recorder), nullptr);

    // The check names what is missing.
    config.reception = nullptr;
    config.ui = nullptr;
    EXPECT_EQ(live::unconnected_seams(config), (std::vector<std::string>{"reception", "ui"}));

    // And for the playback path's input, the device's event threads and the recorder's
    // source, which the wiring connects beside the output.
    config = live::program_config();
    media_connect_input(nullptr);
    sdmb_connect_event_threads(nullptr);
    record_connect_source(nullptr);
    EXPECT_EQ(live::unconnected_seams(config),
              (std::vector<std::string>{"media.input", "device.event_threads", "record.source"}));

    // So does it for a screen's providers that the wiring connects (the settings screen's).
    config = live::program_config();
    ui::settings_connect_providers(nullptr);
    EXPECT_EQ(live::unconnected_seams(config), std::vector<std::string>{"settings"});
    config = live::program_config();
    EXPECT_EQ(live::unconnected_seams(config), std::vector<std::string>{});
    plat::set_phone_root("");
}

}  // namespace
