// Message queues: bounded, timed, with readers counted and the error codes the
// power-manager client and the remote-control thread test for.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>

#include "platform/kernel/clock.h"
#include "platform/kernel/queue.h"
#include "platform/kernel/sync.h"

namespace {

using namespace plat;

// Three tests put messages in at a write handle and take them out at a read handle, checking
// return values and, for most failures, last_error(). The second handle comes either from creating
// the same name again or from open_msg_queue on the first. Steps within a test build on each
// other: what one write or read leaves queued decides what the next call must return.
MsgQueueOptions opts(uint32_t max_msgs, uint32_t size, bool read, uint32_t flags = 0)
{
    MsgQueueOptions o;
    o.flags = flags;
    o.max_messages = max_msgs;
    o.max_message_size = size;
    o.read_access = read;
    return o;
}

TEST(KernelQueue, NamedQueueReadersWritersAndOrder)
{
    Handle r = create_msg_queue(u"Avrcp10MsgQ", opts(5, 24, true));
    ASSERT_NE(r, kNullHandle);
    EXPECT_EQ(last_error(), kErrorSuccess);
    Handle w = create_msg_queue(u"Avrcp10MsgQ", opts(5, 24, false));
    ASSERT_NE(w, kNullHandle);
    // A create that succeeds still sets last_error(): this code is the sign that the handle joined
    // the queue made above, so it has to be read before another call can change it.
    EXPECT_EQ(last_error(), kErrorAlreadyExists);

    MsgQueueInfo info;
    ASSERT_TRUE(get_msg_queue_info(w, &info));
    EXPECT_EQ(info.readers, 1);
    EXPECT_EQ(info.writers, 1);
    EXPECT_EQ(info.max_messages, 5u);

    std::array<uint8_t, 24> msg{};
    for (uint8_t i = 0; i < 5; ++i) {
        // Byte 4 carries the sequence number, 0 to 4, which the read loop compares to prove that
        // messages leave in the order written.
        msg[4] = i;
        ASSERT_TRUE(write_msg_queue(w, msg.data(), 24, 0, 0));
    }
    // Full: a timed write fails with the time-out code.
    EXPECT_FALSE(write_msg_queue(w, msg.data(), 24, 30, 0));
    EXPECT_EQ(last_error(), kErrorTimeout);
    EXPECT_EQ(wait(r, 0), kWaitObject0);  // a read handle is signalled while non-empty

    std::array<uint8_t, 24> in{};
    // Flags start at 9 so that finding 0 after a read shows the read stored it.
    uint32_t n = 0, flags = 9;
    for (uint8_t i = 0; i < 5; ++i) {
        ASSERT_TRUE(read_msg_queue(r, in.data(), 24, &n, 0, &flags));
        EXPECT_EQ(n, 24u);
        EXPECT_EQ(in[4], i);
        EXPECT_EQ(flags, 0u);
    }
    // Five reads have emptied the queue, so this one waits out its 30 ms, and the read handle is
    // no longer signalled.
    EXPECT_FALSE(read_msg_queue(r, in.data(), 24, &n, 30, &flags));
    EXPECT_EQ(last_error(), kErrorTimeout);
    EXPECT_EQ(wait(r, 0), kWaitTimeout);

    close_handle(r);
    ASSERT_TRUE(get_msg_queue_info(w, &info));
    EXPECT_EQ(info.readers, 0);
    // This is the peak, not the present depth: the queue is empty by now, yet the 5 reached during
    // the fill is kept.
    EXPECT_EQ(info.max_queued_messages, 5u);
    // No reader and no "allow broken": the write is refused.
    EXPECT_FALSE(write_msg_queue(w, msg.data(), 24, 0, 0));
    EXPECT_EQ(last_error(), kErrorPipeNotConnected);
    close_handle(w);
}

TEST(KernelQueue, ErrorCodes)
{
    // A maximum of 0 messages does not stop writes, as the alert message below is queued. The
    // message size of 12 is what makes 13 too big in the table.
    Handle r = create_msg_queue(opts(0, 12, true, kMsgQueueAllowBroken));
    ASSERT_NE(r, kNullHandle);
    Handle w = open_msg_queue(current_process_id(), r, false);
    ASSERT_NE(w, kNullHandle);
    uint8_t buf[16] = {1, 2, 3};
    uint32_t n = 0;

    struct Case {
        const char* name;
        std::function<bool()> call;
        uint32_t error;
    };
    const Case cases[] = {
        {"null buffer", [&] { return write_msg_queue(w, nullptr, 12, 0, 0); }, kErrorInvalidParameter},
        {"zero size", [&] { return write_msg_queue(w, buf, 0, 0, 0); }, kErrorInvalidParameter},
        {"too big for the queue", [&] { return write_msg_queue(w, buf, 13, 0, 0); }, kErrorInsufficientBuffer},
        {"bad handle", [&] { return write_msg_queue(0x7FFFFFF0u, buf, 12, 0, 0); }, kErrorInvalidHandle},
        {"write on the read side", [&] { return write_msg_queue(r, buf, 12, 0, 0); }, kErrorAccessDenied},
        {"read on the write side", [&] { return read_msg_queue(w, buf, 12, &n, 0, nullptr); }, kErrorAccessDenied},
        {"read null count", [&] { return read_msg_queue(r, buf, 12, nullptr, 0, nullptr); }, kErrorInvalidParameter},
        {"read bad handle", [&] { return read_msg_queue(0x7FFFFFF0u, buf, 12, &n, 0, nullptr); }, kErrorInvalidHandle},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Cleared so that a code left by the previous case cannot pass for this one's.
        set_last_error(0);
        EXPECT_FALSE(c.call());
        EXPECT_EQ(last_error(), c.error);
    }

    // A message larger than the reader's buffer: 122, and the message stays queued.
    ASSERT_TRUE(write_msg_queue(w, buf, 12, 0, kMsgQueueMsgAlert));
    EXPECT_FALSE(read_msg_queue(r, buf, 8, &n, 0, nullptr));
    EXPECT_EQ(last_error(), kErrorInsufficientBuffer);
    uint32_t flags = 0;
    // The retry gets the message the short read left behind. The count is the message's own 12
    // bytes, not the 16 offered, and the flag given to the write comes back with it.
    ASSERT_TRUE(read_msg_queue(r, buf, 16, &n, 0, &flags));
    EXPECT_EQ(n, 12u);
    EXPECT_EQ(flags, kMsgQueueMsgAlert);

    // Names over 259 characters are refused.
    std::u16string long_name(260, u'q');
    // At 260 characters the name is one past the limit, the shortest that must fail.
    EXPECT_EQ(create_msg_queue(long_name, opts(1, 4, true)), kNullHandle);
    EXPECT_EQ(last_error(), kErrorInvalidParameter);
    // The handle is valid in this process only, so naming another process id is refused.
    EXPECT_EQ(open_msg_queue(current_process_id() + 1, r, false), kNullHandle);

    close_handle(r);
    // "Allow broken": writes succeed with no reader left.
    EXPECT_TRUE(write_msg_queue(w, buf, 12, 0, 0));
    close_handle(w);
}

TEST(KernelQueue, BlockedWriterAndReaderAreReleased)
{
    // With room for one message, the first write fills the queue and the second has to block.
    Handle r = create_msg_queue(opts(1, 4, true));
    Handle w = open_msg_queue(0, r, false);
    uint32_t v = 1;
    ASSERT_TRUE(write_msg_queue(w, &v, 4, 0, 0));
    std::atomic<bool> wrote{false};
    std::thread writer([&] {
        uint32_t x = 2;
        wrote = write_msg_queue(w, &x, 4, kInfinite, 0);
    });
    // Gives the writer time to reach its blocking write. A slow start cannot fail the check, since
    // wrote stays false until that write returns.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_FALSE(wrote.load());
    uint32_t got = 0, n = 0;
    // Taking out the 1 frees the only slot and lets the writer finish. Joining before this read
    // would hang, because the writer waits without limit.
    ASSERT_TRUE(read_msg_queue(r, &got, 4, &n, 0, nullptr));
    writer.join();
    EXPECT_TRUE(wrote.load());
    ASSERT_TRUE(read_msg_queue(r, &got, 4, &n, 1000, nullptr));
    EXPECT_EQ(got, 2u);

    // The reader stores into got and n by reference, so this thread leaves both alone until the
    // join.
    std::thread reader([&] { EXPECT_TRUE(read_msg_queue(r, &got, 4, &n, kInfinite, nullptr)); });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    uint32_t three = 3;
    ASSERT_TRUE(write_msg_queue(w, &three, 4, 0, 0));
    reader.join();
    EXPECT_EQ(got, 3u);
    close_handle(r);
    close_handle(w);
}

}  // namespace
