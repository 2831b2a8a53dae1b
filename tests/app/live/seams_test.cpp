// The program's real wiring connects every seam between its modules: none is left for
// the code that calls it to skip.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/live/seams.h"
#include "app/live/wiring.h"
#include "broadcast/core/device.h"
#include "broadcast/si/chlist.h"
#include "media/mp4/record/recorder.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "platform/fs/path.h"
#include "platform/kernel/seam.h"
#include "testsupport.h"
#include "ui/screens/settings_screen.h"
#include "ui/toolkit/overlay_services.h"

namespace {

TEST(ProgramSeams, TheWiringConnectsEverySeam)
{
    plat::set_phone_root(qvtest::scratch_dir("app_live_seams").string());
    live::Program program;
    ShellConfig config = program.config();
    EXPECT_EQ(live::unconnected_seams(program, config), std::vector<std::string>{});

    // The shell's providers are the real modules': the reception engine among them
    // starts the AVRCP reader and the audio power profile.
    EXPECT_NE(dynamic_cast<ShellEngine*>(config.reception), nullptr);
    EXPECT_NE(dynamic_cast<ShellFiles*>(config.files), nullptr);
    EXPECT_NE(dynamic_cast<ShellToolkit*>(config.ui), nullptr);
    EXPECT_NE(dynamic_cast<ShellRecording*>(config.recorder), nullptr);

    // The check names what is missing.
    config.reception = nullptr;
    config.ui = nullptr;
    EXPECT_EQ(live::unconnected_seams(program, config), (std::vector<std::string>{"reception", "ui"}));

    // And for the playback path's input, the device's event threads and the recorder's
    // source, which the wiring connects beside the output.
    config = program.config();
    media_input_seam().connect(nullptr);
    sdmb_event_threads_seam().connect(nullptr);
    record_source_seam().connect(nullptr);
    EXPECT_EQ(live::unconnected_seams(program, config),
              (std::vector<std::string>{"media.input", "device.event_threads", "record.source"}));

    // So does it for a screen's providers that the wiring connects (the overlay's), and
    // for each of the output threads' two.
    program.connect();
    ui::overlay_seam().connect(nullptr);
    output_recorder_seam().connect(nullptr);
    EXPECT_EQ(live::unconnected_seams(program, config), (std::vector<std::string>{"overlay", "output.recorder"}));
    program.connect();
    EXPECT_EQ(live::unconnected_seams(program, config), std::vector<std::string>{});
    plat::set_phone_root("");
}

// The program's end leaves no module reaching a provider that is gone: the seams it
// filled are empty again, those another filled since are left alone.
TEST(ProgramSeams, AProgramsEndEmptiesTheSeamsItFilled)
{
    plat::set_phone_root(qvtest::scratch_dir("app_live_seams_end").string());
    si::ChlistNoUi others;
    const TuneState* before = &tune_state();
    {
        live::Program program;
        ASSERT_TRUE(ui::overlay_seam().connected());
        si::chlist_ui_seam().connect(&others);
        EXPECT_NE(&tune_state(), before) << "the program owns the engine's records";
    }
    ASSERT_FALSE(ui::overlay_seam().connected()) << "the overlay would reach a provider that is gone";
    EXPECT_EQ(&tune_state(), before) << "the tuning state would be the ended program's";
    EXPECT_FALSE(output_screen_seam().connected());
    EXPECT_FALSE(record_source_seam().connected());
    EXPECT_EQ(si::chlist_ui_seam().provider(), &others);
    si::chlist_ui_seam().connect(nullptr);
    // Until a provider is connected the modules reach their stand-ins.
    EXPECT_EQ(ui::overlay_services().popups().popup_show(0xB000, 0), -1);
    EXPECT_EQ(output_recorder().record_state(), 0u);
    plat::set_phone_root("");
}

struct Answer {
    virtual ~Answer() = default;
    virtual int value() = 0;
};
struct Fixed final : Answer {
    explicit Fixed(int v) : m_v(v) {}
    int value() override { return m_v; }
    int m_v;
};

// A seam reaches the connected provider, else its stand-in; one made without a stand-in
// answers null.
TEST(ProgramSeams, ASeamReachesItsProviderElseItsStandIn)
{
    Fixed standin(-1), provider(7);
    plat::Seam<Answer> seam("answer", standin);
    EXPECT_STREQ(seam.name(), "answer");
    EXPECT_FALSE(seam.connected());
    EXPECT_EQ(seam->value(), -1);
    seam.connect(&provider);
    EXPECT_TRUE(seam.connected());
    EXPECT_EQ(seam.provider(), &provider);
    EXPECT_EQ((*seam).value(), 7);
    seam.connect(nullptr);
    EXPECT_EQ(seam->value(), -1);

    plat::Seam<Answer> bare("bare");
    EXPECT_EQ(bare.provider(), nullptr);
    bare.connect(&provider);
    EXPECT_EQ(bare->value(), 7);
}

}  // namespace
