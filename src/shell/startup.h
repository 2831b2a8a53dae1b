// The checks that run before the main window exists.
#pragma once

#include <cstdint>
#include <string>

inline constexpr uint64_t kMinFreeMemory = 0x700000;

// 1 when at least 7 MB of physical memory are free, else the memory notice and 0.
int check_free_memory();
// 1 when the start may go on: the battery is good and every conflicting application was
// closed (asked first, unless the phone suppresses prompts).
int prepare_exclusive_start();
// 1 when a process of exactly that executable name was found and ended.
int kill_process_by_name(const std::u16string& exe);

// A conflicting application: its window, its process and what the user is told.
struct ConflictingApp {
    const char16_t* window_class;
    const char16_t* title;
    const char16_t* exe;
    const char16_t* prompt;
    bool posted_close;  // WM_CLOSE posted rather than sent
};
inline constexpr int kConflictingApps = 9;
extern const ConflictingApp kConflicting[kConflictingApps];

// How long a sent WM_CLOSE may take before the start goes on polling.
inline constexpr uint32_t kSendCloseTimeoutMs = 5000;
inline constexpr int kClosePolls = 10;
inline constexpr uint32_t kClosePollMs = 500;
