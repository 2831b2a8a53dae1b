// The portable base of the media components: allocation through an allocator
// context, a first-fit pool, thin synchronisation and thread wrappers over the
// platform, the allocator handle components keep, and executable code buffers.
//
// An allocator context is 0 for the process heap, or the address of a pool (a block
// the caller formatted with mem_pool_init). Results: 0 done, 1 platform failure,
// 2 null argument, 4 memory short.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"

using AllocContext = uintptr_t;

extern "C" {

void* mem_alloc(AllocContext context, uint32_t n);
void mem_free(AllocContext context, void* p);
// Pool memory is reallocated inside its pool (allocate, copy, free); heap memory
// with realloc. A failure leaves the old block as it was and returns null.
void* mem_realloc(AllocContext context, void* p, uint32_t n);
void* mem_local_alloc(uint32_t flags, uint32_t n);
void mem_local_free(void* p);
void mem_set(void* dst, int value, uint32_t n);
void mem_copy(void* dst, const void* src, uint32_t n);
void mem_move(void* dst, const void* src, uint32_t n);
int mem_compare(const void* a, const void* b, uint32_t n);

// ---- Pool: blocks with an 8-byte header {data size, used flag}; a header whose
// size is 0xFFFFFFFF ends the pool. ----
// Formats `size` bytes at `block` as one free block and the end header; returns the
// context to pass to mem_alloc, or 0 when the block is too small (or misaligned).
AllocContext mem_pool_init(void* block, uint32_t size);
void* mem_pool_alloc(void* pool, uint32_t n);
// Pointers that are not a used block of the pool are ignored.
void mem_pool_free(void* pool, void* p);
// The data size of a pool block (0 when p is not one); for reallocation and tests.
uint32_t mem_pool_block_size(void* pool, const void* p);

}  // extern "C"

// ---- Synchronisation and threads (handles of the platform kernel) ----
struct OsCriticalSection;
OsCriticalSection* os_cs_create();
int32_t os_cs_delete(OsCriticalSection* cs);
int32_t os_cs_enter(OsCriticalSection* cs);
int32_t os_cs_leave(OsCriticalSection* cs);

plat::Handle os_event_create(bool manual_reset);
int32_t os_event_close(plat::Handle event);
int32_t os_event_wait(plat::Handle event, uint32_t timeout_ms);  // 0 signalled, 1 not, 2 null
int32_t os_event_set(plat::Handle event);
int32_t os_event_reset(plat::Handle event);

using OsThreadProc = uint32_t (*)(void* arg);
// Created suspended; 0 on failure.
plat::Handle os_thread_create(OsThreadProc proc, void* arg);
int32_t os_thread_resume(plat::Handle thread);
int32_t os_thread_close(plat::Handle thread);
int32_t os_sleep(AllocContext context, uint32_t ms);

// ---- Allocator handle: the context a component allocates through. ----
struct AllocHandle {
    AllocContext context;
    uint32_t reserved;
};
extern "C" {
int32_t alloc_handle_create(AllocContext context, AllocHandle** out);
int32_t alloc_handle_check(const AllocHandle* handle);
int32_t alloc_handle_get(const AllocHandle* handle, AllocContext* out);
int32_t alloc_handle_destroy(AllocHandle* handle);
void* alloc_handle_alloc(AllocHandle* handle, int32_t n);
void alloc_handle_free(AllocHandle* handle, void* p);
}

// ---- Code buffers: executable memory for generated code (never writable and
// executable at once). ----
struct CodeBuffer {
    void* address;
    uint32_t size;
};
extern "C" {
CodeBuffer* codebuf_alloc(uint32_t size);
// The address made writable for the first n bytes, or null (n above the size).
void* codebuf_unprotect(CodeBuffer* buffer, uint32_t n);
// Executable again, with the instruction cache synchronised.
void codebuf_protect(CodeBuffer* buffer, uint32_t n);
void codebuf_free(CodeBuffer* buffer);
}
