// The growable array of fixed-size elements that the component lists are kept in,
// allocated through an allocator context; and a component's version as text.
// Results: 0 done, 2 bad argument or index, 4 memory short, 9 text cut short.
#pragma once

#include <cstdint>

#include "media/runtime/memory.h"

struct Vec {
    uint8_t* data;
    int32_t capacity;    // elements
    int32_t last;        // last index, -1 when empty
    uint32_t elem_size;  // a nonzero multiple of 4
    AllocContext context;
};

extern "C" {

int32_t vec_create(uint32_t elem_size, AllocContext context, Vec** out);
// out_index (optional) receives the new element's index, or -1 on failure.
int32_t vec_append(Vec* v, const void* elem, int32_t* out_index);
// 0 inserted before an existing element, 1 appended (index == count), 2 bad index,
// 4 memory short. Any failure leaves the array as it was.
int32_t vec_insert(Vec* v, int32_t index, const void* elem);
int32_t vec_remove(Vec* v, int32_t index, int32_t count);
// The element's address, or null (still 0) for an index outside 0..last.
int32_t vec_at(const Vec* v, int32_t index, void** out);
int32_t vec_last_index(const Vec* v, int32_t* out);
int32_t vec_count(const Vec* v, int32_t* out);
int32_t vec_reserve(Vec* v, int32_t n);
int32_t vec_destroy(Vec* v);

// "major.minor.build[.date]" into buf (length in characters, terminated always).
int32_t version_to_wstr(uint32_t major, uint32_t minor, uint32_t build, const char16_t* date, char16_t* buf,
                        uint32_t length);

}  // extern "C"
