// Memory pools, the allocator handle, code buffers, the growable array and the
// version text.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "media/runtime/memory.h"
#include "media/runtime/vec.h"

namespace {

// A pool laid out by hand: blocks of the given data sizes (used flags), then the end.
struct HandPool {
    // Each block is an 8-byte header, a 32-bit data size then a 32-bit used flag, followed by its
    // data. The alignment suits a pool whose headers are read as words.
    alignas(8) uint8_t bytes[512] = {};
    explicit HandPool(std::vector<std::pair<uint32_t, uint32_t>> blocks)
    {
        // The blocks are written back to back with no bounds check, so the sizes plus 8 bytes for
        // each header and for the end marker must stay within the 512 bytes.
        uint8_t* p = bytes;
        for (auto [size, used] : blocks) {
            std::memcpy(p, &size, 4);
            std::memcpy(p + 4, &used, 4);
            p += 8 + size;
        }
        // The end marker is a header with size 0xFFFFFFFF that is flagged used, so it cannot be
        // taken for a free block.
        uint32_t end = 0xFFFFFFFFu, one = 1;
        std::memcpy(p, &end, 4);
        std::memcpy(p + 4, &one, 4);
    }
    // The offset is that of a block's header, not its data; the next header lies 8 + size bytes
    // further on. Copying the word out keeps odd offsets legal, such as those after a 43-byte
    // block.
    uint32_t size_at(size_t off) const
    {
        uint32_t v;
        std::memcpy(&v, bytes + off, 4);
        return v;
    }
    uint32_t used_at(size_t off) const
    {
        uint32_t v;
        std::memcpy(&v, bytes + off + 4, 4);
        return v;
    }
};

TEST(Pool, FirstFitSplitsOnlyWhenAtLeast32BytesRemain)
{
    // 44 bytes asked for 4: 44 - 4 - 8 = 32 is left, so the block is split.
    HandPool a({{44, 0}});
    void* p = mem_pool_alloc(a.bytes, 1);  // 1 byte takes 4
    ASSERT_EQ(p, a.bytes + 8);
    EXPECT_EQ(a.size_at(0), 4u);
    EXPECT_EQ(a.used_at(0), 1u);
    // The remainder's header follows the first block's 8-byte header and 4 data bytes, hence
    // offset 12.
    EXPECT_EQ(a.size_at(12), 32u);
    EXPECT_EQ(a.used_at(12), 0u);

    // 43 bytes: 31 would be left, the whole block is used.
    HandPool b({{43, 0}});
    ASSERT_NE(mem_pool_alloc(b.bytes, 4), nullptr);
    EXPECT_EQ(b.size_at(0), 43u);

    // First fit skips used and small blocks; nothing fits: null.
    HandPool c({{16, 1}, {8, 0}, {64, 0}});
    // The headers sit at 0, 24 and 40. The first block is used and the second holds only 8 bytes,
    // so the data starts at 40 + 8 = 48.
    EXPECT_EQ(mem_pool_alloc(c.bytes, 12), c.bytes + 8 + 16 + 8 + 8 + 8);
    EXPECT_EQ(mem_pool_alloc(c.bytes, 200), nullptr);
    EXPECT_EQ(mem_pool_alloc(c.bytes, 0), nullptr);
    EXPECT_EQ(mem_pool_alloc(nullptr, 4), nullptr);
    EXPECT_EQ(mem_pool_alloc(c.bytes, 0xFFFFFFFDu), nullptr);  // would wrap when rounded
}

TEST(Pool, FreeMergesBothNeighbours)
{
    // The headers sit at 0, 24, 48 and 72. Freeing the second block joins three, and the two
    // headers swallowed become data: 16 + 8 + 16 + 8 + 16 = 64.
    HandPool p({{16, 0}, {16, 1}, {16, 0}, {40, 1}});
    mem_pool_free(p.bytes, p.bytes + 24 + 8);
    EXPECT_EQ(p.size_at(0), 16u + 8 + 16 + 8 + 16);
    EXPECT_EQ(p.used_at(0), 0u);
    EXPECT_EQ(p.size_at(72), 40u);  // the used block after is untouched
    // Pointers that are not a block of the pool are ignored.
    mem_pool_free(p.bytes, p.bytes + 3);
    // Offset 500 lies beyond the end marker at 120, and offset 3 above is inside the first header.
    // The used flag checked next shows that neither call changed the last block.
    mem_pool_free(p.bytes, p.bytes + 500);
    EXPECT_EQ(p.used_at(72), 1u);
}

TEST(Pool, ContextAllocReallocAndHandle)
{
    alignas(8) uint8_t block[1024];
    AllocContext ctx = mem_pool_init(block, sizeof block);
    ASSERT_NE(ctx, 0u);
    auto* a = static_cast<uint8_t*>(mem_alloc(ctx, 10));
    ASSERT_NE(a, nullptr);
    std::memcpy(a, "0123456789", 10);
    auto* b = static_cast<uint8_t*>(mem_realloc(ctx, a, 100));  // stays inside the pool
    ASSERT_NE(b, nullptr);
    EXPECT_GE(b, block);
    EXPECT_LT(b, block + sizeof block);
    EXPECT_EQ(std::memcmp(b, "0123456789", 10), 0);
    EXPECT_EQ(mem_pool_block_size(block, a), 0u);   // the old block is free again
    // A failed realloc leaves ownership of the old block with the caller, which is why b is still
    // freed below.
    EXPECT_EQ(mem_realloc(ctx, b, 5000), nullptr);  // too big: the old block stays
    EXPECT_EQ(mem_pool_block_size(block, b), 100u);
    mem_free(ctx, b);

    AllocHandle* h = nullptr;
    ASSERT_EQ(alloc_handle_create(ctx, &h), 0);
    // Starting from 1 shows that a successful get writes the context; the later call with a null
    // handle must reset it to 0.
    AllocContext got = 1;
    EXPECT_EQ(alloc_handle_get(h, &got), 0);
    EXPECT_EQ(got, ctx);
    EXPECT_EQ(alloc_handle_check(h), 0);
    EXPECT_EQ(alloc_handle_check(nullptr), 2);
    EXPECT_EQ(alloc_handle_get(nullptr, &got), 2);
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(alloc_handle_alloc(h, 0), nullptr);
    void* p = alloc_handle_alloc(h, 32);
    EXPECT_NE(p, nullptr);
    alloc_handle_free(h, p);
    alloc_handle_free(h, nullptr);
    EXPECT_EQ(alloc_handle_destroy(h), 0);
}

TEST(CodeBuffer, UnprotectBeyondTheSizeChangesNothing)
{
    EXPECT_EQ(codebuf_alloc(0), nullptr);
    CodeBuffer* b = codebuf_alloc(64);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(codebuf_unprotect(b, 65), nullptr);
    EXPECT_EQ(codebuf_unprotect(nullptr, 1), nullptr);
#if defined(__x86_64__)
    // The bytes are written between unprotect and protect and then run through b->address, so the
    // test also shows that both pointers reach the same memory. The guard is there because the
    // bytes are x86-64 machine code: five for the mov with its 32-bit immediate, one for the ret.
    auto* code = static_cast<uint8_t*>(codebuf_unprotect(b, 6));
    ASSERT_NE(code, nullptr);
    const uint8_t mov_eax_42_ret[] = {0xB8, 42, 0, 0, 0, 0xC3};
    std::memcpy(code, mov_eax_42_ret, sizeof mov_eax_42_ret);
    codebuf_protect(b, 6);
    EXPECT_EQ(reinterpret_cast<int (*)()>(b->address)(), 42);
#endif
    codebuf_protect(nullptr, 4);
    codebuf_free(b);
    codebuf_free(nullptr);
}

TEST(Vec, GrowthSteps)
{
    Vec* v = nullptr;
    ASSERT_EQ(vec_create(4, 0, &v), 0);
    struct Step {
        int appends;
        int32_t capacity;
    };
    // The append counts are running totals. From 33 on, each is one more than the previous
    // capacity, so it forces a growth: by 32 up to 96, by 320 up to 1056, then by 1024 to 2080.
    // The total of 32 shows that a full array does not grow early.
    const Step steps[] = {{1, 32}, {32, 32}, {33, 64}, {65, 96}, {97, 416}, {417, 736}, {737, 1056}, {1057, 2080}};
    int done = 0;
    for (const Step& s : steps) {
        for (; done < s.appends; ++done) {
            uint32_t x = static_cast<uint32_t>(done);
            int32_t idx = -2;
            ASSERT_EQ(vec_append(v, &x, &idx), 0);
            ASSERT_EQ(idx, done);
        }
        EXPECT_EQ(v->capacity, s.capacity) << "after " << s.appends;
    }
    void* p = nullptr;
    vec_at(v, 1000, &p);
    EXPECT_EQ(*static_cast<uint32_t*>(p), 1000u);
    // Index 1057 equals the count, so it is out of range although the capacity is 2080. The
    // pointer still holds the previous element here and must be reset to null.
    vec_at(v, 1057, &p);
    EXPECT_EQ(p, nullptr);
    vec_destroy(v);

    EXPECT_EQ(vec_create(0, 0, &v), 2);
    EXPECT_EQ(vec_create(6, 0, &v), 2);
}

// Reads each element as 32 bits, so it suits only arrays created with element size 4.
std::vector<uint32_t> contents(Vec* v)
{
    std::vector<uint32_t> out;
    int32_t n = 0;
    vec_count(v, &n);
    for (int32_t i = 0; i < n; ++i) {
        void* p = nullptr;
        vec_at(v, i, &p);
        out.push_back(*static_cast<uint32_t*>(p));
    }
    return out;
}

TEST(Vec, InsertAndRemove)
{
    Vec* v = nullptr;
    vec_create(4, 0, &v);
    for (uint32_t x : {10u, 20u, 30u})
        vec_append(v, &x, nullptr);
    uint32_t five = 5, forty = 40;
    EXPECT_EQ(vec_insert(v, 0, &five), 0);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{5, 10, 20, 30}));
    EXPECT_EQ(vec_insert(v, 4, &forty), 1);  // at the end: appended
    // The count is 5 by now, so 6 lies past even the append position.
    EXPECT_EQ(vec_insert(v, 6, &forty), 2);
    EXPECT_EQ(vec_insert(v, -1, &forty), 2);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{5, 10, 20, 30, 40}));

    // Kept to show that dropping the tail neither moves nor reallocates the storage.
    const uint8_t* data = v->data;
    EXPECT_EQ(vec_remove(v, 3, 2), 0);  // the last two: only the count drops
    EXPECT_EQ(v->data, data);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{5, 10, 20}));
    EXPECT_EQ(vec_remove(v, 0, 1), 0);
    EXPECT_EQ(contents(v), (std::vector<uint32_t>{10, 20}));
    // With two elements left, removing two from index 1 would run past the end; a start equal to
    // the count and a length of zero are refused as well.
    EXPECT_EQ(vec_remove(v, 1, 2), 2);
    EXPECT_EQ(vec_remove(v, 2, 1), 2);
    EXPECT_EQ(vec_remove(v, 0, 0), 2);
    vec_destroy(v);
}

// An insert that cannot get memory leaves the array exactly as it was.
TEST(Vec, FailedInsertLeavesTheArrayUnchanged)
{
    alignas(8) uint8_t block[400];
    AllocContext ctx = mem_pool_init(block, sizeof block);
    Vec* v = nullptr;
    ASSERT_EQ(vec_create(8, ctx, &v), 0);
    // Fill to the capacity the pool allows (32 elements of 8 bytes = 256 bytes).
    uint32_t x[2] = {0, 0};
    int32_t status = 0;
    // Stops at the first append that fails. Growing past 32 elements would need 64 * 8 = 512
    // bytes, more than the whole 400-byte pool.
    for (x[0] = 1; (status = vec_append(v, x, nullptr)) == 0; ++x[0]) {}
    EXPECT_EQ(status, 4);
    int32_t before = 0;
    vec_count(v, &before);
    std::vector<uint8_t> snapshot(v->data, v->data + before * 8);
    uint32_t y[2] = {999, 999};
    // Inserting at the front would shift every element, so a shift begun before the memory was
    // secured would show in the snapshot.
    EXPECT_EQ(vec_insert(v, 0, y), 4);
    int32_t after = 0;
    vec_count(v, &after);
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::vector<uint8_t>(v->data, v->data + after * 8), snapshot);
    vec_destroy(v);
}

TEST(VersionText, FormatsAndCuts)
{
    char16_t buf[64];
    EXPECT_EQ(version_to_wstr(1, 0, 0, u"05072006", buf, 64), 0);
    EXPECT_EQ(std::u16string(buf), u"1.0.0.05072006");
    // An empty last part drops its dot too.
    EXPECT_EQ(version_to_wstr(1, 0, 0, u"", buf, 64), 0);
    EXPECT_EQ(std::u16string(buf), u"1.0.0");
    EXPECT_EQ(version_to_wstr(4294967295u, 12, 3, u"x", buf, 64), 0);
    EXPECT_EQ(std::u16string(buf), u"4294967295.12.3.x");
    // Cut short: always terminated, 9.
    EXPECT_EQ(version_to_wstr(123, 4, 5, u"", buf, 3), 9);
    EXPECT_EQ(std::u16string(buf), u"12");
    // Eight units hold seven characters and the terminator, so only the first digit of the last
    // part fits.
    EXPECT_EQ(version_to_wstr(2, 0, 2, u"01252007", buf, 8), 9);
    EXPECT_EQ(std::u16string(buf), u"2.0.2.0");
    EXPECT_EQ(version_to_wstr(1, 0, 0, nullptr, buf, 8), 2);
    // With no room even for a terminator the call is a bad argument (2), not a cut (9).
    EXPECT_EQ(version_to_wstr(1, 0, 0, u"", buf, 0), 2);
}

}  // namespace
