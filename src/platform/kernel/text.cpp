/*
 * Converts text between native-order UTF-16, CP949 and UTF-8. The CP949 functions share convert(),
 * a loop around iconv, and each passes it a callback that either replaces a bad sequence or gives
 * up. The UTF-8 pair does its own bit work and turns malformed input into U+FFFD.
 * u16_to_system_mb() is the strict one: it fails on the first character it cannot convert, and it
 * writes to a caller's buffer of limited size.
 */
#include "platform/kernel/text.h"

#include <iconv.h>

#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>

namespace plat {
namespace {

// Names the byte order outright because char16_t arrays are passed as raw bytes, and plain
// "UTF-16" may bring in a byte order mark.
constexpr const char* kUtf16 = std::endian::native == std::endian::little ? "UTF-16LE" : "UTF-16BE";

// One conversion with iconv. On a sequence it cannot convert, `on_bad` decides:
// it appends a replacement and returns how many input bytes to skip, or returns 0
// to give up (the function then returns false).
template <class OnBad>
bool convert(const char* from, const char* to, const char* in, size_t in_size, std::string& out, OnBad on_bad)
{
    iconv_t cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
        return false;
    out.clear();
    char buf[1024];
    char* src = const_cast<char*>(in);
    size_t left = in_size;
    bool ok = true;
    while (left > 0) {
        char* dst = buf;
        size_t room = sizeof buf;
        size_t r = iconv(cd, &src, &left, &dst, &room);
        // Appended before the result is examined, since iconv may have converted part of the input
        // before it stopped. It has moved src and left on as well, so the next round resumes
        // there.
        out.append(buf, static_cast<size_t>(dst - buf));
        if (r != static_cast<size_t>(-1))
            continue;
        // The output buffer was full; it has just been emptied, so simply go on.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL (a sequence cut short at the end).
        size_t skip = on_bad(out, left);
        if (skip == 0) {
            ok = false;
            break;
        }
        // src stands at the start of the bad sequence, so the skip counts from there and must not
        // exceed left.
        src += skip;
        left -= skip;
        // Returns the descriptor to its initial state before it goes on after the gap.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
    if (ok) {
        char* dst = buf;
        size_t room = sizeof buf;
        // A null input makes iconv write out whatever it still needs to finish the text.
        iconv(cd, nullptr, nullptr, &dst, &room);
        out.append(buf, static_cast<size_t>(dst - buf));
    }
    iconv_close(cd);
    return ok;
}

std::u16string bytes_to_u16(const std::string& s)
{
    // Copying avoids reading char data through a char16_t pointer, which would need the right
    // alignment. An odd last byte is dropped.
    std::u16string r(s.size() / 2, u'\0');
    std::memcpy(r.data(), s.data(), r.size() * 2);
    return r;
}

}  // namespace

std::u16string cp949_to_u16(std::string_view bytes)
{
    std::string out;
    // The output is still raw UTF-16 bytes here, so the replacement goes in as two bytes. Skipping
    // a single byte gives the one after it a chance to start a valid character.
    convert("CP949", kUtf16, bytes.data(), bytes.size(), out, [](std::string& o, size_t) {
        const char16_t repl = u'\uFFFD';
        o.append(reinterpret_cast<const char*>(&repl), 2);
        return size_t{1};
    });
    return bytes_to_u16(out);
}

std::string u16_to_cp949(std::u16string_view text)
{
    std::string out;
    // Skips one code unit at a time, so a surrogate pair, which CP949 cannot hold, becomes two
    // question marks.
    convert(kUtf16, "CP949", reinterpret_cast<const char*>(text.data()), text.size() * 2, out,
            [](std::string& o, size_t left) {
                o.push_back('?');
                return left >= 2 ? size_t{2} : left;
            });
    return out;
}

// Returns the byte count without the terminator, or size_t(-1) for a null source or a failed
// conversion. A null dst only asks for the length.
size_t u16_to_system_mb(char* dst, const char16_t* src, size_t size)
{
    if (!src)
        return static_cast<size_t>(-1);
    std::string out;
    if (!convert(kUtf16, "CP949", reinterpret_cast<const char*>(src), u16_length(src) * 2, out,
                 [](std::string&, size_t) { return size_t{0}; }))
        return static_cast<size_t>(-1);
    if (!dst)
        return out.size();
    size_t n = out.size() < size ? out.size() : size;
    // Never end the output inside a two-byte character.
    if (n < out.size()) {
        size_t i = 0;
        // Walks from the start because a trail byte may look like a lead byte. For a one-byte
        // character followed by a two-byte one and a size of 2, the walk stops at 1 and only the
        // first is copied.
        while (i < n) {
            size_t len = static_cast<unsigned char>(out[i]) >= 0x80 ? 2 : 1;
            if (i + len > n)
                break;
            i += len;
        }
        n = i;
    }
    std::memcpy(dst, out.data(), n);
    // Output that fills the buffer exactly gets no terminator; the result then equals size.
    if (n < size)
        dst[n] = '\0';
    return n;
}

std::string u16_to_utf8(std::u16string_view text)
{
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        uint32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
            // Joins a surrogate pair: D83D DE00 gives 0x10000 + 0xF400 + 0x200 = U+1F600. The
            // extra step of i passes over the second half.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            // A surrogate without its partner has no valid UTF-8 form.
            c = 0xFFFD;
        }
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            // U+AC00, for example, becomes EA B0 80.
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::u16string utf8_to_u16(std::string_view text)
{
    std::u16string out;
    size_t i = 0;
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    while (i < text.size()) {
        uint32_t c = s[i];
        // The lead byte's high bits give the length; 0 marks a continuation byte or a value that
        // cannot start a sequence.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= text.size();
        uint32_t cp = len == 1 ? c : len == 2 ? c & 0x1F : len == 3 ? c & 0x0F : c & 0x07;
        for (size_t k = 1; ok && k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80)
                ok = false;
            else
                cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        // Rejects overlong forms, such as C0 80 for 0, as well as surrogates and values past the
        // end of Unicode.
        if (ok && ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
                   (cp >= 0xD800 && cp <= 0xDFFF)))
            ok = false;
        if (!ok) {
            out.push_back(u'\uFFFD');
            // Moves on by one byte only, so a valid character right after a broken lead byte is
            // kept. ED A0 80, an encoded surrogate, thus yields three replacements.
            ++i;
            continue;
        }
        if (cp >= 0x10000) {
            // The reverse of the joining in u16_to_utf8(): U+1F600 leaves 0xF600, which splits
            // into D83D and DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Counts code units, not characters, up to the terminator; a null pointer counts as empty.
size_t u16_length(const char16_t* s)
{
    size_t n = 0;
    if (s)
        while (s[n])
            ++n;
    return n;
}

}  // namespace plat
