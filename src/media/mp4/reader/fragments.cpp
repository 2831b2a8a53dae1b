// Movie fragments: track defaults ("mvex"), fragment summaries ("moof") and the
// sample lists of single track fragments ("traf").
#include <algorithm>
#include <bit>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

constexpr uint32_t kVide = mp4_fourcc("vide");
constexpr uint32_t kNonSync = 0x10000;

// Walks the children of a box that ends at `end`, calling visit(type, size,
// child end) for each; sizes that do not fit are MP4ERR_BAD_SIZE.
template <class Visit>
int walk_children(CBoxStream* s, uint64_t end, Visit visit)
{
    uint64_t pos = s->Position();
    while (end > pos && end - pos >= 8) {
        uint32_t size, type;
        if (int rc = s->ReadU32(&size))
            return rc;
        if (int rc = s->ReadU32(&type))
            return rc;
        if (size < 8 || size > end - pos)
            return MP4ERR_BAD_SIZE;
        if (int rc = visit(type, size, pos + size))
            return rc;
        pos += size;
        if (s->Position() != pos && s->Seek(CBoxStream::kSeekAbsolute, int64_t(pos)) != 0)
            return MP4ERR_SEEK;
    }
    return 0;
}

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
    uint64_t end = stream_->Position() + size - 8;
    return walk_children(stream_, end, [&](uint32_t type, uint32_t csize, uint64_t) -> int {
        int rc;
        if (type == mp4_fourcc("mehd")) {
            uint32_t vf;
            if ((rc = stream_->ReadU32(&vf)))
                return rc;
            if ((vf >> 24) == 1) {
                if (csize < 20)
                    return MP4ERR_BAD_SIZE;
                return stream_->ReadU64(&fragment_duration);
            }
            if (csize < 16)
                return MP4ERR_BAD_SIZE;
            uint32_t d;
            rc = stream_->ReadU32(&d);
            fragment_duration = d;
            return rc;
        }
        if (type == mp4_fourcc("trex")) {
            if (default_count == kMaxTracks)
                return MP4ERR_OVERFLOW;
            if (csize < 32)
                return MP4ERR_BAD_SIZE;
            Mp4TrackDefaults& d = defaults[default_count];
            if ((rc = stream_->Skip(4)) || (rc = stream_->ReadU32(&d.track_id)) ||
                (rc = stream_->ReadU32(&d.description_index)) || (rc = stream_->ReadU32(&d.duration)) ||
                (rc = stream_->ReadU32(&d.size)) || (rc = stream_->ReadU32(&d.flags)))
                return rc;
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
    const uint64_t body = stream_->Position();
    const uint64_t start = body - 8;
    const uint64_t end = start + size;
    next_fragment_position = end;
    int rc = walk_children(stream_, end, [&](uint32_t type, uint32_t csize, uint64_t) -> int {
        if (type == mp4_fourcc("mfhd")) {
            if (csize < 16)
                return MP4ERR_BAD_SIZE;
            int r = stream_->Skip(4);
            return r ? r : stream_->ReadU32(&sequence_number);
        }
        if (type == mp4_fourcc("traf")) {
            if (summary_count == kMaxTracks)
                return MP4ERR_OVERFLOW;
            uint64_t at = stream_->Position() - 8;
            CTrackFragmentBox traf(type, stream_);
            traf.set_depth(depth_ + 1);
            traf.SetDefaults(defaults_, defaults_count_);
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
    const uint64_t file_size = stream_->FileSize();
    while (next_fragment_position <= largest_base_offset) {
        if (next_fragment_position > file_size || file_size - next_fragment_position < 8)
            break;
        uint32_t bsize;
        if (stream_->Seek(CBoxStream::kSeekAbsolute, int64_t(next_fragment_position)) != 0 ||
            stream_->ReadU32(&bsize) != 0)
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
    defaults_table_ = table;
    defaults_count_ = table ? count : 0;
}

int CTrackFragmentBox::Read(uint64_t size)
{
    if (size < 8)
        return MP4ERR_BAD_SIZE;
    uint64_t end = stream_->Position() + size - 8;
    return walk_children(stream_, end, [&](uint32_t type, uint32_t, uint64_t child_end) -> int {
        if (type == mp4_fourcc("tfhd"))
            return ReadHeader(child_end);
        if (type == mp4_fourcc("trun")) {
            if (!have_header_)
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
    if ((rc = stream_->ReadU32(&vf)) || (rc = stream_->ReadU32(&track_id)))
        return rc;
    const uint32_t flags = vf & 0xFFFFFF;
    for (int i = 0; i < defaults_count_; ++i) {
        const Mp4TrackDefaults& d = defaults_table_[i];
        if (d.track_id != track_id)
            continue;
        handler_ = d.handler;
        default_description_ = d.description_index;
        default_duration_ = d.duration;
        default_size_ = d.size;
        default_flags_ = d.flags;
        first_decode_time = d.first_decode_time;
        break;
    }
    if (handler_ != kVide)
        first_sync_time = 0;
    running_time_ = first_decode_time;
    // Only an explicit base offset is understood, and only one below 4 GB.
    if (!(flags & 0x01))
        return MP4ERR_NOT_SUPPORTED;
    uint32_t need = 8 + 8 + ((flags & 0x02) ? 4 : 0) + ((flags & 0x08) ? 4 : 0) + ((flags & 0x10) ? 4 : 0) +
                    ((flags & 0x20) ? 4 : 0);
    if (end - stream_->Position() + 8 < need)
        return MP4ERR_BAD_SIZE;
    uint32_t high, low;
    if ((rc = stream_->ReadU32(&high)) || (rc = stream_->ReadU32(&low)))
        return rc;
    if (high != 0)
        return MP4ERR_NOT_SUPPORTED;
    base_data_offset = low;
    if ((flags & 0x02) && (rc = stream_->ReadU32(&default_description_)))
        return rc;
    if ((flags & 0x08) && (rc = stream_->ReadU32(&default_duration_)))
        return rc;
    if ((flags & 0x10) && (rc = stream_->ReadU32(&default_size_)))
        return rc;
    if ((flags & 0x20) && (rc = stream_->ReadU32(&default_flags_)))
        return rc;
    have_header_ = true;
    return 0;
}

void CTrackFragmentBox::MarkSync(uint32_t flags)
{
    if (handler_ != kVide || (flags & kNonSync))
        return;
    if (!summary_only_)
        push(sync_list, sample_count);
    if (first_sync_time < 0)
        first_sync_time = int64_t(running_time_);
}

int CTrackFragmentBox::ReadRun(uint64_t end)
{
    uint32_t vf, count;
    int rc;
    if ((rc = stream_->ReadU32(&vf)) || (rc = stream_->ReadU32(&count)))
        return rc;
    const uint32_t flags = vf & 0xFFFFFF;
    const uint64_t header = ((flags & 0x001) ? 4 : 0) + ((flags & 0x004) ? 4 : 0);
    const uint64_t per_sample = 4 * uint64_t(std::popcount(flags & 0xF00));
    const uint64_t left = end - stream_->Position();
    // The samples must fit in the run box, and a fragment cannot list more
    // samples than the file has bytes.
    if (header + uint64_t(count) * per_sample > left)
        return MP4ERR_BAD_SIZE;
    if (uint64_t(sample_count) + count > stream_->FileSize())
        return MP4ERR_BAD_SIZE;
    // Samples with neither their own durations nor a default cannot be timed.
    if (count > 0 && !(flags & 0x100) && default_duration_ == 0)
        return MP4ERR_BAD_SIZE;

    if (summary_only_ && !(flags & 0x100) && !(flags & 0x200) && first_sync_time >= 0) {
        running_time_ += uint64_t(default_duration_) * count;
        sample_count += count;
        largest_size = std::max(largest_size, default_size_);
        return 0;
    }
    uint64_t offset;
    if (flags & 0x001) {
        uint32_t data_offset;
        if ((rc = stream_->ReadU32(&data_offset)))
            return rc;
        offset = base_data_offset + uint64_t(int64_t(int32_t(data_offset)));
    } else if (offsets_.empty()) {
        offset = base_data_offset;
    } else {
        offset = offsets_.back() + (has_sizes_ ? sizes_.back() : default_size_);
    }
    uint32_t first_flags = 0;
    if ((flags & 0x004) && (rc = stream_->ReadU32(&first_flags)))
        return rc;

    for (uint32_t i = 0; i < count; ++i) {
        uint32_t duration = default_duration_, size = default_size_, sflags = default_flags_;
        if ((flags & 0x100) && (rc = stream_->ReadU32(&duration)))
            return rc;
        if ((flags & 0x200) && (rc = stream_->ReadU32(&size)))
            return rc;
        if ((flags & 0x400) && (rc = stream_->ReadU32(&sflags)))
            return rc;
        if ((flags & 0x800) && (rc = stream_->Skip(4)))
            return rc;
        if (i == 0 && (flags & 0x004))
            sflags = first_flags;
        if (!summary_only_) {
            if (!has_times_ && duration != default_duration_) {
                has_times_ = true;
                try {
                    times_.reserve((sample_count / 1024 + 1) * 1024);
                } catch (const std::bad_alloc&) {
                    return MP4ERR_NO_MEMORY;
                }
                for (uint32_t k = 0; k < sample_count; ++k)
                    times_.push_back(first_decode_time + uint64_t(k) * default_duration_);
            }
            if (has_times_ && (rc = push(times_, running_time_)))
                return rc;
            if (!has_sizes_ && size != default_size_) {
                has_sizes_ = true;
                try {
                    sizes_.assign(sample_count, default_size_);
                } catch (const std::bad_alloc&) {
                    return MP4ERR_NO_MEMORY;
                }
            }
            if (has_sizes_ && (rc = push(sizes_, size)))
                return rc;
            if ((rc = push(offsets_, offset)))
                return rc;
            offset += size;
        }
        MarkSync(sflags);
        running_time_ += duration;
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
    if (sample_count == 0 || offsets_.size() != sample_count)
        return MP4ERR_NO_MORE_SAMPLES;
    uint32_t index;
    if (!has_times_) {
        if (default_duration_ == 0)
            return MP4ERR_BAD_SIZE;
        if (t < first_decode_time)
            return MP4ERR_NO_MORE_SAMPLES;
        uint64_t i = (t - first_decode_time) / default_duration_;
        if (i >= sample_count)
            return MP4ERR_NO_MORE_SAMPLES;
        index = uint32_t(i);
    } else {
        if (t < times_[0] || t >= running_time_)
            return MP4ERR_NO_MORE_SAMPLES;
        index = std::min(current_, sample_count - 1);
        while (index > 0 && t < times_[index])
            --index;
        while (index + 1 < sample_count && times_[index + 1] <= t)
            ++index;
    }
    current_ = index;
    uint32_t size = has_sizes_ ? sizes_[index] : default_size_;
    const uint64_t file_size = stream_->FileSize();
    if (offsets_[index] > file_size || size > file_size - offsets_[index])
        return MP4ERR_BAD_SIZE;
    *out_size = size;
    if (!buffer || capacity < size)
        return MP4ERR_OVERFLOW;
    if (int rc = stream_->Seek(CBoxStream::kSeekAbsolute, int64_t(offsets_[index])))
        return rc;
    if (int rc = stream_->ReadExact(buffer, size))
        return rc;
    if (out_delta) {
        if (!has_times_)
            *out_delta = default_duration_;
        else if (index + 1 < sample_count)
            *out_delta = uint32_t(times_[index + 1] - times_[index]);
        else
            *out_delta = uint32_t(running_time_ - times_[index]);
    }
    if (out_sync)
        *out_sync = std::binary_search(sync_list.begin(), sync_list.end(), index) ? 1 : 0;
    return 0;
}
