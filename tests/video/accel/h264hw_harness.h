// Feeds an Annex B stream to the accelerator decoder one NAL unit at a time and
// collects the MD5 of every output picture (cropped), as the conformance files list them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "media/video/accel/h264hw.h"

namespace h264test {

struct DecodeRun {
    std::vector<std::string> md5;              // per output picture
    std::vector<int> results;                  // per NAL unit
    std::vector<std::vector<uint8_t>> frames;  // the cropped pictures, when kept
    int first_error = 0;
};

// Splits at start codes; each unit without its start code or trailing zero bytes.
std::vector<std::vector<uint8_t>> split_nal_units(const std::vector<uint8_t>& stream);

// Decodes every unit with options {skip_prefix = 0, conceal = 1}.
DecodeRun decode_stream(const std::vector<uint8_t>& stream, bool keep_frames = false);

// The reference lines of a .md5 file (comments skipped).
std::vector<std::string> read_md5_file(const std::string& path);

// ffmpeg's per-picture MD5s of a stream (framemd5), in output order.
std::vector<std::string> ffmpeg_md5(const std::string& path);
// The same for several streams from one ffmpeg run (a start of ffmpeg costs more than
// decoding a short stream); when that run fails (a stream it cannot open fails them
// all), each stream is decoded alone.
std::vector<std::vector<std::string>> ffmpeg_md5_all(const std::vector<std::string>& paths);

// Noisy test patterns for x264 to encode: 30 pictures of each size, raw 4:2:0, in
// scratch folders named after `tag`. Each size is made once per process; the sizes not
// made yet come from one ffmpeg run.
void make_x264_sources(const std::string& tag, const std::vector<std::string>& sizes);
std::filesystem::path x264_source(const std::string& tag, const std::string& size);
// x264 run with `args` over `frames` pictures of that size's source: the stream
// NAME.264 in a scratch folder of its own.
std::filesystem::path x264_encode(const std::string& tag, const std::string& name, const std::string& size, int frames,
                                  const std::string& args);

// One stream for x264 to make, and what was made of it: the stream and ffmpeg's
// per-picture MD5s of it.
struct X264Spec {
    std::string name, size;
    int frames = 0;
    std::string args;
};
struct X264Made {
    std::filesystem::path stream;
    std::vector<std::string> md5;
};
// Every spec's stream and ffmpeg's pictures of it, by name: one ffmpeg run for the
// sources of every size and one for the pictures of every stream.
std::map<std::string, X264Made> x264_make_all(const std::string& tag, const std::vector<X264Spec>& specs);

}  // namespace h264test
