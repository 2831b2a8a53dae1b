// qv-respack [--placeholders] MANIFEST... OUTDIR: writes OUTDIR/<id>.bmp for every row of
// the manifests, drawn from the row's look (art.h). A bitmap number given twice, or a row
// without a look, is an error; --placeholders draws the numbered boxes instead.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <vector>

#include "art.h"
#include "platform/gdi/gdi.h"
#include "platform/res/resources.h"

int main(int argc, char** argv)
{
    int first = 1;
    const bool placeholders = argc > 1 && std::string(argv[1]) == "--placeholders";
    if (placeholders)
        ++first;
    // After the optional flag, at least one manifest and the output directory must remain. For
    // "--placeholders a.txt out", argc is 4 and first is 2, so the difference is exactly 2.
    if (argc - first < 2) {
        std::fprintf(stderr, "usage: qv-respack [--placeholders] MANIFEST... OUTDIR\n");
        return 2;
    }
    const std::string out = argv[argc - 1];
    std::vector<plat::res::ManifestEntry> entries;
    // Shared by all manifests, because the id alone names the output file; the same id in two
    // manifests would overwrite one bitmap with the other.
    std::set<uint32_t> ids;
    for (int i = first; i < argc - 1; ++i) {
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
        // Every row of every manifest is checked before anything is drawn, so a bad manifest
        // leaves the output directory untouched.
        for (const auto& e : rows) {
            if (!ids.insert(e.id).second) {
                std::fprintf(stderr, "qv-respack: %s: bitmap %u is given twice\n", argv[i], e.id);
                return 1;
            }
            if (!placeholders && e.look.empty()) {
                std::fprintf(stderr, "qv-respack: %s: bitmap %u has no look\n", argv[i], e.id);
                return 1;
            }
            entries.push_back(e);
        }
    }
    // With ec the call does not throw on a file system error; an unusable directory shows up
    // below, when a bitmap cannot be saved.
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    for (const auto& e : entries) {
        std::string why;
        auto s = placeholders ? plat::res::make_placeholder(e) : respack::draw_art(e, &why);
        // A null surface with a reason is a recipe error. Without one it falls through to the
        // "cannot write" message, as it must for placeholders, which leave why empty.
        if (!s && !why.empty()) {
            std::fprintf(stderr, "qv-respack: bitmap %u: %s\n", e.id, why.c_str());
            return 1;
        }
        std::string path = out + "/" + std::to_string(e.id) + ".bmp";
        if (!s || !plat::gdi::save_bmp_file(*s, path)) {
            std::fprintf(stderr, "qv-respack: cannot write %s\n", path.c_str());
            return 1;
        }
    }
    std::printf("qv-respack: %zu bitmaps in %s\n", entries.size(), out.c_str());
    return 0;
}
