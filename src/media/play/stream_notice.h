// What the live output cannot show of the service being received, and why: a video
// stream of a format the receiver does not decode (announced by the PMT), or an
// H.264 stream whose parameter sets lie outside the live decoder's range (its size,
// its profile's coding tools). The notice is set once per service start, on the
// demultiplexer thread, and posted to the main window (kStreamNoticeEvent), which says
// it on the screen; it is cleared when the media start again.
#pragma once

#include <cstdint>
#include <string>

// WM_DMB_EVENT code posted to the main window when a notice is set; its argument is 0
// for the video notice, 1 for the sound notice.
inline constexpr uint32_t kStreamNoticeEvent = 0x2030;

struct StreamNotice {
    bool set = false;
    bool whole_service = false;  // nothing of the service plays (what is empty)
    std::string what;            // the stream, e.g. "MPEG-2 video", "H.264 High 1024x576"
    std::string why;             // e.g. "the receiver shows H.264 video only"
    std::u16string screen;       // two lines for the screen, in the program's language
};

// Forgets the notices (a new start of the media).
void stream_notice_clear();
StreamNotice stream_notice();
// Whether the pictures of the service were found not to be shown (cheap: no copy).
bool stream_notice_set();
// The report line: "video not shown: <what>: <why>", or for a service of which nothing
// plays "service not played: <why>"; empty without a notice.
std::string stream_notice_line();
// The same for the sound: "sound not played: <what>: <why>".
StreamNotice stream_sound_notice();
std::string stream_sound_notice_line();
// What the screen says: the video notice's lines, then the sound notice's.
std::u16string stream_notice_screen();

// The PMT of the service being received carries video of this stream type and no
// H.264 video.
void stream_notice_video_type(uint8_t stream_type);
// The first SPS and PPS of the H.264 video (NAL payloads from the header byte on):
// a notice when the live decoder cannot take them. False when none was set.
bool stream_notice_h264(const uint8_t* sps, uint32_t sps_length, const uint8_t* pps, uint32_t pps_length);

// The PMT of the service being received carries sound only in a format the receiver
// does not decode (`what`, e.g. "AC-3 audio").
void stream_notice_audio_format(const std::string& what);

// The live sound is MPEG audio (set by the framing when it finds such frames): the
// recorder, which stores AAC, cannot keep it.
void stream_notice_mpa_audio();
bool stream_notice_audio_is_mpa();

// The name of a video stream type of the PMT ("MPEG-2 video"), empty when unknown.
std::string stream_notice_type_name(uint8_t stream_type);

// What the tables of the service being received said, kept for the notice below: a copy
// of its PMT failed its CRC; its PMT came, with streams the receiver plays or names in a
// notice (`playable`), else with `unknown_type` the first stream type that is neither such
// a stream nor data (0 when all of it is data).
void stream_watch_pmt_damaged();
void stream_watch_pmt(bool playable, uint8_t unknown_type);
// A service that has played nothing a while after its start, and has no notice: says why
// (its PMT never came, or came damaged; its streams are of an unknown type, or data only;
// they are announced but no packet of them came).
void stream_notice_nothing_played(bool packets_came);
