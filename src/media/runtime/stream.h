// MediaStream: the byte stream of the media components. A stream is a file (kind 1),
// a memory buffer (kind 2: over the caller's buffer, or growing in 16384-byte
// blocks), or a buffered write file (kind 3) whose writing runs on a thread of its
// own. Callers use only the operations below.
#pragma once

#include <cstdint>
#include <string>

struct MediaStream;

enum StreamKind : uint32_t { kStreamFile = 1, kStreamMemory = 2, kStreamBuffered = 3 };

// Open modes of stream_open_file:
//   1 read, shared for reading and writing, existing file
//   2 write, not shared, created (emptied when it exists)
//   3 write, not shared, opened or created, positioned at the end
//   4 read and write, not shared, existing file
//   5 read and write, not shared, created
//   6 read and write, shared, opened or created, positioned at the end
//   7 write, not shared, created, written by a writer thread through three 128 KB
//     buffers
//   any other: read, shared for reading, existing file
// Seek origins: 0 from the start, 1 from the end, 2 from the current position.
inline constexpr int32_t kSeekStart = 0;
inline constexpr int32_t kSeekEnd = 1;
inline constexpr int32_t kSeekCurrent = 2;

// Block size of growing memory streams.
inline constexpr uint32_t kStreamNodeSize = 16384;

// A phone path ("\Vexa Store\QV\x.mp4"); null when the file cannot be opened.
MediaStream* stream_open_file(const char16_t* path, int32_t mode);
// The same for a host path (tools, tests, devices).
MediaStream* stream_open_host_file(const std::string& host_path, int32_t mode);
// With a buffer: a stream over it (the buffer stays the caller's; size and capacity
// are `size`). With null: a growing stream whose first block holds min(size, 16384)
// bytes (16384 for 0); its size and capacity start at that block's size.
MediaStream* stream_open_memory(void* buffer, uint32_t size);

// 1 when the file closed cleanly (memory: 1; a null stream: 0). Frees the stream.
int32_t stream_close(MediaStream* s);
// Size in bytes; -1 on failure.
int32_t stream_get_size(MediaStream* s);
// Bytes read; 0 at the end or on failure.
int32_t stream_read(MediaStream* s, void* buffer, uint32_t n);
// Bytes written (fewer than n is a failure). Buffered streams return n, 0 once the
// writer has stopped (a failed write), or -1 when a large write cannot flush first.
int32_t stream_write(MediaStream* s, const void* buffer, uint32_t n);
// 0, or -1 on failure; memory streams clamp the target to 0..size and return 1 for
// an unknown origin.
int32_t stream_seek(MediaStream* s, int32_t origin, int32_t offset);
// The position; -1 on failure. A buffered stream counts every byte handed to it.
int32_t stream_tell(MediaStream* s);
// Memory streams: the readable size becomes min(n, capacity) (at least 0), and the
// position is kept inside it (0 rewinds for writing). -1 for other kinds.
int32_t stream_set_memory_size(MediaStream* s, int32_t n);
// Buffered streams: writes out everything held and flushes the file; 1 on success,
// 0 when the writer has stopped or a write failed. Other kinds: 1.
int32_t stream_buf_flush(MediaStream* s);

StreamKind stream_kind(const MediaStream* s);
// Memory streams: bytes allocated (all blocks), for callers that size buffers.
uint32_t stream_memory_capacity(const MediaStream* s);
