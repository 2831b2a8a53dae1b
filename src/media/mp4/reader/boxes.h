// The box classes of the MP4/3GP reader: the CBox base, CContainerBox, the factory,
// and every box type the reader understands. Each object reads its own body from
// a CBoxStream; the caller has read the 8-byte header.
//
// Sizes are checked on the way down: a child never runs past its parent, a table
// never claims more entries than its box holds, and after every child the stream
// is put at the child's declared end whatever the child consumed.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/mp4/reader/box_stream.h"

class CTrackBox;
class CMediaDataBox;
class CMovieHeaderBox;

// Containers deeper than this are refused: a file of nested "moov" boxes would
// otherwise recurse once per 8 bytes.
constexpr int kMp4MaxBoxDepth = 16;

class CBox {
public:
    CBox(uint32_t type, CBoxStream* stream) : m_type(type), m_stream(stream) {}
    virtual ~CBox() = default;
    CBox(const CBox&) = delete;
    CBox& operator=(const CBox&) = delete;

    // Reads the body of a box of `size` bytes (header included).
    virtual int Read(uint64_t size) = 0;
    // Default children for a box to be written (handler type of the track, two
    // words handed down, the file the movie goes to).
    virtual int CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file);
    // Writes size, type and body through the stream's write side; *out_size is
    // the size written (GetSize with the skip-empty flag).
    virtual int Write(uint32_t* out_size);
    virtual int GetSize(uint32_t* out_size, CBoxStream* stream, int skip_empty);

    // The factory: a size of 0 or 1 gives no object and MP4ERR_END_OF_CHILDREN.
    static int Create(uint64_t size, uint32_t type, std::unique_ptr<CBox>* out, CBoxStream* stream, uint32_t option,
                      int depth = 0);

    int SetOption(int id, uint32_t value);
    uint32_t type() const { return m_type; }
    uint32_t option() const { return m_option; }
    CBoxStream* stream() const { return m_stream; }
    int depth() const { return m_depth; }
    void set_depth(int d) { m_depth = d; }

protected:
    uint32_t m_type;
    CBoxStream* m_stream;
    uint32_t m_option = 0;
    int m_depth = 0;
};

class CContainerBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream* stream, int skip_empty) override;
    int CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file) override;
    int Write(uint32_t* out_size) override;
    // Writes every child in list order; *out_size is the sum of their sizes.
    virtual int WriteChildren(uint32_t* out_size);

    // Reads children that fill `length` bytes from the current position.
    int ReadChildren(uint64_t length);
    // The first child of that type after `after` in list order (the list runs from
    // the last child read back to the first); null when none or `after` is absent.
    CBox* FindChild(const CBox* after, uint32_t type) const;
    int AddChild(std::unique_ptr<CBox> child);
    // Makes a child of that type (through the factory) and puts it at the front
    // of the list; null when it cannot be made.
    CBox* NewChild(uint32_t type);
    size_t child_count() const { return m_children.size(); }

protected:
    std::vector<std::unique_ptr<CBox>> m_children;  // in file order; list order is reversed
};

// Any type the factory does not know: skipped, kept in its parent's list.
class CUnknownBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t) override { return 0; }
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return 0; }
    int Write(uint32_t* out_size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
};

// ---- Sample tables -------------------------------------------------------------

struct SttsEntry {
    uint32_t count = 0;
    uint32_t delta = 0;
};

struct StscEntry {
    uint32_t first_chunk = 0;  // from 1
    uint32_t samples_per_chunk = 0;
    uint32_t description_index = 0;
};

// A table kept in the file and read through a window of at most `window` entries.
class WindowedTable {
public:
    int Init(mp4io::Stream* file, uint64_t base, uint32_t count, uint32_t entry_size, uint32_t window);
    // Loads the window that holds entry n; false when it cannot be read.
    bool Load(uint32_t n);
    const uint8_t* Entry(uint32_t n) const { return m_raw.data() + size_t(n - m_first) * m_entry_size; }
    bool Holds(uint32_t n) const { return n >= m_first && n < m_first + m_length; }
    uint32_t count() const { return m_count; }
    uint32_t first() const { return m_first; }
    uint32_t length() const { return m_length; }
    bool windowed() const { return m_windowed; }
    void SetLoaded(uint32_t length, bool windowed);

    std::vector<uint8_t> m_raw;  // big-endian entries of the window
private:
    mp4io::Stream* m_file = nullptr;
    uint64_t m_base = 0;  // file position of entry 0
    uint32_t m_count = 0, m_entry_size = 0, m_window = 0;
    uint32_t m_first = 0, m_length = 0;
    bool m_windowed = false;
};

class CTimeToSampleBox : public CBox {
public:
    static constexpr uint32_t kWindow = 4096;
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    SttsEntry GetEntry(uint32_t n);
    int Write(uint32_t* out_size) override;
    // The table of a box to be written.
    int SetEntries(const std::vector<SttsEntry>& entries);
    uint32_t entry_count() const { return m_count; }
    uint32_t largest_delta() const { return m_largest_delta; }
    bool windowed() const { return m_table.windowed(); }

private:
    void Convert();  // host order and the zero-delta rule, over the loaded window
    uint32_t m_version_flags = 0;
    uint32_t m_count = 0;
    uint32_t m_largest_delta = 0;
    WindowedTable m_table;
    std::vector<SttsEntry> m_entries;  // the converted window (or the table to be written)
    bool m_synthetic = false;          // an empty table read as one {1, 1}
    bool m_written = false;            // m_entries is a whole table set for writing
};

class CSampleToChunkBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    const std::vector<StscEntry>& entries() const { return m_entries; }
    int Write(uint32_t* out_size) override;
    int SetEntries(const std::vector<StscEntry>& entries);

private:
    uint32_t m_version_flags = 0;
    std::vector<StscEntry> m_entries;
};

class CSampleSizeBox : public CBox {
public:
    static constexpr uint32_t kWindow = 5120;
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    uint32_t GetSampleSize(uint32_t n);
    int Write(uint32_t* out_size) override;
    int SetSizes(const std::vector<uint32_t>& sizes);
    uint32_t constant_size() const { return m_constant_size; }
    uint32_t sample_count() const { return m_sample_count; }
    uint32_t largest() const { return m_largest; }
    bool has_table() const { return m_constant_size == 0 && m_sample_count > 0; }

private:
    uint32_t m_version_flags = 0;
    uint32_t m_constant_size = 0;
    uint32_t m_sample_count = 0;
    uint32_t m_largest = 0;
    WindowedTable m_table;
};

class CChunkOffsetBox : public CBox {
public:
    static constexpr uint32_t kWindow = 3072;
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    uint32_t GetChunkOffset(uint32_t n);
    int Write(uint32_t* out_size) override;
    int SetOffsets(const std::vector<uint32_t>& offsets);
    uint32_t entry_count() const { return m_count; }

private:
    uint32_t m_version_flags = 0;
    uint32_t m_count = 0;
    WindowedTable m_table;
};

class CSyncSampleBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    const std::vector<uint32_t>& samples() const { return m_samples; }
    uint32_t entry_count() const { return uint32_t(m_samples.size()); }
    int Write(uint32_t* out_size) override;
    int SetSamples(const std::vector<uint32_t>& samples);

private:
    uint32_t m_version_flags = 0;
    std::vector<uint32_t> m_samples;  // from 1, increasing
};

// The per-track decode index: persistent cursors over the sample tables.
class CDecodeIndexMgr {
public:
    int Setup(CTimeToSampleBox* stts, CSampleToChunkBox* stsc, CSampleSizeBox* stsz, CChunkOffsetBox* stco);
    int SeekTime(uint64_t t);
    int SeekSample(int64_t n, bool move_time);
    int64_t TimeToSample(uint64_t t);
    int64_t SyncSample(uint64_t t, int direction);
    int BuildSyncTimes(uint32_t count, const uint32_t* list, bool limit);
    uint64_t SamplePosition();
    uint32_t SampleSize();
    uint32_t SampleDelta();
    int64_t current_sample() const { return m_chunk.sample; }
    uint32_t sample_count() const { return m_sample_count; }
    size_t sync_time_count() const { return m_sync_times.size(); }
    uint64_t total_duration();  // sum of the stts deltas (after the zero-delta rule)

private:
    struct TimeCursor {
        uint32_t entry = 0, in_entry = 0;
        int64_t sample = 0;
        uint64_t time = 0;
    };
    struct ChunkCursor {
        uint32_t stsc = 0, chunk = 0, in_chunk = 0;
        uint64_t offset = 0;
        int64_t sample = -1;  // -1: not positioned (taken as sample 0)
    };
    void ResetTime(TimeCursor& c);
    bool NextSample(TimeCursor& c);
    bool PrevSample(TimeCursor& c);
    bool WalkTime(TimeCursor& c, uint64_t t);
    uint32_t SizeOf(int64_t sample);

    CTimeToSampleBox* m_stts = nullptr;
    CSampleToChunkBox* m_stsc = nullptr;
    CSampleSizeBox* m_stsz = nullptr;
    CChunkOffsetBox* m_stco = nullptr;
    uint32_t m_sample_count = 0;
    uint32_t m_chunk_count = 0;
    uint32_t m_stts_count = 0;
    bool m_has_time_samples = false;
    TimeCursor m_time;    // the sample cursor's stts part
    ChunkCursor m_chunk;  // the sample cursor's chunk part
    TimeCursor m_lookup;  // the independent time-lookup cursor
    std::vector<uint64_t> m_sync_times;
    size_t m_sync_cursor = 0;
};

// ---- Sample descriptions ---------------------------------------------------------

struct Mp4SoundRecord {
    uint16_t channels = 0;
    uint16_t sample_size = 0;
    uint32_t sample_rate = 0;
};

struct Mp4VisualRecord {
    uint16_t width = 0, height = 0;
    uint32_t h_resolution = 0, v_resolution = 0;
    uint16_t frame_count = 0, depth = 0;
};

struct Mp4FontRecord {
    uint16_t font_id = 0;
    std::string name;
};

struct Mp4TextRecord {
    uint32_t scroll_in = 0, scroll_out = 0, scroll_direction = 0;
    uint32_t h_justification = 0, v_justification = 0;
    uint8_t background[4] = {};
    int32_t left = 0, top = 0, right = 0, bottom = 0;
    uint32_t fill_text_region = 0;
    uint16_t style_start = 0, style_end = 0, font_id = 0;
    uint8_t face_style = 0, font_size = 0;
    uint8_t text_color[4] = {};
    uint32_t write_vertically = 0, continuous_karaoke = 0;
    std::vector<Mp4FontRecord> fonts;
};

class CSampleDescriptionBox : public CContainerBox {
public:
    using CContainerBox::CContainerBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    const Mp4VisualRecord& GetVisualEntry() const { return m_visual; }
    const Mp4SoundRecord& GetSoundEntry() const { return m_sound; }
    const std::vector<Mp4TextRecord>& GetTextEntries() const { return m_text; }
    uint32_t entry_type() const { return m_entry_type; }
    uint32_t entry_count() const { return m_entry_count; }
    // Write side: one entry for the handler ("avc1" video with its "avcC",
    // "mp4a" sound with its "esds").
    int CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file) override;
    int Write(uint32_t* out_size) override;
    void SetVisualEntry(uint16_t width, uint16_t height);
    void SetSoundEntry(uint16_t channels, uint16_t bits, uint32_t rate);

private:
    int ReadVisual(uint64_t entry_start, uint32_t entry_size, bool with_children);
    int ReadSound(uint64_t entry_start, uint32_t entry_size, bool with_children);
    int ReadText(uint64_t entry_start, uint32_t entry_size);
    uint32_t m_version_flags = 0;
    uint32_t m_entry_count = 0;
    uint32_t m_entry_size = 0;
    uint32_t m_entry_type = 0;
    Mp4SoundRecord m_sound;
    Mp4VisualRecord m_visual;
    std::vector<Mp4TextRecord> m_text;
};

class CESDBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    const std::vector<uint8_t>& decoder_specific() const { return m_dsi; }
    int Write(uint32_t* out_size) override;
    // An AAC (object type 0x40, audio stream) description with this decoder
    // configuration, for writing.
    int SetAudioConfig(const std::vector<uint8_t>& dsi, uint32_t average_bit_rate);
    uint32_t object_type_code() const { return m_object_type_code; }
    uint8_t object_type_indication() const { return m_oti; }

    uint32_t es_length = 0;
    uint16_t es_id = 0, depends_on_es_id = 0, ocr_es_id = 0;
    std::string url;

private:
    std::vector<uint8_t> m_dsi;
    uint32_t m_bit_rate = 0;
    uint32_t m_object_type_code = 0;
    uint8_t m_oti = 0;
};

class CAVCSpecificBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int Write(uint32_t* out_size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    uint32_t nal_length_size() const { return m_nal_length_size; }
    // Each parameter set behind a 4-byte start code.
    const std::vector<std::vector<uint8_t>>& sps() const { return m_sps; }
    const std::vector<std::vector<uint8_t>>& pps() const { return m_pps; }
    // Parameter sets (NAL units without start codes) for writing; profile,
    // compatibility and level come from the first sequence parameter set.
    int SetParameterSets(const std::vector<std::vector<uint8_t>>& sps, const std::vector<std::vector<uint8_t>>& pps);
    uint8_t profile = 0, compatibility = 0, level = 0;

private:
    uint32_t m_nal_length_size = 4;
    std::vector<std::vector<uint8_t>> m_sps, m_pps;
};

class CH263SpecificBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    uint32_t vendor = 0;
    uint16_t level_profile = 0;
};

class CAMRSpecificBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    uint32_t vendor = 0;
    uint16_t mode_set = 0;
    uint16_t period_frames = 0;
};

// ---- Movie, track and media boxes ------------------------------------------------

class CMovieHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    uint64_t creation = 0, modification = 0;
    uint32_t time_scale = 0;
    uint64_t duration = 0;
    uint32_t next_track_id = 0;
};

class CTrackHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    uint64_t creation = 0, modification = 0;
    uint32_t track_id = 0, volume_word = 0;
    uint64_t duration = 0;
    uint32_t width = 0, height = 0, x = 0, y = 0;
    uint16_t layer = 0;
};

struct Mp4EditEntry {
    uint64_t start = 0;  // movie units: the sum of the earlier segments
    uint64_t segment_duration = 0;
    int64_t media_time = 0;
    uint16_t rate_integer = 0, rate_fraction = 0;
};

class CEditListBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    std::vector<Mp4EditEntry> entries;
};

class CMediaHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    uint64_t creation = 0, modification = 0;
    uint32_t time_scale = 0;
    uint64_t duration = 0;
    uint32_t language = 0;
};

class CHandlerBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t handler_type = 0;
    std::string name;
    bool has_name = false;
};

class CVideoMediaHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    uint16_t graphics_mode = 0, opcolor[3] = {};
};

class CSoundMediaHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
    uint16_t balance = 0, reserved = 0;
};

class CTextMediaHeaderBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0;
};

class CDataReferenceBox : public CContainerBox {
public:
    using CContainerBox::CContainerBox;
    int Read(uint64_t size) override;
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return 0; }
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t version_flags = 0, entry_count = 0, entry_size = 0, entry_type = 0;
    std::string location;
};

class CFileTypeBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    int Write(uint32_t* out_size) override;
    uint32_t major_brand = 0, minor_version = 0;
    std::vector<uint32_t> compatible;
};

class CMediaDataBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int) override;
    // Write side: CreateChildren writes the header (size 0 until the end) at the
    // stream's write position; Write puts box_size into it once the payload is
    // written behind it.
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream* file) override;
    int Write(uint32_t* out_size) override;
    uint64_t header_position = 24;
    // Reads a sample at `position` of `*size` bytes into `buffer` (capacity bytes).
    // With `avc`, every NAL length field becomes a 00 00 00 01 start code and *size
    // the converted length; when that would not fit, MP4ERR_OVERFLOW with *size
    // set to the room needed. A null buffer skips the bytes.
    int ReadPayload(uint64_t position, uint32_t* size, uint8_t* buffer, uint32_t capacity, bool avc);
    void set_nal_length_size(uint32_t n) { m_nal_length_size = n; }
    uint64_t box_size = 8;
    uint64_t payload_position = 0;

private:
    uint32_t m_nal_length_size = 4;
    std::vector<uint8_t> m_scratch;
};

class CMediaBox : public CContainerBox {
public:
    using CContainerBox::CContainerBox;
    int Read(uint64_t size) override;
    int CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file) override;
    // The lookups Read and CreateChildren make, over the children present.
    int FindChildren();
    CMediaHeaderBox* mdhd = nullptr;
    CHandlerBox* hdlr = nullptr;
    CContainerBox* minf = nullptr;
    CContainerBox* stbl = nullptr;
    CSampleDescriptionBox* stsd = nullptr;
    CSampleToChunkBox* stsc = nullptr;
    CSampleSizeBox* stsz = nullptr;
    CChunkOffsetBox* stco = nullptr;
    CTimeToSampleBox* stts = nullptr;
    CSyncSampleBox* stss = nullptr;
};

// The per-track record of the information calls.
struct Mp4TrackInfo {
    uint32_t handler = 0;
    uint32_t track_id = 0;
    uint32_t width = 0, height = 0;  // video: the sample entry; sound, text: "tkhd"
    uint32_t x = 0, y = 0;           // text: "tkhd" translation
    uint32_t time_scale = 0;
    uint32_t duration_ms = 0;
    double frame_rate = 0;
    uint32_t language = 0;
    std::string handler_name;
    Mp4VisualRecord visual;
    Mp4SoundRecord sound;
    std::vector<Mp4TextRecord> text;
    uint32_t d263_vendor = 0, d263_level_profile = 0;
    uint32_t damr_vendor = 0, damr_mode_word = 0, damr_mode_set = 0;
    bool has_audio_format = false;
    struct {
        uint32_t format = 0, channels = 0, sample_rate = 0, bits = 0;
    } audio_format;
};

class CTrackBox : public CContainerBox {
public:
    using CContainerBox::CContainerBox;
    int Read(uint64_t size) override;
    int GetSize(uint32_t* out_size, CBoxStream*, int skip_empty) override;
    // Default children of a track to be written: "tkhd" and "mdia" with the
    // media skeleton of the handler.
    int CreateChildren(uint32_t handler, uint32_t a, uint32_t b, mp4io::Stream* file) override;
    // The lookups Read and CreateChildren make, over the children present.
    int FindChildren();
    CTrackHeaderBox* tkhd() const { return m_tkhd; }

    void SetMediaData(CMediaDataBox* mdat)
    {
        if (mdat)
            m_mdat = mdat;
    }
    void SetMovieHeader(CMovieHeaderBox* mvhd)
    {
        if (mvhd)
            m_mvhd = mvhd;
    }
    uint32_t GetTrackId() const;
    uint64_t GetMediaDuration() const;
    uint32_t GetLargestSampleSize() const;
    uint32_t GetSyncCount() const;
    uint32_t media_time_scale() const;
    int GetInfo(Mp4TrackInfo* out) const;

    int64_t TimeToSample(uint64_t t) { return m_index.TimeToSample(t); }
    int64_t SyncSample(uint64_t t, int direction) { return m_index.SyncSample(t, direction); }
    int ReadSampleAtTime(uint64_t t, uint8_t* buffer, uint32_t capacity, uint32_t* out_size, uint32_t* out_delta);
    int ReadSample(uint8_t* buffer, uint32_t capacity, uint32_t* out_size);
    int PrepareConfig();
    int OffsetAtSecond(uint32_t s, uint64_t* out_offset);

    uint32_t handler() const { return m_handler; }
    uint32_t entry_type() const { return m_entry_type; }
    CMediaBox* mdia() const { return m_mdia; }
    CDecodeIndexMgr& index() { return m_index; }
    const std::vector<uint8_t>& config() const { return m_config; }
    CAVCSpecificBox* avcc() const;
    CESDBox* esds() const;
    uint32_t sample_count() const { return m_index.sample_count(); }
    // The decoder configuration put in front of a track's first sample ("avc1":
    // every parameter set; "mp4v": the decoder-specific bytes). *needed is the
    // room the prefix and a sample of `sample_size` bytes take together.
    int ConfigPrefix(uint8_t* buffer, uint32_t capacity, uint32_t sample_size, uint32_t* prefix, uint32_t* needed);
    bool first_read() const { return m_reads == 0; }
    void count_read() { ++m_reads; }

private:
    uint32_t m_handler = 0;
    uint32_t m_entry_type = 0;
    CTrackHeaderBox* m_tkhd = nullptr;
    CMediaDataBox* m_mdat = nullptr;
    CMovieHeaderBox* m_mvhd = nullptr;
    uint32_t m_reads = 0;
    bool m_prepend = true;
    CMediaBox* m_mdia = nullptr;
    CContainerBox* m_edts = nullptr;
    CDecodeIndexMgr m_index;
    std::vector<uint8_t> m_config;
};

class CMovieBox : public CContainerBox {
public:
    using CContainerBox::CContainerBox;
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return 0; }
    CTrackBox* FindTrack(uint32_t handler) const;
    CMovieHeaderBox* GetMovieHeader() const;
};

// ---- Movie fragments -------------------------------------------------------------

struct Mp4TrackDefaults {
    uint32_t track_id = 0;
    uint32_t handler = 0;
    uint32_t description_index = 0;
    uint32_t duration = 0;
    uint32_t size = 0;
    uint32_t flags = 0;
    uint64_t first_decode_time = 0;
};

class CMovieExtendsBox : public CBox {
public:
    static constexpr int kMaxTracks = 3;
    using CBox::CBox;
    int Read(uint64_t size) override;
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return MP4ERR_NOT_SUPPORTED; }
    const Mp4TrackDefaults* FindTrackDefaults(uint32_t track_id) const;
    uint64_t fragment_duration = 0;
    Mp4TrackDefaults defaults[kMaxTracks];
    int default_count = 0;
};

class CTrackFragmentBox : public CBox {
public:
    using CBox::CBox;
    int Read(uint64_t size) override;
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return MP4ERR_NOT_SUPPORTED; }
    void SetDefaults(const Mp4TrackDefaults* table, int count);
    void SetSummaryOnly(bool flag) { m_summary_only = flag; }
    uint64_t RunningTime() const { return m_running_time; }
    int FindSample(uint64_t t, uint8_t* buffer, uint32_t capacity, uint32_t* out_size, uint32_t* out_delta,
                   int* out_sync);

    uint32_t track_id = 0;
    uint64_t base_data_offset = 0;
    uint32_t sample_count = 0;
    int64_t first_sync_time = -1;
    uint64_t first_decode_time = 0;
    uint32_t largest_size = 0;
    std::vector<uint32_t> sync_list;  // sample indexes

private:
    int ReadHeader(uint64_t end);
    int ReadRun(uint64_t end);
    void MarkSync(uint32_t flags);
    const Mp4TrackDefaults* m_defaults_table = nullptr;
    int m_defaults_count = 0;
    uint32_t m_handler = 0;
    uint32_t m_default_description = 0, m_default_duration = 0, m_default_size = 0, m_default_flags = 0;
    bool m_summary_only = false;
    bool m_have_header = false;
    uint64_t m_running_time = 0;
    uint32_t m_current = 0;
    bool m_has_times = false;  // some duration differs from the default
    bool m_has_sizes = false;  // some size differs from the default
    std::vector<uint64_t> m_times;
    std::vector<uint32_t> m_sizes;
    std::vector<uint64_t> m_offsets;
};

struct Mp4FragmentSummary {
    uint32_t track_id = 0;
    uint64_t traf_position = 0;
    uint64_t duration = 0;
    int64_t first_sync_time = -1;
    uint32_t largest_size = 0;
};

class CMovieFragmentBox : public CBox {
public:
    static constexpr int kMaxTracks = 3;
    using CBox::CBox;
    int Read(uint64_t size) override;
    int CreateChildren(uint32_t, uint32_t, uint32_t, mp4io::Stream*) override { return MP4ERR_NOT_SUPPORTED; }
    void SetDefaults(const Mp4TrackDefaults* table, int count)
    {
        m_defaults = table;
        m_defaults_count = count;
    }
    const Mp4FragmentSummary* FindTrack(uint32_t track_id) const;

    uint32_t sequence_number = 0;
    Mp4FragmentSummary summaries[kMaxTracks];
    int summary_count = 0;
    uint64_t largest_base_offset = 0;
    uint64_t next_fragment_position = 0;

private:
    const Mp4TrackDefaults* m_defaults = nullptr;
    int m_defaults_count = 0;
};

uint32_t mp4_sampling_rate(unsigned index);

// Turns a sample of NAL units behind `length_size`-byte length fields into start
// codes (00 00 00 01). MP4ERR_BAD_SIZE when a length runs past the sample;
// MP4ERR_OVERFLOW, with *out_size set to the room needed, when it would not fit.
int mp4_avc_to_annexb(const uint8_t* src, uint32_t n, uint32_t length_size, uint8_t* dst, uint32_t capacity,
                      uint32_t* out_size);  // the AAC sampling frequency table; 0 outside it
