// Phone paths and files: the mapping into the phone root, open modes, sharing,
// folders, and the disk-free override.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <ctime>

#include "platform/fs/file.h"
#include "platform/fs/path.h"
#include "platform/kernel/sync.h"
#include "testsupport.h"

namespace {

using namespace plat;

// Checks how phone paths become host paths and how the file calls behave on top of that mapping. A
// scratch folder serves as the phone root for each test, with two top-level folders made directly
// on the host. The tests then work mostly through phone paths and handles, and in places look at
// the host file itself to confirm the result. Failures are told apart by last_error, which has to
// be read before another file call can change it.
class Files : public ::testing::Test {
protected:
    void SetUp() override
    {
        root = qvtest::scratch_dir("fs_files");
        set_phone_root(root.string());
        std::filesystem::create_directories(root / "Vexa Store" / "QV");
        std::filesystem::create_directories(root / "Windows");
    }
    void TearDown() override
    {
        // The root and the disk-free override are global settings and would otherwise carry over
        // into the next test.
        set_phone_root("");
        set_disk_free_override(std::nullopt);
    }
    std::filesystem::path root;
};

TEST_F(Files, PhonePathsMapIntoTheRoot)
{
    const std::string r = root.string();
    struct Case {
        std::u16string ce;
        // No value means that the path is refused.
        std::optional<std::string> host;
    };
    // Only the first component is matched without regard to case: \VEXA STORE\qv\x becomes Vexa
    // Store/qv/x, with qv left as typed. Dot components are refused rather than resolved, so a
    // path cannot climb out of the root. The last entry gives its length of 12 explicitly, because
    // a plain literal would end at the embedded NUL and lose the b.
    const Case cases[] = {
        {u"\\Vexa Store\\QV\\EPG.dat", r + "/Vexa Store/QV/EPG.dat"},
        {u"\\vexa store\\QV\\EPG.dat", r + "/Vexa Store/QV/EPG.dat"},  // the root folds case
        {u"\\VEXA STORE\\qv\\x", r + "/Vexa Store/qv/x"},              // the rest does not
        {u"\\windows\\MMSC.exe", r + "/Windows/MMSC.exe"},
        {u"/Windows/MsgBox2.exe", r + "/Windows/MsgBox2.exe"},
        {u"\\Vexa Store\\QV//Mod//a.jpg", r + "/Vexa Store/QV/Mod/a.jpg"},  // doubled separators
        {u"\\Vexa Store\\QV\\", r + "/Vexa Store/QV"},
        {u"\\Vexa Store\\QV\\가나.mp4", r + "/Vexa Store/QV/\xea\xb0\x80\xeb\x82\x98.mp4"},
        {u"\\Program Files\\x", std::nullopt},       // unknown root
        {u"Vexa Store\\QV\\EPG.dat", std::nullopt},  // relative
        {u"\\Vexa Store\\..\\..\\etc\\passwd", std::nullopt},
        {u"\\Vexa Store\\.\\x", std::nullopt},
        {u"", std::nullopt},
        {u"\\", std::nullopt},
        {std::u16string(u"\\Windows\\a\0b", 12), std::nullopt},
    };
    for (const Case& c : cases) {
        // Narrowing each unit to a char garbles the Korean name, which is harmless since this is
        // only a label for failures.
        SCOPED_TRACE(std::string(c.ce.begin(), c.ce.end()));
        EXPECT_EQ(host_path(c.ce), c.host);
    }
    // The multibyte form takes Korean code page bytes: B0 A1 is the syllable that UTF-8 writes as
    // EA B0 80.
    EXPECT_EQ(host_path_mb("\\Vexa Store\\QV\\\xb0\xa1.jpg"), r + "/Vexa Store/QV/\xea\xb0\x80.jpg");
}

TEST_F(Files, DefaultRootFollowsTheEnvironment)
{
    set_phone_root("");
    const char* old = getenv("QV_PHONE_ROOT");
    // Copied because setenv and unsetenv may invalidate the pointer that getenv returned.
    std::string saved = old ? old : "";
    // The trailing slash must be gone from the result, since mapped paths add their own separator.
    setenv("QV_PHONE_ROOT", "/tmp/qv-root-test/", 1);
    EXPECT_EQ(phone_root(), "/tmp/qv-root-test");
    unsetenv("QV_PHONE_ROOT");
    EXPECT_EQ(phone_root(), std::string(getenv("HOME")) + "/.local/share/qv/phone");
    // If the variable was not set before, the unsetenv above has already put things back.
    if (old)
        setenv("QV_PHONE_ROOT", saved.c_str(), 1);
}

TEST_F(Files, CreationModesAndPositions)
{
    const std::u16string f = u"\\Vexa Store\\QV\\EPG.dat";
    EXPECT_EQ(create_file(f, kGenericRead, 0, kOpenExisting), kNullHandle);
    EXPECT_EQ(last_error(), kErrorFileNotFound);

    Handle h = create_file(f, kGenericWrite, 0, kCreateNew);
    ASSERT_NE(h, kNullHandle);
    uint32_t n = 0;
    ASSERT_TRUE(write_file(h, "0123456789", 10, &n));
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(get_file_size(h, nullptr), 10u);
    close_handle(h);

    EXPECT_EQ(create_file(f, kGenericWrite, 0, kCreateNew), kNullHandle);
    EXPECT_EQ(last_error(), kErrorFileExists);

    h = create_file(f, kGenericRead | kGenericWrite, 0, kOpenAlways);
    ASSERT_NE(h, kNullHandle);
    EXPECT_EQ(last_error(), kErrorAlreadyExists);  // success, but it was there
    // Three back from the end of 10 bytes is position 7, so the 16-byte read gets only 789.
    EXPECT_EQ(set_file_pointer(h, -3, nullptr, kFileEnd), 7u);
    char buf[16] = {};
    ASSERT_TRUE(read_file(h, buf, sizeof buf, &n));
    EXPECT_EQ(n, 3u);  // a short read at the end is not an error
    EXPECT_EQ(std::string(buf, 3), "789");
    // The read left the position at 10, so moving back 20 would land at -10. The call is refused
    // and returns all ones.
    EXPECT_EQ(set_file_pointer(h, -20, nullptr, kFileCurrent), 0xFFFFFFFFu);
    EXPECT_EQ(last_error(), kErrorNegativeSeek);
    EXPECT_EQ(set_file_pointer(h, 4, nullptr, kFileBegin), 4u);
    ASSERT_TRUE(write_file(h, "ab", 2, &n));
    // The write at 4 ended at position 6, and the file is cut there: 0123456789 became 0123ab6789
    // and is now 0123ab.
    ASSERT_TRUE(set_end_of_file(h));
    EXPECT_EQ(get_file_size(h, nullptr), 6u);
    close_handle(h);
    EXPECT_EQ(qvtest::read_file(root / "Vexa Store/QV/EPG.dat"), (std::vector<uint8_t>{'0', '1', '2', '3', 'a', 'b'}));

    h = create_file(f, kGenericWrite, 0, kCreateAlways);
    // The open succeeded even though an error code is set; the code only reports that an existing
    // file was emptied. Success has to be judged by the handle.
    EXPECT_EQ(last_error(), kErrorAlreadyExists);
    EXPECT_EQ(get_file_size(h, nullptr), 0u);
    EXPECT_FALSE(read_file(h, buf, 1, &n));  // opened for writing only
    EXPECT_EQ(last_error(), kErrorAccessDenied);
    close_handle(h);

    // A folder that does not exist.
    EXPECT_EQ(create_file(u"\\Vexa Store\\Nope\\x", kGenericWrite, 0, kCreateAlways), kNullHandle);
    EXPECT_EQ(last_error(), kErrorPathNotFound);
    // A top-level folder that the mapping does not know gives the same error as a missing
    // subfolder.
    EXPECT_EQ(create_file(u"\\Nowhere\\x", kGenericWrite, 0, kCreateAlways), kNullHandle);
    EXPECT_EQ(last_error(), kErrorPathNotFound);
}

TEST_F(Files, SharingBetweenHandles)
{
    const std::u16string f = u"\\Vexa Store\\QV\\rec.mp4";
    // The writer lets others read but not write, and this binds handles opened later.
    Handle w = create_file(f, kGenericWrite, kShareRead, kCreateAlways);
    ASSERT_NE(w, kNullHandle);
    // Another reader is allowed; another writer is not.
    Handle r = create_file(f, kGenericRead, kShareRead | kShareWrite, kOpenExisting);
    EXPECT_NE(r, kNullHandle);
    // The new handle offers to share everything, yet it is refused because the first writer does
    // not share writing.
    EXPECT_EQ(create_file(f, kGenericWrite, kShareRead | kShareWrite, kOpenExisting), kNullHandle);
    EXPECT_EQ(last_error(), kErrorSharingViolation);
    // A reader that shares nothing conflicts with the open writer.
    EXPECT_EQ(create_file(f, kGenericRead, 0, kOpenExisting), kNullHandle);
    close_handle(w);
    close_handle(r);
    // The same exclusive open that was refused above now succeeds, since closing the handles ended
    // their claims.
    Handle again = create_file(f, kGenericRead, 0, kOpenExisting);
    EXPECT_NE(again, kNullHandle);
    close_handle(again);
}

TEST_F(Files, FoldersDeleteRenameAndFind)
{
    EXPECT_TRUE(create_directory(u"\\Vexa Store\\QV\\common"));
    EXPECT_FALSE(create_directory(u"\\Vexa Store\\QV\\common"));
    EXPECT_EQ(last_error(), kErrorAlreadyExists);
    // Only the last component is created; a missing parent is an error.
    EXPECT_FALSE(create_directory(u"\\Vexa Store\\QV\\a\\b"));
    EXPECT_EQ(last_error(), kErrorPathNotFound);
    EXPECT_EQ(get_file_attributes(u"\\Vexa Store\\QV\\common"), kAttributeDirectory);

    // The mixed extensions test the search below: .JPG must match *.jpg and .img must not.
    for (const char16_t* n : {u"\\Vexa Store\\QV\\a.JPG", u"\\Vexa Store\\QV\\b.img", u"\\Vexa Store\\QV\\c.jpg"})
        close_handle(create_file(n, kGenericWrite, 0, kCreateAlways));
    auto found = find_files(u"\\Vexa Store\\QV\\*.jpg");
    std::vector<std::u16string> names;
    for (auto& d : found)
        names.push_back(d.name);
    // Sorted because the search promises no order here.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::u16string>{u"a.JPG", u"c.jpg"}));
    // Creation times are FILETIMEs of now (100 ns since 1601), in the order made.
    const uint64_t now = (uint64_t(::time(nullptr)) + 11644473600ull) * 10000000ull;
    uint64_t made[2] = {};
    for (auto& d : found) {
        // The smaller value is subtracted from the larger because an unsigned difference would
        // wrap; 600000000 units are 60 seconds.
        EXPECT_LT(d.created > now ? d.created - now : now - d.created, 600000000ull) << "within a minute";
        // The comparison serves as the index: a.JPG goes to slot 0 and c.jpg to slot 1.
        made[d.name == u"c.jpg"] = d.created;
    }
    // Equal times are allowed, as both files may be made within one clock tick.
    EXPECT_LE(made[0], made[1]);
    EXPECT_TRUE(find_files(u"\\Vexa Store\\QV\\*.mp4").empty());

    EXPECT_TRUE(move_file(u"\\Vexa Store\\QV\\c.jpg", u"\\Vexa Store\\QV\\d.jpg"));
    EXPECT_FALSE(move_file(u"\\Vexa Store\\QV\\a.JPG", u"\\Vexa Store\\QV\\d.jpg"));  // never replaces
    EXPECT_TRUE(delete_file(u"\\Vexa Store\\QV\\d.jpg"));
    EXPECT_FALSE(delete_file(u"\\Vexa Store\\QV\\d.jpg"));
    EXPECT_EQ(last_error(), kErrorFileNotFound);
    EXPECT_EQ(get_file_attributes(u"\\Vexa Store\\QV\\d.jpg"), kInvalidFileAttributes);
}

TEST_F(Files, DiskFreeFromStatvfsAndOverride)
{
    uint64_t avail = 0, total = 0, free_all = 0;
    ASSERT_TRUE(get_disk_free_space(u"\\Vexa Store\\QV", &avail, &total, &free_all));
    EXPECT_GT(total, 0u);
    EXPECT_LE(avail, total);
    // A folder that does not exist yet is measured on its nearest existing parent.
    EXPECT_TRUE(get_disk_free_space(u"\\Vexa Store\\QV\\later\\x", &avail, nullptr, nullptr));

    // Zero is a real override, a full disk, and differs from nullopt, which returns to the
    // measured values.
    set_disk_free_override(0);
    ASSERT_TRUE(get_disk_free_space(u"\\Vexa Store\\QV", &avail, &total, &free_all));
    EXPECT_EQ(avail, 0u);
    EXPECT_EQ(free_all, 0u);
    set_disk_free_override(std::nullopt);
    // The override is already removed, so this failure comes from the unknown top-level folder.
    EXPECT_FALSE(get_disk_free_space(u"\\Elsewhere", &avail, &total, &free_all));
}

TEST_F(Files, WritesToAFullDeviceFail)
{
    // On Linux, writes to this device fail as if the disk were full. It is opened by host path
    // because it lies outside the phone root.
    Handle h = create_file_host("/dev/full", kGenericWrite, kShareRead | kShareWrite, kOpenExisting);
    ASSERT_NE(h, kNullHandle);
    // Starts at 7 to show that a failed write resets the count to zero.
    uint32_t n = 7;
    char buf[2048] = {};
    EXPECT_FALSE(write_file(h, buf, sizeof buf, &n));
    EXPECT_EQ(last_error(), kErrorDiskFull);
    EXPECT_EQ(n, 0u);
    close_handle(h);
}

}  // namespace
