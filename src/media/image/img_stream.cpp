#include "media/image/img_stream.h"

#include <algorithm>
#include <cstring>
#include <limits>

ImgMemoryStream::ImgMemoryStream(void* buf, size_t capacity, size_t readable)
    : ext_(static_cast<uint8_t*>(buf)), capacity_(capacity), size_(std::min(readable, capacity))
{}

ImgMemoryStream::ImgMemoryStream() : growable_(true) {}

int32_t ImgMemoryStream::read(void* buf, int32_t n)
{
    if (n <= 0 || !buf || pos_ >= size_)
        return 0;
    size_t k = std::min(static_cast<size_t>(n), size_ - pos_);
    std::memcpy(buf, data() + pos_, k);
    pos_ += k;
    return static_cast<int32_t>(k);
}

int32_t ImgMemoryStream::write(const void* buf, int32_t n)
{
    if (n <= 0 || !buf)
        return 0;
    size_t k = static_cast<size_t>(n);
    if (growable_) {
        if (own_.size() < pos_ + k)
            own_.resize(pos_ + k);
    } else {
        if (pos_ >= capacity_)
            return 0;
        k = std::min(k, capacity_ - pos_);
    }
    std::memcpy((growable_ ? own_.data() : ext_) + pos_, buf, k);
    pos_ += k;
    size_ = std::max(size_, pos_);
    return static_cast<int32_t>(k);
}

int ImgMemoryStream::seek(int origin, int64_t offset)
{
    int64_t base = origin == 0   ? 0
                   : origin == 1 ? static_cast<int64_t>(size_)
                   : origin == 2 ? static_cast<int64_t>(pos_)
                                 : -1;
    if (base < 0)
        return -1;
    int64_t p = base + offset;
    int64_t limit = growable_ ? std::numeric_limits<int32_t>::max() : static_cast<int64_t>(capacity_);
    if (p < 0 || p > limit)
        return -1;
    pos_ = static_cast<size_t>(p);
    if (growable_ && own_.size() < pos_)
        own_.resize(pos_);
    return 0;
}

void ImgMemoryStream::set_size(size_t size)
{
    size_ = growable_ ? std::min(size, own_.size()) : std::min(size, capacity_);
    if (size == 0)
        pos_ = 0;
    pos_ = std::min(pos_, size_);
}
