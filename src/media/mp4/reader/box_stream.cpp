/*
 * Buffers reading and writing for the box classes, each side with its own file and state. Reading
 * goes through a chain of equal blocks that works as a sliding window: blocks 0 to m_fill hold
 * consecutive file data, m_current and m_read_offset mark the reader's place in it, and the file
 * itself stands at the end of the held data. Short seeks therefore move inside the window, while
 * longer ones seek the file and empty the chain. Writing collects bytes in one buffer that goes
 * out when full, on Flush, before a patch and on closing. The files are borrowed: they must
 * outlive their use here and are not closed.
 */
#include "media/mp4/reader/box_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr uint64_t kMaxGrowTarget = 524288;  // bytes the chain may hold at most
constexpr uint64_t kMaxGrowSeek = 1048576;   // forward seeks that may grow the chain
// A chain that has reached this many blocks no longer grows on a seek.
constexpr size_t kGrowBelowBlocks = 20;
}  // namespace

CBoxStream::~CBoxStream() { Close(); }

// The block joins the chain only once its data is allocated, so a failure leaves the chain as it
// was. Position and fill are set by the ResetBlocks call that follows in Open and Seek.
int CBoxStream::NewBlock()
{
    auto b = std::unique_ptr<Block>(new (std::nothrow) Block);
    if (!b)
        return MP4ERR_NO_MEMORY;
    b->data.reset(new (std::nothrow) uint8_t[kBlockSize]);
    if (!b->data)
        return MP4ERR_NO_MEMORY;
    m_chain.push_back(std::move(b));
    return 0;
}

int CBoxStream::Open(mp4io::Stream* file, int mode)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    size_t want = mode == 1 ? 4 : 8;
    // A chain left from an earlier Open is reused at its present length, whatever the mode. If a
    // block cannot be allocated the chain is emptied again, so a later Open does not take a
    // partial chain for a complete one.
    if (m_chain.empty()) {
        for (size_t i = 0; i < want; ++i) {
            if (int rc = NewBlock()) {
                m_chain.clear();
                return rc;
            }
        }
    }
    m_read_file = file;
    m_mode = mode;
    m_end_flag = false;
    m_grow_on_seek = false;
    // Buffering starts at the file's current position, not at 0, so positions reported later are
    // true file offsets. A failing tell counts as 0.
    uint64_t start = mp4io::tell(file) < 0 ? 0 : uint64_t(mp4io::tell(file));
    ResetBlocks(start);
    return 0;
}

// Empties the window. Only the first block really starts at `position`; Read gives each later one
// its place when it moves into it.
void CBoxStream::ResetBlocks(uint64_t position)
{
    for (auto& b : m_chain) {
        b->position = position;
        b->filled = 0;
    }
    m_current = 0;
    m_fill = 0;
    m_read_offset = 0;
}

// Returns the bytes delivered, fewer than count when the file gives no more. A null destination
// skips the bytes but still pulls them through the chain, which Seek uses for short forward moves.
size_t CBoxStream::Read(void* destination, size_t count)
{
    if (!m_read_file) {
        m_end_flag = true;
        return 0;
    }
    if (m_mode != 1 || m_chain.empty())
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    size_t remaining = count;
    while (remaining > 0) {
        if (m_read_offset == kBlockSize) {
            uint64_t next_position = m_chain[m_current]->position + kBlockSize;
            if (m_current + 1 < m_chain.size()) {
                ++m_current;
            } else {
                // Recycle the oldest block as the new tail.
                auto oldest = std::move(m_chain.front());
                m_chain.pop_front();
                m_chain.push_back(std::move(oldest));
                m_current = m_chain.size() - 1;
                // Removing the front shifts every index down by one. With 4 full blocks, m_current
                // stays 3 and m_fill drops from 3 to 2, so the test below sees the recycled block
                // as new and empties it.
                if (m_fill > 0)
                    --m_fill;
            }
            if (m_current > m_fill) {
                // A block past the data read so far continues right after its
                // predecessor, whatever position it held before.
                m_chain[m_current]->position = next_position;
                m_chain[m_current]->filled = 0;
            }
            m_read_offset = 0;
        }
        Block& b = *m_chain[m_current];
        // Everything held in this block is used up, so the file continues exactly here. A partly
        // filled block is topped up rather than left, which keeps the blocks before m_fill full
        // and the window without gaps.
        if (m_read_offset == b.filled) {
            m_fill = m_current;
            size_t got = mp4io::read(m_read_file, b.data.get() + b.filled, kBlockSize - b.filled);
            if (got == 0)
                break;
            b.filled += uint32_t(got);
        }
        size_t take = std::min(remaining, size_t(b.filled) - m_read_offset);
        if (out) {
            std::memcpy(out, b.data.get() + m_read_offset, take);
            out += take;
        }
        m_read_offset += take;
        remaining -= take;
    }
    return count - remaining;
}

int CBoxStream::ReadExact(void* destination, size_t count)
{
    return Read(destination, count) == count ? 0 : ShortReadCode();
}

// The fixed-size readers share these rules: a null pointer skips the field, and on a short read
// *value is unchanged though the bytes that were there are consumed.
int CBoxStream::ReadU32(uint32_t* value)
{
    uint8_t b[4];
    if (int rc = ReadExact(b, 4))
        return rc;
    if (value)
        *value = mp4_be32(b);
    return 0;
}

int CBoxStream::ReadU64(uint64_t* value)
{
    uint8_t b[8];
    if (int rc = ReadExact(b, 8))
        return rc;
    if (value)
        *value = uint64_t(mp4_be32(b)) << 32 | mp4_be32(b + 4);
    return 0;
}

int CBoxStream::ReadU16(uint16_t* value)
{
    uint8_t b[2];
    if (int rc = ReadExact(b, 2))
        return rc;
    if (value)
        *value = mp4_be16(b);
    return 0;
}

int CBoxStream::ReadU8(uint8_t* value)
{
    uint8_t b;
    if (int rc = ReadExact(&b, 1))
        return rc;
    if (value)
        *value = b;
    return 0;
}

// Keeps the whole part of a 16.16 fixed-point number: 0x00480000 gives 72.
int CBoxStream::ReadFixedHigh(uint32_t* value)
{
    uint32_t v;
    if (int rc = ReadU32(&v))
        return rc;
    if (value)
        *value = v >> 16;
    return 0;
}

// The logical position: for the read file the reader's place in the window, which may lie behind
// the file's own position; for the write file its position plus the bytes still buffered. Another
// file gives 0.
uint64_t CBoxStream::Tell(const mp4io::Stream* file) const
{
    if (!file)
        return 0;
    if (file == m_read_file) {
        if (m_chain.empty())
            return 0;
        return m_chain[m_current]->position + m_read_offset;
    }
    if (file == m_write_file) {
        int64_t p = mp4io::tell(m_write_file);
        return (p < 0 ? 0 : uint64_t(p)) + m_write_used;
    }
    return 0;
}

uint64_t CBoxStream::FileSize(const mp4io::Stream* file) const
{
    if (!file || m_mode != 1)
        return 0;
    return mp4io::get_size(const_cast<mp4io::Stream*>(file));
}

// Grows the chain until all blocks but one can hold target_bytes. A target over the limit fails
// before anything is allocated; if an allocation fails, the blocks added so far stay.
int CBoxStream::AddBlocks(uint64_t target_bytes)
{
    if (target_bytes > kMaxGrowTarget)
        return MP4ERR_NO_MEMORY;
    while (uint64_t(m_chain.size() - 1) * kBlockSize < target_bytes) {
        if (int rc = NewBlock())
            return rc;
    }
    return 0;
}

int CBoxStream::Seek(int origin, int64_t offset)
{
    if (!m_read_file || m_chain.empty())
        return MP4ERR_SEEK;
    uint64_t here = Position();
    int64_t target;
    if (origin == kSeekAbsolute)
        target = offset;
    else if (origin == kSeekRelative)
        target = int64_t(here) + offset;
    else
        return MP4ERR_BAD_ARG;
    if (target < 0)
        return MP4ERR_BAD_ARG;
    uint64_t t = uint64_t(target);
    if (t == here)
        return 0;
    // Outside mode 1 nothing is buffered, so only a seek to the present position succeeds.
    if (m_mode != 1)
        return MP4ERR_END_OF_DATA;

    const Block& first = *m_chain.front();
    const Block& fill = *m_chain[m_fill];
    uint64_t held_end = fill.position + fill.filled;
    // Inside the held data: move there without a file call.
    if (t >= first.position && t < held_end) {
        // m_fill and the file position stay as they are, so reading on passes through the held
        // blocks again and then continues from the file without a seek.
        for (size_t i = 0; i <= m_fill; ++i) {
            const Block& b = *m_chain[i];
            if (t >= b.position && t < b.position + b.filled) {
                m_current = i;
                m_read_offset = size_t(t - b.position);
                return 0;
            }
        }
        // Not found in the chain: fall through to a file seek.
    } else if (t >= held_end && t <= fill.position + uint64_t(m_chain.size()) * kBlockSize && t >= here) {
        // A short way ahead: read forward through the chain.
        uint64_t skip = t - here;
        // Also taken for a target right at the end of the held data, which uses up held bytes
        // alone. If the file ends before the target the seek fails, and the position stays where
        // the data ran out.
        if (Read(nullptr, size_t(skip)) == skip)
            return 0;
        return MP4ERR_SEEK;
    }

    // The file moves first: if that fails, the window and the reader's place are still intact.
    if (mp4io::seek(m_read_file, mp4io::kFromStart, int64_t(t)) != 0)
        return MP4ERR_SEEK;
    if (m_grow_on_seek && t > first.position && m_chain.size() < kGrowBelowBlocks) {
        uint64_t distance = t - first.position;
        if (distance >= uint64_t(m_chain.size()) * kBlockSize && distance <= kMaxGrowSeek) {
            // From 4 blocks the target is 8 blocks of data, which makes 9 because AddBlocks leaves
            // one out. Failing to grow does not fail the seek; it only stops further attempts.
            // ResetBlocks must follow to set up the new blocks.
            if (AddBlocks(uint64_t(m_chain.size() + 4) * kBlockSize) != 0)
                m_grow_on_seek = false;
        }
    }
    ResetBlocks(t);
    return 0;
}

void CBoxStream::FreeBlocks()
{
    m_chain.clear();
    m_current = m_fill = m_read_offset = 0;
    m_read_file = nullptr;
}

// Bytes still buffered for an earlier file are dropped here, so Flush or CloseWrite has to come
// first.
int CBoxStream::OpenWrite(mp4io::Stream* file)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    if (!m_write_buffer) {
        m_write_buffer.reset(new (std::nothrow) uint8_t[kWriteBufferSize]);
        if (!m_write_buffer)
            return MP4ERR_NO_MEMORY;
    }
    m_write_file = file;
    m_write_used = 0;
    return 0;
}

// Returns count or 0, not a partial count; after a 0, earlier parts may already be in the file.
// With 10 bytes free and 25 to write, 10 fill the buffer, it is flushed, and 15 wait. On return
// the buffer is never full, so the next call always has room.
size_t CBoxStream::Write(const void* source, size_t count)
{
    if (!m_write_file || !m_write_buffer || (!source && count))
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(source);
    size_t left = count;
    while (m_write_used + left >= kWriteBufferSize) {
        size_t part = kWriteBufferSize - m_write_used;
        std::memcpy(m_write_buffer.get() + m_write_used, p, part);
        m_write_used = kWriteBufferSize;
        p += part;
        left -= part;
        if (Flush() != 0)
            return 0;
    }
    // With count 0 the source may be null, which memcpy does not allow even for zero bytes.
    if (left)
        std::memcpy(m_write_buffer.get() + m_write_used, p, left);
    m_write_used += uint32_t(left);
    return count;
}

// Overwrites four bytes already written, such as a size known only later. The flush puts pending
// bytes at the end of the file before the position moves and makes sure the patched field has left
// the buffer.
int CBoxStream::PatchU32(uint64_t position, uint32_t value)
{
    if (!m_write_file)
        return MP4ERR_SEEK;
    if (int rc = Flush())
        return rc;
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    if (mp4io::seek(m_write_file, mp4io::kFromStart, int64_t(position)) != 0)
        return MP4ERR_SEEK;
    const bool ok = mp4io::write(m_write_file, b, 4) == 4;
    // Done even when the write failed, so that later output is appended and does not land behind
    // the patched field.
    if (mp4io::seek(m_write_file, mp4io::kFromEnd, 0) != 0)
        return MP4ERR_SEEK;
    return ok ? 0 : MP4ERR_WRITE;
}

int CBoxStream::WriteU32(uint32_t value)
{
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    return Write(b, 4) == 4 ? 0 : MP4ERR_WRITE;
}

int CBoxStream::WriteU16(uint16_t value)
{
    uint8_t b[2] = {uint8_t(value >> 8), uint8_t(value)};
    return Write(b, 2) == 2 ? 0 : MP4ERR_WRITE;
}

int CBoxStream::Flush()
{
    if (!m_write_file || m_write_used == 0)
        return 0;
    const uint32_t n = m_write_used;
    // Cleared before the write, so bytes that fail to go out are dropped and not sent twice by a
    // later Flush.
    m_write_used = 0;
    return mp4io::write(m_write_file, m_write_buffer.get(), n) == n ? 0 : MP4ERR_WRITE;
}

// Releases the buffer and the file even if the last flush fails; the result is the one report of
// that failure.
int CBoxStream::CloseWrite()
{
    int rc = Flush();
    m_write_buffer.reset();
    m_write_file = nullptr;
    return rc;
}

// Discards the result of CloseWrite, as does the destructor through this call. A caller that must
// know whether the last bytes were written calls CloseWrite itself first.
void CBoxStream::Close()
{
    if (m_write_buffer || m_write_file)
        CloseWrite();
    if (m_read_file || !m_chain.empty())
        FreeBlocks();
}
