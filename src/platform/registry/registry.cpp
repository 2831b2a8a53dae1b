/*
 * Keeps two trees of keys in memory, one per root, and reads and writes them as a text file.
 * Lookups split a path at backslashes and compare names without ASCII case, while the first
 * spelling is kept for enumeration and saving. One mutex guards the trees, the watches and the
 * sink. A change of a value collects the matching watches as posts under that lock, then hands
 * them to the sink after releasing it. Loading, clearing and deleting whole keys change the trees
 * without posting.
 */
#include "platform/registry/registry.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>

#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/kernel/types.h"
#include "platform/trace/trace.h"

namespace plat::registry {
namespace {

// Lowers A to Z only; other letters keep their case, so names that differ in an accented capital
// stay distinct.
std::u16string fold(std::u16string_view s)
{
    std::u16string r(s);
    for (char16_t& c : r)
        if (c >= u'A' && c <= u'Z')
            c = static_cast<char16_t>(c + 32);
    return r;
}

// A key owns its subkeys, so erasing one frees the whole subtree. The maps are ordered by folded
// name, which also fixes the order of enumeration and of the saved file.
struct Key {
    std::u16string name;
    std::map<std::u16string, std::unique_ptr<Key>> subkeys;             // by folded name
    std::map<std::u16string, std::pair<std::u16string, Value>> values;  // folded -> (name, value)
};

// Holds the path as text, not a pointer to a key, so a watch may name a key that does not exist
// yet and outlives its deletion.
struct Watch {
    Root root;
    std::u16string key;   // folded path, '\'-joined
    std::u16string name;  // folded
    uint32_t window;
    uint32_t message;
    intptr_t user_data;
    NotifyCondition condition;
};

// A notification copied out of its watch, so that it can be sent without the lock.
struct Post {
    uint32_t window, message;
    uintptr_t wparam;
    intptr_t lparam;
};

struct Store {
    std::mutex mutex;
    Key hklm, hkcu;
    std::map<NotifyHandle, Watch> watches;
    NotifyHandle next_watch = 0;
    NotifySink* sink = nullptr;
};

// Allocated once and never freed, so it can still be used while other static objects are being
// destroyed.
Store& store()
{
    static Store* s = new Store;
    return *s;
}

Key& root_key(Root r) { return r == Root::LocalMachine ? store().hklm : store().hkcu; }

// The parts are views into path, which must outlive them. Empty parts are dropped: "\A\\B\" gives
// A and B, and an empty path gives none.
std::vector<std::u16string_view> split(std::u16string_view path)
{
    std::vector<std::u16string_view> parts;
    size_t i = 0;
    while (i <= path.size()) {
        size_t j = path.find(u'\\', i);
        if (j == std::u16string_view::npos)
            j = path.size();
        if (j > i)
            parts.push_back(path.substr(i, j - i));
        i = j + 1;
    }
    return parts;
}

// The one form in which watch paths are compared: "\Soft\\App\" becomes "soft\app".
std::u16string folded_path(std::u16string_view path)
{
    std::u16string out;
    for (auto p : split(path)) {
        if (!out.empty())
            out += u'\\';
        out += fold(p);
    }
    return out;
}

// An empty path finds the root itself. The caller holds the lock for as long as it uses the
// pointer.
Key* find_key(Root root, std::u16string_view path)
{
    Key* k = &root_key(root);
    for (auto part : split(path)) {
        auto it = k->subkeys.find(fold(part));
        if (it == k->subkeys.end())
            return nullptr;
        k = it->second.get();
    }
    return k;
}

// Creates each missing part on the way, named as spelled in this call; a later call with other
// capitals finds the same key. created becomes true if at least one part was new.
Key* make_key(Root root, std::u16string_view path, bool* created)
{
    Key* k = &root_key(root);
    if (created)
        *created = false;
    for (auto part : split(path)) {
        auto& slot = k->subkeys[fold(part)];
        if (!slot) {
            slot = std::make_unique<Key>();
            slot->name = part;
            if (created)
                *created = true;
        }
        k = slot.get();
    }
    return k;
}

// A missing value or one of another type counts as 0, for the mask test and for wparam.
uint32_t dword_of(const Value* v) { return v && v->type == ValueType::Dword ? v->dword : 0; }

// Collects the posts that a change of one value causes (store lock held).
void collect(Root root, std::u16string_view key, std::u16string_view name, const Value* before, const Value* after,
             std::vector<Post>& posts)
{
    // Writing an equal value again posts nothing; creating or deleting one passes this test.
    if ((before == nullptr) == (after == nullptr) && (!before || *before == *after))
        return;
    Store& s = store();
    if (s.watches.empty())
        return;
    const std::u16string fk = folded_path(key), fn = fold(name);
    for (const auto& [h, w] : s.watches) {
        if (w.root != root || w.key != fk || w.name != fn)
            continue;
        // With a mask, a masked bit must have flipped: for mask 4, going from 1 to 5 posts (1 xor
        // 5 is 4), but from 1 to 3 does not.
        if (w.condition.mask != 0 && ((dword_of(before) ^ dword_of(after)) & w.condition.mask) == 0)
            continue;
        posts.push_back({w.window, w.message, dword_of(after), w.user_data});
    }
}

// Must be called without the lock, which it takes itself to copy the sink. The posts go out
// unlocked, so a sink may call back into the registry; they are traced even when there is no sink.
void deliver(const std::vector<Post>& posts)
{
    NotifySink* sink;
    {
        std::lock_guard lock(store().mutex);
        sink = store().sink;
    }
    for (const Post& p : posts) {
        trace::recordf("registry", "notify window %u message 0x%X wparam 0x%lX", p.window, p.message,
                       static_cast<unsigned long>(p.wparam));
        if (sink)
            sink->post(p.window, p.message, p.wparam, p.lparam);
    }
}

// ---- Text file ----

std::string quote(std::u16string_view s)
{
    // Works on UTF-8 bytes, where a quote or backslash byte is never part of a longer character. A
    // newline is escaped because the file holds one value per line.
    std::string u = u16_to_utf8(s), out = "\"";
    for (char c : u) {
        if (c == '\\' || c == '"')
            out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void write_key(std::ostream& os, const std::string& path, const Key& k)
{
    // A key with subkeys but no values gets no header, since loading recreates it from the paths
    // of its children. An empty leaf needs its own, or it would be lost.
    if (!k.values.empty() || k.subkeys.empty()) {
        os << "[" << path << "]\n";
        for (const auto& [f, nv] : k.values) {
            const Value& v = nv.second;
            os << quote(nv.first) << "=";
            char buf[16];
            switch (v.type) {
            case ValueType::Dword:
                std::snprintf(buf, sizeof buf, "dword:%08x", v.dword);
                os << buf;
                break;
            case ValueType::String: os << quote(v.text); break;
            // Every other type is written as bytes, 01 and ff as "hex:01,ff", and loads back as
            // Binary.
            default:
                os << "hex:";
                for (size_t i = 0; i < v.bytes.size(); ++i) {
                    std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", v.bytes[i]);
                    os << buf;
                }
                break;
            }
            os << "\n";
        }
        os << "\n";
    }
    for (const auto& [f, sub] : k.subkeys)
        write_key(os, path + "\\" + u16_to_utf8(sub->name), *sub);
}

// Reads a quoted string at s[i]; advances i past it.
bool unquote(const std::string& s, size_t& i, std::u16string& out)
{
    if (i >= s.size() || s[i] != '"')
        return false;
    std::string u;
    // Undoes quote(): a backslash and n give a newline, a backslash before another character gives
    // that character. Without a closing quote it fails and out is untouched.
    for (++i; i < s.size(); ++i) {
        char c = s[i];
        if (c == '"') {
            ++i;
            out = utf8_to_u16(u);
            return true;
        }
        if (c == '\\') {
            if (++i >= s.size())
                return false;
            c = s[i] == 'n' ? '\n' : s[i];
        }
        u += c;
    }
    return false;
}

// Picks the type by prefix, and a quoted string is the fallback. On failure v may be partly
// filled, so the caller must discard it.
bool parse_value(const std::string& s, size_t i, Value& v)
{
    std::string rest = s.substr(i);
    if (rest.rfind("dword:", 0) == 0) {
        std::string hex = rest.substr(6);
        // One to eight hex digits only, so stoul can neither throw nor exceed 32 bits.
        if (hex.empty() || hex.size() > 8 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return false;
        v.type = ValueType::Dword;
        v.dword = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
        return true;
    }
    if (rest.rfind("hex:", 0) == 0) {
        v.type = ValueType::Binary;
        std::string hex = rest.substr(4);
        size_t k = 0;
        while (k < hex.size()) {
            if (k + 2 > hex.size() || !isxdigit(static_cast<unsigned char>(hex[k])) ||
                !isxdigit(static_cast<unsigned char>(hex[k + 1])))
                return false;
            v.bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(k, 2), nullptr, 16)));
            k += 2;
            if (k < hex.size() && hex[k++] != ',')
                return false;
        }
        return true;
    }
    size_t j = i;
    v.type = ValueType::String;
    // Text after the closing quote makes the line invalid.
    return unquote(s, j, v.text) && j == s.size();
}

}  // namespace

// Gives a copy made under the lock, so the caller's value is unaffected by later changes.
uint32_t get_value(Root root, std::u16string_view key, std::u16string_view name, Value* out)
{
    if (!out)
        return kErrorInvalidParameter;
    std::lock_guard lock(store().mutex);
    Key* k = find_key(root, key);
    if (!k)
        return kErrorFileNotFound;
    auto it = k->values.find(fold(name));
    if (it == k->values.end())
        return kErrorFileNotFound;
    *out = it->second.second;
    return kErrorSuccess;
}

// The typed getters fetch the whole value first, so a missing one is reported as not found before
// its type or a null out is looked at. Nothing is converted: a value of another type gives
// kErrorInvalidData.
uint32_t get_dword(Root root, std::u16string_view key, std::u16string_view name, uint32_t* out)
{
    Value v;
    if (uint32_t e = get_value(root, key, name, &v))
        return e;
    if (v.type != ValueType::Dword || !out)
        return out ? kErrorInvalidData : kErrorInvalidParameter;
    *out = v.dword;
    return kErrorSuccess;
}

uint32_t get_string(Root root, std::u16string_view key, std::u16string_view name, std::u16string* out)
{
    Value v;
    if (uint32_t e = get_value(root, key, name, &v))
        return e;
    if (v.type != ValueType::String || !out)
        return out ? kErrorInvalidData : kErrorInvalidParameter;
    *out = std::move(v.text);
    return kErrorSuccess;
}

uint32_t get_binary(Root root, std::u16string_view key, std::u16string_view name, std::vector<uint8_t>* out)
{
    Value v;
    if (uint32_t e = get_value(root, key, name, &v))
        return e;
    if (v.type != ValueType::Binary || !out)
        return out ? kErrorInvalidData : kErrorInvalidParameter;
    *out = std::move(v.bytes);
    return kErrorSuccess;
}

// Creates the key if needed. The typed setters all come through here, so they share its change
// test and notifications.
uint32_t set_value(Root root, std::u16string_view key, std::u16string_view name, const Value& v)
{
    if (v.type == ValueType::None)
        return kErrorInvalidParameter;
    std::vector<Post> posts;
    {
        std::lock_guard lock(store().mutex);
        Key* k = make_key(root, key, nullptr);
        // An existing entry is left alone by try_emplace and keeps its first spelling; its old
        // value is saved for the comparison before being replaced.
        auto [it, fresh] = k->values.try_emplace(fold(name), std::u16string(name), v);
        Value before;
        if (!fresh) {
            before = it->second.second;
            it->second.second = v;
        }
        collect(root, key, name, fresh ? nullptr : &before, &v, posts);
    }
    // Outside the block because deliver() locks the same mutex, which is not recursive.
    deliver(posts);
    return kErrorSuccess;
}

uint32_t set_dword(Root root, std::u16string_view key, std::u16string_view name, uint32_t v)
{
    Value val;
    val.type = ValueType::Dword;
    val.dword = v;
    return set_value(root, key, name, val);
}

uint32_t set_string(Root root, std::u16string_view key, std::u16string_view name, std::u16string_view v)
{
    Value val;
    val.type = ValueType::String;
    val.text = v;
    return set_value(root, key, name, val);
}

uint32_t set_binary(Root root, std::u16string_view key, std::u16string_view name, const std::vector<uint8_t>& v)
{
    Value val;
    val.type = ValueType::Binary;
    val.bytes = v;
    return set_value(root, key, name, val);
}

// Watches see the deletion as a change to 0, so a masked one posts only if the old dword had a
// masked bit set. The key stays, even when left empty.
uint32_t delete_value(Root root, std::u16string_view key, std::u16string_view name)
{
    std::vector<Post> posts;
    {
        std::lock_guard lock(store().mutex);
        Key* k = find_key(root, key);
        if (!k)
            return kErrorFileNotFound;
        auto it = k->values.find(fold(name));
        if (it == k->values.end())
            return kErrorFileNotFound;
        // Moved out first, as erasing the entry would destroy the value that collect() compares.
        Value before = std::move(it->second.second);
        k->values.erase(it);
        collect(root, key, name, &before, nullptr, posts);
    }
    deliver(posts);
    return kErrorSuccess;
}

uint32_t create_key(Root root, std::u16string_view key, bool* created)
{
    std::lock_guard lock(store().mutex);
    make_key(root, key, created);
    return kErrorSuccess;
}

bool key_exists(Root root, std::u16string_view key)
{
    std::lock_guard lock(store().mutex);
    return find_key(root, key) != nullptr;
}

uint32_t delete_key(Root root, std::u16string_view key)
{
    auto parts = split(key);
    if (parts.empty())
        return kErrorInvalidParameter;  // a root cannot be deleted
    std::lock_guard lock(store().mutex);
    std::u16string parent;
    // For "A\B\C" the parent is "A\B\", whose last backslash split() ignores. A single part leaves
    // it empty, which finds the root.
    for (size_t i = 0; i + 1 < parts.size(); ++i)
        parent += std::u16string(parts[i]) + u"\\";
    Key* p = find_key(root, parent);
    if (!p || !p->subkeys.erase(fold(parts.back())))
        return kErrorFileNotFound;
    return kErrorSuccess;
}

// The index is a position in folded-name order, so adding or deleting a key shifts those after it.
// A caller that deletes while enumerating should go from the last index down.
uint32_t enum_subkey(Root root, std::u16string_view key, uint32_t index, std::u16string* name)
{
    if (!name)
        return kErrorInvalidParameter;
    std::lock_guard lock(store().mutex);
    Key* k = find_key(root, key);
    if (!k)
        return kErrorFileNotFound;
    if (index >= k->subkeys.size())
        return kErrorNoMoreItems;
    auto it = k->subkeys.begin();
    std::advance(it, index);
    *name = it->second->name;
    return kErrorSuccess;
}

// Either output may be null when the caller wants just the other.
uint32_t enum_value(Root root, std::u16string_view key, uint32_t index, std::u16string* name, Value* value)
{
    std::lock_guard lock(store().mutex);
    Key* k = find_key(root, key);
    if (!k)
        return kErrorFileNotFound;
    if (index >= k->values.size())
        return kErrorNoMoreItems;
    auto it = k->values.begin();
    std::advance(it, index);
    if (name)
        *name = it->second.first;
    if (value)
        *value = it->second.second;
    return kErrorSuccess;
}

// Watches and the sink stay in place.
void clear()
{
    std::lock_guard lock(store().mutex);
    store().hklm = Key{};
    store().hkcu = Key{};
}

std::string default_file() { return phone_root() + "/registry.txt"; }

// Parses into two local trees and installs them only once the whole file is read, so a malformed
// line leaves the current registry intact. A file that cannot be opened empties it instead.
uint32_t load_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        clear();
        return kErrorFileNotFound;
    }
    Key hklm, hkcu;
    Key* current = nullptr;
    std::string line;
    while (std::getline(in, line)) {
        // The stream is binary, so files with CRLF endings still carry the carriage return here.
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.empty() || line[0] == ';' || line[0] == '#')
            continue;
        if (line[0] == '[') {
            if (line.back() != ']')
                return kErrorInvalidData;
            // Kept in a variable because the parts are views into it.
            std::u16string path16 = utf8_to_u16(line.substr(1, line.size() - 2));
            auto parts = split(path16);
            if (parts.empty())
                return kErrorInvalidData;
            Key* k;
            if (fold(parts[0]) == u"hklm" || fold(parts[0]) == u"hkey_local_machine")
                k = &hklm;
            else if (fold(parts[0]) == u"hkcu" || fold(parts[0]) == u"hkey_current_user")
                k = &hkcu;
            else
                return kErrorInvalidData;
            for (size_t i = 1; i < parts.size(); ++i) {
                auto& slot = k->subkeys[fold(parts[i])];
                if (!slot) {
                    slot = std::make_unique<Key>();
                    slot->name = parts[i];
                }
                k = slot.get();
            }
            current = k;
            continue;
        }
        size_t i = 0;
        std::u16string name;
        Value v;
        // The order matters: unquote() moves i to the equals sign. In "Vol"=dword:0000000a it
        // stops at 5 and the value, 10, is parsed from 6. A value before the first header is
        // refused.
        if (!current || !unquote(line, i, name) || i >= line.size() || line[i] != '=' || !parse_value(line, i + 1, v))
            return kErrorInvalidData;
        // A repeated name replaces the earlier line.
        current->values[fold(name)] = {name, v};
    }
    std::lock_guard lock(store().mutex);
    store().hklm = std::move(hklm);
    store().hkcu = std::move(hkcu);
    return kErrorSuccess;
}

// The text is built under the lock, but the disk is written without it, so slow storage does not
// hold up other callers.
uint32_t save_file(const std::string& path)
{
    std::ostringstream os;
    os << "; QV phone registry\n\n";
    {
        std::lock_guard lock(store().mutex);
        write_key(os, "HKLM", store().hklm);
        write_key(os, "HKCU", store().hkcu);
    }
    std::error_code ec;
    std::filesystem::path p(path);
    if (p.has_parent_path())
        std::filesystem::create_directories(p.parent_path(), ec);
    // Written beside the target and renamed over it, so a failed write leaves the previous file
    // whole.
    const std::string tmp = path + ".tmp";
    {
        std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
        if (!out)
            return kErrorAccessDenied;
        out << os.str();
        // Flushed so that a write error held back by buffering shows in the test below.
        out.flush();
        if (!out) {
            out.close();
            std::filesystem::remove(tmp, ec);
            return kErrorDiskFull;
        }
    }
    std::filesystem::rename(tmp, path, ec);
    if (ec) {
        std::filesystem::remove(tmp, ec);
        return kErrorAccessDenied;
    }
    return kErrorSuccess;
}

// The sink is not owned; null stops delivery.
void set_notify_sink(NotifySink* sink)
{
    std::lock_guard lock(store().mutex);
    store().sink = sink;
}

uint32_t notify_window(Root root, std::u16string_view key, std::u16string_view name, uint32_t window, uint32_t message,
                       intptr_t user_data, const NotifyCondition& condition, NotifyHandle* handle)
{
    if (!handle || window == 0 || condition.compare != Compare::AnyChange)
        return kErrorInvalidParameter;
    std::lock_guard lock(store().mutex);
    Store& s = store();
    // Counting up before use means the first handle is 1, and closed handles are not given out
    // again while the counter does not wrap.
    NotifyHandle h = ++s.next_watch;
    s.watches[h] = Watch{root, folded_path(key), fold(name), window, message, user_data, condition};
    *handle = h;
    return kErrorSuccess;
}

// A post collected before the close may still arrive after it.
uint32_t close_notification(NotifyHandle handle)
{
    std::lock_guard lock(store().mutex);
    return store().watches.erase(handle) ? kErrorSuccess : kErrorInvalidHandle;
}

}  // namespace plat::registry
