// Kernel handles, wait results and the error codes callers test for.
//
// Every kernel object (thread, mutex, event, message queue) is reached through a
// Handle: a small process-wide id, so that handles can travel inside messages and
// queue payloads. 0 is never a valid handle. Calls that fail leave a code in the
// calling thread's last_error(), with the numbers the program compares against.
#pragma once

#include <cstdint>

namespace plat {

using Handle = uint32_t;
inline constexpr Handle kNullHandle = 0;

// Time-outs are in milliseconds; kInfinite waits for ever.
inline constexpr uint32_t kInfinite = 0xFFFFFFFFu;

// Results of wait() and wait_any().
inline constexpr uint32_t kWaitObject0 = 0;  // wait_any adds the index
inline constexpr uint32_t kWaitTimeout = 258;
inline constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;

// Error codes left in last_error().
inline constexpr uint32_t kErrorSuccess = 0;
inline constexpr uint32_t kErrorFileNotFound = 2;
inline constexpr uint32_t kErrorPathNotFound = 3;
inline constexpr uint32_t kErrorAccessDenied = 5;
inline constexpr uint32_t kErrorInvalidHandle = 6;
inline constexpr uint32_t kErrorNotEnoughMemory = 8;
inline constexpr uint32_t kErrorSharingViolation = 32;
inline constexpr uint32_t kErrorFileExists = 80;
inline constexpr uint32_t kErrorInvalidParameter = 87;
inline constexpr uint32_t kErrorDiskFull = 112;
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr uint32_t kErrorModNotFound = 126;
inline constexpr uint32_t kErrorProcNotFound = 127;
inline constexpr uint32_t kErrorAlreadyExists = 183;
inline constexpr uint32_t kErrorMoreData = 234;
inline constexpr uint32_t kErrorPipeNotConnected = 233;
inline constexpr uint32_t kErrorNoMoreItems = 259;
inline constexpr uint32_t kErrorNotOwner = 288;
inline constexpr uint32_t kErrorTimeout = 1460;

// The calling thread's last error code.
uint32_t last_error();
void set_last_error(uint32_t code);

}  // namespace plat
