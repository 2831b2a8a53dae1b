/*
 * Reads a file into memory and cuts it into the units a multiplexer sends: H.264 access units or
 * ADTS frames. Video passes through two stages, first the byte ranges between start codes, then
 * the grouping of those ranges into pictures. Audio needs one pass, since each header gives the
 * length of its frame. Both cutters copy the bytes they keep, so the results do not depend on the
 * input buffer, and both throw when they find nothing to return.
 */
#include "elementary.h"

#include <cstdio>
#include <stdexcept>

namespace tsgen {

Bytes read_binary(const std::string& path)
{
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw std::runtime_error("cannot open " + path);
    Bytes out;
    uint8_t buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

namespace {

// Half-open offsets into the buffer given to split_nals, so a Nal means nothing without that same
// buffer.
struct Nal {
    size_t begin, end;  // payload bytes, without the start code
};

std::vector<Nal> split_nals(const Bytes& s)
{
    std::vector<Nal> nals;
    size_t i = 0, n = s.size();
    // SIZE_MAX means no start code has been seen yet; bytes ahead of the first one are dropped.
    size_t start = SIZE_MAX;
    while (i + 2 < n) {
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // The search matches the 3-byte code, so the extra zero of a 4-byte code is left
                // on the NAL before it. In 00 00 00 01 65 88 00 00 00 01 the second match is at 7,
                // and end moves back to 6, giving {4, 6}.
                size_t end = i;
                while (end > start && s[end - 1] == 0)
                    --end;  // trailing zeros belong to the next start code
                nals.push_back({start, end});
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // The last NAL has no start code after it to close it. A start code at the very end of the
    // input adds nothing.
    if (start != SIZE_MAX && start < n) {
        size_t end = n;
        while (end > start && s[end - 1] == 0)
            --end;
        nals.push_back({start, end});
    }
    return nals;
}

// first_mb_in_slice == 0 is the first bit of the slice header being 1 (ue(v) of 0).
bool first_slice_of_picture(const Bytes& s, const Nal& nal)
{
    return nal.end > nal.begin + 1 && (s[nal.begin + 1] & 0x80);
}

}  // namespace

std::vector<VideoUnit> h264_access_units(const Bytes& annexb)
{
    std::vector<VideoUnit> units;
    VideoUnit cur;
    bool cur_has_slice = false;
    for (const Nal& nal : split_nals(annexb)) {
        // Two start codes in a row give an empty range, which has no header byte to read below.
        if (nal.end <= nal.begin)
            continue;
        unsigned type = annexb[nal.begin] & 0x1F;
        bool is_slice = type == 1 || type == 5;
        bool starts_unit = false;
        // Without a slice in the current unit nothing can start a new one, so delimiter, SPS, PPS
        // and SEI gather in front of the slice they precede. For types 9 7 8 5 9 1 the only cut is
        // at the second 9.
        if (cur_has_slice) {
            if (type == 9 || type == 7 || type == 8 || type == 6)
                starts_unit = true;
            else if (is_slice && first_slice_of_picture(annexb, nal))
                starts_unit = true;
        }
        if (starts_unit) {
            units.push_back(std::move(cur));
            cur = VideoUnit{};
            cur_has_slice = false;
        }
        static const uint8_t sc[4] = {0, 0, 0, 1};
        cur.data.insert(cur.data.end(), sc, sc + 4);
        cur.data.insert(cur.data.end(), annexb.begin() + long(nal.begin), annexb.begin() + long(nal.end));
        if (is_slice)
            cur_has_slice = true;
        if (type == 5)
            cur.idr = true;
    }
    // Leftover NALs that no slice follows are dropped, not returned as a unit without a picture.
    if (cur_has_slice)
        units.push_back(std::move(cur));
    if (units.empty())
        throw std::runtime_error("no H.264 slices in the video input");
    return units;
}

// Reads h[0] to h[3] only and compares whole bytes. The low two bits of h[3] are the top of the
// frame length, which is how the length limit is enforced.
bool adts_header_accepted(const uint8_t* h)
{
    static const uint8_t table[14][3] = {
        {0xF9, 0x5C, 0x80}, {0xF9, 0x58, 0x80}, {0xF8, 0x58, 0x40}, {0xF9, 0x58, 0x40}, {0xF8, 0x4C, 0x80},
        {0xF8, 0x58, 0x80}, {0xF9, 0x60, 0x80}, {0xF9, 0x60, 0x40}, {0xF8, 0x60, 0x80}, {0xF8, 0x60, 0x40},
        {0xF9, 0x64, 0x80}, {0xF9, 0x64, 0x40}, {0xF8, 0x64, 0x80}, {0xF8, 0x64, 0x40},
    };
    if (h[0] != 0xFF)
        return false;
    for (const auto& row : table)
        if (h[1] == row[0] && h[2] == row[1] && h[3] == row[2])
            return true;
    return false;
}

std::vector<AudioFrame> adts_frames(const Bytes& adts, AudioInfo* info)
{
    static const unsigned rates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                       22050, 16000, 12000, 11025, 8000,  7350};
    std::vector<AudioFrame> frames;
    size_t i = 0;
    while (i + 7 <= adts.size()) {
        const uint8_t* h = &adts[i];
        // The mask skips the ID and protection-absent bits, so MPEG-2 and MPEG-4 headers pass,
        // with or without a CRC; the layer bits must be 0.
        if (h[0] != 0xFF || (h[1] & 0xF6) != 0xF0)
            throw std::runtime_error("ADTS sync lost");
        // The 13-bit length is spread over three bytes and includes the header: 80 2E 7F gives 0 +
        // 368 + 3 = 371.
        size_t len = size_t(h[3] & 3) << 11 | size_t(h[4]) << 3 | h[5] >> 5;
        // The lower bound also keeps the loop moving, since a length of 0 would never advance i.
        if (len < 7 || i + len > adts.size())
            throw std::runtime_error("truncated ADTS frame");
        AudioFrame f;
        f.data.assign(h, h + len);
        f.data[1] |= 0x08;  // MPEG-2 identifier
        f.blocks = (h[6] & 3u) + 1;
        // Only the first frame fills info; later frames are not compared with it. A null info is
        // allowed.
        if (info && frames.empty()) {
            info->sampling_index = (h[2] >> 2) & 15;
            info->sample_rate = info->sampling_index < 13 ? rates[info->sampling_index] : 0;
            info->channels = unsigned(h[2] & 1) << 2 | h[3] >> 6;
        }
        frames.push_back(std::move(f));
        i += len;
    }
    if (frames.empty())
        throw std::runtime_error("no ADTS frames in the audio input");
    return frames;
}

}  // namespace tsgen
