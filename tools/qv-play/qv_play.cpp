// qv-play: plays a stored MP4 file headless through the stored-file player and the
// live video and audio threads, in real time, and prints how many pictures were
// shown and how many audio frames were played. A machine too busy to keep up skips late
// pictures up to the next IDR picture and drops late sound, as the live path does; the
// second line counts those.
//   qv-play FILE [OUT_PREFIX]
// With OUT_PREFIX, the sound goes to OUT_PREFIX.wav and every picture shown to
// OUT_PREFIX.yuv (raw YV12 240 x 320 frames, as the overlay holds them); both are
// written as the file plays. A file cut short inside its video samples plays up to
// the cut and the run fails. QV_CLOCK=virtual plays on a driven virtual clock instead
// of the wall clock (tests).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "media/mp4/playback/playback.h"
#include "media/mp4/reader/mp4_reader.h"
#include "media/play/audio_out.h"
#include "media/play/display.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/video_out.h"
#include "platform/fs/path.h"
#include "platform/kernel/clock.h"

namespace {

namespace fs = std::filesystem;

// The stored-file player as the output threads read it.
class Player final : public OutputRecorder {
public:
    bool playback_active() override { return ::playback_active() != 0; }
    uint32_t playback_track_flags() override { return ::playback_track_flags(); }
    uint32_t record_state() override { return 0; }
};

// True when the video samples the file's tables list run past its end (the file
// was cut short): reading them one by one stops with a read error, not at the end
// of the tables.
bool video_cut_short(const char16_t* path)
{
    Mp4Reader* r = nullptr;
    int rc = mp4r_open(path, &r);
    uint32_t largest = 0;
    if (rc == 0)
        rc = mp4r_read_video_frame(r, nullptr, 0, &largest, nullptr, nullptr, nullptr);
    std::vector<uint8_t> buffer(largest ? largest : 1);
    while (rc == 0) {
        uint32_t size = 0, ms, duration, sync;
        rc = mp4r_read_video_frame(r, buffer.data(), uint32_t(buffer.size()), &size, &ms, &duration, &sync);
        if ((rc == MP4ERR_BAD_ARG || rc == MP4ERR_OVERFLOW) && size > buffer.size() && size < (64u << 20)) {
            buffer.resize(size);
            rc = 0;
        }
    }
    if (r)
        mp4r_close(r);
    return rc == MP4ERR_READ;
}

// The clock QV_CLOCK asks for (the machine's unless it says otherwise), with this
// thread counted on it when it is a driven one.
void use_run_clock()
{
    plat::Clock& clock = plat::install_run_clock(false);
    if (clock.is_driven() && !plat::clock_thread_counted())
        plat::clock_thread_enter(plat::clock_counted_thread());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2 || argc > 3 || argv[1][0] == '-') {
        const bool help = argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h");
        std::fprintf(help ? stdout : stderr, "usage: qv-play FILE [OUT_PREFIX]\n");
        return help ? 0 : 2;
    }
    std::error_code ec;
    const fs::path file = fs::absolute(argv[1], ec);
    if (!fs::is_regular_file(file)) {
        std::fprintf(stderr, "qv-play: %s: no such file\n", argv[1]);
        return 1;
    }
    // The player reads phone paths: a scratch phone root holds a link to the file.
    const fs::path root = fs::temp_directory_path() / ("qv-play-" + std::to_string(::getpid()));
    fs::create_directories(root / "Vexa Store" / "QV");
    fs::create_symlink(file, root / "Vexa Store" / "QV" / "play.mp4", ec);
    plat::set_phone_root(root.string());
    const std::string prefix = argc > 2 ? argv[2] : "";

    // QV_CLOCK=virtual (tests) plays on a driven virtual clock: the same playback,
    // without waiting for the wall clock.
    use_run_clock();
    output_set_audio_real_time(true);
    output_set_wav_path(prefix.empty() ? (root / "sound.wav").string() : prefix + ".wav");
    if (!prefix.empty())
        output_set_frame_dump(prefix + ".yuv");
    static Player player;
    output_screen_seam().connect(nullptr);
    output_recorder_seam().connect(&player);
    output_install();
    display_open(0);
    playback_use_output_threads();

    int rc = playback_open(u"\\Vexa Store\\QV\\play.mp4", 1);
    if (rc != 0) {
        std::fprintf(stderr, "qv-play: %s: not a file the player can read\n", argv[1]);
        display_close();
        fs::remove_all(root, ec);
        return 1;
    }
    const uint32_t flags = playback_track_flags();
    std::printf("playing %s: %u s,%s%s\n", argv[1], playback_duration(), (flags & 2) ? " video" : "",
                (flags & 1) ? " audio" : "");
    while (playback_active())
        plat::sleep_ms(20);
    playback_stop();
    display_close();
    const OutputCounters c = output_counters();
    std::printf("pictures %ju audio frames %ju\n", uintmax_t(c.pictures_shown), uintmax_t(c.audio_units_played));
    std::printf("late: pictures skipped %ju audio frames dropped %ju\n", uintmax_t(c.video_units_skipped),
                uintmax_t(c.audio_units_dropped));
    int status = 0;
    if ((flags & 2) && video_cut_short(u"\\Vexa Store\\QV\\play.mp4")) {
        std::fprintf(stderr, "qv-play: %s: the file ends inside its video samples (cut short)\n", argv[1]);
        status = 1;
    } else if (c.pictures_shown == 0 && c.audio_units_played == 0) {
        std::fprintf(stderr, "qv-play: %s: nothing could be played (no sample of it could be read)\n", argv[1]);
        status = 1;
    }
    // What was shown and played reached the files asked for (a full disk or a device
    // that takes nothing leaves them empty).
    if (!prefix.empty()) {
        std::error_code yuv_ec, wav_ec;
        const uintmax_t yuv = fs::file_size(prefix + ".yuv", yuv_ec), wav = fs::file_size(prefix + ".wav", wav_ec);
        const bool yuv_lost = c.pictures_shown > 0 && (yuv_ec || yuv == 0);
        const bool wav_lost = c.audio_units_played > 0 && (wav_ec || wav <= 44);
        if (yuv_lost || wav_lost) {
            std::fprintf(stderr, "qv-play: cannot write %s\n", (yuv_lost ? prefix + ".yuv" : prefix + ".wav").c_str());
            status = 1;
        }
    }
    fs::remove_all(root, ec);
    return status;
}
