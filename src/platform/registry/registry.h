// The registry store: two trees (HKLM, HKCU) of keys holding DWORD, string and binary
// values. Key and value names match without regard to ASCII case and keep the
// spelling they were created with. The store lives in memory; load_file/save_file
// keep it in a readable text file in the phone root (default_file()).
//
// Calls return an error code: 0 on success, kErrorFileNotFound (2) for a missing key
// or value, kErrorInvalidData (13) for a value of another type, kErrorNoMoreItems
// (259) at the end of an enumeration, kErrorInvalidParameter (87) for bad arguments.
//
// Change notifications: notify_window() watches one value and posts a message to a
// window whenever a write changes it. The store cannot reach windows itself (the
// window system sits above it), so delivery goes through a NotifySink that the
// window system installs; without a sink the posts are only traced.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace plat::registry {

inline constexpr uint32_t kErrorInvalidData = 13;

enum class Root : uint32_t { CurrentUser = 0x80000001u, LocalMachine = 0x80000002u };

enum class ValueType : uint32_t { None = 0, String = 1, Binary = 3, Dword = 4 };

struct Value {
    ValueType type = ValueType::None;
    uint32_t dword = 0;
    std::u16string text;
    std::vector<uint8_t> bytes;
    bool operator==(const Value&) const = default;
};

uint32_t get_value(Root root, std::u16string_view key, std::u16string_view name, Value* out);
uint32_t get_dword(Root root, std::u16string_view key, std::u16string_view name, uint32_t* out);
uint32_t get_string(Root root, std::u16string_view key, std::u16string_view name, std::u16string* out);
uint32_t get_binary(Root root, std::u16string_view key, std::u16string_view name, std::vector<uint8_t>* out);

// Writes create the key (and its parents) when missing.
uint32_t set_value(Root root, std::u16string_view key, std::u16string_view name, const Value& v);
uint32_t set_dword(Root root, std::u16string_view key, std::u16string_view name, uint32_t v);
uint32_t set_string(Root root, std::u16string_view key, std::u16string_view name, std::u16string_view v);
uint32_t set_binary(Root root, std::u16string_view key, std::u16string_view name, const std::vector<uint8_t>& v);
uint32_t delete_value(Root root, std::u16string_view key, std::u16string_view name);

// created (optional) tells whether the key was new.
uint32_t create_key(Root root, std::u16string_view key, bool* created = nullptr);
bool key_exists(Root root, std::u16string_view key);
uint32_t delete_key(Root root, std::u16string_view key);  // with everything below it
// The index-th subkey / value of a key, in name order.
uint32_t enum_subkey(Root root, std::u16string_view key, uint32_t index, std::u16string* name);
uint32_t enum_value(Root root, std::u16string_view key, uint32_t index, std::u16string* name, Value* value);

// Empties both trees (tests). Notifications stay registered.
void clear();

// <phone root>/registry.txt
std::string default_file();
// Replaces the store with the file's contents. A missing file leaves an empty store
// and returns kErrorFileNotFound; a malformed one changes nothing and returns
// kErrorInvalidData.
uint32_t load_file(const std::string& path);
// Written to a temporary name and renamed.
uint32_t save_file(const std::string& path);

// ---- Change notifications ----

// The window system posts the message; window is its 32-bit window handle.
class NotifySink {
public:
    virtual ~NotifySink() = default;
    virtual void post(uint32_t window, uint32_t message, uintptr_t wparam, intptr_t lparam) = 0;
};
void set_notify_sink(NotifySink* sink);

enum class Compare : uint32_t { AnyChange = 0 };

struct NotifyCondition {
    Compare compare = Compare::AnyChange;
    uint32_t mask = 0;    // DWORDs: only a change in these bits notifies; 0 = any change
    uint32_t target = 0;  // kept for the comparisons that use one
};

using NotifyHandle = uint32_t;

// Posts message(wparam = the new DWORD, or 0 for other types and deleted values,
// lparam = user_data) to window after each write that changes the value. The value
// need not exist yet. Returns 0 or an error code.
uint32_t notify_window(Root root, std::u16string_view key, std::u16string_view name, uint32_t window, uint32_t message,
                       intptr_t user_data, const NotifyCondition& condition, NotifyHandle* handle);
uint32_t close_notification(NotifyHandle handle);

}  // namespace plat::registry
