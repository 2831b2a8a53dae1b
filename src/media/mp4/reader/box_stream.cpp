#include "media/mp4/reader/box_stream.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {
constexpr uint64_t kMaxGrowTarget = 524288;  // bytes the chain may hold at most
constexpr uint64_t kMaxGrowSeek = 1048576;   // forward seeks that may grow the chain
constexpr size_t kGrowBelowBlocks = 20;
}  // namespace

CBoxStream::~CBoxStream() { Close(); }

int CBoxStream::NewBlock()
{
    auto b = std::unique_ptr<Block>(new (std::nothrow) Block);
    if (!b)
        return MP4ERR_NO_MEMORY;
    b->data.reset(new (std::nothrow) uint8_t[kBlockSize]);
    if (!b->data)
        return MP4ERR_NO_MEMORY;
    chain_.push_back(std::move(b));
    return 0;
}

int CBoxStream::Open(mp4io::Stream* file, int mode)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    size_t want = mode == 1 ? 4 : 8;
    if (chain_.empty()) {
        for (size_t i = 0; i < want; ++i) {
            if (int rc = NewBlock()) {
                chain_.clear();
                return rc;
            }
        }
    }
    read_file_ = file;
    mode_ = mode;
    end_flag_ = false;
    grow_on_seek_ = false;
    uint64_t start = mp4io::tell(file) < 0 ? 0 : uint64_t(mp4io::tell(file));
    ResetBlocks(start);
    return 0;
}

void CBoxStream::ResetBlocks(uint64_t position)
{
    for (auto& b : chain_) {
        b->position = position;
        b->filled = 0;
    }
    current_ = 0;
    fill_ = 0;
    read_offset_ = 0;
}

size_t CBoxStream::Read(void* destination, size_t count)
{
    if (!read_file_) {
        end_flag_ = true;
        return 0;
    }
    if (mode_ != 1 || chain_.empty())
        return 0;
    auto* out = static_cast<uint8_t*>(destination);
    size_t remaining = count;
    while (remaining > 0) {
        if (read_offset_ == kBlockSize) {
            uint64_t next_position = chain_[current_]->position + kBlockSize;
            if (current_ + 1 < chain_.size()) {
                ++current_;
            } else {
                // Recycle the oldest block as the new tail.
                auto oldest = std::move(chain_.front());
                chain_.pop_front();
                chain_.push_back(std::move(oldest));
                current_ = chain_.size() - 1;
                if (fill_ > 0)
                    --fill_;
            }
            if (current_ > fill_) {
                // A block past the data read so far continues right after its
                // predecessor, whatever position it held before.
                chain_[current_]->position = next_position;
                chain_[current_]->filled = 0;
            }
            read_offset_ = 0;
        }
        Block& b = *chain_[current_];
        if (read_offset_ == b.filled) {
            fill_ = current_;
            size_t got = mp4io::read(read_file_, b.data.get() + b.filled, kBlockSize - b.filled);
            if (got == 0)
                break;
            b.filled += uint32_t(got);
        }
        size_t take = std::min(remaining, size_t(b.filled) - read_offset_);
        if (out) {
            std::memcpy(out, b.data.get() + read_offset_, take);
            out += take;
        }
        read_offset_ += take;
        remaining -= take;
    }
    return count - remaining;
}

int CBoxStream::ReadExact(void* destination, size_t count)
{
    return Read(destination, count) == count ? 0 : ShortReadCode();
}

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

int CBoxStream::ReadFixedHigh(uint32_t* value)
{
    uint32_t v;
    if (int rc = ReadU32(&v))
        return rc;
    if (value)
        *value = v >> 16;
    return 0;
}

uint64_t CBoxStream::Tell(const mp4io::Stream* file) const
{
    if (!file)
        return 0;
    if (file == read_file_) {
        if (chain_.empty())
            return 0;
        return chain_[current_]->position + read_offset_;
    }
    if (file == write_file_) {
        int64_t p = mp4io::tell(write_file_);
        return (p < 0 ? 0 : uint64_t(p)) + write_used_;
    }
    return 0;
}

uint64_t CBoxStream::FileSize(const mp4io::Stream* file) const
{
    if (!file || mode_ != 1)
        return 0;
    return mp4io::get_size(const_cast<mp4io::Stream*>(file));
}

int CBoxStream::AddBlocks(uint64_t target_bytes)
{
    if (target_bytes > kMaxGrowTarget)
        return MP4ERR_NO_MEMORY;
    while (uint64_t(chain_.size() - 1) * kBlockSize < target_bytes) {
        if (int rc = NewBlock())
            return rc;
    }
    return 0;
}

int CBoxStream::Seek(int origin, int64_t offset)
{
    if (!read_file_ || chain_.empty())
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
    if (mode_ != 1)
        return MP4ERR_END_OF_DATA;

    const Block& first = *chain_.front();
    const Block& fill = *chain_[fill_];
    uint64_t held_end = fill.position + fill.filled;
    // Inside the held data: move there without a file call.
    if (t >= first.position && t < held_end) {
        for (size_t i = 0; i <= fill_; ++i) {
            const Block& b = *chain_[i];
            if (t >= b.position && t < b.position + b.filled) {
                current_ = i;
                read_offset_ = size_t(t - b.position);
                return 0;
            }
        }
        // Not found in the chain: fall through to a file seek.
    } else if (t >= held_end && t <= fill.position + uint64_t(chain_.size()) * kBlockSize && t >= here) {
        // A short way ahead: read forward through the chain.
        uint64_t skip = t - here;
        if (Read(nullptr, size_t(skip)) == skip)
            return 0;
        return MP4ERR_SEEK;
    }

    if (mp4io::seek(read_file_, mp4io::kFromStart, int64_t(t)) != 0)
        return MP4ERR_SEEK;
    if (grow_on_seek_ && t > first.position && chain_.size() < kGrowBelowBlocks) {
        uint64_t distance = t - first.position;
        if (distance >= uint64_t(chain_.size()) * kBlockSize && distance <= kMaxGrowSeek) {
            if (AddBlocks(uint64_t(chain_.size() + 4) * kBlockSize) != 0)
                grow_on_seek_ = false;
        }
    }
    ResetBlocks(t);
    return 0;
}

void CBoxStream::FreeBlocks()
{
    chain_.clear();
    current_ = fill_ = read_offset_ = 0;
    read_file_ = nullptr;
}

int CBoxStream::OpenWrite(mp4io::Stream* file)
{
    if (!file)
        return MP4ERR_BAD_ARG;
    if (!write_buffer_) {
        write_buffer_.reset(new (std::nothrow) uint8_t[kWriteBufferSize]);
        if (!write_buffer_)
            return MP4ERR_NO_MEMORY;
    }
    write_file_ = file;
    write_used_ = 0;
    return 0;
}

size_t CBoxStream::Write(const void* source, size_t count)
{
    if (!write_file_ || !write_buffer_ || (!source && count))
        return 0;
    const uint8_t* p = static_cast<const uint8_t*>(source);
    size_t left = count;
    while (write_used_ + left >= kWriteBufferSize) {
        size_t part = kWriteBufferSize - write_used_;
        std::memcpy(write_buffer_.get() + write_used_, p, part);
        write_used_ = kWriteBufferSize;
        p += part;
        left -= part;
        if (Flush() != 0)
            return 0;
    }
    if (left)
        std::memcpy(write_buffer_.get() + write_used_, p, left);
    write_used_ += uint32_t(left);
    return count;
}

int CBoxStream::PatchU32(uint64_t position, uint32_t value)
{
    if (!write_file_)
        return MP4ERR_SEEK;
    if (int rc = Flush())
        return rc;
    uint8_t b[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
    if (mp4io::seek(write_file_, mp4io::kFromStart, int64_t(position)) != 0)
        return MP4ERR_SEEK;
    const bool ok = mp4io::write(write_file_, b, 4) == 4;
    if (mp4io::seek(write_file_, mp4io::kFromEnd, 0) != 0)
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
    if (!write_file_ || write_used_ == 0)
        return 0;
    const uint32_t n = write_used_;
    write_used_ = 0;
    return mp4io::write(write_file_, write_buffer_.get(), n) == n ? 0 : MP4ERR_WRITE;
}

int CBoxStream::CloseWrite()
{
    int rc = Flush();
    write_buffer_.reset();
    write_file_ = nullptr;
    return rc;
}

void CBoxStream::Close()
{
    if (write_buffer_ || write_file_)
        CloseWrite();
    if (read_file_ || !chain_.empty())
        FreeBlocks();
}
