/*
 * Unpacks gzip data held in memory by parsing the member headers and trailers itself and leaving
 * only the raw deflate data to zlib. The capped entry point pulls chunks from a Reader into an
 * Output until the end, an error or the ceiling, then copies the result into a block for the
 * caller. Header parsing and inflating take their input through the same z_stream fields, so each
 * continues exactly where the other stopped. A Reader must be initialised before it is read.
 */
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
    // Points into the object itself until the first growth, so an Output must not be copied or
    // moved.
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
            // Rounds up past the needed size: 1024 bytes held plus 4096 new need 5120, which gives
            // a capacity of 6144.
            size_t cap = ((length + n) / 1024 + 1) * 1024;
            auto* grown = static_cast<uint8_t*>(std::malloc(cap + 1));
            // Nothing has been changed yet, so the output gathered so far stays usable after a
            // failure.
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
    Reader(const uint8_t* in, size_t len) : m_in(in), m_len(len) {}
    ~Reader()
    {
        // inflateEnd may only follow a successful inflateInit2.
        if (m_inflating)
            inflateEnd(&m_zs);
    }

    bool init()
    {
        std::memset(&m_zs, 0, sizeof m_zs);
        // Negative window bits select raw deflate, without a zlib or gzip wrapper.
        if (inflateInit2(&m_zs, -MAX_WBITS) != Z_OK)
            return false;
        m_inflating = true;
        // A bad or absent header does not fail init; it is left in m_status and the first read
        // reports it.
        check_header();
        return true;
    }

    // Produces up to n bytes into buf; returns the count, 0 at the end, -1 on error.
    long read(uint8_t* buf, size_t n)
    {
        if (m_status == kDataError || m_status == kError)
            return -1;
        if (m_status == kEnd)
            return 0;
        if (m_transparent)
            return read_transparent(buf, n);

        m_zs.next_out = buf;
        m_zs.avail_out = static_cast<uInt>(n);
        uint8_t* start = buf;
        while (m_zs.avail_out != 0) {
            if (m_zs.avail_in == 0 && !m_at_eof)
                refill();
            // Called even when no input is left, since zlib may still hold output to give out.
            int rc = inflate(&m_zs, Z_NO_FLUSH);
            if (rc == Z_STREAM_END) {
                m_crc = crc32(m_crc, start, static_cast<uInt>(m_zs.next_out - start));
                // Moves past the bytes just summed, so that the update after the loop does not
                // count them twice.
                start = m_zs.next_out;
                uint32_t stored, size;
                // inflate stops right behind the deflate data, so the next four bytes are the
                // stored checksum.
                if (!get_le32(stored) || stored != m_crc) {
                    m_status = kDataError;
                    break;
                }
                if (!get_le32(size)) {  // length is skipped, not compared
                    m_status = kDataError;
                    break;
                }
                check_header();
                if (m_status == kOk) {
                    // Resets the decoder state but keeps next_in and avail_in, which already point
                    // at the next member's data.
                    inflateReset(&m_zs);
                    m_crc = crc32(0, nullptr, 0);
                } else {
                    break;
                }
            } else if (rc == Z_BUF_ERROR && m_zs.avail_in == 0 && m_at_eof) {
                m_status = kDataError;  // truncated member
                break;
            } else if (rc != Z_OK && rc != Z_BUF_ERROR) {
                m_status = kDataError;
                break;
            }
        }
        m_crc = crc32(m_crc, start, static_cast<uInt>(m_zs.next_out - start));
        long produced = static_cast<long>(n - m_zs.avail_out);
        // Bytes produced before an error are returned first: 100 good bytes and then a fault give
        // 100 now and -1 on the next call.
        if (produced == 0 && m_status != kOk)
            return m_status == kEnd ? 0 : -1;
        return produced;
    }

private:
    void refill()
    {
        size_t take = std::min(kWindow, m_len - m_pos);
        std::memcpy(m_window, m_in + m_pos, take);
        m_pos += take;
        m_zs.next_in = m_window;
        m_zs.avail_in = static_cast<uInt>(take);
        // The end is noticed only by a refill that finds nothing: 5000 input bytes give windows of
        // 4096, 904 and then 0.
        if (take == 0)
            m_at_eof = true;
    }

    int get_byte()
    {
        if (m_zs.avail_in == 0) {
            if (m_at_eof)
                return -1;
            refill();
            if (m_zs.avail_in == 0)
                return -1;
        }
        --m_zs.avail_in;
        return *m_zs.next_in++;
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
            m_status = kEnd;
            return;
        }
        int c1 = get_byte();
        if (c0 != 0x1F || c1 != 0x8B) {
            if (m_first) {
                // Not gzip: give the bytes back unchanged.
                m_transparent = true;
                // Both bytes have already been taken from the window, so they are kept here for
                // read_transparent. A one-byte input leaves a count of 1.
                m_pending[0] = uint8_t(c0);
                m_pending_count = 1;
                if (c1 >= 0)
                    m_pending[m_pending_count++] = uint8_t(c1);
                m_status = kOk;
            } else {
                m_status = kEnd;  // trailing bytes after the last member are ignored
            }
            return;
        }
        m_first = false;
        bool short_input = false;
        // Remembers a premature end, so the fields below can be skipped without testing each byte.
        auto next = [&]() {
            int c = get_byte();
            if (c < 0)
                short_input = true;
            return c;
        };
        int method = next();
        int flags = next();
        if (short_input || method != 8 || (flags & 0xE0) != 0) {
            m_status = kDataError;
            return;
        }
        for (int i = 0; i < 6; ++i)  // time, extra flags, OS
            next();
        if (flags & 0x04) {
            int lo = next();
            int hi = next();
            // The length is little-endian: bytes 5 and 1 skip 261 bytes. It is used only if both
            // bytes were present.
            for (int n = short_input ? 0 : (lo | (hi << 8)); n > 0 && !short_input; --n)
                next();
        }
        for (int bit : {0x08, 0x10})  // file name, comment: zero-terminated
            if (flags & bit)
                while (!short_input && next() > 0) {}
        // The two header checksum bytes are skipped, not compared.
        if (flags & 0x02) {
            next();
            next();
        }
        m_status = short_input ? kDataError : kOk;
    }

    // Keeps the input order: the bytes held back by check_header, the rest of the window, then the
    // input directly. For 10000 plain bytes read 4096 at a time, the first call gives 2 + 4094 and
    // the second copies 4096 straight from the input.
    long read_transparent(uint8_t* buf, size_t n)
    {
        size_t done = 0;
        while (m_pending_count && done < n) {
            buf[done++] = m_pending[0];
            // Shifts the second byte down, so a one-byte read leaves it for the next call.
            m_pending[0] = m_pending[1];
            --m_pending_count;
        }
        size_t from_window = std::min(n - done, size_t(m_zs.avail_in));
        std::memcpy(buf + done, m_zs.next_in, from_window);
        m_zs.next_in += from_window;
        m_zs.avail_in -= static_cast<uInt>(from_window);
        done += from_window;
        size_t direct = std::min(n - done, m_len - m_pos);
        std::memcpy(buf + done, m_in + m_pos, direct);
        m_pos += direct;
        done += direct;
        if (done == 0)
            m_status = kEnd;
        return static_cast<long>(done);
    }

    const uint8_t* m_in;
    size_t m_len;
    // Next input byte not yet copied to the window or, for plain data, to the output.
    size_t m_pos = 0;
    bool m_at_eof = false;
    uint8_t m_window[kWindow];
    z_stream m_zs{};
    bool m_inflating = false;
    uLong m_crc = crc32(0, nullptr, 0);
    int m_status = kOk;
    bool m_transparent = false;
    bool m_first = true;
    uint8_t m_pending[2] = {};
    int m_pending_count = 0;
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
                // Never asks for more than the ceiling leaves: with a ceiling of 5000 the requests
                // are at most 4096 and then 904.
                long got = reader->read(chunk, std::min(kStep, max_output - out->length));
                // The end and an error both stop here, and what was gathered before is still
                // delivered.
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
