#include "media/play/video_out.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "media/play/play_state.h"
#include "media/image/pic/pic_ops.h"
#include "media/play/av_clock.h"
#include "media/play/events.h"
#include "media/play/media.h"
#include "media/play/output.h"
#include "media/play/output_internal.h"
#include "media/play/pacing.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "media/video/accel/h264hw.h"
#include "platform/kernel/clock.h"
#include "platform/kernel/thread.h"

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Set on the decode thread while it presents a decoded picture (the frame observer runs
// within the present, on the same thread).
thread_local bool t_presenting_decoded = false;

bool should_end()
{
    const uint32_t s = media_state();
    return s == MEDIA_STOPPING || s == MEDIA_SHUTDOWN || plat::thread_stop_requested();
}

// Opens the calling thread's decoder and publishes it; null when it cannot be opened,
// or when the thread was given up on (what is published is then its successor's).
H264HwContext* open_decoder()
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return nullptr;
    h264hw_global_init();
    const H264HwOptions options{1, 1};
    H264HwContext* d = h264hw_open(&options);
    if (d == nullptr)
        h264hw_global_deinit();
    std::lock_guard g(g_runtime.decoder_slot.decoder_lock);
    g_runtime.decoder_slot.decoder = d;
    return d;
}

// Closes the published decoder: any (a stopper's or a thread's last clean-up), or only
// `mine` (a thread that reopens its decoder).
void close_decoder(H264HwContext* mine = nullptr)
{
    std::lock_guard g(g_runtime.decoder_slot.decoder_lock);
    if (g_runtime.decoder_slot.decoder != nullptr && (mine == nullptr || g_runtime.decoder_slot.decoder == mine)) {
        h264hw_close(g_runtime.decoder_slot.decoder);
        h264hw_global_deinit();
        g_runtime.decoder_slot.decoder = nullptr;
    }
}

// Feeds one parameter set with a start code in front; the decoder's result.
int prime_one(H264HwContext* d, const uint8_t* set, int32_t length)
{
    uint8_t buffer[4 + 128];
    const int32_t n = std::clamp<int32_t>(length, 0, 128);
    std::memcpy(buffer, kStartCode, 4);
    std::memcpy(buffer + 4, set, size_t(n));
    H264HwPicture picture;
    H264HwDecodeInfo info{};
    return h264hw_decode(d, buffer, 4 + n, 0, &picture, &info);
}

enum class UnitResult { Ok, Failed, AccelFailed };

// Decodes the NAL units of one access unit in order (the decoder takes one unit
// per call) and shows every picture that comes out.
bool has_start_code(const uint8_t* p, int32_t n)
{
    for (int32_t i = 0; i + 2 < n; ++i)
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1)
            return true;
    return false;
}

UnitResult decode_unit(H264HwContext* d, uint8_t* data, int32_t length, uint32_t unit_ms)
{
    int32_t offset = 0;
    // What follows the last NAL unit (zero bytes) is not another unit.
    while (offset < length && has_start_code(data + offset, length - offset)) {
        H264HwPicture picture;
        H264HwDecodeInfo info{};
        const int r = h264hw_decode(d, data + offset, length - offset, 0, &picture, &info);
        if (r == H264HW_ERR_ACCEL)
            return UnitResult::AccelFailed;
        if (r < 0)
            return UnitResult::Failed;
        if (info.picture) {
            t_presenting_decoded = true;
            pic_show_video_frame(picture.y, picture.u, picture.v, int32_t(picture.pitch_y), int32_t(picture.pitch_u),
                                 int32_t(picture.pitch_v), int32_t(picture.height_y), 2);
            t_presenting_decoded = false;
            output_report_timing(true, unit_ms);
        }
        if (info.consumed == 0)
            break;
        offset += int32_t(info.consumed);
    }
    return UnitResult::Ok;
}

}  // namespace

bool output_presenting_decoded_picture() { return t_presenting_decoded; }

int video_prime_param_sets()
{
    const VideoParamSets& p = stream_params().video;
    if (!p.sps_found || !p.pps_found)
        return 0;
    std::lock_guard g(g_runtime.decoder_slot.decoder_lock);
    if (g_runtime.decoder_slot.decoder == nullptr)
        return 0;
    if (prime_one(g_runtime.decoder_slot.decoder, p.sps, p.sps_length) < 0)
        return 0;
    if (prime_one(g_runtime.decoder_slot.decoder, p.pps, p.pps_length) < 0)
        return 0;
    return 1;
}

void video_decoder_close()
{
    const auto end_lock = media_thread_exit_lock();
    if (media_thread_given_up())
        return;  // the decoder and the slot are the successor's
    close_decoder();
    media_thread_wait_close(&media_control().video_thread);
}

uint32_t video_decode_thread(void* arg)
{
    const uint32_t mode = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(arg)) >> 8;
    const uint32_t period = video_frame_period(mode);
    // 1. Until the ring has received something: the first unit is a service's first
    // IDR picture, taken as soon as it is stored (a stop ends the wait too).
    AccessUnitHeader header{};
    while (ring_peek_header(&header, &media_rings().video) == 0) {
        if (should_end()) {
            video_decoder_close();
            return 0;
        }
        ring_wait_entry(&media_rings().video, kUnitWaitMs);
    }
    // 2. The decoder.
    IdrIntervalCounter interval;
    bool wait_idr = true;
    bool prime = true;
    bool first_picture = true;
    int countdown = 2;
    H264HwContext* decoder = open_decoder();
    if (decoder == nullptr) {
        video_decoder_close();
        return 0;
    }
    OutputScreen& screen = output_screen();
    OutputRecorder& recorder = output_recorder();
    const bool test_rx = media_input().test_reception();
    // The unit in hand is the thread's own: one given up on and its successor never share it.
    std::vector<uint8_t> unit_buffer(kRingGetBufferSize);
    uint8_t* const unit = unit_buffer.data();
    // 3. Decode.
    while (!should_end()) {
        if (media_state() == MEDIA_PAUSED) {
            media_sleep(kPausedWaitMs);
            continue;
        }
        const uint32_t length = ring_get_video(&header, unit, &media_rings().video);
        if (length == 0) {
            ring_wait_entry(&media_rings().video, kUnitWaitMs);
            continue;
        }
        // A unit too short to carry a NAL header is not looked at.
        if (length < 5)
            continue;
        const bool stored_file = recorder.playback_active();
        const bool pacing = !test_rx && av_clock_started();
        VideoPaceDecision pace = video_pace(pacing, stored_file, pacing ? av_clock_now() : 0, header.time_ms, period);
        // The first picture of a live service is shown as soon as it is decoded (the
        // screen has nothing of this service yet); the pictures after it keep their time.
        if (first_picture && !stored_file)
            pace.wait_ms = 0;
        if (pace.wait_ms > 0) {
            // One sleep until the picture's time; a stop ends it.
            const uint64_t due = plat::clock_now_ms() + pace.wait_ms;
            for (uint64_t now = plat::clock_now_ms(); now < due && !should_end(); now = plat::clock_now_ms())
                media_sleep(uint32_t(std::min<uint64_t>(due - now, kLongestSleepMs)));
            if (should_end())
                break;
        }
        std::memcpy(unit, kStartCode, 4);
        if (recorder.record_state() != 0)
            ring_put(&header, unit, length, &media_rings().rec);
        const uint8_t type = unit[4] & 31;
        if (wait_idr) {
            if (type != 5) {
                output_count(OutputCounter::VideoSkipped);
                continue;
            }
            wait_idr = false;
        }
        if (interval.on_unit(type == 5, pace.late_frames))
            wait_idr = true;  // this one is still decoded
        if (prime) {
            if (!video_prime_param_sets())
                break;
            prime = false;
        }
        if (countdown == 2)
            screen.kill_osd_timer();
        UnitResult r;
        {
            std::lock_guard g(g_runtime.decoder_slot.decoder_lock);
            // Not published any more: a stopper gave this thread up and closed it.
            if (g_runtime.decoder_slot.decoder != decoder)
                break;
            r = decode_unit(decoder, unit, int32_t(length), header.time_ms);
        }
        if (r == UnitResult::AccelFailed) {
            if (should_end())
                break;
            close_decoder(decoder);
            interval.reset();
            prime = true;
            wait_idr = true;
            decoder = open_decoder();
            if (decoder == nullptr)
                break;
            continue;
        }
        if (r == UnitResult::Failed) {
            wait_idr = true;
            continue;
        }
        output_count(OutputCounter::VideoDecoded);
        first_picture = false;
        if (countdown > 0 && --countdown == 0 && !stored_file)
            broadcast_post_event(EventTarget::MainWindow, DMBEVT_PLAYBACK_STARTED, 0);
    }
    // 4.
    video_decoder_close();
    return 0;
}
