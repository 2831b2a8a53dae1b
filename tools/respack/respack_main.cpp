// qv-respack MANIFEST OUTDIR: writes OUTDIR/<id>.bmp for every row of the manifest.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: qv-respack MANIFEST OUTDIR\n");
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "qv-respack: cannot read %s\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    auto entries = plat::res::parse_manifest(text.str(), &error);
    if (!error.empty()) {
        std::fprintf(stderr, "qv-respack: %s: %s", argv[1], error.c_str());
        return 1;
    }
    std::error_code ec;
    std::filesystem::create_directories(argv[2], ec);
    for (const auto& e : entries) {
        auto s = plat::res::make_placeholder(e);
        std::string path = std::string(argv[2]) + "/" + std::to_string(e.id) + ".bmp";
        if (!s || !plat::gdi::save_bmp_file(*s, path)) {
            std::fprintf(stderr, "qv-respack: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("qv-respack: %zu bitmaps in %s\n", entries.size(), argv[2]);
    return 0;
}
