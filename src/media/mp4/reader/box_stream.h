// CBoxStream: the big-endian byte stream under every box object.
//
// The read side keeps a chain of 16 KB blocks of the file, so that box headers and
// small tables cost no file call each and seeks back into held data touch nothing.
// The chain starts at 4 blocks and, once the reader allows it, grows by 4 blocks on
// forward seeks of up to 1 MB (at most 24 blocks). The write side buffers 64 KB.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>

#include "media/mp4/reader/mp4_errors.h"
#include "media/mp4/reader/mp4_io.h"

class CBoxStream {
public:
    static constexpr uint32_t kBlockSize = 16384;
    static constexpr uint32_t kWriteBufferSize = 65536;

    // Seek origins of the box stream (not those of the media stream).
    static constexpr int kSeekAbsolute = 1;
    static constexpr int kSeekRelative = 2;

    CBoxStream() = default;
    ~CBoxStream();
    CBoxStream(const CBoxStream&) = delete;
    CBoxStream& operator=(const CBoxStream&) = delete;

    // mode 1 reads the file; mode 2 (data delivered from outside) has no producer
    // here, so reads in that mode deliver nothing.
    int Open(mp4io::Stream* file, int mode);

    size_t Read(void* destination, size_t count);  // null destination skips
    int ReadU32(uint32_t* value);
    int ReadU16(uint16_t* value);
    int ReadU8(uint8_t* value);
    int ReadU64(uint64_t* value);
    int ReadFixedHigh(uint32_t* value);  // integer part of a 16.16 value
    // Reads exactly count bytes or returns the short-read code.
    int ReadExact(void* destination, size_t count);
    int Skip(uint64_t count) { return Seek(kSeekRelative, int64_t(count)); }

    int Seek(int origin, int64_t offset);
    uint64_t Tell(const mp4io::Stream* file) const;
    uint64_t Position() const { return Tell(m_read_file); }
    uint64_t FileSize(const mp4io::Stream* file) const;
    uint64_t FileSize() const { return FileSize(m_read_file); }
    void SetGrowOnSeek(bool flag) { m_grow_on_seek = flag; }
    int AddBlocks(uint64_t target_bytes);
    void FreeBlocks();

    // Write side: 64 KB buffered in front of the file.
    int OpenWrite(mp4io::Stream* file);
    // count, or 0 without a write file or on a short file write.
    size_t Write(const void* source, size_t count);
    int WriteU32(uint32_t value);
    int WriteU16(uint16_t value);
    int Flush();
    int CloseWrite();
    // Rewrites 4 bytes at a file position already written (a size field),
    // then continues at the end.
    int PatchU32(uint64_t position, uint32_t value);
    void Close();

    mp4io::Stream* file() const { return m_read_file; }
    int mode() const { return m_mode; }
    bool file_mode() const { return m_read_file && m_mode == 1; }
    size_t block_count() const { return m_chain.size(); }

private:
    struct Block {
        std::unique_ptr<uint8_t[]> data;
        uint32_t filled = 0;
        uint64_t position = 0;  // file position of data[0]
    };
    int NewBlock();
    void ResetBlocks(uint64_t position);
    int ShortReadCode() const { return (m_mode == 1 || m_end_flag) ? MP4ERR_READ : MP4ERR_END_OF_DATA; }

    // Write side.
    mp4io::Stream* m_write_file = nullptr;
    std::unique_ptr<uint8_t[]> m_write_buffer;
    uint32_t m_write_used = 0;

    // Read side: the chain, oldest block first.
    mp4io::Stream* m_read_file = nullptr;
    std::deque<std::unique_ptr<Block>> m_chain;
    size_t m_current = 0;      // index of the current block
    size_t m_read_offset = 0;  // read pointer inside the current block
    size_t m_fill = 0;         // index of the block holding the end of the data read
    int m_mode = 1;
    bool m_end_flag = false;
    bool m_grow_on_seek = false;
};

// Big-endian helpers for byte arrays.
inline uint32_t mp4_be32(const uint8_t* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
inline uint16_t mp4_be16(const uint8_t* p) { return uint16_t(p[0] << 8 | p[1]); }
constexpr uint32_t mp4_fourcc(const char (&s)[5])
{
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint32_t(uint8_t(s[3]));
}
