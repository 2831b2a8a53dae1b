// Files on POSIX descriptors, behind kernel handles. Sharing modes are enforced
// between the handles of this process (the only user of the phone root).
#include "platform/fs/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>

#include "platform/fs/path.h"
#include "platform/kernel/object.h"
#include "platform/kernel/text.h"

namespace plat {
namespace {

// Gives callers handle-based file calls on top of POSIX ones, with failures reported through a
// last-error code. Opening maps the path, opens a descriptor, wraps it in a FileObject and, under
// the kernel lock, checks it against the other open files before a handle is made. Calls on a
// handle look the object up under that lock, then work on the descriptor outside it, holding a
// shared pointer so that a close elsewhere cannot pull the descriptor away. Calls on paths go
// through mapped(), and errno values are translated by error_from_errno.
struct FileObject final : kernel::Object {
    FileObject() : Object(kernel::Kind::File) {}
    ~FileObject() override
    {
        // The object owns the descriptor; -1 means that none was given yet.
        if (fd >= 0)
            ::close(fd);
    }
    bool signalled(uint32_t) const override { return false; }
    void on_handle_closed() override;

    int fd = -1;
    // Access and sharing as asked for at opening. Reads and writes test access; later openings are
    // tested against both.
    uint32_t access = 0;
    uint32_t share = 0;
    // Device and inode together identify the file itself, so two paths to one file, such as hard
    // links, still meet in the sharing check.
    dev_t dev = 0;
    ino_t ino = 0;
};

// Open files by identity, for the sharing check (kernel lock held).
std::vector<FileObject*>& open_files()
{
    // Never freed, so the list still exists if a handle is closed while static objects are
    // destroyed at exit.
    static auto* v = new std::vector<FileObject*>;
    return *v;
}

// The list holds raw pointers, so an entry must leave it before the object dies. A read still
// running on another thread may keep the object alive longer, but the file no longer counts for
// sharing.
void FileObject::on_handle_closed() { std::erase(open_files(), this); }

namespace {
struct DiskRoom {
    std::mutex mutex;
    // Empty means that the real figures are reported; 0 is a set value and means a full disk.
    std::optional<uint64_t> free;
};
// The one disk's free room as a test or a phone event sets it, read by every writer.
DiskRoom g_disk;
}  // namespace

// dir_op changes only EEXIST, which has one code for files and another for directories. Any errno
// not listed becomes kErrorInvalidParameter.
uint32_t error_from_errno(int e, bool dir_op = false)
{
    switch (e) {
    case ENOENT: return kErrorFileNotFound;
    case ENOTDIR: return kErrorPathNotFound;
    case EEXIST: return dir_op ? kErrorAlreadyExists : kErrorFileExists;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return kErrorAccessDenied;
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return kErrorDiskFull;
    case ENOMEM: return kErrorNotEnoughMemory;
    default: return kErrorInvalidParameter;
    }
}

// Separates a missing folder from a missing file, which ENOENT alone does not. For "/a/b" it tests
// "/a"; "/a" and a name without a slash count as having a parent.
bool parent_exists(const std::string& path)
{
    size_t slash = path.rfind('/');
    if (slash == std::string::npos || slash == 0)
        return true;
    struct stat st {};
    return ::stat(path.substr(0, slash).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Tests both directions. If a was opened for reading and shares only reading, a new opening for
// writing is refused by the second test.
bool conflicts(const FileObject& a, uint32_t access, uint32_t share)
{
    if ((access & kGenericRead) && !(a.share & kShareRead))
        return true;
    if ((access & kGenericWrite) && !(a.share & kShareWrite))
        return true;
    // Now the other way round: the new opening must tolerate what the earlier handle may already
    // do. If a can write, a newcomer that shares only reading is refused.
    if ((a.access & kGenericRead) && !(share & kShareRead))
        return true;
    if ((a.access & kGenericWrite) && !(share & kShareWrite))
        return true;
    return false;
}

// The caller must hold the kernel lock. A null result comes with the last error already set, so
// callers just return their own failure value.
std::shared_ptr<FileObject> file_locked(Handle h)
{
    auto obj = kernel::find(h);
    // The kind test is what makes the static cast below valid, since handles of other kernel
    // objects share the same lookup.
    if (!obj || obj->kind != kernel::Kind::File) {
        set_last_error(kErrorInvalidHandle);
        return nullptr;
    }
    return std::static_pointer_cast<FileObject>(obj);
}

// Looks a file handle up; the descriptor stays valid while the returned pointer lives.
std::shared_ptr<FileObject> get_file(Handle h)
{
    // The lock covers only the lookup, so a slow read or write does not hold up the rest of the
    // kernel.
    std::lock_guard lk(kernel::lock());
    return file_locked(h);
}

// An empty result comes with the last error set.
std::optional<std::string> mapped(std::u16string_view ce_path)
{
    auto p = host_path(ce_path);
    if (!p)
        set_last_error(kErrorPathNotFound);
    return p;
}

// Matches without recursion by remembering the last star. For "*.txt" and "a.txt.txt", the first
// ".txt" matches but name is left over, so the star takes more characters until the second ".txt"
// ends both.
bool match(std::u16string_view pat, std::u16string_view name)
{
    // Only the ASCII letters A to Z are folded; other letters must match exactly.
    auto low = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
    size_t p = 0, n = 0, star = std::u16string_view::npos, mark = 0;
    while (n < name.size()) {
        if (p < pat.size() && (pat[p] == u'?' || low(pat[p]) == low(name[n]))) {
            ++p;
            ++n;
        } else if (p < pat.size() && pat[p] == u'*') {
            // The star first stands for nothing; mark is where the name goes on if it has to take
            // more.
            star = p++;
            mark = n;
        } else if (star != std::u16string_view::npos) {
            // On a mismatch the last star takes one more character and the rest of the pattern is
            // tried again from there.
            p = star + 1;
            n = ++mark;
        } else {
            return false;
        }
    }
    // The name is used up, and stars left over may stand for nothing, so "a*" matches "a".
    while (p < pat.size() && pat[p] == u'*')
        ++p;
    return p == pat.size();
}

}  // namespace

Handle create_file_host(const std::string& path, uint32_t access, uint32_t share, uint32_t creation)
{
    // Access 0 passes this test and gives a handle that read_file and write_file refuse.
    if ((access & ~(kGenericRead | kGenericWrite)) || creation < kCreateNew || creation > kTruncateExisting ||
        path.empty()) {
        set_last_error(kErrorInvalidParameter);
        return kNullHandle;
    }
    int flags = O_CLOEXEC;
    if ((access & kGenericRead) && (access & kGenericWrite))
        flags |= O_RDWR;
    else if (access & kGenericWrite)
        flags |= O_WRONLY;
    else
        flags |= O_RDONLY;

    // Must be asked before opening, because after O_CREAT nobody can tell whether the file is new.
    // The answer also decides the last error set on success.
    struct stat st {};
    const bool existed = ::stat(path.c_str(), &st) == 0;
    switch (creation) {
    // O_EXCL makes the existence test and the creation one step; an existing file fails with
    // EEXIST.
    case kCreateNew: flags |= O_CREAT | O_EXCL; break;
    case kCreateAlways: flags |= O_CREAT; break;  // truncated below, after the sharing check
    case kOpenAlways: flags |= O_CREAT; break;
    case kTruncateExisting:
        if (!(access & kGenericWrite)) {
            set_last_error(kErrorInvalidParameter);
            return kNullHandle;
        }
        break;
    default: break;
    }
    // open would report ENOENT here too, which would come out as a missing file instead of a
    // missing path.
    if (!existed && !parent_exists(path)) {
        set_last_error(kErrorPathNotFound);
        return kNullHandle;
    }
    int fd = ::open(path.c_str(), flags, 0644);
    if (fd < 0) {
        set_last_error(error_from_errno(errno));
        return kNullHandle;
    }
    struct stat now {};
    ::fstat(fd, &now);
    // A directory can be opened read-only, so it is caught here; opening one for writing already
    // failed above with EISDIR, which gives the same code.
    if (S_ISDIR(now.st_mode)) {
        ::close(fd);
        set_last_error(kErrorAccessDenied);
        return kNullHandle;
    }
    // From here on f owns the descriptor, so the error returns below need no close.
    auto f = std::make_shared<FileObject>();
    f->fd = fd;
    f->access = access;
    f->share = share;
    // Taken from the open descriptor and not from the earlier stat, so it names the file that was
    // really opened.
    f->dev = now.st_dev;
    f->ino = now.st_ino;

    // Held from the sharing check until the file is in the list and has its handle; otherwise two
    // openings at the same moment could both pass.
    std::lock_guard lk(kernel::lock());
    for (FileObject* other : open_files()) {
        if (other->dev == f->dev && other->ino == f->ino && conflicts(*other, access, share)) {
            set_last_error(kErrorSharingViolation);
            return kNullHandle;  // f closes the descriptor
        }
    }
    // O_TRUNC at opening would have emptied a file before a sharing conflict was noticed. Only
    // regular files are cut.
    if ((creation == kCreateAlways || creation == kTruncateExisting) && S_ISREG(now.st_mode) &&
        ::ftruncate(fd, 0) != 0) {
        set_last_error(error_from_errno(errno));
        return kNullHandle;
    }
    open_files().push_back(f.get());
    Handle h = kernel::add_handle(f);
    // kErrorAlreadyExists beside a valid handle is not a failure; it tells the caller that the
    // file was there before.
    set_last_error(existed && (creation == kCreateAlways || creation == kOpenAlways) ? kErrorAlreadyExists
                                                                                     : kErrorSuccess);
    return h;
}

Handle create_file(std::u16string_view ce_path, uint32_t access, uint32_t share, uint32_t creation)
{
    auto p = mapped(ce_path);
    return p ? create_file_host(*p, access, share, creation) : kNullHandle;
}

// Reads until size bytes are there or the file ends. With 6 bytes left and size 10, the first read
// gives 6, the next 0, and the call succeeds with a count of 6.
bool read_file(Handle h, void* buffer, uint32_t size, uint32_t* bytes_read)
{
    if (bytes_read)
        *bytes_read = 0;
    auto f = get_file(h);
    if (!f)
        return false;
    if (!buffer && size) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    if (!(f->access & kGenericRead)) {
        set_last_error(kErrorAccessDenied);
        return false;
    }
    uint32_t done = 0;
    while (done < size) {
        ssize_t r = ::read(f->fd, static_cast<char*>(buffer) + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        // A failure after some data still reports the bytes already placed in the buffer.
        if (r < 0) {
            set_last_error(error_from_errno(errno));
            if (bytes_read)
                *bytes_read = done;
            return false;
        }
        if (r == 0)
            break;
        done += static_cast<uint32_t>(r);
    }
    if (bytes_read)
        *bytes_read = done;
    return true;
}

bool write_file(Handle h, const void* data, uint32_t size, uint32_t* bytes_written)
{
    if (bytes_written)
        *bytes_written = 0;
    auto f = get_file(h);
    if (!f)
        return false;
    if (!data && size) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    if (!(f->access & kGenericWrite)) {
        set_last_error(kErrorAccessDenied);
        return false;
    }
    uint32_t done = 0;
    while (done < size) {
        ssize_t r = ::write(f->fd, static_cast<const char*>(data) + done, size - done);
        if (r < 0 && errno == EINTR)
            continue;
        // Unlike in reading, 0 is a failure here, as repeating a write that makes no progress
        // could loop for ever.
        if (r <= 0) {
            set_last_error(r < 0 ? error_from_errno(errno) : kErrorDiskFull);
            if (bytes_written)
                *bytes_written = done;
            return false;
        }
        done += static_cast<uint32_t>(r);
    }
    if (bytes_written)
        *bytes_written = done;
    return true;
}

uint32_t set_file_pointer(Handle h, int32_t distance, int32_t* high, uint32_t origin)
{
    auto f = get_file(h);
    if (!f)
        return 0xFFFFFFFFu;
    int whence = origin == kFileBegin     ? SEEK_SET
                 : origin == kFileCurrent ? SEEK_CUR
                 : origin == kFileEnd     ? SEEK_END
                                          : -1;
    if (whence < 0) {
        set_last_error(kErrorInvalidParameter);
        return 0xFFFFFFFFu;
    }
    // Without a high word the distance is a signed 32-bit value.
    int64_t off = high ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*high)) << 32) |
                                              static_cast<uint32_t>(distance))
                       : distance;
    // The target is worked out here and not by lseek, so a negative one is refused before anything
    // moves. At position 100, a distance of -150 from the current position gives -50, and the
    // position stays 100.
    int64_t base = 0;
    if (whence == SEEK_CUR)
        base = ::lseek(f->fd, 0, SEEK_CUR);
    else if (whence == SEEK_END) {
        struct stat st {};
        ::fstat(f->fd, &st);
        base = st.st_size;
    }
    if (base < 0 || base + off < 0) {
        set_last_error(base < 0 ? kErrorInvalidParameter : kErrorNegativeSeek);
        return 0xFFFFFFFFu;
    }
    off_t pos = ::lseek(f->fd, static_cast<off_t>(base + off), SEEK_SET);
    if (pos < 0) {
        set_last_error(error_from_errno(errno));
        return 0xFFFFFFFFu;
    }
    // The position is split into two words: 5 GiB is 0x140000000, so high gets 1 and the result is
    // 0x40000000.
    if (high)
        *high = static_cast<int32_t>(static_cast<uint64_t>(pos) >> 32);
    // 0xFFFFFFFF can also be a genuine low word, so only the cleared error tells such a position
    // from a failure.
    set_last_error(kErrorSuccess);
    return static_cast<uint32_t>(pos);
}

uint32_t get_file_size(Handle h, uint32_t* high)
{
    auto f = get_file(h);
    if (!f)
        return 0xFFFFFFFFu;
    struct stat st {};
    if (::fstat(f->fd, &st) != 0) {
        set_last_error(error_from_errno(errno));
        return 0xFFFFFFFFu;
    }
    if (high)
        *high = static_cast<uint32_t>(static_cast<uint64_t>(st.st_size) >> 32);
    // As with set_file_pointer, the cleared error marks a low word of 0xFFFFFFFF as a real size.
    set_last_error(kErrorSuccess);
    return static_cast<uint32_t>(st.st_size);
}

bool flush_file(Handle h)
{
    auto f = get_file(h);
    if (!f)
        return false;
    // EINVAL and EROFS mean that the descriptor cannot be synced at all, as with a pipe, and count
    // as done.
    if (::fsync(f->fd) != 0 && errno != EINVAL && errno != EROFS) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    return true;
}

// The current position becomes the size: at 100 in a file of 300 bytes, 100 remain; beyond the
// end, the file grows with zeros.
bool set_end_of_file(Handle h)
{
    auto f = get_file(h);
    if (!f)
        return false;
    off_t pos = ::lseek(f->fd, 0, SEEK_CUR);
    if (pos < 0 || ::ftruncate(f->fd, pos) != 0) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    return true;
}

// Sets blocks aside without changing the size that get_file_size reports.
bool reserve_file_space(Handle h, uint64_t offset, uint64_t length)
{
    auto f = get_file(h);
    if (!f)
        return false;
    // fallocate rejects a length of 0 with EINVAL, so it is answered here.
    if (length == 0)
        return true;
    int r;
    do
        r = ::fallocate(f->fd, FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset), static_cast<off_t>(length));
    while (r != 0 && errno == EINTR);
    // A file system that cannot reserve counts as success, so true does not promise that the room
    // is held.
    if (r == 0 || errno == EOPNOTSUPP || errno == ENOSYS)
        return true;
    set_last_error(error_from_errno(errno));
    return false;
}

bool delete_file(std::u16string_view ce_path)
{
    auto p = mapped(ce_path);
    if (!p)
        return false;
    // Only the name goes; handles already open keep working on the file until they close.
    if (::unlink(p->c_str()) != 0) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    return true;
}

bool move_file(std::u16string_view from, std::u16string_view to)
{
    auto a = mapped(from);
    auto b = mapped(to);
    if (!a || !b)
        return false;
    struct stat st {};
    // rename would silently replace an existing target, so it is looked for first. Moving a file
    // onto itself therefore fails as well.
    if (::stat(b->c_str(), &st) == 0) {  // never replaces an existing file
        set_last_error(kErrorAlreadyExists);
        return false;
    }
    if (::rename(a->c_str(), b->c_str()) != 0) {
        set_last_error(error_from_errno(errno));
        return false;
    }
    return true;
}

bool create_directory(std::u16string_view ce_path)
{
    auto p = mapped(ce_path);
    if (!p)
        return false;
    if (::mkdir(p->c_str(), 0755) != 0) {
        // For mkdir, ENOENT means a missing parent; only the last folder of the path is created.
        set_last_error(errno == ENOENT ? kErrorPathNotFound : error_from_errno(errno, true));
        return false;
    }
    return true;
}

bool remove_directory(std::u16string_view ce_path)
{
    auto p = mapped(ce_path);
    if (!p)
        return false;
    if (::rmdir(p->c_str()) != 0) {
        set_last_error(error_from_errno(errno, true));
        return false;
    }
    return true;
}

uint32_t get_file_attributes(std::u16string_view ce_path)
{
    auto p = mapped(ce_path);
    if (!p)
        return kInvalidFileAttributes;
    struct stat st {};
    if (::stat(p->c_str(), &st) != 0) {
        set_last_error(error_from_errno(errno));
        return kInvalidFileAttributes;
    }
    // Links are followed, and whatever is not a directory counts as normal.
    return S_ISDIR(st.st_mode) ? kAttributeDirectory : kAttributeNormal;
}

// Collects the whole listing at once, in the order readdir gives. Only the last part of the path
// may hold wildcards.
std::vector<FindData> find_files(std::u16string_view ce_pattern)
{
    std::vector<FindData> out;
    size_t cut = ce_pattern.find_last_of(u"\\/");
    if (cut == std::u16string_view::npos) {
        set_last_error(kErrorPathNotFound);
        return out;
    }
    // For "\a\*.txt" the cut is at 2, giving folder "\a" and pattern "*.txt". A cut at 0 keeps the
    // separator, so the root itself is listed.
    auto dir = mapped(ce_pattern.substr(0, cut == 0 ? 1 : cut));
    if (!dir)
        return out;
    std::u16string_view pattern = ce_pattern.substr(cut + 1);
    DIR* d = ::opendir(dir->c_str());
    if (!d) {
        set_last_error(error_from_errno(errno));
        return out;
    }
    while (dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        if (n == "." || n == "..")
            continue;
        std::u16string name = utf8_to_u16(n);
        if (!match(pattern, name))
            continue;
        struct statx st {};
        // An entry that vanished since readdir, or a link to nothing, is left out without failing
        // the listing. The path uses the name's original bytes, not the converted ones.
        if (::statx(AT_FDCWD, (*dir + "/" + n).c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0)
            continue;
        // Not every file system records a creation time; the mask tells, and the modification time
        // stands in. The start of 1970 comes out as 116444736000000000.
        const statx_timestamp& t = (st.stx_mask & STATX_BTIME) ? st.stx_btime : st.stx_mtime;
        // 100 ns units from 1601 to 1970: 11644473600 s.
        const uint64_t created = (uint64_t(t.tv_sec) + 11644473600ull) * 10000000ull + t.tv_nsec / 100;
        out.push_back({name, S_ISDIR(st.stx_mode) ? kAttributeDirectory : kAttributeNormal,
                       static_cast<uint64_t>(st.stx_size), created});
    }
    ::closedir(d);
    if (out.empty())
        set_last_error(kErrorFileNotFound);
    return out;
}

bool get_disk_free_space(std::u16string_view ce_path, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free)
{
    auto p = mapped(ce_path);
    if (!p)
        return false;
    // The phone's folder may not exist yet: measure the nearest folder that does.
    std::string probe = *p;
    struct statvfs vfs {};
    // Drops one folder at a time: "/a/b/c", "/a/b", "/a", and then gives up.
    while (::statvfs(probe.c_str(), &vfs) != 0) {
        size_t slash = probe.rfind('/');
        if (slash == std::string::npos || slash == 0) {
            set_last_error(kErrorPathNotFound);
            return false;
        }
        probe.resize(slash);
    }
    // f_bavail leaves out blocks reserved for privileged users, while f_bfree includes them, so
    // the two can differ.
    uint64_t avail = static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    uint64_t free_all = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
    uint64_t size = static_cast<uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    {
        std::lock_guard lock(g_disk.mutex);
        if (g_disk.free) {
            avail = free_all = *g_disk.free;
            // Keeps the total from falling below the free room: 20 GB set on a disk of 10 GB
            // reports a total of 20 GB.
            if (size < avail)
                size = avail;
        }
    }
    if (free_to_caller)
        *free_to_caller = avail;
    if (total)
        *total = size;
    if (total_free)
        *total_free = free_all;
    return true;
}

// An empty value brings the real figures back from the next query on.
void set_disk_free_override(std::optional<uint64_t> free_bytes)
{
    std::lock_guard lock(g_disk.mutex);
    g_disk.free = free_bytes;
}

}  // namespace plat
