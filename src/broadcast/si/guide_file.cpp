#include "broadcast/si/guide_file.h"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <vector>

#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/types.h"

namespace si {

plat::Seam<GuideMarks>& guide_marks_seam()
{
    static GuideMarks standin{};
    static plat::Seam<GuideMarks> seam("guide_marks", standin);
    return seam;
}

namespace {

std::u16string widen(const std::string& s)
{
    std::u16string w;
    w.reserve(s.size());
    for (unsigned char c : s)
        w.push_back(char16_t(c));  // the folder and file names are ASCII
    return w;
}

bool write_all(plat::Handle h, const void* data, uint32_t size)
{
    uint32_t written = 0;
    return plat::write_file(h, data, size, &written) && written == size;
}

struct Piece {
    const void* data;
    uint32_t size;
};

// Writes the pieces one after the other to folder\name through a temporary file and a rename.
bool write_state_pieces(const std::string& folder, const char* name, std::initializer_list<Piece> pieces)
{
    // Each level of the folder, so a fresh phone root gets the whole chain.
    for (size_t at = folder.find('\\', 1);; at = folder.find('\\', at + 1)) {
        const std::string level = folder.substr(0, at);
        if (!plat::create_directory(widen(level)) && plat::last_error() != plat::kErrorAlreadyExists)
            return false;
        if (at == std::string::npos)
            break;
    }
    const std::string final_path = folder + "\\" + name;
    const std::string temp_path = final_path + ".tmp";
    plat::Handle h = plat::create_file(widen(temp_path), plat::kGenericWrite, 0, plat::kCreateAlways);
    if (h == plat::kNullHandle)
        return false;
    bool ok = true;
    for (const Piece& p : pieces)
        ok = ok && write_all(h, p.data, p.size);
    ok = ok && plat::flush_file(h);
    plat::close_handle(h);
    auto host_temp = plat::host_path_mb(temp_path);
    auto host_final = plat::host_path_mb(final_path);
    if (ok && host_temp && host_final)
        ok = std::rename(host_temp->c_str(), host_final->c_str()) == 0;  // replaces atomically
    else
        ok = false;
    if (!ok)
        plat::delete_file(widen(temp_path));
    return ok;
}

}  // namespace

bool write_state_file(const std::string& folder, const char* name, const void* data, uint32_t size)
{
    return write_state_pieces(folder, name, {{data, size}});
}

bool read_state_file(const std::string& folder, const char* name, void* data, uint32_t size)
{
    plat::Handle h =
        plat::create_file(widen(folder + "\\" + name), plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
    if (h == plat::kNullHandle)
        return false;
    uint32_t high = 0;
    bool ok = plat::get_file_size(h, &high) == size && high == 0;
    uint32_t got = 0;
    ok = ok && plat::read_file(h, data, size, &got) && got == size;
    plat::close_handle(h);
    return ok;
}

int epg_file_save(const ServiceStore& st, const std::string& folder)
{
    if (st.service_count == 0)
        return 0;
    // Written straight from the store: a copy of the guide would be as large again.
    const uint8_t version = kFileVersion;
    return write_state_pieces(folder, "EPG.dat", {{&version, 1}, {&st, uint32_t(sizeof st)}}) ? 1 : 0;
}

int epg_file_load(ServiceStore& st, const std::string& folder)
{
    plat::Handle h =
        plat::create_file(widen(folder + "\\EPG.dat"), plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
    if (h == plat::kNullHandle)
        return 0;
    uint32_t high = 0, got = 0;
    uint8_t version = 0;
    bool ok = plat::get_file_size(h, &high) == kEpgFileSize && high == 0 && plat::read_file(h, &version, 1, &got) &&
              got == 1 && version == kFileVersion;
    if (ok) {
        // Read in place: the checks above leave the store untouched when they fail; a
        // read that breaks off past them leaves it empty rather than half old, half new.
        ok = plat::read_file(h, &st, uint32_t(sizeof st), &got) && got == sizeof st;
        if (!ok)
            std::memset(static_cast<void*>(&st), 0, sizeof st);
    }
    plat::close_handle(h);
    return ok ? 1 : 0;
}

}  // namespace si
