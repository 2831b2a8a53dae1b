// The trace: off by default, one order for all threads, readable by category.
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel/debug.h"
#include "platform/trace/trace.h"

namespace {

using namespace plat;

TEST(Trace, OffByDefaultThenOrderedAcrossThreads)
{
    // The trace outlives a single test, so entries left by an earlier one would break the empty
    // check and the exact count below.
    trace::clear();
    trace::record("device", "ignored while off");
    EXPECT_TRUE(trace::snapshot().empty());

    trace::enable(true);
    std::vector<std::thread> ts;
    for (int t = 0; t < 4; ++t)
        ts.emplace_back([t] {
            for (int i = 0; i < 250; ++i)
                trace::recordf("device", "t%d #%d", t, i);
        });
    for (auto& t : ts)
        t.join();
    // Quiet mode does not keep the message out of the trace: it is still counted and found under
    // "debug" below.
    set_debug_quiet(true);
    debug_printf("[DMB] CreateMutex failed(%d)!!!!!", 183);
    set_debug_quiet(false);

    auto all = trace::snapshot();
    // 4 threads times 250 entries, plus the one debug message; the entry recorded while off is not
    // among them.
    ASSERT_EQ(all.size(), 1001u);
    for (size_t i = 1; i < all.size(); ++i)
        EXPECT_EQ(all[i].seq, all[i - 1].seq + 1);
    // Each thread's own entries keep their order.
    std::vector<int> next(4, 0);
    // Threads may interleave freely; next[t] is the number expected from thread t, so a lost or
    // swapped entry fails.
    for (const auto& e : trace::entries("device")) {
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(e.text.c_str(), "t%d #%d", &t, &i), 2);
        EXPECT_EQ(i, next[t]++);
    }
    EXPECT_TRUE(trace::contains("debug", "CreateMutex failed(183)"));
    EXPECT_FALSE(trace::contains("device", "CreateMutex"));
    EXPECT_TRUE(trace::wait_for("debug", "183", 10));
    EXPECT_FALSE(trace::wait_for("debug", "never", 10));
    trace::enable(false);
    trace::clear();
}

}  // namespace
