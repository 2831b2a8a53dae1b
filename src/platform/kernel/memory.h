// Memory: the memory status the program checks before it starts, large zeroed
// blocks for working stores, and executable memory for code generated at run time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace plat {

struct MemoryStatus {
    uint32_t memory_load = 0;  // percent in use
    uint64_t total_physical = 0;
    uint64_t available_physical = 0;
    uint64_t total_virtual = 0;
    uint64_t available_virtual = 0;
};

// From the host (sysinfo / MemAvailable), unless a test set an override.
MemoryStatus memory_status();
void set_memory_status_override(std::optional<MemoryStatus> status);

// ---- Large zeroed blocks ----
// Fresh zero-filled memory for large working stores (picture planes and the like).
// Blocks of 128 KB and more are mapped on a 2-MB boundary, rounded up to 2 MB, and
// marked for huge pages where the host has them: first touching such a block then
// costs one page fault per 2 MB instead of one per 4 KB (on a virtual machine a 4-KB
// fault can cost as much as clearing 100 KB). Smaller blocks are whole pages. The
// address is page-aligned; null for size 0 or when the host refuses.
struct ZeroedBlock {
    void* address = nullptr;
    size_t size = 0;  // bytes mapped
};

ZeroedBlock zeroed_alloc(size_t size);
void zeroed_free(ZeroedBlock& block);

// ---- Executable memory ----
// Memory is never writable and executable at once: it is allocated read+execute,
// made read+write for patching, and made read+execute again (which also
// synchronises the instruction cache) before it is run.
struct ExecMemory {
    void* address = nullptr;
    size_t size = 0;  // bytes asked for; the mapping is rounded up to pages
};

// Null address for size 0 or when the host refuses.
ExecMemory exec_alloc(size_t size);
// Makes the first `bytes` bytes writable (not executable); returns the address, or
// null when bytes is 0 or more than the block's size.
void* exec_unprotect(const ExecMemory& block, size_t bytes);
// Makes the first `bytes` bytes executable (not writable) and syncs the
// instruction cache over them.
bool exec_protect(const ExecMemory& block, size_t bytes);
void exec_free(ExecMemory& block);

}  // namespace plat
