// The component manager and its registry plug-in loader, with real shared objects.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "media/runtime/compmgr.h"
#include "media/runtime/plugin_loader.h"
#include "platform/registry/registry.h"

namespace {

namespace reg = plat::registry;

// Atomic because the constructors also run on several threads at once in the concurrency test.
std::atomic<int> g_made{0};

// The base must stay the first member: the operations receive a CompObject pointer and cast it
// straight back to TestObject.
struct TestObject {
    CompObject base;
    uint32_t class_id;
};

int32_t t_init(CompObject*, void*) { return 0; }
int32_t t_release(CompObject* o)
{
    // Deletes through the full type, matching the new in make; deleting the base pointer would use
    // the wrong type.
    delete reinterpret_cast<TestObject*>(o);
    return 0;
}
int32_t t_class_id(CompObject* o, uint32_t* id)
{
    *id = reinterpret_cast<TestObject*>(o)->class_id;
    return 0;
}
int32_t t_version(CompObject*, uint32_t*, uint32_t*, uint32_t*, char16_t*, uint32_t) { return 0; }
const CompOps kOps = {t_init, t_release, t_class_id, t_version};

// A constructor is not told which class it was asked for, so the id is baked in as a template
// argument. It need not match the registered id, which lets a test tell which registration
// supplied an object.
template <uint32_t Id>
int32_t make(CompManager*, CompObject** out)
{
    g_made++;
    *out = &(new TestObject{{&kOps}, Id})->base;
    return 0;
}

std::vector<uint32_t> enum_ids(CompManager* m)
{
    std::vector<uint32_t> ids;
    CompEnum* e = nullptr;
    EXPECT_EQ(compmgr_enum_begin(m, &e), 0);
    CompClassInfo info;
    // Any non-zero status ends the walk, and the enumerator is then handed back to the manager
    // that made it.
    while (compmgr_enum_next(m, e, &info) == 0)
        ids.push_back(info.class_id);
    compmgr_enum_end(m, e);
    return ids;
}

// Looks for the path in the process's own memory map, which on Linux lists each mapped file, so it
// tells whether a shared object is really loaded.
bool mapped(const std::string& path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

void describe_plugin(uint32_t id, const char* path, uint32_t main, uint32_t sub, uint32_t prio)
{
    char name[16];
    // The subkey name is the class id as eight upper-case hex digits. They are plain ASCII, so
    // widening them one by one to UTF-16 is enough.
    std::snprintf(name, sizeof name, "%08X", id);
    std::u16string key = std::u16string(kPluginRegistryPath) + std::u16string(name, name + 8);
    reg::set_dword(reg::Root::LocalMachine, key, u"MAIN_TYPE", main);
    reg::set_dword(reg::Root::LocalMachine, key, u"SUB_TYPE", sub);
    reg::set_dword(reg::Root::LocalMachine, key, u"PRIORITY", prio);
    // A null path leaves the value out, giving a class that can be listed but not loaded.
    if (path)
        reg::set_string(reg::Root::LocalMachine, key, u"path", std::u16string(path, path + strlen(path)));
}

class Manager : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Cleared before the manager exists, so that plug-ins described by an earlier test cannot
        // appear in this one's enumerations.
        reg::clear();
        ASSERT_EQ(compmgr_create(0, &m), 0);
    }
    void TearDown() override
    {
        compmgr_destroy(m);
        reg::clear();
    }
    CompManager* m = nullptr;
};

TEST_F(Manager, SortedByIdDuplicatesRefusedAndUnknownClassIsNotFound)
{
    EXPECT_EQ(compmgr_register(m, 30, 0x01000000, 1, 3, make<30>), 0);
    EXPECT_EQ(compmgr_register(m, 10, 0x01000000, 1, 3, make<10>), 0);
    EXPECT_EQ(compmgr_register(m, 20, 0x01000000, 1, 3, make<20>), 0);
    // The duplicate differs in type, priority and constructor; had it replaced the first entry,
    // the object created below would report 30 instead of 20.
    EXPECT_EQ(compmgr_register(m, 20, 0x02000000, 9, 9, make<30>), kCompExists);
    // The plug-in loader's class is there without being registered here, so a new manager already
    // holds it.
    EXPECT_EQ(enum_ids(m), (std::vector<uint32_t>{10, 20, 30, kPluginLoaderClass}));

    CompObject* o = nullptr;
    ASSERT_EQ(compmgr_create_instance(m, 20, &o), 0);
    uint32_t id = 0;
    comp_ops(o)->get_class_id(o, &id);
    EXPECT_EQ(id, 20u);  // the first registration stayed
    comp_ops(o)->release(o);

    EXPECT_EQ(compmgr_create_instance(m, 0x12345678, &o), kCompNotFound);
    // The variable still held the released object's address, so this shows that a failed create
    // clears the output.
    EXPECT_EQ(o, nullptr);
    EXPECT_EQ(compmgr_create_instance(m, 10, nullptr), kCompBadArg);
    EXPECT_EQ(compmgr_register(nullptr, 1, 0, 0, 0, make<1>), kCompBadArg);

    uint32_t prop = 77;
    EXPECT_EQ(compmgr_get_prop(m, kCompPropAllocator, &prop, 4), kCompNoProp);
    EXPECT_EQ(prop, 77u);  // an absent property leaves the buffer alone
}

TEST_F(Manager, FindByTypeKeepsTheFirstFiveHighestPriorityFirst)
{
    // Six classes of one type (JPEG decoders), one of another sub-type.
    compmgr_register(m, 0x101, 0x01000000, 2, 1, make<0x101>);
    compmgr_register(m, 0x102, 0x01000000, 2, 5, make<0x102>);
    compmgr_register(m, 0x103, 0x01000000, 3, 9, make<0x103>);
    compmgr_register(m, 0x104, 0x01000000, 2, 3, make<0x104>);
    compmgr_register(m, 0x105, 0x01000000, 2, 4, make<0x105>);
    compmgr_register(m, 0x106, 0x01000000, 2, 2, make<0x106>);
    compmgr_register(m, 0x107, 0x01000000, 2, 99, make<0x107>);  // the sixth match

    uint32_t ids[8];
    std::fill(std::begin(ids), std::end(ids), 0xEEEEEEEEu);
    // The type asked for is the main type combined with the sub-type, 0x01000000 and 2. Matches
    // are collected in id order until there are five, so 0x107 is left out despite priority 99;
    // those five are then sorted by priority 5, 4, 3, 2, 1, and a zero ends the list.
    ASSERT_EQ(compmgr_find_by_type(m, 0x01000002, ids, 8), 0);
    EXPECT_EQ(std::vector<uint32_t>(ids, ids + 6), (std::vector<uint32_t>{0x102, 0x105, 0x104, 0x106, 0x101, 0}));

    std::fill(std::begin(ids), std::end(ids), 0xEEEEEEEEu);
    // With room for two, the two best of the five are written and no closing zero follows.
    ASSERT_EQ(compmgr_find_by_type(m, 0x01000002, ids, 2), 0);
    EXPECT_EQ(ids[0], 0x102u);
    EXPECT_EQ(ids[1], 0x105u);
    EXPECT_EQ(ids[2], 0xEEEEEEEEu);  // never past the maximum

    // The high byte is compared with its low bits cleared.
    ASSERT_EQ(compmgr_find_by_type(m, 0x01ABCD03, ids, 8), kCompNoMatch);
    ASSERT_EQ(compmgr_find_by_type(m, 0x01000003, ids, 8), 0);
    EXPECT_EQ(ids[0], 0x103u);

    std::fill(std::begin(ids), std::end(ids), 0xEEEEEEEEu);
    EXPECT_EQ(compmgr_find_by_type(m, 0x02000002, ids, 8), kCompNoMatch);
    EXPECT_EQ(ids[0], 0xEEEEEEEEu);  // nothing written
}

TEST_F(Manager, PluginIsLoadedOnDemandAndFoundByItsClass)
{
    describe_plugin(0x81005001, PLUGIN_GOOD, 0x01000000, 7, 4);
    describe_plugin(0x81005002, PLUGIN_NOEXPORT, 0x01000000, 7, 2);
    describe_plugin(0x81005003, nullptr, 0x01000000, 8, 1);  // no path
    // A subkey with too few values is skipped by the enumeration.
    reg::set_dword(reg::Root::LocalMachine, std::u16string(kPluginRegistryPath) + u"0000ABCD", u"MAIN_TYPE", 1);

    // The registry's classes follow the registered ones in an enumeration.
    EXPECT_EQ(enum_ids(m), (std::vector<uint32_t>{kPluginLoaderClass, 0x81005001, 0x81005002, 0x81005003}));
    uint32_t ids[6] = {};
    ASSERT_EQ(compmgr_find_by_type(m, 0x01000007, ids, 6), 0);
    EXPECT_EQ(ids[0], 0x81005001u);
    EXPECT_EQ(ids[1], 0x81005002u);

    // Listing and searching have read only the registry so far; creating an instance is what maps
    // the library.
    EXPECT_FALSE(mapped(PLUGIN_GOOD));
    CompObject* o = nullptr;
    ASSERT_EQ(compmgr_create_instance(m, 0x81005001, &o), 0);
    EXPECT_TRUE(mapped(PLUGIN_GOOD));
    uint32_t major = 0;
    comp_ops(o)->get_version(o, &major, nullptr, nullptr, nullptr, 0);
    EXPECT_EQ(major, 7u);
    // Must come before the manager is destroyed: the object's operation table and code live in the
    // plug-in, which is unloaded then.
    comp_ops(o)->release(o);
    // Now registered: found without the registry.
    EXPECT_EQ(enum_ids(m).size(), 4u);

    // Without the export: refused, and the library is unloaded at once.
    EXPECT_EQ(compmgr_create_instance(m, 0x81005002, &o), kCompNotFound);
    EXPECT_FALSE(mapped(PLUGIN_NOEXPORT));
    EXPECT_EQ(compmgr_create_instance(m, 0x81005003, &o), kCompNotFound);

    // Destroying the manager unloads its plug-ins.
    compmgr_destroy(m);
    // Cleared and then created anew below, so that TearDown has a live manager to destroy and not
    // the one already gone.
    m = nullptr;
    EXPECT_FALSE(mapped(PLUGIN_GOOD));
    ASSERT_EQ(compmgr_create(0, &m), 0);
}

TEST_F(Manager, LoadingTwiceHoldsTwoHandlesUntilRelease)
{
    describe_plugin(0x81005001, PLUGIN_GOOD, 0x01000000, 7, 4);
    CompObject* loader = nullptr;
    ASSERT_EQ(compmgr_create_instance(m, kPluginLoaderClass, &loader), 0);
    const PluginLoaderOps* ops = loader_ops(loader);
    // With a null path the loader uses the standard plug-in key, as the loads below find the class
    // described there.
    ASSERT_EQ(ops->open(loader, nullptr), 0);
    uint32_t id = 0;
    ops->get_class_id(loader, &id);
    EXPECT_EQ(id, kPluginLoaderClass);
    char16_t text[32];
    EXPECT_EQ(ops->get_version(loader, nullptr, nullptr, nullptr, text, 32), 0);
    EXPECT_EQ(std::u16string(text), u"1.0.0.05072006");

    EXPECT_EQ(ops->load(loader, 0x81005001), 0);
    // The status comes from the plug-in's own registration call, which finds its class already
    // present; the library handle is kept all the same.
    EXPECT_EQ(ops->load(loader, 0x81005001), kCompExists);  // registered already; still loaded
    EXPECT_EQ(ops->load(loader, 0x0BADC1A5), 5);            // no such subkey
    EXPECT_TRUE(mapped(PLUGIN_GOOD));
    // The system counts the opens of a library, so closing only one of the two handles would leave
    // it mapped.
    ops->release(loader);  // two handles, both freed
    EXPECT_FALSE(mapped(PLUGIN_GOOD));

    // Opening a key that does not exist fails.
    ASSERT_EQ(compmgr_create_instance(m, kPluginLoaderClass, &loader), 0);
    EXPECT_EQ(loader_ops(loader)->open(loader, const_cast<char16_t*>(u"SOFTWARE\\Nowhere")), 1);
    // A loader whose open failed still has to be released.
    loader_ops(loader)->release(loader);
}

// Many threads register and create at once. Every call either succeeds or reports
// the busy lock (1); the list stays sorted and complete.
TEST_F(Manager, ConcurrentRegisterAndCreate)
{
    g_made = 0;
    constexpr int kThreads = 4, kPerThread = 60;
    std::atomic<int> created{0};
    std::vector<std::thread> ts;
    // The thread number is captured by value because the loop variable changes while threads
    // start; the rest is shared by reference, which holds because all threads are joined before
    // the test returns.
    for (int t = 0; t < kThreads; ++t)
        ts.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                // The index i * 4 + t runs from 0 to 239 without repeats, and multiplying by 7
                // modulo the prime 997 keeps the results distinct while mixing their order: index
                // 142 gives 1994, index 143 gives 1004. Inserts therefore land all over the sorted
                // list.
                uint32_t id = static_cast<uint32_t>(1000 + (i * kThreads + t) * 7 % 997);
                int32_t s;
                // A busy lock is reported, not waited for, so the caller has to retry; yielding
                // lets the holder finish.
                while ((s = compmgr_register(m, id, 0x01000000, 5, id, make<0>)) == kCompBusy)
                    std::this_thread::yield();
                EXPECT_TRUE(s == kCompOk || s == kCompExists) << s;
                CompObject* o = nullptr;
                while ((s = compmgr_create_instance(m, id, &o)) == kCompBusy)
                    std::this_thread::yield();
                EXPECT_EQ(s, kCompOk);
                if (o) {
                    created++;
                    comp_ops(o)->release(o);
                }
            }
        });
    for (auto& t : ts)
        t.join();
    // Every thread creates one object per id it handled, so 4 * 60 = 240 are expected.
    EXPECT_EQ(created.load(), kThreads * kPerThread);
    auto ids = enum_ids(m);
    EXPECT_TRUE(std::is_sorted(ids.begin(), ids.end()));
    // In a sorted list equal ids would be neighbours, so finding no equal pair proves there are no
    // duplicates.
    EXPECT_EQ(std::adjacent_find(ids.begin(), ids.end()), ids.end());
}

}  // namespace
