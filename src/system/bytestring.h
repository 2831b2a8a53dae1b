// ByteString: the program's heap string of 8-bit text in code page 949. A byte of
// 0x80 or more leads a 2-byte character; lengths, left/right parts and concatenation
// never split such a character. A null data pointer is the empty string everywhere.
#pragma once

#include <cstdint>

struct ByteString {
    char* data = nullptr;  // length + 1 bytes, zero-terminated, or null
    int32_t length = 0;    // bytes (a 2-byte character counts 2)
};

// Longest text measured.
inline constexpr int32_t kBstrMaxMeasure = 32768;

// Walks text by the character rule: stops at a zero byte, at a lead byte followed by
// a zero byte (not counted), or at kBstrMaxMeasure. Null measures 0.
int32_t bstr_measure(const char* text);

void bstr_init(ByteString* s);
void bstr_init_size(ByteString* s, int32_t n);
void bstr_copy(ByteString* s, const ByteString* source);
void bstr_free(ByteString* s);
void bstr_from_cstr(ByteString* s, const char* text);
ByteString* bstr_assign_cstr(ByteString* s, const char* text);
ByteString* bstr_assign(ByteString* s, const ByteString* other);
// Converts through the system code page (CP949). An empty result leaves data null.
ByteString* bstr_from_wide(ByteString* s, const char16_t* text);
// printf-style; a result longer than 2047 bytes is cut at a character boundary.
void bstr_format(ByteString* s, const char* format, ...) __attribute__((format(printf, 2, 3)));
int32_t bstr_length(const ByteString* s);
int32_t bstr_to_int(const ByteString* s);
// The text (never null: "" for null data).
const char* bstr_data(const ByteString* s);
ByteString* bstr_left(const ByteString* source, ByteString* out, int32_t n);
ByteString* bstr_right(const ByteString* source, ByteString* out, int32_t n);
ByteString* bstr_concat(const ByteString* first, ByteString* out, const ByteString* second);
ByteString* bstr_concat_cstr(const ByteString* first, ByteString* out, const char* text);
