// The media control on an input of the test's own, with nothing of the reception linked:
// the input's tracks and scan state decide which output threads a start brings up, its
// thread runs in the feeding slot, a stop that ends the reception asks the input to, and
// without an input a start feeds nothing and the program's check names it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <string>
#include <vector>

#include "media/play/media.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"

namespace {

std::atomic<int> g_video_runs{0}, g_audio_runs{0};

// A slot as the media threads see it (they fill and empty it atomically).
plat::Handle slot(plat::Handle& h) { return std::atomic_ref<plat::Handle>(h).load(); }

uint32_t run_until_stopped(plat::Handle* slot, std::atomic<int>& runs)
{
    ++runs;
    while (media_is_active() && !plat::thread_stop_requested())
        plat::sleep_ms(1);
    media_thread_wait_close(slot);
    return 0;
}

struct Output : MediaOutput {
    uint32_t run_video_thread() override { return run_until_stopped(&media_control().video_thread, g_video_runs); }
    uint32_t run_audio_thread(uint32_t) override
    {
        return run_until_stopped(&media_control().audio_thread, g_audio_runs);
    }
    void close_video_decoder() override {}
    void close_audio(uint32_t) override {}
    void close_mpa_audio() override {}
};

struct ScriptedInput : MediaInput {
    uint8_t m_tracks = 0;
    bool m_scanning = false;
    std::atomic<int> resets{0}, runs{0}, reception_stops{0};
    std::atomic<uint32_t> arg{0xFFFFFFFF};
    void reset() override { ++resets; }
    bool scanning() override { return m_scanning; }
    uint8_t tracks() override { return m_tracks; }
    uint32_t run_input_thread(uint32_t a) override
    {
        arg = a;
        ++runs;
        while (media_is_active() && !plat::thread_stop_requested())
            plat::sleep_ms(1);
        media_thread_wait_close(&media_control().demux_thread);
        return 0;
    }
    void close_input() override {}
    void stop_reception() override { ++reception_stops; }
    bool test_reception() override { return false; }
};

class MediaInputControl : public ::testing::Test {
protected:
    Output output;
    ScriptedInput input;
    void SetUp() override
    {
        plat::reset_abandoned_thread_count();
        media_set_state(MEDIA_IDLE);
        media_output_seam().connect(&output);
        media_input_seam().connect(&input);
        g_video_runs = g_audio_runs = 0;
    }
    void TearDown() override
    {
        media_stop(0);
        media_input_seam().connect(nullptr);
        media_output_seam().connect(nullptr);
        media_set_state(MEDIA_IDLE);
    }
    static void wait_for(const std::atomic<int>& n, int at_least)
    {
        for (int i = 0; i < 2000 && n.load() < at_least; ++i)
            plat::sleep_ms(1);
    }
};

TEST_F(MediaInputControl, TheInputsTracksAndScanDecideTheOutputThreads)
{
    struct Case {
        const char* name;
        uint8_t tracks;
        bool scanning;
        uint32_t mode;
        bool video, audio;
        int audio_priority;
    };
    const Case cases[] = {
        {"pictures and sound", kMediaVideo | kMediaAudio, false, 0, true, true, plat::kPriorityAboveNormal},
        {"pictures only", kMediaVideo, false, 0, true, true, plat::kPriorityAboveNormal},
        {"sound only", kMediaAudio, false, 0, false, true, plat::kPriorityHighest},
        {"nothing tuned", 0, false, 0, false, false, plat::kPriorityNormal},
        {"a scan", kMediaVideo | kMediaAudio, true, 0, false, false, plat::kPriorityNormal},
        {"a stored file's mode", kMediaVideo | kMediaAudio, false, 1, false, false, plat::kPriorityNormal},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        input.m_tracks = c.tracks;
        input.m_scanning = c.scanning;
        input.resets = input.runs = 0;
        ASSERT_EQ(media_start(c.mode), 0);
        EXPECT_EQ(input.resets.load(), 1);
        EXPECT_EQ(slot(media_control().video_thread) != 0, c.video);
        EXPECT_EQ(slot(media_control().audio_thread) != 0, c.audio);
        if (c.audio) {
            EXPECT_EQ(plat::get_thread_priority(slot(media_control().audio_thread)), c.audio_priority);
        }
        // The input's own thread always runs, with the mode in its argument.
        wait_for(input.runs, 1);
        EXPECT_EQ(input.runs.load(), 1);
        EXPECT_EQ(input.arg.load(), c.mode << 8);
        ASSERT_EQ(media_stop(0), 0);
        EXPECT_EQ(slot(media_control().demux_thread), 0u);
        EXPECT_EQ(slot(media_control().video_thread), 0u);
        EXPECT_EQ(slot(media_control().audio_thread), 0u);
        media_set_state(MEDIA_IDLE);
    }
    EXPECT_EQ(input.reception_stops.load(), 0);
    EXPECT_EQ(plat::abandoned_thread_count(), 0u);
}

TEST_F(MediaInputControl, OnlyAStopThatEndsTheReceptionStopsIt)
{
    input.m_tracks = kMediaAudio;
    ASSERT_EQ(media_start(0), 0);
    ASSERT_EQ(media_stop(0), 0);
    EXPECT_EQ(input.reception_stops.load(), 0);
    // The reception is stopped even when the media had already stopped.
    EXPECT_EQ(media_stop(1), -1);
    EXPECT_EQ(input.reception_stops.load(), 1);
    media_set_state(MEDIA_IDLE);
    ASSERT_EQ(media_start(0), 0);
    media_stop_all();
    EXPECT_EQ(input.reception_stops.load(), 2);
    EXPECT_EQ(media_state(), uint32_t(MEDIA_SHUTDOWN));
}

TEST_F(MediaInputControl, WithoutAnInputAStartFeedsNothingAndIsNamed)
{
    media_input_seam().connect(nullptr);
    EXPECT_FALSE(media_input_seam().connected());
    EXPECT_STREQ(media_input_seam().name(), "media.input");
    EXPECT_FALSE(media_input().test_reception());
    ASSERT_EQ(media_start(0), 0);
    EXPECT_EQ(slot(media_control().video_thread), 0u);
    EXPECT_EQ(slot(media_control().audio_thread), 0u);
    // The stand-in's feeding thread ends at once and empties its slot.
    for (int i = 0; i < 2000 && slot(media_control().demux_thread) != 0; ++i)
        plat::sleep_ms(1);
    EXPECT_EQ(slot(media_control().demux_thread), 0u);
    EXPECT_EQ(media_stop(1), 0);
    EXPECT_EQ(input.reception_stops.load(), 0);
}

}  // namespace
