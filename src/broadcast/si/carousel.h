// Data carousel download: the modules of the data service's carousel streams,
// collected block by block into download slots. When every module of a stream is
// in, DMBEVT_CAROUSEL_MODULE_DONE (lParam = slot index) goes to the main window; the
// viewing screen then writes the modules out under the group folders (created here
// in the storage folder) and releases the slot. The slots are read and released
// under the demultiplexer mutex (demux_lock), as the handlers fill them under it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace si {

inline constexpr int kDownloadSlots = 32;
// Modules above this size are refused (the broadcast could announce any size).
inline constexpr uint32_t kMaxModuleSize = 4u << 20;
inline constexpr uint32_t kMaxGroupBytes = 16u << 20;

struct CarouselModule {
    uint8_t complete = 0;
    uint16_t id = 0;
    char name[32] = {};
    uint32_t size = 0;
    std::vector<uint8_t> data;  // block count x block size bytes
    uint16_t block_count = 0;
    std::vector<uint8_t> received;  // one flag per block
};

struct CarouselGroup {
    uint8_t has_modules = 0;
    uint32_t id = 0;
    char name[32] = {};
    uint32_t offset = 0;
    uint32_t size = 0;
    uint16_t block_size = 0;
    std::vector<CarouselModule> modules;
};

struct DownloadSlot {
    uint8_t in_use = 0;
    uint8_t service_type = 0;
    uint16_t pid = 0x1FFF;
    std::vector<CarouselGroup> groups;
};

DownloadSlot& download_slot(int index);
// The slot in use for a PID, -1 none.
int demux_download_slot_find(uint16_t pid);
// Marks a module complete when all its blocks are in; 1 when every module of every
// group of the slot is complete.
int demux_download_module_complete(int slot, int group, int module);
// A file of a download slot as the screens write it out.
struct CarouselFile {
    std::string folder, name;   // from the broadcast (CP949)
    std::vector<uint8_t> data;  // gzip stream, cut to the module's size
};
// Takes the next file of the slot out of it under the demultiplexer's lock; nothing when
// none is left or the slot index is out of range.
std::optional<CarouselFile> carousel_take(int slot);
// Frees the slot under the lock and answers whether every slot is now free.
bool carousel_release(int slot);
// Frees one slot's tables and makes it free again.
void carousel_release_slot(int index);
// Frees the module buffers of every download slot (the demultiplexer's filters are
// all going away).
void carousel_release_all();

}  // namespace si
