// main() of every test binary: GoogleTest and GoogleMock, and exit status 77 when
// no test failed but some were skipped (a missing peer tool outside CI, no display),
// so that ctest reports the binary as skipped instead of passed.
#include <cstdio>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

int main(int argc, char** argv)
{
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
