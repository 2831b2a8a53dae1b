#include "broadcast/si/guide_file.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <memory>
#include <mutex>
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

// ---- What EPG.dat holds ----
// Most runs end with the store as it was read at the start (the sections that came in
// said again what the file already held), and the file is not written again for that.
// The program remembers the file as it last read or wrote it: a digest of the store in
// it and the file's identity (device, inode, size, modification time). A save writes the file
// unless the store still has that digest and the file is still that file: one removed,
// replaced or written by anything else is written again.

// A 64-bit digest of the store's bytes, in four lanes of 8-byte words. Each round
// (multiply by an odd number, add, rotate, multiply) is one-to-one in the lane and in
// the word, and so is the fold of the lanes into one: a change to any single word
// always changes the digest.
uint64_t store_digest(const ServiceStore& st)
{
    constexpr uint64_t kP1 = 0x9E3779B185EBCA87ull, kP2 = 0xC2B2AE3D27D4EB4Full, kP3 = 0x165667B19E3779F9ull;
    auto rotl = [](uint64_t v, int r) { return v << r | v >> (64 - r); };
    auto round = [&](uint64_t lane, uint64_t word) { return rotl(lane + word * kP2, 31) * kP1; };
    const auto* b = reinterpret_cast<const uint8_t*>(&st);
    const size_t size = sizeof st;
    uint64_t lane[4] = {kP1 + kP2, kP2, 0, 0 - kP1};
    size_t at = 0;
    for (; at + 32 <= size; at += 32)
        for (int k = 0; k < 4; ++k) {
            uint64_t w;
            std::memcpy(&w, b + at + 8 * k, 8);
            lane[k] = round(lane[k], w);
        }
    uint64_t h = rotl(lane[0], 1) + rotl(lane[1], 7) + rotl(lane[2], 12) + rotl(lane[3], 18) + size;
    for (; at < size; ++at)
        h = rotl(h ^ (b[at] * kP3), 11) * kP1;
    h ^= h >> 33;
    h *= kP2;
    h ^= h >> 29;
    h *= kP3;
    return h ^ (h >> 32);
}

struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    int64_t changed_ns = 0;
    bool operator==(const FileIdentity&) const = default;
};

bool identify(const std::string& ce_path, FileIdentity* id)
{
    auto host = plat::host_path_mb(ce_path);
    struct stat st {};
    if (!host || ::stat(host->c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    *id = {st.st_dev, st.st_ino, st.st_size,
           int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
    return true;
}

// The guide file as this process last read or wrote it. One for the process, as the
// file it speaks of is one.
struct KnownGuideFile {
    std::mutex mutex;
    bool known = false;
    std::string path;
    FileIdentity id;
    uint64_t digest = 0;
};

KnownGuideFile& known_guide_file()
{
    static KnownGuideFile k;
    return k;
}

void remember_guide_file(const std::string& path, const ServiceStore* st)
{
    KnownGuideFile& k = known_guide_file();
    std::lock_guard lock(k.mutex);
    k.known = st && identify(path, &k.id);
    k.path = path;
    k.digest = k.known ? store_digest(*st) : 0;
}

bool guide_file_holds(const std::string& path, const ServiceStore& st)
{
    KnownGuideFile& k = known_guide_file();
    std::lock_guard lock(k.mutex);
    FileIdentity now;
    return k.known && k.path == path && identify(path, &now) && now == k.id && store_digest(st) == k.digest;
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
    const std::string path = folder + "\\EPG.dat";
    if (guide_file_holds(path, st))
        return 1;
    // Written straight from the store: a copy of the guide would be as large again.
    const uint8_t version = kFileVersion;
    const bool ok = write_state_pieces(folder, "EPG.dat", {{&version, 1}, {&st, uint32_t(sizeof st)}});
    remember_guide_file(path, ok ? &st : nullptr);
    return ok ? 1 : 0;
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
    remember_guide_file(folder + "\\EPG.dat", ok ? &st : nullptr);
    return ok ? 1 : 0;
}

}  // namespace si
