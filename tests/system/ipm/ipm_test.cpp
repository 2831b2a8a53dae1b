// The power-manager client against the simulated manager: the protocol bytes, the status
// codes, and the front functions.
#include <gtest/gtest.h>

#include <cstring>

#include "platform/kernel/clock.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/phone/ipm.h"
#include "platform/phone/phone.h"
#include "platform/registry/registry.h"
#include "system/ipm.h"

namespace ipm = plat::phone::ipm;
using plat::registry::Root;

namespace {

constexpr uint32_t kShort = 200;  // ms: long enough for the manager's thread, short for a miss

// Copies four bytes out in the machine's own byte order; memcpy is used because the offset need
// not be aligned for a uint32_t. There is no bounds check, so callers assert the request's size
// first.
uint32_t word(const std::vector<uint8_t>& b, size_t off)
{
    uint32_t v;
    std::memcpy(&v, b.data() + off, 4);
    return v;
}

class Ipm : public ::testing::Test {
protected:
    // The manager, the client's held handle, the phone state and the registry all outlive a test,
    // so each one is put back to empty here. Without this a handle left by an earlier test would
    // make the next request skip its registration.
    void SetUp() override
    {
        ipm::stop();
        ipm_reset_client();
        plat::phone::reset();
        plat::registry::clear();
        plat::set_debug_quiet(true);
    }
    void TearDown() override
    {
        ipm_reset_client();
        ipm::stop();
        plat::set_debug_quiet(false);
    }
};

TEST_F(Ipm, ManagerAbsent)
{
    sys_cpu_perf_request(6);
    EXPECT_EQ(sys_cpu_perf_handle(), 0u);
    // Starts nonzero so that the check for 0 below proves the failed registration cleared it.
    uint32_t h = 7;
    EXPECT_EQ(IPM_Register(u"DMB", &h, kShort), kIpmNotRunning);
    EXPECT_EQ(h, 0u);
    // The upper half 0xFAFB passes the client-handle check, so the call gets as far as finding no
    // manager.
    EXPECT_EQ(IPM_SetMinOp(0xFAFB0001, 2, kShort), kIpmNotRunning);
    // Null arguments are reported even with no manager running, so that check comes first.
    EXPECT_EQ(IPM_Register(nullptr, &h, kShort), kIpmNullArgument);
    EXPECT_EQ(IPM_Register(u"DMB", nullptr, kShort), kIpmNullArgument);
    sys_cpu_perf_release();  // nothing held: nothing happens
}

// The first request registers and keeps the handle; the second reuses it. Each request sends type
// 11 and then the operating point, so two requests, one registration, a release and a
// deregistration make 1 + 2 + 2 + 2 = 7 messages.
TEST_F(Ipm, FrontFunctionsSpeakTheProtocol)
{
    ipm::start();
    sys_cpu_perf_request(6);
    // Taken before the release, which sets the held handle to 0; the checks further down still
    // need the value.
    const uint32_t h = sys_cpu_perf_handle();
    EXPECT_EQ(h >> 16, 0xFAFBu);
    sys_cpu_perf_request(1);  // registered once; the point drops
    EXPECT_EQ(ipm::minimum_operating_point(h), 1);
    sys_cpu_perf_release();
    EXPECT_EQ(sys_cpu_perf_handle(), 0u);

    // Wait for the manager to read the last request.
    for (int i = 0; i < 200 && ipm::requests().size() < 7; ++i)
        plat::sleep_ms(5);
    const auto r = ipm::requests();
    ASSERT_EQ(r.size(), 7u);
    // The register request, byte for byte.
    ASSERT_EQ(r[0].size(), 144u);
    // The expected request is zero except for the bytes set here. The name is UTF-16 from byte 6
    // on, so D, M and B land at 6, 8 and 10, and their upper bytes stay zero.
    std::vector<uint8_t> reg(144, 0);
    reg[4] = 0x02;
    reg[5] = 0x01;
    const char16_t name[] = u"DMB";
    for (int i = 0; i < 3; ++i)
        reg[6 + 2 * i] = uint8_t(name[i]);
    // The test cannot predict the last word, so it is copied from the real request and only
    // checked to be nonzero.
    std::memcpy(reg.data() + 140, r[0].data() + 140, 4);
    EXPECT_EQ(r[0], reg);
    EXPECT_NE(word(r[0], 140), 0u);
    // Then: type 11 (15), min op 6, type 11, min op 1, release, deregister.
    const uint32_t expect[6][3] = {{11, h, 15}, {7, h, 6}, {11, h, 15}, {7, h, 1}, {8, h, 0}, {2, h, 0}};
    // r[0] is the registration, so row i is compared with r[i + 1]: type at byte 0, handle at 4,
    // argument at 8.
    for (int i = 0; i < 6; ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(r[i + 1].size(), 16u);
        EXPECT_EQ(word(r[i + 1], 0), expect[i][0]);
        EXPECT_EQ(word(r[i + 1], 4), expect[i][1]);
        EXPECT_EQ(word(r[i + 1], 8), expect[i][2]);
    }
    EXPECT_EQ(word(r[2], 12), word(r[0], 140));  // SetMinOp carries the registration word
    EXPECT_EQ(ipm::minimum_operating_point(h), -1);
    EXPECT_EQ(ipm::linked_clients(), 0u);
}

TEST_F(Ipm, NotAClientHandle)
{
    ipm::start();
    // Zero and two wrong upper halves; 0xFAFC is one above the accepted 0xFAFB, so a loose
    // comparison would show.
    for (uint32_t h : {0u, 0x12340001u, 0xFAFC0001u}) {
        EXPECT_EQ(IPM_SetMinOp(h, 1, kShort), kIpmNotClient);
        EXPECT_EQ(IPM_ReleaseMinOp(h, kShort), kIpmNotClient);
        EXPECT_EQ(IPM_DeRegister(h, kShort), kIpmNotClient);
        EXPECT_EQ(IPM_SendType11(h, 15, kShort), kIpmNotClient);
    }
    // The manager is running, so an empty list means the handles were refused before anything was
    // sent.
    EXPECT_TRUE(ipm::requests().empty());
}

TEST_F(Ipm, NoAcknowledgement)
{
    ipm::Options o;
    o.acknowledge = false;
    ipm::start(o);
    // Nonzero at first, to show that a registration without an answer also clears the handle.
    uint32_t h = 1;
    EXPECT_EQ(IPM_Register(u"DMB", &h, kShort), kIpmNoAck);
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(ipm::linked_clients(), 0u);  // the link was undone
}

TEST_F(Ipm, QueueFailures)
{
    ipm::Options o;
    // Room for a single message lets the second unread request below hit the full queue.
    o.queue_messages = 1;
    ipm::start(o);
    uint32_t h = 0;
    ASSERT_EQ(IPM_Register(u"DMB", &h, kShort), kIpmOk);
    // The manager stops reading: one request fits, the next is not queued in time.
    ipm::set_processing(false);
    // Succeeds although nobody reads, so type 11 counts as done once it is queued and waits for no
    // answer.
    EXPECT_EQ(IPM_SendType11(h, 15, kShort), kIpmOk);
    EXPECT_EQ(IPM_SendType11(h, 15, kShort), kIpmNotQueued);
    // The manager lost its queue: the write fails for good, and that is reported.
    ipm::close_request_queue();
    EXPECT_EQ(IPM_ReleaseMinOp(h, kShort), kIpmDeviceFailed);
    // Argument checks of the queue wrappers.
    uint32_t b = 0;
    EXPECT_FALSE(IPM_WriteMsgQueue(0, &b, 4, 0, 0));
    EXPECT_EQ(plat::last_error(), plat::kErrorInvalidHandle);
    // The null buffer is what gets reported here, not the made-up handle 5.
    EXPECT_FALSE(IPM_ReadMsgQueue(5, nullptr, 4, 0));
    EXPECT_EQ(plat::last_error(), plat::kErrorInvalidParameter);
}

TEST_F(Ipm, OperatingPointEvents)
{
    ipm::start();
    uint32_t h = 0;
    ASSERT_EQ(IPM_Register(u"DMB", &h, kShort), kIpmOk);
    // Manual-reset events stay raised until reset, so a wait with no timeout after the call can
    // still see them.
    const plat::Handle release_evt = plat::create_event(u"Vexa/ReleaseFreqEVT", plat::EventReset::Manual, false);
    const plat::Handle change_evt = plat::create_event(u"Vexa/ChangeFreqEVT", plat::EventReset::Manual, false);
    struct Case {
        uint32_t state;
        int op;
        bool raised;
    };
    // The cases sit on both sides of a limit: state 1 allows point 1 but not 2, state 2 allows 4
    // but not 5, and state 0 raises nothing even for 6.
    for (const Case c : {Case{1, 1, false}, Case{1, 2, true}, Case{2, 4, false}, Case{2, 5, true}, Case{0, 6, false}}) {
        SCOPED_TRACE(c.op);
        // Without this the event raised by the case {1, 2} would still be set for {2, 4}.
        plat::reset_event(release_evt);
        plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Power", u"IPMState", c.state);
        EXPECT_EQ(IPM_SetMinOp(h, c.op, kShort), kIpmOk);
        EXPECT_EQ(plat::wait(release_evt, 0) == plat::kWaitObject0, c.raised);
    }
    // Releasing the point moves PreIPMState into IPMState and clears it: 3 and 0 afterwards, where
    // IPMState was 0 from the last case.
    plat::registry::set_dword(Root::LocalMachine, u"System\\State\\Power", u"PreIPMState", 3);
    EXPECT_EQ(IPM_ReleaseMinOp(h, kShort), kIpmOk);
    EXPECT_EQ(plat::wait(change_evt, 0), plat::kWaitObject0);
    // Both start at values the checks reject, so a read that fails cannot pass.
    uint32_t state = 0, pre = 9;
    plat::registry::get_dword(Root::LocalMachine, u"System\\State\\Power", u"IPMState", &state);
    plat::registry::get_dword(Root::LocalMachine, u"System\\State\\Power", u"PreIPMState", &pre);
    EXPECT_EQ(state, 3u);
    EXPECT_EQ(pre, 0u);
    plat::close_handle(release_evt);
    plat::close_handle(change_evt);
}

}  // namespace
