// Still-image probing: what kind of picture a stream holds and how large it is,
// from the first bytes and the format's header. The stream's position is restored.
#pragma once

#include <cstdint>

struct MediaStream;

enum ImageType : uint32_t {
    kImageNone = 0,
    kImageBmp = 1,
    kImageJpeg = 2,
    kImageGif = 4,
    kImagePng = 8,
    kImageWbmp = 32
};

// JPEG coding process of the first frame header.
inline constexpr uint32_t kJpegOther = 1;
inline constexpr uint32_t kJpegBaseline = 4;
inline constexpr uint32_t kJpegProgressive = 5;

// Status: 0 done, 2 null stream (or a short first read of a BMP header), 3 not a
// supported picture or a malformed header, 4101 seek failed, 4102 read failed.
inline constexpr int32_t kProbeSeekFailed = 4101;
inline constexpr int32_t kProbeReadFailed = 4102;

struct ImgSize {
    uint32_t width;
    uint32_t height;
};

// Every output may be null; with size, kind and bits all null only the type is found.
int32_t img_probe(MediaStream* stream, uint32_t* type, ImgSize* size, uint32_t* jpeg_kind, uint32_t* bits);
int32_t img_probe_stream(MediaStream* stream, uint32_t* type, ImgSize* size, uint32_t* bits);
