// Files of the phone, reached by phone path (see path.h) and used through kernel
// handles (close with plat::close_handle). Sizes and offsets are 32-bit with an
// optional high word, as the program uses them.
//
// Errors (last_error()): kErrorFileNotFound, kErrorPathNotFound (refused or missing
// folder), kErrorFileExists (create-new on an existing file), kErrorAlreadyExists (183:
// success, but the file or folder was already there), kErrorAccessDenied,
// kErrorSharingViolation (another open handle's sharing forbids this one),
// kErrorDiskFull, kErrorInvalidHandle, kErrorInvalidParameter.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kernel/types.h"

namespace plat {

// Access
inline constexpr uint32_t kGenericRead = 0x80000000u;
inline constexpr uint32_t kGenericWrite = 0x40000000u;
// Sharing allowed to other handles
inline constexpr uint32_t kShareRead = 1;
inline constexpr uint32_t kShareWrite = 2;
// Creation
inline constexpr uint32_t kCreateNew = 1;
inline constexpr uint32_t kCreateAlways = 2;
inline constexpr uint32_t kOpenExisting = 3;
inline constexpr uint32_t kOpenAlways = 4;
inline constexpr uint32_t kTruncateExisting = 5;
// Seek origins
inline constexpr uint32_t kFileBegin = 0;
inline constexpr uint32_t kFileCurrent = 1;
inline constexpr uint32_t kFileEnd = 2;
// Attributes
inline constexpr uint32_t kInvalidFileAttributes = 0xFFFFFFFFu;
inline constexpr uint32_t kAttributeDirectory = 0x10;
inline constexpr uint32_t kAttributeNormal = 0x80;
inline constexpr uint32_t kErrorNegativeSeek = 131;

Handle create_file(std::u16string_view ce_path, uint32_t access, uint32_t share, uint32_t creation);
// The same for a host path (tests, and devices such as /dev/full).
Handle create_file_host(const std::string& host_path, uint32_t access, uint32_t share, uint32_t creation);

bool read_file(Handle h, void* buffer, uint32_t size, uint32_t* bytes_read);
bool write_file(Handle h, const void* data, uint32_t size, uint32_t* bytes_written);
// Returns the new position's low 32 bits (and its high word in *high when given), or
// 0xFFFFFFFF on failure (then last_error() is not 0).
uint32_t set_file_pointer(Handle h, int32_t distance, int32_t* high, uint32_t origin);
// The size's low 32 bits (high word in *high when given); 0xFFFFFFFF on failure.
uint32_t get_file_size(Handle h, uint32_t* high);
bool flush_file(Handle h);
bool set_end_of_file(Handle h);
// Keeps room on the disk for data later written to [offset, offset + length) without
// changing the file's size, so that other writers cannot take it. False with
// kErrorDiskFull when the disk has not that much room; a file system that cannot
// keep room answers true (writes there may still fail).
bool reserve_file_space(Handle h, uint64_t offset, uint64_t length);

bool delete_file(std::u16string_view ce_path);
bool move_file(std::u16string_view from, std::u16string_view to);
bool create_directory(std::u16string_view ce_path);  // 183 when it exists
bool remove_directory(std::u16string_view ce_path);
uint32_t get_file_attributes(std::u16string_view ce_path);

struct FindData {
    std::u16string name;
    uint32_t attributes = 0;
    uint64_t size = 0;
    // When the file was made: a FILETIME (100 ns since 1601, UTC); the birth time where
    // the file system keeps one, else the last write.
    uint64_t created = 0;
};
// The entries of one folder whose names match a pattern with '*' and '?' (case is
// ignored for ASCII letters), e.g. "\Vexa Store\QV\*.jpg"; in directory order.
std::vector<FindData> find_files(std::u16string_view ce_pattern);

// Free space of the file system holding the path (statvfs). Tests can make every
// disk report a given free size (a full disk: 0); nullopt removes the override.
bool get_disk_free_space(std::u16string_view ce_path, uint64_t* free_to_caller, uint64_t* total, uint64_t* total_free);
void set_disk_free_override(std::optional<uint64_t> free_bytes);

}  // namespace plat
