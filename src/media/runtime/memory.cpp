/*
 * Gives media components one allocation interface that goes to the C heap when the context is 0
 * and otherwise to a first-fit pool whose address is the context. The pool keeps its bookkeeping
 * in headers inside the caller's block, so allocating, freeing and size lookup walk the same chain
 * of headers from its start. No lock is taken on that chain, so threads sharing a pool must
 * serialise their calls. The remaining wrappers turn platform results into small status numbers,
 * and the allocator handle remembers the context it was itself allocated from.
 */
#include "media/runtime/memory.h"

#include <cstdlib>
#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/thread.h"

namespace {

constexpr uint32_t kPoolEnd = 0xFFFFFFFFu;
constexpr uint32_t kHeader = 8;
constexpr uint32_t kMinSplit = 32;  // smallest free remainder worth a header of its own

struct PoolHeader {
    // Data bytes without the header, a multiple of four except in the end mark; a block of size 12
    // at offset 0 puts the next header at offset 20.
    uint32_t size;
    uint32_t used;
};

PoolHeader* header_at(uint8_t* p) { return reinterpret_cast<PoolHeader*>(p); }
PoolHeader* next_of(PoolHeader* h) { return header_at(reinterpret_cast<uint8_t*>(h) + kHeader + h->size); }
uint8_t* data_of(PoolHeader* h) { return reinterpret_cast<uint8_t*>(h) + kHeader; }

// The used block whose data is p, and the block before it (or null).
PoolHeader* find_block(void* pool, const void* p, PoolHeader** prev)
{
    *prev = nullptr;
    if (!pool || !p)
        return nullptr;
    for (PoolHeader* h = header_at(static_cast<uint8_t*>(pool)); h->size != kPoolEnd; h = next_of(h)) {
        if (data_of(h) == p)
            return h;
        // Blocks lie in rising address order, so once a block's data starts beyond p no later one
        // can match. A pointer into the middle of a block is therefore not found.
        if (data_of(h) > static_cast<const uint8_t*>(p))
            return nullptr;
        *prev = h;
    }
    return nullptr;
}

}  // namespace

extern "C" {

void* mem_alloc(AllocContext context, uint32_t n)
{
    if (context)
        return mem_pool_alloc(reinterpret_cast<void*>(context), n);
    return std::malloc(n);
}

void mem_free(AllocContext context, void* p)
{
    if (context)
        mem_pool_free(reinterpret_cast<void*>(context), p);
    else
        std::free(p);
}

void* mem_realloc(AllocContext context, void* p, uint32_t n)
{
    if (!context)
        return std::realloc(p, n);
    void* pool = reinterpret_cast<void*>(context);
    if (!p)
        return mem_pool_alloc(pool, n);
    // Used blocks hold at least four bytes, so 0 can only mean that p is not a used block of this
    // pool.
    uint32_t old = mem_pool_block_size(pool, p);
    if (old == 0)
        return nullptr;
    // The old block is still held here, so the pool needs room for both at once. A request for 0
    // bytes is refused by the pool and leaves p allocated.
    void* q = mem_pool_alloc(pool, n);
    if (!q)
        return nullptr;
    std::memcpy(q, p, old < n ? old : n);
    mem_pool_free(pool, p);
    return q;
}

// The flags are ignored. A request for 0 bytes becomes 1, so a null result means failure and not
// an empty block.
void* mem_local_alloc(uint32_t, uint32_t n) { return std::malloc(n ? n : 1); }
void mem_local_free(void* p) { std::free(p); }
void mem_set(void* dst, int value, uint32_t n) { std::memset(dst, value, n); }
void mem_copy(void* dst, const void* src, uint32_t n) { std::memcpy(dst, src, n); }
void mem_move(void* dst, const void* src, uint32_t n) { std::memmove(dst, src, n); }
int mem_compare(const void* a, const void* b, uint32_t n) { return std::memcmp(a, b, n); }

AllocContext mem_pool_init(void* block, uint32_t size)
{
    // The minimum is 20 bytes: two headers and one data unit of four.
    if (!block || size < 2 * kHeader + 4 || reinterpret_cast<uintptr_t>(block) % 4 != 0)
        return 0;
    // Rounding down keeps the end header inside the block: 30 becomes 28, the first block gets 12
    // data bytes, and the end header fills offsets 20 to 27.
    size &= ~3u;
    PoolHeader* first = header_at(static_cast<uint8_t*>(block));
    first->size = size - 2 * kHeader;
    first->used = 0;
    // next_of reads first->size, so the size must be stored before the end header can be placed.
    PoolHeader* end = next_of(first);
    end->size = kPoolEnd;
    end->used = 1;
    return reinterpret_cast<AllocContext>(block);
}

void* mem_pool_alloc(void* pool, uint32_t n)
{
    if (!pool || n == 0 || n > 0xFFFFFFFCu - kHeader)  // sizes that would wrap are refused
        return nullptr;
    const uint32_t r = (n + 3) & ~3u;
    for (PoolHeader* h = header_at(static_cast<uint8_t*>(pool)); h->size != kPoolEnd; h = next_of(h)) {
        if (h->used || h->size < r)
            continue;
        // A free block of 100 asked for 10 bytes (r = 12) leaves 88, enough to split: the rest
        // gets 80 data bytes after its header. A block of 48 would leave 36, below the 40 needed,
        // and is handed out whole.
        if (h->size - r >= kHeader + kMinSplit) {
            PoolHeader* rest = header_at(data_of(h) + r);
            rest->size = h->size - r - kHeader;
            rest->used = 0;
            h->size = r;
        }
        h->used = 1;
        return data_of(h);
    }
    return nullptr;
}

void mem_pool_free(void* pool, void* p)
{
    PoolHeader* prev = nullptr;
    PoolHeader* h = find_block(pool, p, &prev);
    if (!h || !h->used)
        return;
    h->used = 0;
    // The following block is merged first so that the preceding one then absorbs the total.
    // Freeing 16 bytes between free blocks of 12 and 32 gives 16 + 32 + 8 = 56, then 12 + 56 + 8 =
    // 76. Merging on each free keeps two free blocks from lying side by side.
    PoolHeader* next = next_of(h);
    if (next->size != kPoolEnd && !next->used)
        h->size += next->size + kHeader;
    if (prev && !prev->used)
        prev->size += h->size + kHeader;
}

uint32_t mem_pool_block_size(void* pool, const void* p)
{
    PoolHeader* prev = nullptr;
    PoolHeader* h = find_block(pool, p, &prev);
    return h && h->used ? h->size : 0;
}

}  // extern "C"

// ---- Synchronisation and threads ----

struct OsCriticalSection {
    plat::CriticalSection cs;
};

OsCriticalSection* os_cs_create() { return new (std::nothrow) OsCriticalSection; }

int32_t os_cs_delete(OsCriticalSection* cs)
{
    delete cs;
    return 0;
}

int32_t os_cs_enter(OsCriticalSection* cs)
{
    if (!cs)
        return 2;
    cs->cs.enter();
    return 0;
}

int32_t os_cs_leave(OsCriticalSection* cs)
{
    if (!cs)
        return 2;
    cs->cs.leave();
    return 0;
}

plat::Handle os_event_create(bool manual_reset)
{
    return plat::create_event(manual_reset ? plat::EventReset::Manual : plat::EventReset::Auto, false);
}

int32_t os_event_close(plat::Handle event)
{
    if (!event)
        return 2;
    return plat::close_handle(event) ? 0 : 1;
}

int32_t os_event_wait(plat::Handle event, uint32_t timeout_ms)
{
    if (!event)
        return 2;
    // A timeout and a failed wait both come back as 1.
    return plat::wait(event, timeout_ms) == plat::kWaitObject0 ? 0 : 1;
}

int32_t os_event_set(plat::Handle event)
{
    if (!event)
        return 2;
    return plat::set_event(event) ? 0 : 1;
}

int32_t os_event_reset(plat::Handle event)
{
    if (!event)
        return 2;
    return plat::reset_event(event) ? 0 : 1;
}

plat::Handle os_thread_create(OsThreadProc proc, void* arg)
{
    return plat::create_thread(proc, arg, plat::ThreadStart::Suspended);
}

int32_t os_thread_resume(plat::Handle thread)
{
    if (!thread)
        return 2;
    return plat::resume_thread(thread) == 0xFFFFFFFFu ? 1 : 0;
}

// Accepts a null handle and ignores the result of closing, unlike os_event_close.
int32_t os_thread_close(plat::Handle thread)
{
    if (thread)
        plat::close_handle(thread);
    return 0;
}

int32_t os_sleep(AllocContext, uint32_t ms)
{
    plat::sleep_ms(ms);
    return 0;
}

// ---- Allocator handle ----

extern "C" {

int32_t alloc_handle_create(AllocContext context, AllocHandle** out)
{
    if (!out)
        return 2;
    // The handle lives in the context it describes, which is why alloc_handle_destroy can release
    // it through its own context field.
    auto* h = static_cast<AllocHandle*>(mem_alloc(context, sizeof(AllocHandle)));
    *out = h;
    if (!h)
        return 4;
    h->context = context;
    h->reserved = 0;
    return 0;
}

int32_t alloc_handle_check(const AllocHandle* handle) { return handle ? 0 : 2; }

int32_t alloc_handle_get(const AllocHandle* handle, AllocContext* out)
{
    if (!handle) {
        if (out)
            *out = 0;
        return 2;
    }
    if (out)
        *out = handle->context;
    return 0;
}

int32_t alloc_handle_destroy(AllocHandle* handle)
{
    if (handle)
        mem_free(handle->context, handle);
    return 0;
}

void* alloc_handle_alloc(AllocHandle* handle, int32_t n)
{
    // Negative counts must be stopped here, because the cast below would turn -1 into 4294967295.
    if (!handle || n < 1)
        return nullptr;
    return mem_alloc(handle->context, static_cast<uint32_t>(n));
}

void alloc_handle_free(AllocHandle* handle, void* p)
{
    if (handle && p)
        mem_free(handle->context, p);
}

// ---- Code buffers ----

CodeBuffer* codebuf_alloc(uint32_t size)
{
    if (size == 0)
        return nullptr;
    plat::ExecMemory m = plat::exec_alloc(size);
    if (!m.address)
        return nullptr;
    // The record comes from the process heap, apart from the executable memory; if it cannot be
    // made, that memory is given back at once.
    auto* b = new (std::nothrow) CodeBuffer{m.address, size};
    if (!b)
        plat::exec_free(m);
    return b;
}

void* codebuf_unprotect(CodeBuffer* buffer, uint32_t n)
{
    if (!buffer || !buffer->address || n > buffer->size)
        return nullptr;
    return plat::exec_unprotect(plat::ExecMemory{buffer->address, buffer->size}, n);
}

void codebuf_protect(CodeBuffer* buffer, uint32_t n)
{
    // Unlike codebuf_unprotect, a count of 0 is turned away here, and there is no status to tell
    // the caller that nothing changed.
    if (!buffer || !buffer->address || n == 0 || n > buffer->size)
        return;
    plat::exec_protect(plat::ExecMemory{buffer->address, buffer->size}, n);
}

void codebuf_free(CodeBuffer* buffer)
{
    if (!buffer)
        return;
    plat::ExecMemory m{buffer->address, buffer->size};
    plat::exec_free(m);
    delete buffer;
}

}  // extern "C"
