/*
 * Reports how much memory the host has, maps anonymous memory for zeroed blocks and for generated
 * code, and wraps the dynamic loader. The status comes from the override when one is set,
 * otherwise from sysinfo and /proc/meminfo. A block record carries the address and size that its
 * free function needs for unmapping, so it must reach that function unchanged. Code memory goes
 * through exec_alloc, exec_unprotect, the writing of the code, exec_protect, and at last
 * exec_free.
 */
#include "platform/kernel/memory.h"

#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/sysinfo.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/kernel/debug.h"
#include "platform/kernel/library.h"
#include "platform/kernel/types.h"

namespace plat {
namespace {

struct MemoryOverride {
    std::mutex mutex;
    std::optional<MemoryStatus> override;
};
// The process's one memory figure, set by a test or a phone event and read by every thread.
MemoryOverride g_memory;

// Rounds up to whole pages: with 4096-byte pages, 1 gives 4096, 4096 stays as it is and 4097 gives
// 8192.
size_t page_round(size_t n)
{
    const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
    return (n + page - 1) / page * page;
}

// MemAvailable counts reclaimable cache; sysinfo's freeram does not.
uint64_t mem_available_kb()
{
    FILE* f = std::fopen("/proc/meminfo", "r");
    if (!f)
        return 0;
    char line[256];
    // Stays 0 when no line matches, which memory_status() takes as "no figure".
    unsigned long long kb = 0;
    while (std::fgets(line, sizeof line, f))
        if (std::sscanf(line, "MemAvailable: %llu kB", &kb) == 1)
            break;
    std::fclose(f);
    return kb;
}

}  // namespace

MemoryStatus memory_status()
{
    {
        // The override is copied out under the lock, and the lock is dropped before the slower
        // host queries below.
        std::lock_guard lock(g_memory.mutex);
        if (g_memory.override)
            return *g_memory.override;
    }
    MemoryStatus s;
    struct sysinfo si {};
    if (::sysinfo(&si) == 0) {
        // sysinfo counts in units of mem_unit bytes; widening first keeps the product in 64 bits
        // even where unsigned long has 32.
        s.total_physical = static_cast<uint64_t>(si.totalram) * si.mem_unit;
        s.available_physical = static_cast<uint64_t>(si.freeram) * si.mem_unit;
    }
    // Without a MemAvailable figure the freeram value set above stands.
    if (uint64_t kb = mem_available_kb())
        s.available_physical = kb * 1024;
    s.total_virtual = s.total_physical;
    s.available_virtual = s.available_physical;
    // The test avoids dividing by zero when sysinfo failed. With 8000 bytes in total and 2000
    // available this gives 100 - 25 = 75.
    if (s.total_physical)
        s.memory_load = static_cast<uint32_t>(100 - s.available_physical * 100 / s.total_physical);
    return s;
}

void set_memory_status_override(std::optional<MemoryStatus> status)
{
    std::lock_guard lock(g_memory.mutex);
    g_memory.override = status;
}

ZeroedBlock zeroed_alloc(size_t size)
{
    ZeroedBlock b;
    if (size == 0)
        return b;
    constexpr size_t kHuge = size_t{2} << 20;
    // The threshold is 2 MB / 16 = 128 KB.
    if (size < kHuge / 16) {
        const size_t len = page_round(size);
        void* p = ::mmap(nullptr, len, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) {
            set_last_error(kErrorNotEnoughMemory);
            return b;
        }
        b.address = p;
        // The mapped length, not the size asked for, because zeroed_free() passes it to munmap.
        b.size = len;
        return b;
    }
    // Rounding up adds less than one huge page and the mapping below adds another, so this bound
    // keeps both sums from wrapping.
    if (size > SIZE_MAX - 2 * kHuge) {
        set_last_error(kErrorNotEnoughMemory);
        return b;
    }
    // Map one huge page more than needed and cut the mapping down to the boundary.
    const size_t len = (size + kHuge - 1) / kHuge * kHuge;
    void* m = ::mmap(nullptr, len + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (m == MAP_FAILED) {
        set_last_error(kErrorNotEnoughMemory);
        return b;
    }
    const uintptr_t at = reinterpret_cast<uintptr_t>(m);
    // For a size of 3 MB, len is 4 MB and 6 MB are mapped. If the mapping lies at 5 MB, start is 6
    // MB: 1 MB is cut from the head and 1 MB from the tail, at 10 MB. A mapping already on the
    // boundary loses only its 2-MB tail.
    const uintptr_t start = (at + kHuge - 1) & ~(kHuge - 1);
    if (start > at)
        ::munmap(m, start - at);
    if (at + kHuge > start)
        ::munmap(reinterpret_cast<void*>(start + len), at + kHuge - start);
#ifdef MADV_HUGEPAGE
    ::madvise(reinterpret_cast<void*>(start), len, MADV_HUGEPAGE);
#endif
    b.address = reinterpret_cast<void*>(start);
    b.size = len;
    return b;
}

void zeroed_free(ZeroedBlock& block)
{
    if (block.address)
        ::munmap(block.address, block.size);
    // Clearing the record makes a second free of it do nothing; a copy of it would still hold the
    // old address.
    block = ZeroedBlock{};
}

ExecMemory exec_alloc(size_t size)
{
    ExecMemory b;
    if (size == 0)
        return b;
    void* p = ::mmap(nullptr, page_round(size), PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) {
        set_last_error(kErrorNotEnoughMemory);
        return b;
    }
    b.address = p;
    // Keeps the size asked for as the limit for later patches; exec_free() rounds it up again to
    // get the mapped length.
    b.size = size;
    return b;
}

void* exec_unprotect(const ExecMemory& block, size_t bytes)
{
    if (!block.address || bytes == 0 || bytes > block.size) {
        set_last_error(kErrorInvalidParameter);
        return nullptr;
    }
    // Protection changes by whole pages: patching 100 bytes takes execution away from the entire
    // first page, so no thread may be running code there until exec_protect().
    if (::mprotect(block.address, page_round(bytes), PROT_READ | PROT_WRITE) != 0) {
        set_last_error(kErrorAccessDenied);
        return nullptr;
    }
    return block.address;
}

// Takes at least the byte count given to exec_unprotect(); a smaller one may leave later pages
// writable and not executable.
bool exec_protect(const ExecMemory& block, size_t bytes)
{
    if (!block.address || bytes == 0 || bytes > block.size) {
        set_last_error(kErrorInvalidParameter);
        return false;
    }
    if (::mprotect(block.address, page_round(bytes), PROT_READ | PROT_EXEC) != 0) {
        set_last_error(kErrorAccessDenied);
        return false;
    }
    char* p = static_cast<char*>(block.address);
    __builtin___clear_cache(p, p + bytes);
    return true;
}

void exec_free(ExecMemory& block)
{
    if (block.address)
        ::munmap(block.address, page_round(block.size));
    block = ExecMemory{};
}

LibraryHandle load_library(const std::string& host_path)
{
    // RTLD_NOW resolves the undefined symbols here, so a missing one fails the load and not some
    // later call.
    void* h = ::dlopen(host_path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!h) {
        // Read once into a variable, since dlerror() clears its message when called.
        const char* why = ::dlerror();
        debug_printf("load_library %s: %s", host_path.c_str(), why ? why : "failed");
        set_last_error(kErrorModNotFound);
    }
    return h;
}

void* get_symbol(LibraryHandle lib, const char* name)
{
    if (!lib || !name) {
        set_last_error(kErrorInvalidParameter);
        return nullptr;
    }
    ::dlerror();
    void* p = ::dlsym(lib, name);
    if (!p)
        set_last_error(kErrorProcNotFound);
    return p;
}

// dlopen counts its references, so each successful load needs its own free. Once the library is
// unloaded, pointers from get_symbol() are dangling.
bool free_library(LibraryHandle lib)
{
    if (!lib) {
        set_last_error(kErrorInvalidHandle);
        return false;
    }
    return ::dlclose(lib) == 0;
}

}  // namespace plat
