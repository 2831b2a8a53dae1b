/*
 * Checks the service store in memory and the guide file that keeps it on disk. The first tests pin
 * the defaults chan_store_init sets and what epg_schedule_reset clears or keeps. The file tests
 * then pass stores through epg_file_save and epg_file_load under a scratch root, comparing raw
 * bytes, because the file is one version byte followed by the store's memory image. A change to
 * the store's layout therefore changes the file too. Save and load answer 1 on success and 0 when
 * nothing was written or taken.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "broadcast/si/guide_file.h"
#include "broadcast/si/store.h"
#include "platform/fs/path.h"
#include "testsupport.h"

namespace fs = std::filesystem;

namespace {

// Tells a replaced file from an untouched one: a save that puts a new file in place changes the
// inode number. A failed stat gives 0.
uint64_t ino_of(const fs::path& p)
{
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
}

// A file that cannot be opened yields an empty vector, so callers see a size mismatch and no
// exception.
std::vector<char> slurp(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// A store with something in every region, so a round trip that drops or shifts any
// part of the image shows.
std::unique_ptr<si::ServiceStore> filled_store()
{
    // The store is over 3 MB, so it lives on the heap and not on the test's stack.
    auto st = std::make_unique<si::ServiceStore>();
    // The defaults go in first; run later, they would overwrite the marks set below.
    si::chan_store_init(*st);
    st->last_scan = 0x12345678;
    std::strcpy(st->carousel_group, "group");
    st->pf[5].present_id = 0xBEEF;
    std::strcpy(st->pf[5].following_name, "news");
    st->schedules[98].segments[7].events[18].event_id = 0x4242;
    st->slot_first_segment[3] = 4;
    st->inbox_count = 1;
    st->inbox[39].received = 99;
    std::strcpy(st->inbox[39].body, "body");
    // This is the last byte of the image, offset 3413439, so a file cut at the end cannot pass.
    st->reserved3413436[3] = 0x5A;
    return st;
}

}  // namespace

TEST(SiStore, TestReceptionStore)
{
    auto st = std::make_unique<si::ServiceStore>();
    si::chan_store_init(*st);
    // Looks at the raw bytes because these offsets are also file offsets, shifted by the one
    // version byte.
    const auto* b = reinterpret_cast<const uint8_t*>(st.get());
    for (int i = 4; i <= 10; ++i)
        EXPECT_EQ(b[i], 0xFF) << i;
    EXPECT_EQ(b[11], 0);
    EXPECT_EQ(st->service_count, 1);
    EXPECT_EQ(st->list34_count, 1);
    const auto& r = st->records[0];
    EXPECT_EQ(r.type, 0x86);
    EXPECT_EQ(r.service_number, 1);
    EXPECT_STREQ(r.name, "\xBE\xE7\xBB\xEA\xC5\xD7\xBD\xBA\xC6\xAE");
    EXPECT_EQ(r.pmt_pid, 0x900);
    EXPECT_EQ(r.video_pid, 0x930);
    EXPECT_EQ(r.audio_pid, 0x950);
    EXPECT_EQ(r.schedule_slot, 255);
    EXPECT_EQ(st->records[98].type, 255);
    EXPECT_EQ(st->records[98].pmt_pid, 0xFFFF);
    EXPECT_EQ(st->pf[1].present_version, 255);
    EXPECT_EQ(st->pf[1].present_content, 255);
    EXPECT_EQ(st->pf[1].schedule_reset, 1);
    EXPECT_EQ(st->schedules[0].header.service_number, 255);
    EXPECT_EQ(st->schedules[0].header.first_segment, 0xFFFFu);
    EXPECT_EQ(st->schedules[0].segments[7].version, 255);
    EXPECT_EQ(st->schedules[0].segments[7].entries[7].section_number, 255);
    EXPECT_EQ(st->inbox_version, 255);
    EXPECT_EQ(st->slot_first_segment[98], 255);
}

TEST(SiStore, ScheduleResetKeepsVersionsAndMarksTheRecord)
{
    auto st = std::make_unique<si::ServiceStore>();
    si::chan_store_init(*st);
    auto& s = st->schedules[2];
    // Slot 2 points at record 4, so the reset has to find pf[4] through record_index and not
    // through the slot number.
    s.header.record_index = 4;
    s.header.valid = 1;
    s.segments[0].version = 7;
    s.segments[0].event_count = 3;
    s.segments[0].events[0].start[0] = 2026;
    st->pf[4].present_version = 3;
    st->pf[4].schedule_reset = 0;
    si::epg_schedule_reset(*st, 2);
    EXPECT_EQ(s.header.valid, 0);
    // A reset leaves 255 here, while chan_store_init leaves 0xFFFF.
    EXPECT_EQ(s.header.first_segment, 255u);
    // The segment keeps its version although its events are wiped; only the present/following
    // version goes back to 255.
    EXPECT_EQ(s.segments[0].version, 7);
    EXPECT_EQ(s.segments[0].event_count, 0);
    EXPECT_EQ(s.segments[0].events[0].start[0], 0);
    EXPECT_EQ(st->pf[4].present_version, 255);
    EXPECT_EQ(st->pf[4].schedule_reset, 1);
    // a slot without a record (index 255) touches no present/following block
    s.header.record_index = 255;
    si::epg_schedule_reset(*st, 2);
    si::epg_schedule_reset(*st, 99);  // out of range: ignored
}

// Sets the phone root to a scratch directory before each test, so saves and loads work on the file
// epg() names.
class SiGuideFile : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_root = qvtest::scratch_dir("si_guide_file");
        plat::set_phone_root(m_root);
    }
    void TearDown() override { plat::set_phone_root(""); }
    fs::path epg() const { return fs::path(m_root) / "Vexa Store" / "QV" / "EPG.dat"; }
    std::string m_root;
};

TEST_F(SiGuideFile, RoundTripIsByteExact)
{
    auto st = filled_store();
    ASSERT_EQ(si::epg_file_save(*st), 1);
    // One version byte plus the 3413440-byte store.
    ASSERT_EQ(fs::file_size(epg()), 3413441u);
    auto first = slurp(epg());
    EXPECT_EQ(first[0], 19);
    EXPECT_EQ(std::memcmp(first.data() + 1, st.get(), sizeof *st), 0);
    // No temporary file may stay beside the finished one.
    EXPECT_FALSE(fs::exists(epg().string() + ".tmp"));

    auto back = std::make_unique<si::ServiceStore>();
    ASSERT_EQ(si::epg_file_load(*back), 1);
    EXPECT_EQ(std::memcmp(back.get(), st.get(), sizeof *st), 0);
    // saving the loaded store again over the old file gives the same bytes (cmp)
    ASSERT_EQ(si::epg_file_save(*back), 1);
    EXPECT_EQ(slurp(epg()), first);
}

// A save writes the file only when it would hold something new: the store changed, or
// the file is not the one last read or written (gone, replaced, written by another).
TEST_F(SiGuideFile, AStoreTheFileHoldsAlreadyIsNotWrittenAgain)
{
    auto st = filled_store();
    ASSERT_EQ(si::epg_file_save(*st), 1);
    const uint64_t first = ino_of(epg());
    ASSERT_EQ(si::epg_file_save(*st), 1);
    EXPECT_EQ(ino_of(epg()), first) << "unchanged after a save";

    // A load into another object must also count as knowing the file, so the save after it leaves
    // the inode alone.
    auto back = std::make_unique<si::ServiceStore>();
    ASSERT_EQ(si::epg_file_load(*back), 1);
    ASSERT_EQ(si::epg_file_save(*back), 1);
    EXPECT_EQ(ino_of(epg()), first) << "unchanged after a load";

    struct Case {
        const char* what;
        void (*change)(si::ServiceStore& st, const fs::path& file);
    };
    // The cases build on each other: each starts from the store and the file that the previous
    // save left behind.
    const Case cases[] = {
        {"one byte of the store", [](si::ServiceStore& st, const fs::path&) { st.inbox[39].body[200] ^= 1; }},
        {"the last byte of the store", [](si::ServiceStore& st, const fs::path&) { st.reserved3413436[3] ^= 0x80; }},
        {"the file removed", [](si::ServiceStore&, const fs::path& f) { fs::remove(f); }},
        {"the file replaced, same size",
         [](si::ServiceStore&, const fs::path& f) {
             auto bytes = slurp(f);
             // Only the version byte differs, so the file's size cannot reveal the replacement.
             bytes[0] = 18;
             fs::remove(f);
             std::ofstream(f, std::ios::binary).write(bytes.data(), std::streamsize(bytes.size()));
         }},
        {"the file cut short", [](si::ServiceStore&, const fs::path& f) { fs::resize_file(f, 100); }},
    };
    for (const auto& c : cases) {
        c.change(*back, epg());
        ASSERT_EQ(si::epg_file_save(*back), 1) << c.what;
        // Compares contents, since every case must end with a complete, current file whichever
        // side was changed.
        const auto bytes = slurp(epg());
        ASSERT_EQ(bytes.size(), 3413441u) << c.what;
        EXPECT_EQ(bytes[0], 19) << c.what;
        EXPECT_EQ(std::memcmp(bytes.data() + 1, back.get(), sizeof *back), 0) << c.what;
    }
}

TEST_F(SiGuideFile, EmptyStoreWritesNothing)
{
    // This store never went through chan_store_init and holds no services.
    auto st = std::make_unique<si::ServiceStore>();
    EXPECT_EQ(si::epg_file_save(*st), 0);
    EXPECT_FALSE(fs::exists(epg()));
}

TEST_F(SiGuideFile, DamagedFilesLoadNothing)
{
    auto st = filled_store();
    ASSERT_EQ(si::epg_file_save(*st), 1);
    const auto good = slurp(epg());
    struct Case {
        const char* what;
        std::vector<char> bytes;
    };
    // Lengths one below and one above the right size show that the load wants an exact match.
    std::vector<char> short_one(good.begin(), good.end() - 1);
    std::vector<char> long_one = good;
    long_one.push_back(0);
    std::vector<char> old_version = good;
    old_version[0] = 18;
    const Case cases[] = {
        {"one byte short", short_one}, {"one byte long", long_one}, {"version 18", old_version}, {"empty", {}}};
    for (const auto& c : cases) {
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before the load reads them.
        std::ofstream(epg(), std::ios::binary | std::ios::trunc).write(c.bytes.data(), c.bytes.size());
        auto target = std::make_unique<si::ServiceStore>();
        target->service_count = 7;  // must survive a rejected load
        EXPECT_EQ(si::epg_file_load(*target), 0) << c.what;
        EXPECT_EQ(target->service_count, 7) << c.what;
    }
    // A missing file is refused with 0, just like a damaged one.
    fs::remove(epg());
    auto target = std::make_unique<si::ServiceStore>();
    EXPECT_EQ(si::epg_file_load(*target), 0);
}
