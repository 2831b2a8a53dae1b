// The five sample-table boxes and the decode index that walks them.
#include <algorithm>
#include <new>

#include "media/mp4/reader/boxes.h"

namespace {

// Reads the five sample-table boxes and turns a time or sample number into a file position, size
// and duration. Each box checks its entry count against its size before allocating, and try_resize
// turns a failed allocation into an error code. Long time, size and offset tables keep one window
// of raw entries in memory, which WindowedTable::Load moves on demand. CDecodeIndexMgr needs Setup
// first; its m_chunk cursor tracks where a sample lies, m_time tracks when it plays, and m_lookup
// serves time queries without moving either.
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
    // Records only where the table lies and how it is cut up. Entries become available when
    // SetLoaded or a successful Load sets m_length.
    m_file = file;
    m_base = base;
    m_count = count;
    m_entry_size = entry_size;
    m_window = window;
    m_windowed = false;
    m_first = 0;
    m_length = 0;
    return 0;
}

bool WindowedTable::Load(uint32_t n)
{
    if (n >= m_count || !m_file)
        return false;
    uint32_t start;
    // Going backwards, the window is placed to end at n, so that further steps back find their
    // entries in memory. In a long table with a window of 100, n = 250 loads 151 to 250, while n =
    // 40 loads 0 to 99.
    if (n < m_first)
        start = n + 1 >= m_window ? n + 1 - m_window : 0;  // walking back: end the window at n
    else
        start = n;
    uint32_t length = std::min(m_window, m_count - start);
    if (try_resize(m_raw, size_t(length) * m_entry_size))
        return false;
    // The table is read straight from the file, around the box stream's blocks;
    // the file position is put back so that the stream's view stays valid.
    int64_t here = mp4io::tell(m_file);
    bool ok = mp4io::seek(m_file, mp4io::kFromStart, int64_t(m_base + uint64_t(start) * m_entry_size)) == 0 &&
              mp4io::read(m_file, m_raw.data(), m_raw.size()) == m_raw.size();
    if (here >= 0)
        mp4io::seek(m_file, mp4io::kFromStart, here);
    if (!ok) {
        m_length = 0;
        return false;
    }
    m_first = start;
    m_length = length;
    return true;
}

// Reads the first window (or the whole table) through the box stream.
static int read_table(CBoxStream* s, WindowedTable& t, uint32_t count, uint32_t entry_size, uint32_t window)
{
    // The base must be taken before ReadExact moves the stream. A windowed table is read only in
    // part, which leaves the stream inside the table.
    t.Init(s->file(), s->Position(), count, entry_size, window);
    uint32_t length = count;
    bool windowed = s->file_mode() && count > window;
    if (windowed)
        length = window;
    if (int rc = try_resize(t.m_raw, size_t(length) * entry_size))
        return rc;
    if (int rc = s->ReadExact(t.m_raw.data(), t.m_raw.size()))
        return rc;
    t.SetLoaded(length, windowed);
    return 0;
}

void WindowedTable::SetLoaded(uint32_t length, bool windowed)
{
    m_first = 0;
    m_length = length;
    m_windowed = windowed;
}

// ---- stts ------------------------------------------------------------------------

void CTimeToSampleBox::Convert()
{
    // m_entries mirrors the raw window, so this must run after each load. A zero delta becomes 1
    // so that time rises with every sample: (3, 0) followed by (1, 100) becomes (3, 1) and (1,
    // 97). A delta no larger than the sum owed is left alone and the sum carried on.
    m_entries.resize(m_table.length());
    uint64_t zero = 0;  // units added by zero deltas, repaid from the next larger delta
    for (uint32_t i = 0; i < m_table.length(); ++i) {
        const uint8_t* p = m_table.m_raw.data() + size_t(i) * 8;
        SttsEntry e{mp4_be32(p), mp4_be32(p + 4)};
        if (e.delta == 0) {
            e.delta = 1;
            zero += e.count;
        } else if (zero > 0 && e.delta > zero) {
            e.delta -= uint32_t(zero);
            zero = 0;
        }
        m_entries[i] = e;
    }
}

int CTimeToSampleBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = m_stream->ReadU32(&m_version_flags))
        return rc;
    if (int rc = m_stream->ReadU32(&count))
        return rc;
    // The match must be exact: 3 entries need (3 + 2) * 8 = 40 bytes, where the 2 covers header,
    // version and count.
    if ((uint64_t(count) + 2) * 8 != size)
        return MP4ERR_BAD_SIZE;
    m_count = count;
    // An empty table is replaced by one entry of one sample lasting one unit, so lookups still
    // find an entry; GetSize goes on counting none.
    if (count == 0) {
        m_synthetic = true;
        m_count = 1;
        m_entries.assign(1, SttsEntry{1, 1});
        m_largest_delta = 1;
        return 0;
    }
    if (int rc = read_table(m_stream, m_table, count, 8, kWindow))
        return rc;
    // Reports a failed allocation as an error code. Convert's own resize then has nothing to
    // allocate, and later windows are no longer than the first.
    if (int rc = try_resize(m_entries, m_table.length()))
        return rc;
    Convert();
    for (auto& e : m_entries)
        m_largest_delta = std::max(m_largest_delta, e.delta);
    return 0;
}

SttsEntry CTimeToSampleBox::GetEntry(uint32_t n)
{
    if (n >= m_count)
        return {};
    if (m_synthetic)
        return m_entries[0];
    // Load replaces the raw bytes, so Convert must run before m_entries is used again. The index
    // is relative to the window's first entry.
    if (!m_table.Holds(n)) {
        if (!m_table.windowed() || !m_table.Load(n))
            return {};
        Convert();
    }
    return m_entries[n - m_table.first()];
}

int CTimeToSampleBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 8 * (m_synthetic ? 0 : m_count);
    return 0;
}

// ---- stsc ------------------------------------------------------------------------

int CSampleToChunkBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = m_stream->ReadU32(&m_version_flags))
        return rc;
    if (int rc = m_stream->ReadU32(&count))
        return rc;
    // Tested before the resize, so that a false count cannot cause a huge allocation: 5 entries
    // need a box of at least 76 bytes.
    if (uint64_t(count) * 12 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    if (int rc = try_resize(m_entries, count))
        return rc;
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t b[12];
        if (int rc = m_stream->ReadExact(b, 12))
            return rc;
        StscEntry e{mp4_be32(b), mp4_be32(b + 4), mp4_be32(b + 8)};
        // A chunk run of no samples, a chunk number 0 or runs out of order would
        // leave the chunk walk without progress.
        if (e.first_chunk == 0 || e.samples_per_chunk == 0 || (i > 0 && e.first_chunk <= m_entries[i - 1].first_chunk))
            return MP4ERR_BAD_SIZE;
        m_entries[i] = e;
    }
    return 0;
}

int CSampleToChunkBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 12 * uint32_t(m_entries.size());
    return 0;
}

// ---- stsz ------------------------------------------------------------------------

int CSampleSizeBox::Read(uint64_t size)
{
    if (int rc = m_stream->ReadU32(&m_version_flags))
        return rc;
    if (int rc = m_stream->ReadU32(&m_constant_size))
        return rc;
    if (int rc = m_stream->ReadU32(&m_sample_count))
        return rc;
    if (m_sample_count == 0)
        return 0;
    if (m_constant_size != 0) {
        // Samples of one size must still fit in the file.
        if (m_stream->file_mode() && uint64_t(m_sample_count) * m_constant_size > m_stream->FileSize())
            return MP4ERR_BAD_SIZE;
        m_largest = m_constant_size;
        return 0;
    }
    if (uint64_t(m_sample_count) * 4 > body_left(size, 12))
        return MP4ERR_BAD_SIZE;
    if (int rc = read_table(m_stream, m_table, m_sample_count, 4, kWindow))
        return rc;
    // When windowed, the largest size seen is multiplied by 4, so 5000 becomes 20000. Above
    // 0x3FFFFFFF the product would not fit in 32 bits, and the result is capped.
    uint32_t largest = 0;
    for (uint32_t i = 0; i < m_table.length(); ++i)
        largest = std::max(largest, mp4_be32(m_table.m_raw.data() + size_t(i) * 4));
    // Only the first window is seen at open; the rest is estimated from it.
    m_largest = m_table.windowed() ? (largest > 0x3FFFFFFFu ? 0xFFFFFFFFu : largest * 4) : largest;
    return 0;
}

uint32_t CSampleSizeBox::GetSampleSize(uint32_t n)
{
    // A constant size is returned for every n, even one past the last sample. From the table, 0
    // can also mean a failed load.
    if (m_constant_size != 0)
        return m_constant_size;
    if (n >= m_sample_count)
        return 0;
    if (!m_table.Holds(n) && (!m_table.windowed() || !m_table.Load(n)))
        return 0;
    return mp4_be32(m_table.Entry(n));
}

int CSampleSizeBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 20 + (m_constant_size == 0 ? 4 * m_sample_count : 0);
    return 0;
}

// ---- stco ------------------------------------------------------------------------

int CChunkOffsetBox::Read(uint64_t size)
{
    if (int rc = m_stream->ReadU32(&m_version_flags))
        return rc;
    if (int rc = m_stream->ReadU32(&m_count))
        return rc;
    if (m_count == 0)
        return 0;
    if (uint64_t(m_count) * 4 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    return read_table(m_stream, m_table, m_count, 4, kWindow);
}

uint32_t CChunkOffsetBox::GetChunkOffset(uint32_t n)
{
    if (n >= m_count)
        return 0;
    if (!m_table.Holds(n) && (!m_table.windowed() || !m_table.Load(n)))
        return 0;
    return mp4_be32(m_table.Entry(n));
}

int CChunkOffsetBox::GetSize(uint32_t* out_size, CBoxStream*, int)
{
    *out_size = 16 + 4 * m_count;
    return 0;
}

// ---- stss ------------------------------------------------------------------------

int CSyncSampleBox::Read(uint64_t size)
{
    uint32_t count;
    if (int rc = m_stream->ReadU32(&m_version_flags))
        return rc;
    if (int rc = m_stream->ReadU32(&count))
        return rc;
    if (uint64_t(count) * 4 > body_left(size, 8))
        return MP4ERR_BAD_SIZE;
    std::vector<uint8_t> raw;
    if (int rc = try_resize(raw, size_t(count) * 4))
        return rc;
    if (int rc = m_stream->ReadExact(raw.data(), raw.size()))
        return rc;
    if (int rc = try_resize(m_samples, 0))
        return rc;
    m_samples.reserve(count);
    // Bad entries are dropped without an error, so the list may be shorter than count: 1, 5, 5, 3,
    // 9 is kept as 1, 5, 9.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = mp4_be32(raw.data() + size_t(i) * 4);
        // Sample numbers count from 1 and rise; anything else cannot be timed.
        if (n == 0 || (!m_samples.empty() && n <= m_samples.back()))
            continue;
        m_samples.push_back(n);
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
    m_stts = stts;
    m_stsc = stsc;
    m_stsz = stsz;
    m_stco = stco;
    // A null box counts as empty. The counts must be set before ResetTime, which reads
    // m_stts_count.
    m_sample_count = stsz ? stsz->sample_count() : 0;
    m_chunk_count = stco ? stco->entry_count() : 0;
    m_stts_count = stts ? stts->entry_count() : 0;
    ResetTime(m_time);
    ResetTime(m_lookup);
    m_chunk = ChunkCursor{};
    return 0;
}

void CDecodeIndexMgr::ResetTime(TimeCursor& c)
{
    c = TimeCursor{};
    m_has_time_samples = false;
    if (!m_stts)
        return;
    // Put the cursor on the first entry that holds samples.
    while (c.entry < m_stts_count && m_stts->GetEntry(c.entry).count == 0)
        ++c.entry;
    m_has_time_samples = c.entry < m_stts_count;
}

bool CDecodeIndexMgr::NextSample(TimeCursor& c)
{
    if (c.entry >= m_stts_count)
        return false;
    // Read before moving on, because time advances by the duration of the sample being left. The
    // loop then skips used-up and empty entries; the cursor changes only if a next sample exists.
    uint32_t delta = m_stts->GetEntry(c.entry).delta;
    uint32_t entry = c.entry, in_entry = c.in_entry + 1;
    while (entry < m_stts_count && in_entry >= m_stts->GetEntry(entry).count) {
        ++entry;
        in_entry = 0;
    }
    if (entry >= m_stts_count)
        return false;
    c.time += delta;
    c.sample += 1;
    c.entry = entry;
    c.in_entry = in_entry;
    return true;
}

// Time goes back by the delta of the sample stepped onto, which may belong to an earlier entry.
// Each subtraction is limited to c.time so that the unsigned value cannot wrap.
bool CDecodeIndexMgr::PrevSample(TimeCursor& c)
{
    if (c.in_entry > 0) {
        --c.in_entry;
        --c.sample;
        c.time -= std::min<uint64_t>(c.time, m_stts->GetEntry(c.entry).delta);
        return true;
    }
    for (uint32_t entry = c.entry; entry > 0;) {
        --entry;
        SttsEntry e = m_stts->GetEntry(entry);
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

// Moves the cursor to the sample whose span, from c.time up to c.time + delta, contains t. It
// fails when t lies at or past the end of the last sample.
bool CDecodeIndexMgr::WalkTime(TimeCursor& c, uint64_t t)
{
    if (!m_stts || !m_has_time_samples)
        return false;
    // Whole runs of one delta are crossed in one step, so a jump costs one step
    // per table entry rather than one per sample.
    while (t < c.time) {
        uint32_t delta = m_stts->GetEntry(c.entry).delta;
        if (delta > 0 && c.in_entry > 0) {
            // Rounds up, since the cursor must land at or before t: from time 100 with delta 10
            // and t = 75, (25 + 9) / 10 = 3 steps reach 70. The limit of in_entry keeps the jump
            // inside this entry; PrevSample crosses to an earlier one.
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
        SttsEntry e = m_stts->GetEntry(c.entry);
        if (t < c.time + e.delta)
            return true;
        if (e.delta > 0 && e.count > c.in_entry + 1) {
            // Rounds down and stops at the entry's last sample: from time 0 with delta 10 and t =
            // 75, 7 steps reach 70, and 75 < 80 ends the walk.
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
    if (!m_stts)
        return 0;
    for (uint32_t i = 0; i < m_stts_count; ++i) {
        SttsEntry e = m_stts->GetEntry(i);
        total += uint64_t(e.count) * e.delta;
    }
    return total;
}

int CDecodeIndexMgr::SeekTime(uint64_t t)
{
    if (!m_stts)
        return MP4ERR_MISSING_BOX;
    // m_time moves first and stays moved even if the chunk seek fails. SeekSample gets false
    // because the time is already right.
    if (!WalkTime(m_time, t))
        return MP4ERR_NO_MORE_SAMPLES;
    if (m_time.sample >= int64_t(m_sample_count))
        return MP4ERR_BAD_SIZE;
    return SeekSample(m_time.sample, false);
}

uint32_t CDecodeIndexMgr::SizeOf(int64_t sample) { return m_stsz->GetSampleSize(uint32_t(sample)); }

int CDecodeIndexMgr::SeekSample(int64_t n, bool move_time)
{
    if (!m_stsz || !m_stts || !m_stsc)
        return MP4ERR_BAD_SIZE;
    if (n < 0 || n >= int64_t(m_sample_count))
        return MP4ERR_BAD_SIZE;
    const std::vector<StscEntry>& runs = m_stsc->entries();
    if (runs.empty())
        return MP4ERR_BAD_SIZE;
    // Works on a copy, so m_chunk is unchanged on failure. A negative sample marks a cursor not
    // yet placed.
    ChunkCursor c = m_chunk;
    if (c.sample < 0)
        c = ChunkCursor{0, 0, 0, 0, 0};
    // c.chunk counts from 0 and first_chunk from 1, hence the + 1. With 3 samples per chunk from
    // chunk 1 and 2 from chunk 3, c.chunk values 0 and 1 hold samples 0 to 5, so sample 7 ends
    // with chunk 2, in_chunk 1 and an offset equal to the size of sample 6.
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
        // The previous chunk is entered from its end: in_chunk and offset are set as if just past
        // its last sample, by summing its sample sizes, and the common step below then takes one
        // sample off.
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
    if (c.chunk >= m_chunk_count)
        return MP4ERR_BAD_SIZE;
    m_chunk = c;
    if (move_time) {
        while (m_time.sample < n && NextSample(m_time)) {}
        while (m_time.sample > n && PrevSample(m_time)) {}
    }
    return 0;
}

int64_t CDecodeIndexMgr::TimeToSample(uint64_t t)
{
    // Capped at the last sample that has a size: if the time table covers 8 samples and the size
    // table 5, the result is at most 4.
    if (!WalkTime(m_lookup, t))
        return -1;
    if (m_sample_count == 0)
        return -1;
    return std::min<int64_t>(m_lookup.sample, int64_t(m_sample_count) - 1);
}

uint64_t CDecodeIndexMgr::SamplePosition()
{
    if (!m_stco || m_chunk.chunk >= m_chunk_count)
        return 0;
    uint32_t base = m_stco->GetChunkOffset(m_chunk.chunk);
    if (base == 0)
        return 0;
    return uint64_t(base) + m_chunk.offset;
}

uint32_t CDecodeIndexMgr::SampleSize()
{
    if (!m_stsz)
        return 0;
    int64_t s = m_chunk.sample < 0 ? 0 : m_chunk.sample;
    return m_stsz->GetSampleSize(uint32_t(s));
}

uint32_t CDecodeIndexMgr::SampleDelta()
{
    if (!m_stts)
        return 0;
    // Follows m_time, so it matches SampleSize only if the last seek moved the time as well.
    return m_stts->GetEntry(m_time.entry).delta;
}

int CDecodeIndexMgr::BuildSyncTimes(uint32_t count, const uint32_t* list, bool limit)
{
    m_sync_times.clear();
    m_sync_cursor = 0;
    // Without a list every sample is a sync sample.
    const bool every_sample = !list || count == 0;
    if (every_sample)
        count = m_sample_count;
    if (limit && count > 10)
        count = 11;
    try {
        m_sync_times.reserve(count);
    } catch (const std::bad_alloc&) {
        return MP4ERR_NO_MEMORY;
    }
    // A cursor of its own leaves m_time alone and moves only forward, in one pass over the list.
    // The times therefore come out in rising order, which SyncSample's binary search needs.
    TimeCursor c;
    ResetTime(c);
    if (!m_has_time_samples)
        return 0;
    for (uint32_t i = 0; i < count; ++i) {
        int64_t target = every_sample ? int64_t(i) : int64_t(list[i]) - 1;
        // Entries past the samples (or before the cursor) cannot be timed.
        if (target >= int64_t(m_sample_count) || target < c.sample)
            continue;
        bool ok = true;
        while (c.sample < target && (ok = NextSample(c))) {}
        if (!ok)
            break;
        m_sync_times.push_back(c.time);
    }
    return 0;
}

// The result is a time, not a sample number; it is 0 when no sync times were built.
int64_t CDecodeIndexMgr::SyncSample(uint64_t t, int direction)
{
    if (m_sync_times.empty())
        return 0;
    // Finds the first sync time later than t. With times 0, 50 and 100 and t = 75, direction 0
    // gives 50, direction 1 gives the one before that, 0, and direction 2 gives 100. With nothing
    // earlier, direction 1 gives -1, while direction 2 falls back on the last time.
    auto after = std::upper_bound(m_sync_times.begin(), m_sync_times.end(), t);
    size_t at_or_before = after == m_sync_times.begin() ? 0 : size_t(after - m_sync_times.begin()) - 1;
    switch (direction) {
    case 0: m_sync_cursor = at_or_before; return int64_t(m_sync_times[m_sync_cursor]);
    case 1:
        if (at_or_before == 0 || t < m_sync_times.front())
            return -1;
        m_sync_cursor = at_or_before - 1;
        return int64_t(m_sync_times[m_sync_cursor]);
    case 2:
        m_sync_cursor = after == m_sync_times.end() ? m_sync_times.size() - 1 : size_t(after - m_sync_times.begin());
        return int64_t(m_sync_times[m_sync_cursor]);
    default: return -1;
    }
}
