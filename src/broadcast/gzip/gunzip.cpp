#include "broadcast/gzip/gunzip.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <zlib.h>

#include "system/mem_alloc4.h"

namespace {

constexpr size_t kWindow = 4096;  // input refill step
constexpr size_t kStep = 4096;    // output produced per read
constexpr size_t kInline = 1024;  // output starts in an inline buffer

enum Status { kOk = 0, kEnd = 1, kError = -1, kDataError = -3 };

// Output that starts inline and moves to the heap in 1 KiB multiples.
struct Output {
    uint8_t inline_buf[kInline + 1] = {};
    uint8_t* data = inline_buf;
    size_t length = 0;
    size_t capacity = kInline;

    ~Output()
    {
        if (data != inline_buf)
            std::free(data);
    }

    bool append(const uint8_t* p, size_t n)
    {
        if (length + n > capacity) {
            size_t cap = ((length + n) / 1024 + 1) * 1024;
            auto* grown = static_cast<uint8_t*>(std::malloc(cap + 1));
            if (!grown)
                return false;
            std::memcpy(grown, data, length);
            grown[cap] = 0;
            if (data != inline_buf)
                std::free(data);
            data = grown;
            capacity = cap;
        }
        std::memcpy(data + length, p, n);
        length += n;
        return true;
    }
};

class Reader {
public:
    Reader(const uint8_t* in, size_t len) : in_(in), len_(len) {}
    ~Reader()
    {
        if (inflating_)
            inflateEnd(&zs_);
    }

    bool init()
    {
        std::memset(&zs_, 0, sizeof zs_);
        if (inflateInit2(&zs_, -MAX_WBITS) != Z_OK)
            return false;
        inflating_ = true;
        check_header();
        return true;
    }

    // Produces up to n bytes into buf; returns the count, 0 at the end, -1 on error.
    long read(uint8_t* buf, size_t n)
    {
        if (status_ == kDataError || status_ == kError)
            return -1;
        if (status_ == kEnd)
            return 0;
        if (transparent_)
            return read_transparent(buf, n);

        zs_.next_out = buf;
        zs_.avail_out = static_cast<uInt>(n);
        uint8_t* start = buf;
        while (zs_.avail_out != 0) {
            if (zs_.avail_in == 0 && !at_eof_)
                refill();
            int rc = inflate(&zs_, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                crc_ = crc32(crc_, start, static_cast<uInt>(zs_.next_out - start));
                start = zs_.next_out;
                uint32_t stored, size;
                if (!get_le32(stored) || stored != crc_) {
                    status_ = kDataError;
                    break;
                }
                if (!get_le32(size)) {  // length is skipped, not compared
                    status_ = kDataError;
                    break;
                }
                check_header();
                if (status_ == kOk) {
                    inflateReset(&zs_);
                    crc_ = crc32(0, nullptr, 0);
                } else {
                    break;
                }
            } else if (rc == Z_BUF_ERROR && zs_.avail_in == 0 && at_eof_) {
                status_ = kDataError;  // truncated member
                break;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                status_ = kDataError;
                break;
            }
        }
        crc_ = crc32(crc_, start, static_cast<uInt>(zs_.next_out - start));
        long produced = static_cast<long>(n - zs_.avail_out);
        if (produced == 0 && status_ != kOk)
            return status_ == kEnd ? 0 : -1;
        return produced;
    }

private:
    void refill()
    {
        size_t take = std::min(kWindow, len_ - pos_);
        std::memcpy(window_, in_ + pos_, take);
        pos_ += take;
        zs_.next_in = window_;
        zs_.avail_in = static_cast<uInt>(take);
        if (take == 0)
            at_eof_ = true;
    }

    int get_byte()
    {
        if (zs_.avail_in == 0) {
            if (at_eof_)
                return -1;
            refill();
            if (zs_.avail_in == 0)
                return -1;
        }
        --zs_.avail_in;
        return *zs_.next_in++;
    }

    bool get_le32(uint32_t& v)
    {
        v = 0;
        for (int i = 0; i < 4; ++i) {
            int c = get_byte();
            if (c < 0)
                return false;
            v |= uint32_t(c) << (8 * i);
        }
        return true;
    }

    // Looks at what follows: a member header, the end, or (first time only) data
    // that is not gzip at all.
    void check_header()
    {
        int c0 = get_byte();
        if (c0 < 0) {
            status_ = kEnd;
            return;
        }
        int c1 = get_byte();
        if (c0 != 0x1F || c1 != 0x8B) {
            if (first_) {
                // Not gzip: give the bytes back unchanged.
                transparent_ = true;
                pending_[0] = uint8_t(c0);
                pending_count_ = 1;
                if (c1 >= 0)
                    pending_[pending_count_++] = uint8_t(c1);
                status_ = kOk;
            } else {
                status_ = kEnd;  // trailing bytes after the last member are ignored
            }
            return;
        }
        first_ = false;
        bool short_input = false;
        auto next = [&]() {
            int c = get_byte();
            if (c < 0)
                short_input = true;
            return c;
        };
        int method = next();
        int flags = next();
        if (short_input || method != 8 || (flags & 0xE0) != 0) {
            status_ = kDataError;
            return;
        }
        for (int i = 0; i < 6; ++i)  // time, extra flags, OS
            next();
        if (flags & 0x04) {
            int lo = next();
            int hi = next();
            for (int n = short_input ? 0 : (lo | (hi << 8)); n > 0 && !short_input; --n)
                next();
        }
        for (int bit : {0x08, 0x10})  // file name, comment: zero-terminated
            if (flags & bit)
                while (!short_input && next() > 0) {}
        if (flags & 0x02) {
            next();
            next();
        }
        status_ = short_input ? kDataError : kOk;
    }

    long read_transparent(uint8_t* buf, size_t n)
    {
        size_t done = 0;
        while (pending_count_ && done < n) {
            buf[done++] = pending_[0];
            pending_[0] = pending_[1];
            --pending_count_;
        }
        size_t from_window = std::min(n - done, size_t(zs_.avail_in));
        std::memcpy(buf + done, zs_.next_in, from_window);
        zs_.next_in += from_window;
        zs_.avail_in -= static_cast<uInt>(from_window);
        done += from_window;
        size_t direct = std::min(n - done, len_ - pos_);
        std::memcpy(buf + done, in_ + pos_, direct);
        pos_ += direct;
        done += direct;
        if (done == 0)
            status_ = kEnd;
        return static_cast<long>(done);
    }

    const uint8_t* in_;
    size_t len_;
    size_t pos_ = 0;
    bool at_eof_ = false;
    uint8_t window_[kWindow];
    z_stream zs_{};
    bool inflating_ = false;
    uLong crc_ = crc32(0, nullptr, 0);
    int status_ = kOk;
    bool transparent_ = false;
    bool first_ = true;
    uint8_t pending_[2] = {};
    int pending_count_ = 0;
};

}  // namespace

void gunzip_memory_capped(const uint8_t* input, size_t input_length, uint8_t** out_pointer, size_t* out_length,
                          size_t max_output)
{
    *out_pointer = nullptr;
    *out_length = 0;
    auto out = std::make_unique<Output>();
    if (input && input_length) {
        auto reader = std::make_unique<Reader>(input, input_length);
        if (reader->init()) {
            uint8_t chunk[kStep];
            while (out->length < max_output) {
                long got = reader->read(chunk, std::min(kStep, max_output - out->length));
                if (got <= 0)
                    break;
                if (!out->append(chunk, static_cast<size_t>(got)))
                    break;  // memory is short: keep what was produced
            }
        }
    }
    auto* result = static_cast<uint8_t*>(mem_alloc4(out->length));
    if (!result)
        return;
    std::memcpy(result, out->data, out->length);
    *out_pointer = result;
    *out_length = out->length;
}

void gunzip_memory(const uint8_t* input, size_t input_length, uint8_t** out_pointer, size_t* out_length)
{
    gunzip_memory_capped(input, input_length, out_pointer, out_length, kGunzipMaxOutput);
}
