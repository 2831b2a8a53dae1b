// MD5 (RFC 1321) of picture bytes, shared by the command-line tools and the tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace qvtool {

// Holds the running digest state, which starts at the fixed initial values and has no reset, so
// each message needs a fresh object.
struct Md5 {
    uint32_t a0 = 0x67452301, b0 = 0xefcdab89, c0 = 0x98badcfe, d0 = 0x10325476;
    // Folds exactly 64 bytes into the state. Padding and the length field are the caller's job;
    // md5_hex() does both.
    void block(const uint8_t* p)
    {
        static const uint32_t K[64] = {
            0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
            0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
            0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
            0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
            0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
            0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
            0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
            0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};
        static const int S[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                                  5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                                  4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                                  6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};
        uint32_t M[16];
        // Assembling words from bytes gives little-endian values on any host and puts no alignment
        // demand on p.
        for (int i = 0; i < 16; ++i)
            M[i] = uint32_t(p[i * 4]) | uint32_t(p[i * 4 + 1]) << 8 | uint32_t(p[i * 4 + 2]) << 16 |
                   uint32_t(p[i * 4 + 3]) << 24;
        uint32_t A = a0, B = b0, C = c0, D = d0;
        for (int i = 0; i < 64; ++i) {
            uint32_t F;
            int g;
            if (i < 16) {
                F = (B & C) | (~B & D);
                g = i;
            } else if (i < 32) {
                F = (D & B) | (~D & C);
                // Each formula for g visits all 16 words once in its round: i = 16 gives 81 % 16 =
                // 1, i = 17 gives 6.
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                F = B ^ C ^ D;
                g = (3 * i + 5) % 16;
            } else {
                F = C ^ (B | ~D);
                g = (7 * i) % 16;
            }
            F = F + A + K[i] + M[g];
            // F already contains the old A, and C must take B before B changes, so this order
            // matters.
            A = D;
            D = C;
            C = B;
            // A rotate left; S stays within 4 to 23, so neither shift reaches the undefined 32.
            B = B + ((F << S[i]) | (F >> (32 - S[i])));
        }
        a0 += A;
        b0 += B;
        c0 += C;
        d0 += D;
    }
};

inline std::string md5_hex(const uint8_t* data, size_t size)
{
    Md5 m;
    size_t full = size / 64;
    for (size_t i = 0; i < full; ++i)
        m.block(data + i * 64);
    // Two blocks of zeros, enough for any remainder plus padding; size 0 still hashes one block.
    uint8_t tail[128] = {};
    size_t rem = size - full * 64;
    if (rem)
        std::memcpy(tail, data + full * 64, rem);
    tail[rem] = 0x80;
    // The 0x80 byte and 8 length bytes must fit: a remainder of 55 fills 64 exactly, 56 needs 128.
    size_t tail_len = rem + 1 + 8 <= 64 ? 64 : 128;
    uint64_t bits = uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_len - 8 + i] = uint8_t(bits >> (8 * i));
    m.block(tail);
    if (tail_len == 128)
        m.block(tail + 64);
    uint32_t w[4] = {m.a0, m.b0, m.c0, m.d0};
    static const char* hex = "0123456789abcdef";
    std::string out;
    // Digest bytes come out low byte first, so a word 0x67452301 prints as 01234567.
    for (uint32_t v : w)
        for (int i = 0; i < 4; ++i) {
            uint8_t b = uint8_t(v >> (8 * i));
            out += hex[b >> 4];
            out += hex[b & 15];
        }
    return out;
}

}  // namespace qvtool
