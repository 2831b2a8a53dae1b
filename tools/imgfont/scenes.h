// The pictures of the image font file, drawn in code: evening and night landscapes for
// the audio backgrounds, broadcast rings for the channel pictures. Each is an RGB
// picture of the video window's size.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace imgfont {

inline constexpr int kWidth = 320, kHeight = 240;

struct Rgb {
    float r = 0, g = 0, b = 0;
};

struct Picture {
    std::vector<Rgb> px = std::vector<Rgb>(std::size_t(kWidth) * kHeight);
    Rgb& at(int x, int y) { return px[std::size_t(y) * kWidth + std::size_t(x)]; }
};

// index 0..13
Picture draw_background(int index);
// index 0..3
Picture draw_channel_picture(int index);

}  // namespace imgfont
