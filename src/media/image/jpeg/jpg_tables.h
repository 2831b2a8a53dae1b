#pragma once

#include <cstdint>

// A Huffman table as it travels in a DHT segment.
struct JpgHuffSpec {
    uint8_t bits[16];   // number of codes of each length 1..16
    uint8_t vals[256];  // symbols in code order
    int count;          // number of symbols
};

extern const uint8_t kJpgZigzag[80];
extern const uint8_t kJpgQuantLuma[64];
extern const uint8_t kJpgQuantChroma[64];
extern const JpgHuffSpec kJpgHuffDcLuma;
extern const JpgHuffSpec kJpgHuffAcLuma;
extern const JpgHuffSpec kJpgHuffDcChroma;
extern const JpgHuffSpec kJpgHuffAcChroma;
extern const int16_t kJpgAanScales[64];
