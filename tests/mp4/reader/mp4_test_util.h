// Small helpers shared by the MP4 reader tests.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "media/mp4/reader/mp4_reader.h"
#include "platform/fs/path.h"

namespace mp4test {

// Points the phone root at `dir` and gives the host folder of "\Vexa Store\QV",
// where the tests keep their files.
inline std::filesystem::path phone_folder(const std::filesystem::path& dir)
{
    plat::set_phone_root(dir.string());
    auto folder = dir / "Vexa Store" / "QV";
    std::filesystem::create_directories(folder);
    return folder;
}

// A path quoted for the shell (the phone's folder has a space in its name).
inline std::string quoted(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// The phone path of a file in that folder (the test names are ASCII).
inline std::u16string wide(const std::filesystem::path& p)
{
    std::string name = p.filename().string();
    return u"\\Vexa Store\\QV\\" + std::u16string(name.begin(), name.end());
}

struct Frame {
    uint32_t ms = 0, size = 0, duration = 0, sync = 0;
    std::vector<uint8_t> bytes;
};

// Reads every video frame; *end_code gets the code that ended the walk.
inline std::vector<Frame> read_all_frames(Mp4Reader* r, int* end_code, size_t limit = 100000)
{
    std::vector<Frame> frames;
    uint32_t largest = 0;
    *end_code = mp4r_read_video_frame(r, nullptr, 0, &largest, nullptr, nullptr, nullptr);
    if (*end_code)
        return frames;
    std::vector<uint8_t> buffer(largest ? largest : 1);
    while (frames.size() < limit) {
        Frame f;
        int rc = mp4r_read_video_frame(r, buffer.data(), uint32_t(buffer.size()), &f.size, &f.ms, &f.duration, &f.sync);
        if ((rc == MP4ERR_BAD_ARG || rc == MP4ERR_OVERFLOW) && f.size > buffer.size() && f.size < (64u << 20)) {
            buffer.resize(f.size);
            continue;
        }
        if (rc) {
            *end_code = rc;
            return frames;
        }
        f.bytes.assign(buffer.begin(), buffer.begin() + f.size);
        frames.push_back(std::move(f));
    }
    *end_code = 0;
    return frames;
}

}  // namespace mp4test
