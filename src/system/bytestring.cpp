#include "system/bytestring.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/kernel/text.h"

namespace {

constexpr size_t kFormatBuffer = 2048;

char* dup_bytes(const char* text, int32_t n)
{
    if (n < 0)
        n = 0;
    char* p = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (p == nullptr)
        return nullptr;
    if (n > 0)
        std::memcpy(p, text, static_cast<size_t>(n));
    p[n] = 0;
    return p;
}

// Replaces s's buffer with n bytes of text.
void set_bytes(ByteString* s, const char* text, int32_t n)
{
    char* p = dup_bytes(text, n);
    std::free(s->data);
    s->data = p;
    s->length = p != nullptr ? n : 0;
}

}  // namespace

int32_t bstr_measure(const char* text)
{
    if (text == nullptr)
        return 0;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int32_t n = 0;
    while (n < kBstrMaxMeasure && p[n] != 0) {
        if (p[n] >= 0x80) {
            if (p[n + 1] == 0)
                break;
            n += 2;
        } else {
            n += 1;
        }
    }
    // A 2-byte step may pass the limit by one; the limit is a whole-character count.
    return n > kBstrMaxMeasure ? n - 2 : n;
}

void bstr_init(ByteString* s)
{
    s->data = dup_bytes("", 0);
    s->length = 0;
}

void bstr_init_size(ByteString* s, int32_t n)
{
    if (n < 0)
        n = 0;
    s->data = static_cast<char*>(std::calloc(static_cast<size_t>(n) + 1, 1));
    s->length = s->data != nullptr ? n : 0;
}

void bstr_copy(ByteString* s, const ByteString* source)
{
    s->data = nullptr;
    s->length = 0;
    if (source->data == nullptr) {
        bstr_init(s);
        return;
    }
    // The stored length may exceed what is really there (init_size then written);
    // never read past the source's buffer terminator.
    int32_t n = source->length;
    if (n < 0)
        n = 0;
    s->data = dup_bytes(source->data, n);
    s->length = s->data != nullptr ? n : 0;
}

void bstr_free(ByteString* s)
{
    std::free(s->data);
    s->data = nullptr;
    s->length = 0;
}

void bstr_from_cstr(ByteString* s, const char* text)
{
    s->data = nullptr;
    s->length = 0;
    set_bytes(s, text != nullptr ? text : "", bstr_measure(text));
}

ByteString* bstr_assign_cstr(ByteString* s, const char* text)
{
    ByteString tmp;
    bstr_from_cstr(&tmp, text);
    set_bytes(s, tmp.data, bstr_measure(tmp.data));
    bstr_free(&tmp);
    return s;
}

ByteString* bstr_assign(ByteString* s, const ByteString* other)
{
    if (s == other)
        return s;
    return bstr_assign_cstr(s, other->data);
}

ByteString* bstr_from_wide(ByteString* s, const char16_t* text)
{
    std::free(s->data);
    s->data = nullptr;
    s->length = 0;
    if (text == nullptr)
        return s;
    std::string mb = plat::u16_to_cp949(text);
    if (mb.empty())
        return s;
    set_bytes(s, mb.data(), bstr_measure(mb.c_str()));
    return s;
}

void bstr_format(ByteString* s, const char* format, ...)
{
    char buf[kFormatBuffer];
    va_list ap;
    va_start(ap, format);
    int r = std::vsnprintf(buf, sizeof buf, format, ap);
    va_end(ap);
    if (r < 0)
        buf[0] = 0;
    // vsnprintf cut at a byte; measuring drops a lead byte left without its partner.
    set_bytes(s, buf, bstr_measure(buf));
}

int32_t bstr_length(const ByteString* s) { return bstr_measure(s->data); }

int32_t bstr_to_int(const ByteString* s)
{
    if (s->data == nullptr || bstr_measure(s->data) < 1)
        return 0;
    return std::atoi(s->data);
}

const char* bstr_data(const ByteString* s) { return s->data != nullptr ? s->data : ""; }

ByteString* bstr_left(const ByteString* source, ByteString* out, int32_t n)
{
    const char* text = bstr_data(source);
    int32_t len = bstr_measure(text);
    if (n < 0)
        n = 0;
    if (n > len)
        n = len;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    while (i < n) {
        int32_t step = p[i] >= 0x80 ? 2 : 1;
        if (i + step > n)
            break;
        i += step;
    }
    std::string part(text, static_cast<size_t>(i));
    set_bytes(out, part.data(), i);
    return out;
}

ByteString* bstr_right(const ByteString* source, ByteString* out, int32_t n)
{
    const char* text = bstr_data(source);
    int32_t len = bstr_measure(text);
    if (n < 0)
        n = 0;
    if (n > len)
        n = len;
    const int32_t from = len - n;
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    int32_t i = 0;
    while (i < from)
        i += p[i] >= 0x80 ? 2 : 1;
    std::string part(text + i, static_cast<size_t>(len - i));
    set_bytes(out, part.data(), len - i);
    return out;
}

ByteString* bstr_concat(const ByteString* first, ByteString* out, const ByteString* second)
{
    return bstr_concat_cstr(first, out, second->data);
}

ByteString* bstr_concat_cstr(const ByteString* first, ByteString* out, const char* text)
{
    const char* a = bstr_data(first);
    int32_t na = bstr_measure(a);
    int32_t nb = bstr_measure(text);
    std::string joined(a, static_cast<size_t>(na));
    if (nb > 0)
        joined.append(text, static_cast<size_t>(nb));
    set_bytes(out, joined.data(), static_cast<int32_t>(joined.size()));
    return out;
}
