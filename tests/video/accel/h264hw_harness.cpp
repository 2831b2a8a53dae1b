/*
 * Runs streams through the accelerator decoder and gets reference MD5s to compare them with, from
 * files or from ffmpeg. decode_stream splits the stream into NAL units, decodes them in order and
 * hashes each picture as tightly packed, cropped I420. For streams made on the spot, x264_make_all
 * has ffmpeg write raw sources, x264 encode them and ffmpeg hash the results. The sources are
 * remembered in one map for the whole process, so later calls with the same tag and size reuse
 * them.
 */
#include "h264hw_harness.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "testsupport.h"

namespace h264test {

std::vector<std::vector<uint8_t>> split_nal_units(const std::vector<uint8_t>& b)
{
    std::vector<std::vector<uint8_t>> units;
    size_t n = b.size(), i = 0;
    long start = -1;
    auto flush = [&](size_t end) {
        // Also removes the extra zero of a four-byte start code: in 67 00 00 00 01 the code is
        // found one byte late, and the first 00 is cut here. A NAL unit does not end in a zero
        // byte, so no data is lost.
        while (end > size_t(start) && b[end - 1] == 0)
            --end;
        if (end > size_t(start))
            units.emplace_back(b.begin() + start, b.begin() + long(end));
    };
    while (i + 2 < n) {
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) {
            // Bytes before the first start code belong to no unit and are dropped.
            if (start >= 0)
                flush(i);
            start = long(i + 3);
            i += 3;
        } else {
            ++i;
        }
    }
    if (start >= 0)
        flush(n);
    return units;
}

DecodeRun decode_stream(const std::vector<uint8_t>& stream, bool keep_frames)
{
    DecodeRun run;
    h264hw_global_init();
    H264HwOptions opt{0, 1};
    H264HwContext* dec = h264hw_open(&opt);
    if (!dec)
        return run;
    std::vector<uint8_t> frame;
    for (auto& unit : split_nal_units(stream)) {
        H264HwPicture pic;
        H264HwDecodeInfo info;
        int r = h264hw_decode(dec, unit.data(), int32_t(unit.size()), 0, &pic, &info);
        run.results.push_back(r);
        // An error does not stop the run. Later units are still decoded, and results keeps one
        // entry per unit, so its index is the unit's index.
        if (r < 0 && !run.first_error)
            run.first_error = r;
        if (!info.picture)
            continue;
        int cl = 0, cr = 0, ct = 0, cb = 0;
        h264hw_crop_window(dec, &cl, &cr, &ct, &cb);
        // The crop is in luma samples and is halved for the chroma planes: 1088 rows with 8
        // cropped at the bottom leave 1080 luma and 540 chroma rows. Copying row by row keeps the
        // pitch padding out of the MD5.
        int w = int(pic.width_y) - cl - cr, h = int(pic.height_y) - ct - cb;
        frame.clear();
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = pic.y + (ct + y) * pic.pitch_y + cl;
            frame.insert(frame.end(), row, row + w);
        }
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < h / 2; ++y) {
                const uint8_t* row = (p ? pic.v : pic.u) + (ct / 2 + y) * pic.pitch_u + cl / 2;
                frame.insert(frame.end(), row, row + w / 2);
            }
        run.md5.push_back(qvtest::md5_hex(frame.data(), frame.size()));
        if (keep_frames)
            run.frames.push_back(frame);
    }
    h264hw_close(dec);
    h264hw_global_deinit();
    return run;
}

std::vector<std::string> read_md5_file(const std::string& path)
{
    std::vector<std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream ls(line);
        std::string idx, md5;
        // The index is read only to step over it; pictures are matched by the order of the lines.
        ls >> idx >> md5;
        out.push_back(md5);
    }
    return out;
}

namespace {

// The MD5 column of framemd5 output.
std::vector<std::string> md5_column(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // The hash is the last of the comma-separated fields, padded with spaces in front.
        auto pos = line.rfind(',');
        if (pos == std::string::npos)
            continue;
        std::string md5 = line.substr(pos + 1);
        while (!md5.empty() && md5.front() == ' ')
            md5.erase(md5.begin());
        out.push_back(md5);
    }
    return out;
}

}  // namespace

std::vector<std::string> ffmpeg_md5(const std::string& path)
{
    return md5_column(qvtest::run("ffmpeg -v error -threads 1 -i '" + path + "' -f framemd5 -").output);
}

std::vector<std::vector<std::string>> ffmpeg_md5_all(const std::vector<std::string>& paths)
{
    std::string cmd = "ffmpeg -v error -y";
    for (const std::string& p : paths)
        cmd += " -threads 1 -i '" + p + "'";
    // Each output names its input explicitly, as ffmpeg would otherwise choose one video stream
    // among all the inputs. The hashes land next to the streams, as PATH.md5.
    for (size_t k = 0; k < paths.size(); ++k)
        cmd += " -map " + std::to_string(k) + ":v -f framemd5 '" + paths[k] + ".md5'";
    std::vector<std::vector<std::string>> out;
    // With no paths ffmpeg is not started and the result is empty. After a failed run its .md5
    // files are not read, since they may be partial.
    const bool together = !paths.empty() && qvtest::run(cmd).status == 0;
    for (const std::string& p : paths) {
        if (!together) {
            out.push_back(ffmpeg_md5(p));
            continue;
        }
        const std::vector<uint8_t> b = qvtest::read_file(p + ".md5");
        out.push_back(md5_column(std::string(b.begin(), b.end())));
    }
    return out;
}

namespace {

std::map<std::string, std::filesystem::path>& x264_sources()
{
    static std::map<std::string, std::filesystem::path> made;
    return made;
}

}  // namespace

void make_x264_sources(const std::string& tag, const std::vector<std::string>& sizes)
{
    // Each source lasts its 30 pictures: ffmpeg ends when its inputs do.
    std::string inputs, outputs;
    int n = 0;
    for (const std::string& size : sizes) {
        const std::string key = tag + "_" + size;
        if (x264_sources().count(key))
            continue;
        const std::filesystem::path yuv = qvtest::scratch_dir(tag + "_src_" + size) / "src.yuv";
        // Entered before ffmpeg runs, so a size listed twice in one call is queued once.
        x264_sources()[key] = yuv;
        inputs += " -f lavfi -i 'testsrc2=size=" + size + ":rate=15:duration=2,noise=alls=8:allf=t'";
        // n counts the queued inputs, not the positions in sizes: if the first of two sizes exists
        // already, the second is input 0.
        outputs +=
            " -map " + std::to_string(n++) + ":v -frames:v 30 -pix_fmt yuv420p -f rawvideo '" + yuv.string() + "'";
    }
    if (n > 0)
        EXPECT_EQ(qvtest::run("ffmpeg -v error -y" + inputs + outputs).status, 0);
}

std::filesystem::path x264_source(const std::string& tag, const std::string& size)
{
    // Does nothing when the source exists; either way the lookup below finds an entry.
    make_x264_sources(tag, {size});
    return x264_sources()[tag + "_" + size];
}

std::filesystem::path x264_encode(const std::string& tag, const std::string& name, const std::string& size, int frames,
                                  const std::string& args)
{
    const std::filesystem::path yuv = x264_source(tag, size);
    const std::filesystem::path out = qvtest::scratch_dir(tag + "_" + name) / (name + ".264");
    // Raw video has no header, so x264 has to be told the size. The source holds 30 pictures,
    // which bounds what frames can ask for.
    auto r = qvtest::run("x264 --quiet " + args + " --frames " + std::to_string(frames) + " --input-res " + size +
                         " --fps 15 -o '" + out.string() + "' '" + yuv.string() + "' 2>/dev/null");
    // EXPECT rather than ASSERT, which gtest allows only in functions returning void.
    EXPECT_EQ(r.status, 0) << args;
    return out;
}

std::map<std::string, X264Made> x264_make_all(const std::string& tag, const std::vector<X264Spec>& specs)
{
    std::vector<std::string> sizes, paths;
    for (const X264Spec& k : specs)
        sizes.push_back(k.size);
    // Making all sizes here first leaves x264_encode nothing to generate, which keeps it to one
    // ffmpeg run.
    make_x264_sources(tag, sizes);
    std::map<std::string, X264Made> m;
    for (const X264Spec& k : specs) {
        // Names must differ within a call, since they key the map and name the output file.
        m[k.name].stream = x264_encode(tag, k.name, k.size, k.frames, k.args);
        paths.push_back(m[k.name].stream.string());
    }
    const auto md5 = ffmpeg_md5_all(paths);
    // paths was filled in the order of specs, so md5[i] belongs to specs[i].
    for (size_t i = 0; i < specs.size() && i < md5.size(); ++i)
        m[specs[i].name].md5 = md5[i];
    return m;
}

}  // namespace h264test
