// Movie fragments: track defaults ("mvex"), fragment summaries ("moof") and the
// sample lists of single track fragments ("traf").
#include <algorithm>
#include <bit>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

// Turns the boxes of a fragmented movie into data that can be looked up by track and time.
// CMovieExtendsBox collects per-track defaults; CMovieFragmentBox takes a table of such records,
// hands it to a temporary CTrackFragmentBox per "traf" and keeps only a summary. A
// CTrackFragmentBox read without the summary-only mode also builds the lists that FindSample
// searches. SetDefaults and SetSummaryOnly must come before Read, since parsing uses both. The
// boxes work on a shared stream, so a read or seek in one moves the position for the others.
constexpr uint32_t kVide = mp4_fourcc("vide");
// A sample whose flags have this bit set is not taken as a sync sample.
constexpr uint32_t kNonSync = 0x10000;

// Walks the children of a box that ends at `end`, calling visit(type, size,
// child end) for each; sizes that do not fit are MP4ERR_BAD_SIZE.
template <class Visit>
int walk_children(CBoxStream* s, uint64_t end, Visit visit)
{
    // The position must be at the first child header. Fewer than 8 bytes left at the end cannot
    // hold a header and are ignored.
    uint64_t pos = s->Position();
    while (end > pos && end - pos >= 8) {
        uint32_t size, type;
        if (int rc = s->ReadU32(&size))
            return rc;
        if (int rc = s->ReadU32(&type))
            return rc;
        // This also refuses the sizes 0 and 1. A size of at least 8 guarantees that the loop
        // advances.
        if (size < 8 || size > end - pos)
            return MP4ERR_BAD_SIZE;
        if (int rc = visit(type, size, pos + size))
            return rc;
        pos += size;
        // A visitor may read only part of a child or nothing at all; the seek puts the next header
        // read at the declared end, and is left out when the position is already there.
        if (s->Position() != pos && s->Seek(CBoxStream::kSeekAbsolute, int64_t(pos)) != 0)
            return MP4ERR_SEEK;
    }
    return 0;
}

// Appends a value and turns a failed allocation into an error code. Capacity grows in steps of
// 1024 entries.
template <class V, class T>
int push(V& v, T value)
{
    try {
        if (v.size() == v.capacity())
            v.reserve(v.size() + 1024);
        v.push_back(value);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

}  // namespace

// ---- mvex ------------------------------------------------------------------------

int CMovieExtendsBox::Read(uint64_t size)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    // `size` counts the 8-byte header that was already read, so the body ends at position + size -
    // 8.
    uint64_t end = m_stream->Position() + size - 8;
    return walk_children(m_stream, end, [&](uint32_t type, uint32_t csize, uint64_t) -> int {
        int rc;
        if (type == mp4_fourcc("mehd")) {
            uint32_t vf;
            if ((rc = m_stream->ReadU32(&vf)))
                return rc;
            // The top byte is the version: version 1 has a 64-bit duration (8 + 4 + 8 = 20 bytes),
            // otherwise it is 32 bits wide (16 bytes).
            if ((vf >> 24) == 1) {
                if (csize < 20)
                    return MP4ERR_BAD_SIZE;
                return m_stream->ReadU64(&fragment_duration);
            }
            if (csize < 16)
                return MP4ERR_BAD_SIZE;
            uint32_t d;
            rc = m_stream->ReadU32(&d);
            fragment_duration = d;
            return rc;
        }
        if (type == mp4_fourcc("trex")) {
            if (default_count == kMaxTracks)
                return MP4ERR_OVERFLOW;
            // 32 bytes are the header (8), the version word (4) and five 32-bit fields (20).
            if (csize < 32)
                return MP4ERR_BAD_SIZE;
            // Neither `handler` nor `first_decode_time` is filled here. A record passed on with
            // handler 0 makes CTrackFragmentBox treat the track as something other than video.
            Mp4TrackDefaults& d = defaults[default_count];
            if ((rc = m_stream->Skip(4)) || (rc = m_stream->ReadU32(&d.track_id)) ||
                (rc = m_stream->ReadU32(&d.description_index)) || (rc = m_stream->ReadU32(&d.duration)) ||
                (rc = m_stream->ReadU32(&d.size)) || (rc = m_stream->ReadU32(&d.flags)))
                return rc;
            // Counted only after the whole record was read, so FindTrackDefaults never sees a
            // partial one.
            ++default_count;
        }
        return 0;
    });
}

const Mp4TrackDefaults* CMovieExtendsBox::FindTrackDefaults(uint32_t track_id) const
{
    for (int i = 0; i < default_count; ++i)
        if (defaults[i].track_id == track_id)
            return &defaults[i];
    return nullptr;
}

// ---- moof ------------------------------------------------------------------------

const Mp4FragmentSummary* CMovieFragmentBox::FindTrack(uint32_t track_id) const
{
    for (int i = 0; i < summary_count; ++i)
        if (summaries[i].track_id == track_id)
            return &summaries[i];
    return nullptr;
}

int CMovieFragmentBox::Read(uint64_t size)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    const uint64_t body = m_stream->Position();
    // The header lies 8 bytes before the body, and `size` is measured from there.
    const uint64_t start = body - 8;
    const uint64_t end = start + size;
    next_fragment_position = end;
    int rc = walk_children(m_stream, end, [&](uint32_t type, uint32_t csize, uint64_t) -> int {
        if (type == mp4_fourcc("mfhd")) {
            if (csize < 16)
                return MP4ERR_BAD_SIZE;
            int r = m_stream->Skip(4);
            return r ? r : m_stream->ReadU32(&sequence_number);
        }
        if (type == mp4_fourcc("traf")) {
            if (summary_count == kMaxTracks)
                return MP4ERR_OVERFLOW;
            // The visitor runs with the header already consumed; going back 8 gives the position
            // of the "traf" header itself.
            uint64_t at = m_stream->Position() - 8;
            CTrackFragmentBox traf(type, m_stream);
            traf.set_depth(m_depth + 1);
            traf.SetDefaults(m_defaults, m_defaults_count);
            // Only totals are needed here, so the temporary object builds no sample lists and can
            // pass over some runs without reading their samples.
            traf.SetSummaryOnly(true);
            if (int r = traf.Read(csize))
                return r;
            Mp4FragmentSummary& s = summaries[summary_count++];
            s.track_id = traf.track_id;
            s.traf_position = at;
            s.duration = traf.RunningTime();
            s.first_sync_time = traf.first_sync_time;
            s.largest_size = traf.largest_size;
            largest_base_offset = std::max(largest_base_offset, traf.base_data_offset);
        }
        return 0;
    });
    if (rc)
        return rc;
    // Step over the boxes that follow (the fragment's media data) until the data
    // this fragment points at lies behind.
    const uint64_t file_size = m_stream->FileSize();
    // Example: a "moof" at 1000 of 200 bytes ends at 1200. With a base offset of 1208 the box at
    // 1200 is stepped over; if it has 5000 bytes, the result is 6200. With a base offset of 1000
    // the loop does not run and 1200 stays.
    while (next_fragment_position <= largest_base_offset) {
        // With no room for another header the position reached so far is kept, and Read still
        // succeeds.
        if (next_fragment_position > file_size || file_size - next_fragment_position < 8)
            break;
        uint32_t bsize;
        if (m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(next_fragment_position)) != 0 ||
            m_stream->ReadU32(&bsize) != 0)
            break;
        if (bsize == 0) {  // runs to the end of the file
            next_fragment_position = file_size;
            break;
        }
        if (bsize < 8)
            return MP4ERR_BAD_SIZE;
        next_fragment_position += bsize;
    }
    return 0;
}

// ---- traf ------------------------------------------------------------------------

void CTrackFragmentBox::SetDefaults(const Mp4TrackDefaults* table, int count)
{
    // Only the pointer is kept, so the table must stay alive until Read has finished.
    m_defaults_table = table;
    m_defaults_count = table ? count : 0;
}

int CTrackFragmentBox::Read(uint64_t size)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    uint64_t end = m_stream->Position() + size - 8;
    return walk_children(m_stream, end, [&](uint32_t type, uint32_t, uint64_t child_end) -> int {
        if (type == mp4_fourcc("tfhd"))
            return ReadHeader(child_end);
        if (type == mp4_fourcc("trun")) {
            // A run depends on the base offset and defaults from "tfhd", so that box has to come
            // first.
            if (!m_have_header)
                return MP4ERR_BAD_SIZE;
            return ReadRun(child_end);
        }
        return 0;
    });
}

int CTrackFragmentBox::ReadHeader(uint64_t end)
{
    uint32_t vf;
    int rc;
    if ((rc = m_stream->ReadU32(&vf)) || (rc = m_stream->ReadU32(&track_id)))
        return rc;
    const uint32_t flags = vf & 0xFFFFFF;
    // The track's table record is applied first; the optional header fields below then override
    // single values. Without a matching record the members keep their earlier values.
    for (int i = 0; i < m_defaults_count; ++i) {
        const Mp4TrackDefaults& d = m_defaults_table[i];
        if (d.track_id != track_id)
            continue;
        m_handler = d.handler;
        m_default_description = d.description_index;
        m_default_duration = d.duration;
        m_default_size = d.size;
        m_default_flags = d.flags;
        first_decode_time = d.first_decode_time;
        break;
    }
    // Tracks other than video need no search for a sync sample. Setting 0 here also opens the
    // short path of ReadRun from the first run on.
    if (m_handler != kVide)
        first_sync_time = 0;
    m_running_time = first_decode_time;
    // Only an explicit base offset is understood, and only one below 4 GB.
    if (!(flags & 0x01))
        return MP4ERR_NOT_SUPPORTED;
    // The first 8 are the flags word and track id, the next 8 the base offset. Flags 0x09 add a
    // default duration: 8 + 8 + 4 = 20.
    uint32_t need = 8 + 8 + ((flags & 0x02) ? 4 : 0) + ((flags & 0x08) ? 4 : 0) + ((flags & 0x10) ? 4 : 0) +
                    ((flags & 0x20) ? 4 : 0);
    // The 8 added back stands for the two words already read, which `need` includes.
    if (end - m_stream->Position() + 8 < need)
        return MP4ERR_BAD_SIZE;
    uint32_t high, low;
    if ((rc = m_stream->ReadU32(&high)) || (rc = m_stream->ReadU32(&low)))
        return rc;
    if (high != 0)
        return MP4ERR_NOT_SUPPORTED;
    base_data_offset = low;
    if ((flags & 0x02) && (rc = m_stream->ReadU32(&m_default_description)))
        return rc;
    if ((flags & 0x08) && (rc = m_stream->ReadU32(&m_default_duration)))
        return rc;
    if ((flags & 0x10) && (rc = m_stream->ReadU32(&m_default_size)))
        return rc;
    if ((flags & 0x20) && (rc = m_stream->ReadU32(&m_default_flags)))
        return rc;
    m_have_header = true;
    return 0;
}

// Must run before the sample's duration and count are added: it records `sample_count` as the
// sample's index and `m_running_time` as its start.
void CTrackFragmentBox::MarkSync(uint32_t flags)
{
    if (m_handler != kVide || (flags & kNonSync))
        return;
    if (!m_summary_only)
        push(sync_list, sample_count);
    if (first_sync_time < 0)
        first_sync_time = int64_t(m_running_time);
}

int CTrackFragmentBox::ReadRun(uint64_t end)
{
    uint32_t vf, count;
    int rc;
    if ((rc = m_stream->ReadU32(&vf)) || (rc = m_stream->ReadU32(&count)))
        return rc;
    const uint32_t flags = vf & 0xFFFFFF;
    const uint64_t header = ((flags & 0x001) ? 4 : 0) + ((flags & 0x004) ? 4 : 0);
    // Each of the four bits in 0xF00 stands for one 32-bit field per sample. Flags 0x301 give a
    // 4-byte header part and 8 bytes per sample, so 100 samples take 804 bytes.
    const uint64_t per_sample = 4 * uint64_t(std::popcount(flags & 0xF00));
    const uint64_t left = end - m_stream->Position();
    // The samples must fit in the run box, and a fragment cannot list more
    // samples than the file has bytes.
    if (header + uint64_t(count) * per_sample > left)
        return MP4ERR_BAD_SIZE;
    if (uint64_t(sample_count) + count > m_stream->FileSize())
        return MP4ERR_BAD_SIZE;
    // Samples with neither their own durations nor a default cannot be timed.
    if (count > 0 && !(flags & 0x100) && m_default_duration == 0)
        return MP4ERR_BAD_SIZE;

    // Once the first sync time is known and the run has no own durations or sizes, the totals
    // follow from the defaults. The unread rest of the run is skipped by walk_children.
    if (m_summary_only && !(flags & 0x100) && !(flags & 0x200) && first_sync_time >= 0) {
        m_running_time += uint64_t(m_default_duration) * count;
        sample_count += count;
        largest_size = std::max(largest_size, m_default_size);
        return 0;
    }
    uint64_t offset;
    if (flags & 0x001) {
        uint32_t data_offset;
        if ((rc = m_stream->ReadU32(&data_offset)))
            return rc;
        // The data offset is signed: 0xFFFFFFF0 is -16, which turns a base of 1000 into 984.
        offset = base_data_offset + uint64_t(int64_t(int32_t(data_offset)));
    } else if (m_offsets.empty()) {
        offset = base_data_offset;
    } else {
        // A run without its own offset continues right behind the last sample of the previous run.
        offset = m_offsets.back() + (m_has_sizes ? m_sizes.back() : m_default_size);
    }
    uint32_t first_flags = 0;
    if ((flags & 0x004) && (rc = m_stream->ReadU32(&first_flags)))
        return rc;

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = m_default_duration, size = m_default_size, sflags = m_default_flags;
        if ((flags & 0x100) && (rc = m_stream->ReadU32(&duration)))
            return rc;
        if ((flags & 0x200) && (rc = m_stream->ReadU32(&size)))
            return rc;
        if ((flags & 0x400) && (rc = m_stream->ReadU32(&sflags)))
            return rc;
        if ((flags & 0x800) && (rc = m_stream->Skip(4)))
            return rc;
        // The first-sample flags win over both the default and the sample's own flags.
        if (i == 0 && (flags & 0x004))
            sflags = first_flags;
        if (!m_summary_only) {
            // Start times are stored only from the first duration that differs from the default.
            // The earlier samples are then filled in: with start 0, default 1000 and a third
            // sample of 900, the list gets 0 and 1000 here and 2000 from the push below.
            if (!m_has_times && duration != m_default_duration) {
                m_has_times = true;
                try {
                    m_times.reserve((sample_count / 1024 + 1) * 1024);
                } catch (const std::bad_alloc&) {
                    return MP4ERR_NO_MEMORY;
                }
                for (uint32_t k = 0; k < sample_count; ++k)
                    m_times.push_back(first_decode_time + uint64_t(k) * m_default_duration);
            }
            if (m_has_times && (rc = push(m_times, m_running_time)))
                return rc;
            // Sizes work the same way: until one differs, FindSample uses the default for every
            // index.
            if (!m_has_sizes && size != m_default_size) {
                m_has_sizes = true;
                try {
                    m_sizes.assign(sample_count, m_default_size);
                } catch (const std::bad_alloc&) {
                    return MP4ERR_NO_MEMORY;
                }
            }
            if (m_has_sizes && (rc = push(m_sizes, size)))
                return rc;
            if ((rc = push(m_offsets, offset)))
                return rc;
            offset += size;
        }
        MarkSync(sflags);
        m_running_time += duration;
        largest_size = std::max(largest_size, size);
        ++sample_count;
    }
    return 0;
}

int CTrackFragmentBox::FindSample(uint64_t t, uint8_t* buffer, uint32_t capacity, uint32_t* out_size,
                                  uint32_t* out_delta, int* out_sync)
{
    if (!out_size)
        return MP4ERR_BAD_ARG;
    // A box read in summary-only mode has no offsets and so ends here too.
    if (sample_count == 0 || m_offsets.size() != sample_count)
        return MP4ERR_NO_MORE_SAMPLES;
    uint32_t index;
    if (!m_has_times) {
        if (m_default_duration == 0)
            return MP4ERR_BAD_SIZE;
        if (t < first_decode_time)
            return MP4ERR_NO_MORE_SAMPLES;
        // With equal durations the index is a division: start 5000, duration 1000 and t 7500 give
        // index 2.
        uint64_t i = (t - first_decode_time) / m_default_duration;
        if (i >= sample_count)
            return MP4ERR_NO_MORE_SAMPLES;
        index = uint32_t(i);
    } else {
        if (t < m_times[0] || t >= m_running_time)
            return MP4ERR_NO_MORE_SAMPLES;
        // The search starts at the last sample found, which keeps sequential reading cheap. With
        // times 0, 40, 80, a cursor at 2 and t 50, it steps back to 1 and stays, as 80 is past t.
        // Among samples with equal times the last one is chosen.
        index = std::min(m_current, sample_count - 1);
        while (index > 0 && t < m_times[index])
            --index;
        while (index + 1 < sample_count && m_times[index + 1] <= t)
            ++index;
    }
    m_current = index;
    uint32_t size = m_has_sizes ? m_sizes[index] : m_default_size;
    const uint64_t file_size = m_stream->FileSize();
    // Compared by subtraction so that offset plus size cannot overflow.
    if (m_offsets[index] > file_size || size > file_size - m_offsets[index])
        return MP4ERR_BAD_SIZE;
    *out_size = size;
    // `*out_size` is already set, so a null or short buffer still tells the caller the room
    // needed.
    if (!buffer || capacity < size)
        return MP4ERR_OVERFLOW;
    if (int rc = m_stream->Seek(CBoxStream::kSeekAbsolute, int64_t(m_offsets[index])))
        return rc;
    if (int rc = m_stream->ReadExact(buffer, size))
        return rc;
    // Stored times hold no durations, so the delta is the distance to the next start; for the last
    // sample it is the distance to the end of the fragment in `m_running_time`.
    if (out_delta) {
        if (!m_has_times)
            *out_delta = m_default_duration;
        else if (index + 1 < sample_count)
            *out_delta = uint32_t(m_times[index + 1] - m_times[index]);
        else
            *out_delta = uint32_t(m_running_time - m_times[index]);
    }
    // The binary search relies on `sync_list` being ascending, which holds because MarkSync
    // appends the growing sample count.
    if (out_sync)
        *out_sync = std::binary_search(sync_list.begin(), sync_list.end(), index) ? 1 : 0;
    return 0;
}
