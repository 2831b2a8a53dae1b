// main() of every test binary: GoogleTest and GoogleMock, and exit status 77 when
// no test failed but some were skipped (a missing peer tool outside CI, no display),
// so that ctest reports the binary as skipped instead of passed.
//
// Each test process has a default phone of its own, in its scratch folder: the
// program's default phone root is in the user's home, where the tests running beside
// this one would share its files, and the session in which windows are found across
// processes (a window of another test would answer a search here).
#include <cstdio>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "testsupport.h"

int main(int argc, char** argv)
{
    if (const char* root = std::getenv("QV_PHONE_ROOT"); !root || !*root)
        setenv("QV_PHONE_ROOT", qvtest::scratch_dir("default-phone").c_str(), 1);
    ::testing::InitGoogleMock(&argc, argv);
    const int status = RUN_ALL_TESTS();
    if (status != 0)
        return status;
    const int skipped = ::testing::UnitTest::GetInstance()->skipped_test_count();
    if (skipped > 0) {
        std::printf("%d test(s) skipped: reported to ctest as skipped (exit 77)\n", skipped);
        return 77;
    }
    return 0;
}
