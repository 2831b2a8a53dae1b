/*
 * Checks the helpers from testsupport.h: a README.md must exist under both data folders, and
 * md5_hex must give the known digests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "testsupport.h"

// The test data and tables are inside the repository, where the tests expect them.
TEST(Smoke, DataFolderIsReachable)
{
    EXPECT_TRUE(qvtest::fs::exists(qvtest::tables("README.md"))) << qvtest::data_dir();
    EXPECT_TRUE(qvtest::fs::exists(qvtest::testdata("README.md")));
}

TEST(Smoke, Md5OfKnownStrings)
{
    // The last input is 80 bytes, longer than one 64-byte MD5 block, so the digest must carry its
    // state across blocks.
    const struct {
        const char* in;
        const char* md5;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (auto& c : cases)
        EXPECT_EQ(qvtest::md5_hex(reinterpret_cast<const uint8_t*>(c.in), std::strlen(c.in)), c.md5) << c.in;
}
