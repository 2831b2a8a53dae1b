// aac-graft IN.aac OUT.aac [--ps] [--iid=V,V,...] [--icc=V,V,...] [--rich] [--blocks=N]: turns an
// AAC-LC ADTS stream into HE-AAC (or HE-AAC v2 with --ps, mono cores only) with the
// test-only writer, so that transport streams made by tsgen can carry SBR and
// parametric stereo. --iid and --icc give the stereo parameters per band (cycled);
// --rich varies the SBR frames; --blocks=N (2-4) puts N raw data blocks in each ADTS
// frame. Test-only: the high band follows a fixed envelope
// set over the core, it is not an encoding of any input.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <iterator>
#include <string>
#include <vector>

#include "sbr_writer.h"

namespace {

// "V,V,..." after a prefix; false when the text is not such a list.
bool parse_list(const char* arg, const char* prefix, std::vector<int>* out)
{
    const size_t n = std::strlen(prefix);
    if (std::strncmp(arg, prefix, n) != 0)
        return false;
    std::istringstream in(arg + n);
    std::string item;
    while (std::getline(in, item, ',')) {
        try {
            out->push_back(std::stoi(item));
        } catch (...) {
            return false;
        }
    }
    return !out->empty();
}

}  // namespace

int main(int argc, char** argv)
{
    aactest::SbrWriterOptions o;
    std::vector<std::string> paths;
    int blocks = 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--ps") == 0)
            o.ps = true;
        else if (std::strcmp(argv[i], "--rich") == 0)
            o.rich = true;
        else if (std::strncmp(argv[i], "--blocks=", 9) == 0) {
            blocks = std::atoi(argv[i] + 9);
            if (blocks < 1 || blocks > 4) {
                std::fprintf(stderr, "aac-graft: --blocks takes 1-4\n");
                return 2;
            }
        } else if (std::strncmp(argv[i], "--iid=", 6) == 0 || std::strncmp(argv[i], "--icc=", 6) == 0) {
            if (!parse_list(argv[i], "--iid=", &o.ps_iid) && !parse_list(argv[i], "--icc=", &o.ps_icc)) {
                std::fprintf(stderr, "aac-graft: bad list %s\n", argv[i]);
                return 2;
            }
        } else
            paths.emplace_back(argv[i]);
    }
    for (int v : o.ps_iid)
        if (v < -7 || v > 7) {
            std::fprintf(stderr, "aac-graft: --iid values lie in -7..7\n");
            return 2;
        }
    for (int v : o.ps_icc)
        if (v < 0 || v > 7) {
            std::fprintf(stderr, "aac-graft: --icc values lie in 0..7\n");
            return 2;
        }
    if (paths.size() != 2) {
        std::fprintf(stderr,
                     "usage: aac-graft IN.aac OUT.aac [--ps] [--iid=V,V,...] [--icc=V,V,...] [--rich] [--blocks=N]\n");
        return 2;
    }
    std::ifstream in(paths[0], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "aac-graft: cannot read %s\n", paths[0].c_str());
        return 1;
    }
    const std::vector<uint8_t> lc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string error;
    std::vector<uint8_t> he = aactest::sbr_graft(lc, o, &error);
    if (!he.empty() && blocks > 1)
        he = aactest::adts_repack(he, blocks, false);
    if (he.empty()) {
        std::fprintf(stderr, "aac-graft: %s: %s\n", paths[0].c_str(), error.c_str());
        return 1;
    }
    const std::string part = paths[1] + ".part";
    {
        std::ofstream out(part, std::ios::binary);
        out.write(reinterpret_cast<const char*>(he.data()), std::streamsize(he.size()));
        if (!out) {
            std::fprintf(stderr, "aac-graft: cannot write %s\n", part.c_str());
            return 1;
        }
    }
    if (std::rename(part.c_str(), paths[1].c_str()) != 0) {
        std::fprintf(stderr, "aac-graft: cannot write %s\n", paths[1].c_str());
        return 1;
    }
    return 0;
}
