/*
 * Keeps a growable array of fixed-size elements as raw bytes, and formats version numbers as text.
 * Additions check the capacity and go through vec_reserve, the one place that resizes the element
 * buffer, with grown choosing the new size. The state is held in the Vec, whose element count is
 * last + 1. Elements are copied and shifted as plain memory, so removing them or destroying the
 * array releases nothing they point to.
 */
#include "media/runtime/vec.h"

#include <cstring>

namespace {

// The next capacity when an append finds the array full.
int32_t grown(int32_t cap)
{
    // Each step is a multiple of 8, so vec_reserve's rounding leaves it unchanged. From empty the
    // capacities run 32, 64, 96, 416, 736, 1056, 2080.
    if (cap <= 64)
        return cap + 32;
    if (cap <= 1024)
        return cap + 320;
    if (cap <= 5120)
        return cap + 1024;
    if (cap <= 20480)
        return cap + 512;
    if (cap <= 204800)
        return cap + 128;
    return cap + 32;
}

}  // namespace

extern "C" {

int32_t vec_create(uint32_t elem_size, AllocContext context, Vec** out)
{
    if (!out)
        return 2;
    *out = nullptr;
    if (elem_size == 0 || elem_size % 4 != 0)
        return 2;
    auto* v = static_cast<Vec*>(mem_alloc(context, sizeof(Vec)));
    if (!v)
        return 4;
    v->data = nullptr;
    v->capacity = 0;
    v->last = -1;
    v->elem_size = elem_size;
    v->context = context;
    *out = v;
    return 0;
}

int32_t vec_reserve(Vec* v, int32_t n)
{
    if (!v)
        return 2;
    // Reserving 0 on an empty array gives its buffer back; with elements present, 0 is refused
    // below.
    if (n == 0 && v->last < 0) {
        mem_free(v->context, v->data);
        v->data = nullptr;
        v->capacity = 0;
        return 0;
    }
    if (n < 1 || n <= v->last)
        return 2;
    // Keeps n + 7 within int32_t in the rounding below.
    if (n > 0x7FFFFFF0)
        return 4;
    // Rounds up to a multiple of 8. The result may be below the present capacity, which shrinks
    // the buffer: with 10 elements and capacity 32, n 10 gives 16.
    const int32_t r = (n + 7) & ~7;
    if (r <= v->last + 1 || r == v->capacity)
        return 0;
    const uint64_t bytes = static_cast<uint64_t>(r) * v->elem_size;
    if (bytes > 0xFFFFFFFFu)
        return 4;
    void* p = mem_realloc(v->context, v->data, static_cast<uint32_t>(bytes));
    if (!p)
        return 4;
    v->data = static_cast<uint8_t*>(p);
    v->capacity = r;
    return 0;
}

// elem must not point into this array, since growing may move the buffer before the copy. For the
// same reason addresses from vec_at do not outlast an addition.
int32_t vec_append(Vec* v, const void* elem, int32_t* out_index)
{
    if (out_index)
        *out_index = -1;
    if (!v || !elem)
        return 2;
    if (v->last + 1 >= v->capacity) {
        if (int32_t s = vec_reserve(v, grown(v->capacity)))
            return s;
    }
    ++v->last;
    std::memcpy(v->data + static_cast<size_t>(v->last) * v->elem_size, elem, v->elem_size);
    if (out_index)
        *out_index = v->last;
    return 0;
}

int32_t vec_insert(Vec* v, int32_t index, const void* elem)
{
    if (!v || !elem || index < 0 || index > v->last + 1)
        return 2;
    if (index == v->last + 1)
        return vec_append(v, elem, nullptr) == 0 ? 1 : 4;
    // Make room first, so that a failure changes nothing; then shift in place.
    if (v->last + 1 >= v->capacity) {
        if (int32_t s = vec_reserve(v, grown(v->capacity)))
            return s;
    }
    uint8_t* at = v->data + static_cast<size_t>(index) * v->elem_size;
    std::memmove(at + v->elem_size, at, static_cast<size_t>(v->last + 1 - index) * v->elem_size);
    std::memcpy(at, elem, v->elem_size);
    ++v->last;
    return 0;
}

int32_t vec_remove(Vec* v, int32_t index, int32_t count)
{
    if (!v || index < 0 || index > v->last || count < 1 || count > v->last + 1 - index)
        return 2;
    // With last 9, index 3 and count 2, end is 5: elements 5 to 9 move down to 3 and last becomes
    // 7. The capacity stays as it was.
    const int32_t end = index + count;  // first element after the run
    if (end <= v->last) {
        std::memmove(v->data + static_cast<size_t>(index) * v->elem_size,
                     v->data + static_cast<size_t>(end) * v->elem_size,
                     static_cast<size_t>(v->last + 1 - end) * v->elem_size);
    }
    v->last -= count;
    return 0;
}

int32_t vec_at(const Vec* v, int32_t index, void** out)
{
    if (!v || !out)
        return 2;
    *out = index >= 0 && index <= v->last ? v->data + static_cast<size_t>(index) * v->elem_size : nullptr;
    return 0;
}

int32_t vec_last_index(const Vec* v, int32_t* out)
{
    if (!v || !out)
        return 2;
    *out = v->last;
    return 0;
}

int32_t vec_count(const Vec* v, int32_t* out)
{
    if (!v || !out)
        return 2;
    *out = v->last + 1;
    return 0;
}

int32_t vec_destroy(Vec* v)
{
    if (v) {
        // The buffer goes first, because its pointer and the context are read from the Vec.
        mem_free(v->context, v->data);
        mem_free(v->context, v);
    }
    return 0;
}

int32_t version_to_wstr(uint32_t major, uint32_t minor, uint32_t build, const char16_t* date, char16_t* buf,
                        uint32_t length)
{
    if (!date || !buf || length == 0)
        return 2;
    uint32_t pos = 0;
    bool cut = false;
    auto put_text = [&](const char16_t* s) {
        for (; *s; ++s) {
            // One place is kept for the terminator. With length 6, version 1.20.305 gives "1.20."
            // and result 9.
            if (pos + 1 >= length) {
                cut = true;
                return;
            }
            buf[pos++] = *s;
        }
    };
    auto put_number = [&](uint32_t n) {
        char16_t digits[24];
        int k = 0;
        // Digits come out lowest first and are copied backwards: 305 is stored as 5, 0, 3. The
        // test at the end lets 0 produce one digit.
        do {
            digits[k++] = static_cast<char16_t>(u'0' + n % 10);
            n /= 10;
        } while (n);
        while (k > 0) {
            if (pos + 1 >= length) {
                cut = true;
                return;
            }
            buf[pos++] = digits[--k];
        }
    };
    put_number(major);
    put_text(u".");
    put_number(minor);
    put_text(u".");
    put_number(build);
    if (*date) {
        put_text(u".");
        put_text(date);
    }
    buf[pos] = 0;
    return cut ? 9 : 0;
}

}  // extern "C"
