// Executable memory (W^X), large zeroed blocks, dynamic libraries and the memory status.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "platform/kernel/library.h"
#include "platform/kernel/memory.h"
#include "platform/kernel/types.h"
#include "testsupport.h"

namespace {

using namespace plat;

// The permissions of the mapping that holds p, from /proc/self/maps ("r-xp").
std::string perms_of(const void* p)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    auto a = reinterpret_cast<uintptr_t>(p);
    while (std::getline(maps, line)) {
        uintptr_t lo = 0, hi = 0;
        char perms[5] = {};
        // The end of a mapping is exclusive, so an address equal to hi belongs to the next line.
        // "%4s" stores four letters and the terminator, which exactly fills perms.
        if (std::sscanf(line.c_str(), "%lx-%lx %4s", &lo, &hi, perms) == 3 && a >= lo && a < hi)
            return perms;
    }
    // An address in no mapping gives an empty string, so a comparison with real permissions fails.
    return "";
}

TEST(ExecMemory, GeneratedFunctionReturns42AndIsNeverWritableAndExecutable)
{
#if defined(__x86_64__)
    // The block starts out executable and read-only, so code can be written only between
    // exec_unprotect and exec_protect.
    ExecMemory block = exec_alloc(64);
    ASSERT_NE(block.address, nullptr);
    EXPECT_EQ(perms_of(block.address), "r-xp");

    auto* code = static_cast<uint8_t*>(exec_unprotect(block, 6));
    ASSERT_EQ(code, block.address);
    EXPECT_EQ(perms_of(block.address), "rw-p");
    // 0xB8 loads the next four bytes, little-endian 42, into eax, where an int result is returned;
    // 0xC3 returns. That makes the 6 bytes passed to both protection calls.
    const uint8_t mov_eax_42_ret[] = {0xB8, 42, 0, 0, 0, 0xC3};
    std::copy(std::begin(mov_eax_42_ret), std::end(mov_eax_42_ret), code);
    ASSERT_TRUE(exec_protect(block, 6));
    EXPECT_EQ(perms_of(block.address), "r-xp");

    // The call has to come after exec_protect: while the page is "rw-p", fetching an instruction
    // from it faults.
    auto fn = reinterpret_cast<int (*)()>(block.address);
    EXPECT_EQ(fn(), 42);
    exec_free(block);
    EXPECT_EQ(block.address, nullptr);
#else
    QV_REQUIRE(false, "an x86-64 processor (the generated test function is x86-64 code)");
#endif
}

TEST(ExecMemory, BadSizesAreRefused)
{
    EXPECT_EQ(exec_alloc(0).address, nullptr);
    ExecMemory block = exec_alloc(100);
    ASSERT_NE(block.address, nullptr);
    EXPECT_EQ(exec_unprotect(block, 0), nullptr);
    // The limit is the size asked for, not the page that holds it: 101 is refused and 100 accepted
    // for the same block.
    EXPECT_EQ(exec_unprotect(block, 101), nullptr);
    EXPECT_EQ(last_error(), kErrorInvalidParameter);
    EXPECT_FALSE(exec_protect(block, 101));
    EXPECT_NE(exec_unprotect(block, 100), nullptr);
    EXPECT_TRUE(exec_protect(block, 100));
    exec_free(block);
    exec_free(block);  // freeing twice is harmless
}

// Every size gets zeroed, writable memory of at least its size: small blocks whole
// pages, blocks from 128 KB on whole 2-MB units on a 2-MB boundary.
TEST(ZeroedBlock, SizesAlignmentAndContent)
{
    EXPECT_EQ(zeroed_alloc(0).address, nullptr);
    const size_t huge = size_t{2} << 20;
    // The sizes sit on both sides of each step: 128 KB - 1 still gets pages while 128 KB gets a
    // 2-MB unit, and 2 MB + 1 needs two units, 4 MB.
    for (size_t size : {size_t{1}, size_t{4096}, size_t{5000}, (size_t{128} << 10) - 1, size_t{128} << 10, huge,
                        huge + 1, (size_t{7} << 20) + 123}) {
        SCOPED_TRACE(size);
        ZeroedBlock b = zeroed_alloc(size);
        ASSERT_NE(b.address, nullptr);
        auto at = reinterpret_cast<uintptr_t>(b.address);
        EXPECT_GE(b.size, size);
        EXPECT_EQ(at % 4096, 0u);
        if (size >= (size_t{128} << 10)) {
            EXPECT_EQ(at % huge, 0u);
            EXPECT_EQ(b.size % huge, 0u);
            // Together with the multiple-of-2-MB check this allows only the exact round-up: 7 MB +
            // 123 must give 8 MB.
            EXPECT_LT(b.size - size, huge);
        } else {
            EXPECT_LT(b.size - size, 4096u);
        }
        EXPECT_EQ(perms_of(b.address), "rw-p");
        auto* p = static_cast<uint8_t*>(b.address);
        size_t nonzero = 0;
        // A stride of 997 samples each 4096-byte page at least four times, at shifting offsets. It
        // can step over the last byte, which is therefore checked separately.
        for (size_t i = 0; i < b.size; i += 997)
            nonzero += p[i] != 0;
        nonzero += p[b.size - 1] != 0;
        EXPECT_EQ(nonzero, 0u);
        p[0] = 1;
        p[b.size - 1] = 2;
        // The sum also proves that the two ends are distinct bytes: in a block of one byte the
        // second write would replace the first and give 4.
        EXPECT_EQ(p[0] + p[b.size - 1], 3);
        zeroed_free(b);
        EXPECT_EQ(b.address, nullptr);
        zeroed_free(b);  // freeing twice is harmless
    }
}

TEST(Library, LoadLookUpAndFree)
{
    LibraryHandle lib = load_library(TEST_LIB_PATH);
    ASSERT_NE(lib, nullptr);
    auto fn = reinterpret_cast<int (*)(int)>(get_symbol(lib, "test_lib_answer"));
    ASSERT_NE(fn, nullptr);
    EXPECT_EQ(fn(20), 41);
    EXPECT_EQ(get_symbol(lib, "APL_RegisterComponents"), nullptr);
    EXPECT_EQ(last_error(), kErrorProcNotFound);
    // The failed lookup leaves the handle valid, so the library can still be freed.
    EXPECT_TRUE(free_library(lib));

    EXPECT_EQ(load_library("/nonexistent/lib.so"), nullptr);
    EXPECT_EQ(last_error(), kErrorModNotFound);
    EXPECT_FALSE(free_library(nullptr));
}

TEST(MemoryStatus, HostValuesAndOverride)
{
    MemoryStatus s = memory_status();
    EXPECT_GT(s.total_physical, 0u);
    EXPECT_GT(s.available_physical, 0u);
    EXPECT_LE(s.available_physical, s.total_physical);
    EXPECT_LE(s.memory_load, 100u);

    MemoryStatus low;
    low.total_physical = 64u << 20;
    // 0x6FFFFF is 7 MB - 1.
    low.available_physical = 0x6FFFFF;  // one byte short of what the program needs to start
    set_memory_status_override(low);
    EXPECT_EQ(memory_status().available_physical, 0x6FFFFFu);
    // Clearing the override brings back the host's values; left in place, it would reach later
    // callers in this process.
    set_memory_status_override(std::nullopt);
    // Strictly greater, because the override's own total was exactly 64 MB; the host must have
    // more than that.
    EXPECT_GT(memory_status().total_physical, 64u << 20);
}

}  // namespace
