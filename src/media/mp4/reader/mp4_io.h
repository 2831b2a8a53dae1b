// The byte source under the MP4 reader: a read-only file or a caller's memory
// block, with the operations of a media stream (read, seek by origin, tell, size).
// It stands in for the media runtime's stream until that layer is available, and
// keeps the same calling conventions so that the switch is mechanical.
#pragma once

#include <cstddef>
#include <cstdint>

namespace mp4io {

struct Stream;

// Seek origins, as the media stream defines them.
constexpr int kFromStart = 0;
constexpr int kFromEnd = 1;
constexpr int kFromCurrent = 2;

// Opens a file for reading (UTF-16 path); null when it cannot be opened.
Stream* open_file(const char16_t* path);
// A stream over the caller's bytes (which must outlive it).
Stream* open_memory(const uint8_t* data, size_t size);
void close(Stream* s);

uint64_t get_size(Stream* s);
// Bytes read; 0 at the end or on failure.
size_t read(Stream* s, void* buffer, size_t n);
// 0, or -1 on failure (a negative target).
int seek(Stream* s, int origin, int64_t offset);
int64_t tell(Stream* s);

// How many calls reached the underlying file or block (read counts only);
// tests use it to prove that buffered data is served without a file call.
uint64_t read_calls(const Stream* s);

// UTF-16 to UTF-8, for handing paths to the system.
bool utf16_to_utf8(const char16_t* text, char* out, size_t capacity);

}  // namespace mp4io
