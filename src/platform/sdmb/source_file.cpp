// The broadcast file on disk: mapped and read through pread, and its scan kept in a
// driver file of the phone, so that the receiver's next power-on on the same, unchanged
// file does not read all of it again.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "platform/fs/path.h"
#include "platform/kernel/debug.h"
#include "platform/sdmb/source.h"

namespace plat::sdmb::detail {

namespace {

// One kept scan per phone: the broadcast scanned last.
constexpr char kKeptScanFile[] = "\\Windows\\sdmb-scan.dat";
// A kept scan is a small fraction of its broadcast; a larger file is not one.
constexpr off_t kKeptScanMost = off_t(64) << 20;

// The whole of a regular file no larger than `most` (nothing when there is none).
std::vector<uint8_t> read_small_file(const std::string& path, off_t most)
{
    std::vector<uint8_t> bytes;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return bytes;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 && st.st_size <= most) {
        bytes.resize(size_t(st.st_size));
        size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += size_t(n);
        }
        bytes.resize(done);  // shorter when the file shrank: its digest then fails
    }
    ::close(fd);
    return bytes;
}

// Writes `bytes` under a name of this process and renames it over `path`: a reader
// finds the old file or the new one whole, never half of one. False with a reason.
bool replace_file(const std::string& path, const std::vector<uint8_t>& bytes, std::string* why)
{
    static std::atomic<unsigned> s_serial{0};
    std::error_code ec;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
    const std::string temp = path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(s_serial++);
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) {
        *why = std::strerror(errno);
        return false;
    }
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *why = n < 0 ? std::strerror(errno) : "nothing written";
            break;
        }
        done += size_t(n);
    }
    bool ok = done == bytes.size();
    if (::close(fd) != 0 && ok) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (ok && ::rename(temp.c_str(), path.c_str()) != 0) {
        *why = std::strerror(errno);
        ok = false;
    }
    if (!ok)
        ::unlink(temp.c_str());
    return ok;
}

}  // namespace

bool TsSource::load(const std::string& path, uint64_t fixed_rate_bps, bool pace_by_pcr, std::string* error)
{
    // The broadcast is many megabytes: it is mapped rather than copied, and read
    // into memory only where it cannot be mapped. The pages come in as they are read
    // and go again behind the reader (release_before), so the program holds a window
    // of the file rather than all of it.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open " + path + " (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    void* map = MAP_FAILED;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        map = ::mmap(nullptr, size_t(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
    if (map != MAP_FAILED) {
        const size_t size = size_t(st.st_size);
        m_data.clear();
        m_map.reset(static_cast<const uint8_t*>(map),
                    [size](const uint8_t* p) { ::munmap(const_cast<uint8_t*>(p), size); });
        m_bytes = m_map.get();
        m_size = size;
        m_resident_from = 0;
        m_chunk_count = 0;
        ScanKey key;
        key.device = uint64_t(st.st_dev);
        key.inode = uint64_t(st.st_ino);
        key.size = uint64_t(st.st_size);
        key.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        key.path = path;
        key.fixed_rate_bps = fixed_rate_bps;
        key.pace_by_pcr = pace_by_pcr;
        const bool ok = scan_or_take_kept(key, fd, error);
        m_file.reset(new int(fd), [](int* f) {
            ::close(*f);
            delete f;
        });
        if (!ok)
            *error = path + ": " + *error;
        return ok;
    } else {
        std::vector<uint8_t> data;
        uint8_t buf[1 << 16];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) != 0) {
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                break;
            data.insert(data.end(), buf, buf + n);
        }
        ::close(fd);
        m_map.reset();
        m_file.reset();
        m_data = std::move(data);
        m_bytes = m_data.data();
        m_size = m_data.size();
    }
    if (!scan(fixed_rate_bps, pace_by_pcr, error)) {
        *error = path + ": " + *error;
        return false;
    }
    return true;
}

bool TsSource::scan_or_take_kept(const ScanKey& key, int fd, std::string* error)
{
    const std::optional<std::string> kept = plat::host_path_mb(kKeptScanFile);
    if (kept) {
        const std::vector<uint8_t> file = read_small_file(*kept, kKeptScanMost);
        if (!file.empty() && take_kept_scan(file.data(), file.size(), key)) {
            debug_printf("sdmb: took the kept scan of %s\n", key.path.c_str());
            return true;
        }
    }
    // The scan reads the whole file once: through pread, into one small buffer,
    // rather than by mapping every page of it (mapping a page costs far more than
    // copying it here). The feeder reads it the same way.
    if (!scan(key.fixed_rate_bps, key.pace_by_pcr, error, fd))
        return false;
    std::string why;
    if (kept && !replace_file(*kept, kept_scan(key), &why))
        debug_printf("sdmb: the scan of %s is not kept: %s: %s\n", key.path.c_str(), kept->c_str(), why.c_str());
    return true;
}

}  // namespace plat::sdmb::detail
