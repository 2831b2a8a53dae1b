// "EPG.dat": a version byte and the whole service store, kept across runs in the
// storage folder. Both files of the broadcast state begin with the same version byte.
#pragma once

#include <cstdint>
#include <string>

#include "platform/kernel/seam.h"

#include "broadcast/si/store.h"

namespace si {

inline constexpr uint8_t kFileVersion = 19;
inline constexpr const char* kStorageFolder = "\\Vexa Store\\QV";
inline constexpr uint32_t kEpgFileSize = 1 + sizeof(ServiceStore);

// What the section handlers note of the one store as its sections come.
struct GuideMarks {
    uint32_t changed = 0;              // the store changed in a way worth saving
    uint32_t schedules_receiving = 0;  // schedules part-way received
};
// The engine records' marks while they live, else the module's stand-in.
plat::Seam<GuideMarks>& guide_marks_seam();
inline GuideMarks& guide_marks() { return *guide_marks_seam(); }
inline uint32_t& guide_changed_flag() { return guide_marks().changed; }

// Writes "EPG.dat" to a temporary name and renames it over the old one; 1 when the whole
// file was written, 0 when the store holds no services or anything failed (the old file
// then stays as it was).
int epg_file_save(const ServiceStore& st, const std::string& folder = kStorageFolder);

// Reads "EPG.dat" into the store when the file is exactly complete and its version
// byte is right: 1 then, else 0 and the store untouched (a read that breaks off inside
// the store leaves it empty).
int epg_file_load(ServiceStore& st, const std::string& folder = kStorageFolder);

// Writes `size` bytes to folder\name through a temporary file and a rename; creates the
// folder first. Used by both state files.
bool write_state_file(const std::string& folder, const char* name, const void* data, uint32_t size);
// Reads the file only when it is exactly `size` bytes long.
bool read_state_file(const std::string& folder, const char* name, void* data, uint32_t size);

}  // namespace si
