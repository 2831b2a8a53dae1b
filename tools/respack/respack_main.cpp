// qv-respack MANIFEST... OUTDIR: writes OUTDIR/<id>.bmp for every row of the manifests.
// A bitmap number given twice is an error.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"

int main(int argc, char** argv)
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: qv-respack MANIFEST... OUTDIR\n");
        return 2;
    }
    const std::string out = argv[argc - 1];
    std::vector<plat::res::ManifestEntry> entries;
    std::set<uint32_t> ids;
    for (int i = 1; i < argc - 1; ++i) {
        std::ifstream in(argv[i]);
        if (!in) {
            std::fprintf(stderr, "qv-respack: cannot read %s\n", argv[i]);
            return 1;
        }
        std::stringstream text;
        text << in.rdbuf();
        std::string error;
        auto rows = plat::res::parse_manifest(text.str(), &error);
        if (!error.empty()) {
            std::fprintf(stderr, "qv-respack: %s: %s", argv[i], error.c_str());
            return 1;
        }
        for (const auto& e : rows) {
            if (!ids.insert(e.id).second) {
                std::fprintf(stderr, "qv-respack: %s: bitmap %u is given twice\n", argv[i], e.id);
                return 1;
            }
            entries.push_back(e);
        }
    }
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    for (const auto& e : entries) {
        auto s = plat::res::make_placeholder(e);
        std::string path = out + "/" + std::to_string(e.id) + ".bmp";
        if (!s || !plat::gdi::save_bmp_file(*s, path)) {
            std::fprintf(stderr, "qv-respack: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("qv-respack: %zu bitmaps in %s\n", entries.size(), out.c_str());
    return 0;
}
