// The five sample-table boxes and the decode index that walks them.
#include <algorithm>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

template <class V>
int try_resize(V& v, size_t n)
{
    try {
        v.resize(n);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    } catch (const std::length_error&) {
        return MP4ERR_NO_MEMORY;
    }
    return 0;
}

// Bytes of the body left after `consumed` of a box of `size` bytes.
uint64_t body_left(uint64_t size, uint64_t consumed) { return size >= 8 + consumed ? size - 8 - consumed : 0; }

}  // namespace

// ---- WindowedTable ---------------------------------------------------------------

int WindowedTable::Init(mp4io::Stream* file, uint64_t base, uint32_t count, uint32_t entry_size, uint32_t window)
{
    file_ = file;
    base_ = base;
    count_ = count;
    entry_size_ = entry_size;
    window_ = window;
    windowed_ = false;
    first_ = 0;
    length_ = 0;
    return 0;
}

bool WindowedTable::Load(uint32_t n)
{
    if (n >= count_ || !file_)
        return false;
    uint32_t start;
    if (n < first_)
        start = n + 1 >= window_ ? n + 1 - window_ : 0;  // walking back: end the window at n
    else
        start = n;
    uint32_t length = std::min(window_, count_ - start);
    if (try_resize(raw_, size_t(length) * entry_size_))
        return false;
    // The table is read straight from the file, around the box stream's blocks;
    // the file position is put back so that the stream's view stays valid.
    int64_t here = mp4io::tell(file_);
    bool ok = mp4io::seek(file_, mp4io::kFromStart, int64_t(base_ + uint64_t(start) * entry_size_)) == 0 &&
              mp4io::read(file_, raw_.data(), raw_.size()) == raw_.size();
    if (here >= 0)
        mp4io::seek(file_, mp4io::kFromStart, here);
    if (!ok) {
        length_ = 0;
        return false;
    }
    first_ = start;
    length_ = length;
    return true;
}

// Reads the first window (or the whole table) through the box stream.
static int read_table(CBoxStream* s, WindowedTable& t, uint32_t count, uint32_t entry_size, uint32_t window)
{
    t.Init(s->file(), s->Position(), count, entry_size, window);
    uint32_t length = count;
    bool windowed = s->file_mode() && count > window;
    if (windowed)
        length = window;
    if (int rc = try_resize(t.raw_, size_t(length) * entry_size))
        return rc;
    if (int rc = s->ReadExact(t.raw_.data(), t.raw_.size()))
        return rc;
    t.SetLoaded(length, windowed);
    return 0;
}

void WindowedTable::SetLoaded(uint32_t length, bool windowed)
{
    first_ = 0;
    length_ = length;
    windowed_ = windowed;
}

// ---- stts ------------------------------------------------------------------------

void CTimeToSampleBox::Convert()
{
    entries_.resize(table_.length());
    uint64_t zero = 0;  // units added by zero deltas, repaid from the next larger delta
    for (uint32_t i = 0; i < table_.length(); ++i) {
        const uint8_t* p = table_.raw_.data() + size_t(i) * 8;
        SttsEntry e{mp4_be32(p), mp4_be32(p + 4)};
        if (e.delta == 0) {
            e.delta = 1;
            zero += e.count;
        } else if (zero > 0 && e.delta > zero) {
            e.delta -= uint32_t(zero);
            zero = 0;
        }
        entries_[i] = e;
    }
}

int CTimeToSampleBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = stream_->ReadU32(&version_flags_))
        return rc;
    if (int rc = stream_->ReadU32(&count))
        return rc;
    if ((uint64_t(count) + 2) * 8 != size)
        return MP4ERR_BAD_SIZE;
    count_ = count;
    if (count == 0) {
        synthetic_ = true;
        count_ = 1;
        entries_.assign(1, SttsEntry{1, 1});
        largest_delta_ = 1;
        return 0;
    }
    if (int rc = read_table(stream_, table_, count, 8, kWindow))
        return rc;
    if (int rc = try_resize(entries_, table_.length()))
        return rc;
    Convert();
    for (auto& e : entries_)
        largest_delta_ = std::max(largest_delta_, e.delta);
    return 0;
}

SttsEntry CTimeToSampleBox::GetEntry(uint32_t n)
{
    if (n >= count_)
        return {};
    if (synthetic_)
        return entries_[0];
    if (!table_.Holds(n)) {
        if (!table_.windowed() || !table_.Load(n))
            return {};
        Convert();
    }
    return entries_[n - table_.first()];
}

int CTimeToSampleBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 8 * (synthetic_ ? 0 : count_);
    return 0;
}

// ---- stsc ------------------------------------------------------------------------

int CSampleToChunkBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = stream_->ReadU32(&version_flags_))
        return rc;
    if (int rc = stream_->ReadU32(&count))
        return rc;
    if (uint64_t(count) * 12 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    if (int rc = try_resize(entries_, count))
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b[12];
        if (int rc = stream_->ReadExact(b, 12))
            return rc;
        StscEntry e{mp4_be32(b), mp4_be32(b + 4), mp4_be32(b + 8)};
        // A chunk run of no samples, a chunk number 0 or runs out of order would
        // leave the chunk walk without progress.
        if (e.first_chunk == 0 || e.samples_per_chunk == 0 || (i > 0 && e.first_chunk <= entries_[i - 1].first_chunk))
            return MP4ERR_BAD_SIZE;
        entries_[i] = e;
    }
    return 0;
}

int CSampleToChunkBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 12 * uint32_t(entries_.size());
    return 0;
}

// ---- stsz ------------------------------------------------------------------------

int CSampleSizeBox::Read(uint64_t size)
{
    if (int rc = stream_->ReadU32(&version_flags_))
        return rc;
    if (int rc = stream_->ReadU32(&constant_size_))
        return rc;
    if (int rc = stream_->ReadU32(&sample_count_))
        return rc;
    if (sample_count_ == 0)
        return 0;
    if (constant_size_ != 0) {
        // Samples of one size must still fit in the file.
        if (stream_->file_mode() && uint64_t(sample_count_) * constant_size_ > stream_->FileSize())
            return MP4ERR_BAD_SIZE;
        largest_ = constant_size_;
        return 0;
    }
    if (uint64_t(sample_count_) * 4 > body_left(size, 12))
        return MP4ERR_BAD_SIZE;
    if (int rc = read_table(stream_, table_, sample_count_, 4, kWindow))
        return rc;
    uint32_t largest = 0;
    for (uint32_t i = 0; i < table_.length(); ++i)
        largest = std::max(largest, mp4_be32(table_.raw_.data() + size_t(i) * 4));
    // Only the first window is seen at open; the rest is estimated from it.
    largest_ = table_.windowed() ? (largest > 0x3FFFFFFFu ? 0xFFFFFFFFu : largest * 4) : largest;
    return 0;
}

uint32_t CSampleSizeBox::GetSampleSize(uint32_t n)
{
    if (constant_size_ != 0)
        return constant_size_;
    if (n >= sample_count_)
        return 0;
    if (!table_.Holds(n) && (!table_.windowed() || !table_.Load(n)))
        return 0;
    return mp4_be32(table_.Entry(n));
}

int CSampleSizeBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 20 + (constant_size_ == 0 ? 4 * sample_count_ : 0);
    return 0;
}

// ---- stco ------------------------------------------------------------------------

int CChunkOffsetBox::Read(uint64_t size)
{
    if (int rc = stream_->ReadU32(&version_flags_))
        return rc;
    if (int rc = stream_->ReadU32(&count_))
        return rc;
    if (count_ == 0)
        return 0;
    if (uint64_t(count_) * 4 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    return read_table(stream_, table_, count_, 4, kWindow);
}

uint32_t CChunkOffsetBox::GetChunkOffset(uint32_t n)
{
    if (n >= count_)
        return 0;
    if (!table_.Holds(n) && (!table_.windowed() || !table_.Load(n)))
        return 0;
    return mp4_be32(table_.Entry(n));
}

int CChunkOffsetBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 4 * count_;
    return 0;
}

// ---- stss ------------------------------------------------------------------------

int CSyncSampleBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = stream_->ReadU32(&version_flags_))
        return rc;
    if (int rc = stream_->ReadU32(&count))
        return rc;
    if (uint64_t(count) * 4 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    std::vector<uint8_t> raw;
    if (int rc = try_resize(raw, size_t(count) * 4))
        return rc;
    if (int rc = stream_->ReadExact(raw.data(), raw.size()))
        return rc;
    if (int rc = try_resize(samples_, 0))
        return rc;
    samples_.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = mp4_be32(raw.data() + size_t(i) * 4);
        // Sample numbers count from 1 and rise; anything else cannot be timed.
        if (n == 0 || (!samples_.empty() && n <= samples_.back()))
            continue;
        samples_.push_back(n);
    }
    return 0;
}

int CSyncSampleBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 4 * entry_count();
    return 0;
}

// ---- CDecodeIndexMgr -------------------------------------------------------------

int CDecodeIndexMgr::Setup(CTimeToSampleBox* stts, CSampleToChunkBox* stsc, CSampleSizeBox* stsz, CChunkOffsetBox* stco)
{
    stts_ = stts;
    stsc_ = stsc;
    stsz_ = stsz;
    stco_ = stco;
    sample_count_ = stsz ? stsz->sample_count() : 0;
    chunk_count_ = stco ? stco->entry_count() : 0;
    stts_count_ = stts ? stts->entry_count() : 0;
    ResetTime(time_);
    ResetTime(lookup_);
    chunk_ = ChunkCursor{};
    return 0;
}

void CDecodeIndexMgr::ResetTime(TimeCursor& c)
{
    c = TimeCursor{};
    has_time_samples_ = false;
    if (!stts_)
        return;
    // Put the cursor on the first entry that holds samples.
    while (c.entry < stts_count_ && stts_->GetEntry(c.entry).count == 0)
        ++c.entry;
    has_time_samples_ = c.entry < stts_count_;
}

bool CDecodeIndexMgr::NextSample(TimeCursor& c)
{
    if (c.entry >= stts_count_)
        return false;
    uint32_t delta = stts_->GetEntry(c.entry).delta;
    uint32_t entry = c.entry, in_entry = c.in_entry + 1;
    while (entry < stts_count_ && in_entry >= stts_->GetEntry(entry).count) {
        ++entry;
        in_entry = 0;
    }
    if (entry >= stts_count_)
        return false;
    c.time += delta;
    c.sample += 1;
    c.entry = entry;
    c.in_entry = in_entry;
    return true;
}

bool CDecodeIndexMgr::PrevSample(TimeCursor& c)
{
    if (c.in_entry > 0) {
        --c.in_entry;
        --c.sample;
        c.time -= std::min<uint64_t>(c.time, stts_->GetEntry(c.entry).delta);
        return true;
    }
    for (uint32_t entry = c.entry; entry > 0;) {
        --entry;
        SttsEntry e = stts_->GetEntry(entry);
        if (e.count > 0) {
            c.entry = entry;
            c.in_entry = e.count - 1;
            --c.sample;
            c.time -= std::min<uint64_t>(c.time, e.delta);
            return true;
        }
    }
    return false;
}

bool CDecodeIndexMgr::WalkTime(TimeCursor& c, uint64_t t)
{
    if (!stts_ || !has_time_samples_)
        return false;
    // Whole runs of one delta are crossed in one step, so a jump costs one step
    // per table entry rather than one per sample.
    while (t < c.time) {
        uint32_t delta = stts_->GetEntry(c.entry).delta;
        if (delta > 0 && c.in_entry > 0) {
            uint64_t k = std::min<uint64_t>((c.time - t + delta - 1) / delta, c.in_entry);
            k = std::min<uint64_t>(k, c.time / delta);
            if (k > 0) {
                c.in_entry -= uint32_t(k);
                c.sample -= int64_t(k);
                c.time -= k * delta;
                continue;
            }
        }
        if (!PrevSample(c))
            return false;
    }
    for (;;) {
        SttsEntry e = stts_->GetEntry(c.entry);
        if (t < c.time + e.delta)
            return true;
        if (e.delta > 0 && e.count > c.in_entry + 1) {
            uint64_t k = std::min<uint64_t>((t - c.time) / e.delta, e.count - 1 - c.in_entry);
            if (k > 0) {
                c.in_entry += uint32_t(k);
                c.sample += int64_t(k);
                c.time += k * e.delta;
                continue;
            }
        }
        if (!NextSample(c))
            return false;
    }
}

uint64_t CDecodeIndexMgr::total_duration()
{
    uint64_t total = 0;
    if (!stts_)
        return 0;
    for (uint32_t i = 0; i < stts_count_; ++i) {
        SttsEntry e = stts_->GetEntry(i);
        total += uint64_t(e.count) * e.delta;
    }
    return total;
}

int CDecodeIndexMgr::SeekTime(uint64_t t)
{
    if (!stts_)
        return MP4ERR_MISSING_BOX;
    if (!WalkTime(time_, t))
        return MP4ERR_NO_MORE_SAMPLES;
    if (time_.sample >= int64_t(sample_count_))
        return MP4ERR_BAD_SIZE;
    return SeekSample(time_.sample, false);
}

uint32_t CDecodeIndexMgr::SizeOf(int64_t sample) { return stsz_->GetSampleSize(uint32_t(sample)); }

int CDecodeIndexMgr::SeekSample(int64_t n, bool move_time)
{
    if (!stsz_ || !stts_ || !stsc_)
        return MP4ERR_BAD_SIZE;
    if (n < 0 || n >= int64_t(sample_count_))
        return MP4ERR_BAD_SIZE;
    const std::vector<StscEntry>& runs = stsc_->entries();
    if (runs.empty())
        return MP4ERR_BAD_SIZE;
    ChunkCursor c = chunk_;
    if (c.sample < 0)
        c = ChunkCursor{0, 0, 0, 0, 0};
    while (c.sample < n) {
        while (c.stsc + 1 < runs.size() && runs[c.stsc + 1].first_chunk <= c.chunk + 1)
            ++c.stsc;
        uint32_t per_chunk = runs[c.stsc].samples_per_chunk;
        if (c.in_chunk < per_chunk) {
            c.offset += SizeOf(c.sample);
            ++c.sample;
            ++c.in_chunk;
        }
        if (c.in_chunk >= per_chunk) {
            c.chunk++;
            c.in_chunk = 0;
            c.offset = 0;
        }
    }
    while (c.sample > n) {
        if (c.in_chunk == 0) {
            if (c.chunk == 0)
                return MP4ERR_BAD_SIZE;
            --c.chunk;
            while (c.stsc > 0 && runs[c.stsc].first_chunk > c.chunk + 1)
                --c.stsc;
            uint32_t per_chunk = runs[c.stsc].samples_per_chunk;
            if (int64_t(per_chunk) > c.sample)
                return MP4ERR_BAD_SIZE;
            c.in_chunk = per_chunk;
            c.offset = 0;
            for (int64_t s = c.sample - per_chunk; s < c.sample; ++s)
                c.offset += SizeOf(s);
        }
        --c.sample;
        --c.in_chunk;
        c.offset -= std::min<uint64_t>(c.offset, SizeOf(c.sample));
    }
    // A chunk table shorter than the samples need leaves the sample nowhere.
    if (c.chunk >= chunk_count_)
        return MP4ERR_BAD_SIZE;
    chunk_ = c;
    if (move_time) {
        while (time_.sample < n && NextSample(time_)) {}
        while (time_.sample > n && PrevSample(time_)) {}
    }
    return 0;
}

int64_t CDecodeIndexMgr::TimeToSample(uint64_t t)
{
    if (!WalkTime(lookup_, t))
        return -1;
    if (sample_count_ == 0)
        return -1;
    return std::min<int64_t>(lookup_.sample, int64_t(sample_count_) - 1);
}

uint64_t CDecodeIndexMgr::SamplePosition()
{
    if (!stco_ || chunk_.chunk >= chunk_count_)
        return 0;
    uint32_t base = stco_->GetChunkOffset(chunk_.chunk);
    if (base == 0)
        return 0;
    return uint64_t(base) + chunk_.offset;
}

uint32_t CDecodeIndexMgr::SampleSize()
{
    if (!stsz_)
        return 0;
    int64_t s = chunk_.sample < 0 ? 0 : chunk_.sample;
    return stsz_->GetSampleSize(uint32_t(s));
}

uint32_t CDecodeIndexMgr::SampleDelta()
{
    if (!stts_)
        return 0;
    return stts_->GetEntry(time_.entry).delta;
}

int CDecodeIndexMgr::BuildSyncTimes(uint32_t count, const uint32_t* list, bool limit)
{
    sync_times_.clear();
    sync_cursor_ = 0;
    // Without a list every sample is a sync sample.
    const bool every_sample = !list || count == 0;
    if (every_sample)
        count = sample_count_;
    if (limit && count > 10)
        count = 11;
    try {
        sync_times_.reserve(count);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    TimeCursor c;
    ResetTime(c);
    if (!has_time_samples_)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t target = every_sample ? int64_t(i) : int64_t(list[i]) - 1;
        // Entries past the samples (or before the cursor) cannot be timed.
        if (target >= int64_t(sample_count_) || target < c.sample)
            continue;
        bool ok = true;
        while (c.sample < target && (ok = NextSample(c))) {}
        if (!ok)
            break;
        sync_times_.push_back(c.time);
    }
    return 0;
}

int64_t CDecodeIndexMgr::SyncSample(uint64_t t, int direction)
{
    if (sync_times_.empty())
        return 0;
    auto after = std::upper_bound(sync_times_.begin(), sync_times_.end(), t);
    size_t at_or_before = after == sync_times_.begin() ? 0 : size_t(after - sync_times_.begin()) - 1;
    switch (direction) {
    case 0: sync_cursor_ = at_or_before; return int64_t(sync_times_[sync_cursor_]);
    case 1:
        if (at_or_before == 0 || t < sync_times_.front())
            return -1;
        sync_cursor_ = at_or_before - 1;
        return int64_t(sync_times_[sync_cursor_]);
    case 2:
        sync_cursor_ = after == sync_times_.end() ? sync_times_.size() - 1 : size_t(after - sync_times_.begin());
        return int64_t(sync_times_[sync_cursor_]);
    default: return -1;
    }
}
