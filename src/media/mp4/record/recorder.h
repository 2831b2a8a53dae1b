// The MP4 recorder: while a recording runs, the media threads copy every access
// unit they take into the recording ring; the writer thread drains it into chunks
// behind the file head, keeps the sample tables, and at the end appends the movie
// header (record_format.h). record_stop() waits for the writer and keeps, renames or
// deletes the file. A file is kept only once its movie header is written; until then
// a journal beside it lets a recording cut off be repaired (record_journal.h).
// Room for the movie header is kept on the disk ahead of the media data, so that a
// disk filled by anyone ends the recording with a valid file (the storage-full event);
// another write error ends it with a valid file too (status kRecordWriteError).
// Each recording has its own objects: a writer given up on by record_stop (after 5 s)
// finishes its own file and never touches the next recording.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/kernel/seam.h"

inline constexpr uint32_t RECORD_IDLE = 0;
inline constexpr uint32_t RECORD_STARTED = 1;
inline constexpr uint32_t RECORD_ACTIVE = 2;

// Recording status.
inline constexpr uint32_t kRecordRunning = 1;
inline constexpr uint32_t kRecordSizeLimitSmall = 2;  // limit below 2048 KB reached
inline constexpr uint32_t kRecordTimeLimit = 3;       // duration limit or a full table
inline constexpr uint32_t kRecordSizeLimit = 4;
inline constexpr uint32_t kRecordEmpty = 5;
inline constexpr uint32_t kRecordWriteError = 6;
inline constexpr uint32_t kRecordChunkOverflow = 7;

struct RecordRequest {
    char16_t folder[256] = {};
    char16_t name[128] = {};
    uint8_t channel = 0;
    uint8_t kind = 0;               // 0 video, 2 audio only
    uint32_t size_limit_kb = 0;     // set by record_start
    uint32_t duration_limit_s = 0;  // 0: two hours
};

// What a recording asks of the reception: the service it records and that service's name.
class RecordSource {
public:
    virtual ~RecordSource() = default;
    // The service received now and whether it carries pictures; false when nothing is
    // received (the request keeps its own channel and kind).
    virtual bool tuned_service(uint32_t* channel, bool* video) = 0;
    // The CP949 name of a service (the channel store's lookup), null when unknown: no
    // recording starts without one.
    virtual const char* service_name(uint32_t channel) = 0;
};
// Connected once (it outlives every recording). Until then, and for null, nothing is
// received and no service has a name, so no recording starts.
plat::Seam<RecordSource>& record_source_seam();  // "record.source"

// 1 started, 0 not (posts DMBEVT_RECORD_NO_MEMORY when the free space is too small).
int record_start(RecordRequest* request);
// 1 when a file was kept (renamed to the programme's name for reason 1), else 0.
int record_stop(uint32_t reason);
// Bytes of the open recording, 0 when none.
uint32_t record_file_size();
uint32_t record_state();
void record_set_state(uint32_t state);  // the viewing screen writes RECORD_ACTIVE
// A recording runs (not merely starting).
inline bool record_active() { return record_state() == RECORD_ACTIVE; }
// The status of the current or last recording.
uint32_t record_status();
// The two programme texts that name a programme recording (reason 1).
void record_set_programme_texts(const char16_t* first, const char16_t* second);
// 0 "HDV0", 1 "HDV1", 2 "HDA0", 3 "HDA1", 4 "HDM0", 255 anything else.
uint32_t record_tag_kind(const char tag[4]);
// The writer of one recording (record_start gives it its recording).
uint32_t record_writer_thread(void* arg);

// The next record_start writes to this host path (replacing a file there) instead of
// a new name in the storage folder; an empty path returns to the folder. The journal
// lies beside it (record_journal.h). For the recording tool.
void record_set_target_file(const std::string& host_path);
// For tests: a call the writer makes before it writes each chunk (a disk that stalls).
void record_set_chunk_gate(std::function<void()> gate);
// For tests: a disk that fails. Asked before each chunk write; true makes that write
// fail as a disk's write error does (half the chunk is written, then the write is refused).
void record_set_chunk_fault(std::function<bool()> fault);

// Text that comes from the broadcast, made fit for one file-name component: path
// separators, reserved and control characters removed, at most max_chars kept.
std::u16string record_sanitize_name(std::u16string_view text, size_t max_chars);
