// A serial port attached to a host file: what the program writes reaches the file at
// once, in order, over reopenings; each attach starts the file afresh.
#include <gtest/gtest.h>

#include <string>

#include "platform/serial/serial.h"
#include "testsupport.h"

using namespace plat;

namespace {

std::string text_of(const std::filesystem::path& p)
{
    const auto bytes = qvtest::read_file(p);
    return std::string(bytes.begin(), bytes.end());
}

TEST(SerialFile, WritesReachTheFileAtOnceAndAcrossOpens)
{
    serial::sim_reset();
    const auto dir = qvtest::scratch_dir("serial_file");
    const auto file = dir / "COM1.txt";
    qvtest::write_file(file, std::string("earlier run\n"));
    ASSERT_TRUE(serial::attach_file(u"COM1:", file.string()));

    Handle h = serial::open_port(u"com1");
    ASSERT_NE(h, Handle(0));
    EXPECT_EQ(serial::open_port(u"COM1:"), Handle(0)) << "not shared";
    serial::CommState st;
    st.baud_rate = 115200;
    EXPECT_TRUE(serial::set_comm_state(h, st));
    uint32_t written = 0;
    ASSERT_TRUE(serial::write_port(h, "RSSI 1 2\r\n", 10, &written));
    EXPECT_EQ(written, 10u);
    // Readable before the port closes: a reader follows the file as the lines come. An
    // earlier run's bytes are gone: the line keeps no history.
    EXPECT_EQ(text_of(file), "RSSI 1 2\r\n");
    EXPECT_TRUE(serial::close_port(h));

    h = serial::open_port(u"COM1:");
    ASSERT_NE(h, Handle(0));
    ASSERT_TRUE(serial::write_port(h, "BER\r\n", 5, &written));
    serial::close_port(h);
    EXPECT_EQ(text_of(file), "RSSI 1 2\r\nBER\r\n") << "a second open of the same run goes on after the first";
    EXPECT_EQ(serial::sim_take_written(u"COM1:"), "") << "the bytes went to the file, not to memory";

    // The next start attaches the port again: the file starts afresh, it does not grow.
    ASSERT_TRUE(serial::attach_file(u"COM1:", file.string()));
    h = serial::open_port(u"COM1:");
    ASSERT_TRUE(serial::write_port(h, "next\r\n", 6, &written));
    serial::close_port(h);
    EXPECT_EQ(text_of(file), "next\r\n");
    serial::sim_reset();
}

TEST(SerialFile, AFileThatCannotBeMadeAttachesNothing)
{
    serial::sim_reset();
    EXPECT_FALSE(serial::attach_file(u"COM2:", "/nonexistent-dir/COM2.txt"));
    EXPECT_EQ(serial::open_port(u"COM2:"), Handle(0));
}

}  // namespace
