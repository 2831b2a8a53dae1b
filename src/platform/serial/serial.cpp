/*
 * Simulates serial ports in memory behind a handle-based interface. One process-wide table maps
 * normalised names to ports and open handles back to names, and its mutex is held through each
 * lookup and change. A port must be attached before it can be opened; opening issues a handle, and
 * calls made with that handle go from handle to name to port. Written bytes collect in the port's
 * string, or go to a host file when one is attached. The simulation calls find the port by name
 * instead, so they work whether or not it is open.
 */
#include "platform/serial/serial.h"

#include <cstdio>
#include <map>
#include <mutex>

namespace plat::serial {

namespace {

struct Port {
    // Line settings belong to the port, not the handle: they survive a close and reopen, and go
    // back to defaults only when the port is attached again.
    CommState state;
    CommTimeouts timeouts;
    std::string written;
    bool open_fails = false;
    // 0 means closed. A port has at most one handle, which must agree with the entry in by_handle.
    Handle open_handle = 0;
    int opens = 0;
    // A raw pointer that copies of Port share and no destructor closes, so whatever removes the
    // port from the table must fclose it first.
    std::FILE* file = nullptr;  // the host file the bytes go to, when attached to one
};

struct Ports {
    std::mutex mu;
    std::map<std::u16string, Port> by_name;
    std::map<Handle, std::u16string> by_handle;
    // Counts up from a nonzero start, because 0 reports a failed open. sim_reset leaves it alone,
    // so handles from before a reset do not match the ports opened next.
    Handle next = 0x5E00;
};

Ports& ports()
{
    static Ports p;
    return p;
}

// Names compare without case and without the trailing colon.
std::u16string key_of(std::u16string_view name)
{
    std::u16string k(name);
    // Only one colon is dropped and only ASCII letters are folded: "com1:" and "COM1" both become
    // "COM1".
    if (!k.empty() && k.back() == u':')
        k.pop_back();
    for (auto& c : k)
        if (c >= u'a' && c <= u'z')
            c = char16_t(c - 32);
    return k;
}

// The port behind a handle; the caller holds the lock.
Port* port_of(Ports& p, Handle h)
{
    auto it = p.by_handle.find(h);
    if (it == p.by_handle.end())
        return nullptr;
    auto port = p.by_name.find(it->second);
    return port == p.by_name.end() ? nullptr : &port->second;
}

}  // namespace

Handle open_port(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    // Checked before the sharing test, so a port scripted to fail reports file not found even
    // while it is open.
    if (it == p.by_name.end() || it->second.open_fails) {
        set_last_error(kErrorFileNotFound);
        return 0;
    }
    if (it->second.open_handle) {
        set_last_error(kErrorSharingViolation);
        return 0;
    }
    const Handle h = p.next++;
    it->second.open_handle = h;
    ++it->second.opens;
    // Stores the normalised key, which port_of can look up without calling key_of again.
    p.by_handle[h] = it->first;
    return h;
}

bool close_port(Handle h)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    Port* port = port_of(p, h);
    p.by_handle.erase(h);
    if (!port) {
        set_last_error(kErrorInvalidHandle);
        return false;
    }
    // The host file stays open here, so writes after a reopen continue where the last ones ended.
    port->open_handle = 0;
    return true;
}

bool get_comm_state(Handle h, CommState* out)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    Port* port = port_of(p, h);
    if (!port || !out)
        return set_last_error(kErrorInvalidHandle), false;
    *out = port->state;
    return true;
}

bool set_comm_state(Handle h, const CommState& s)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    Port* port = port_of(p, h);
    if (!port)
        return set_last_error(kErrorInvalidHandle), false;
    if (s.byte_size < 5 || s.byte_size > 8 || s.baud_rate == 0)
        return set_last_error(kErrorInvalidParameter), false;
    port->state = s;
    return true;
}

bool set_comm_timeouts(Handle h, const CommTimeouts& t)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    Port* port = port_of(p, h);
    if (!port)
        return set_last_error(kErrorInvalidHandle), false;
    port->timeouts = t;
    return true;
}

bool write_port(Handle h, const void* data, uint32_t size, uint32_t* written)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    // Cleared before any check, so a caller sees 0 on every failure path.
    if (written)
        *written = 0;
    Port* port = port_of(p, h);
    if (!port)
        return set_last_error(kErrorInvalidHandle), false;
    if (size && !data)
        return set_last_error(kErrorInvalidParameter), false;
    if (port->file) {
        // Each write reaches the file at once: a reader follows it line by line.
        if (size && (std::fwrite(data, 1, size, port->file) != size || std::fflush(port->file) != 0))
            return set_last_error(kErrorDiskFull), false;
    } else {
        port->written.append(static_cast<const char*>(data), size);
    }
    if (written)
        *written = size;
    return true;
}

// Replaces (or adds) the port of that name; the caller holds the lock.
void put_port(Ports& p, std::u16string_view name, Port port)
{
    auto it = p.by_name.find(key_of(name));
    if (it != p.by_name.end()) {
        // The old port's handle is dropped too; otherwise it would resolve by name to the new
        // port.
        if (it->second.open_handle)
            p.by_handle.erase(it->second.open_handle);
        if (it->second.file)
            std::fclose(it->second.file);
        p.by_name.erase(it);
    }
    p.by_name[key_of(name)] = port;
}

void sim_attach(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    put_port(p, name, Port{});
}

bool attach_file(std::u16string_view name, const std::string& path)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    Port port;
    port.file = f;
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    put_port(p, name, port);
    return true;
}

void sim_detach(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    if (it == p.by_name.end())
        return;
    if (it->second.open_handle)
        p.by_handle.erase(it->second.open_handle);
    if (it->second.file)
        std::fclose(it->second.file);
    p.by_name.erase(it);
}

void sim_set_open_fails(std::u16string_view name, bool fails)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    if (it != p.by_name.end())
        it->second.open_fails = fails;
}

std::string sim_take_written(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    if (it == p.by_name.end())
        return {};
    std::string out;
    // The swap empties the port's buffer under the lock, so each byte is handed out once.
    out.swap(it->second.written);
    return out;
}

CommState sim_state(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    return it == p.by_name.end() ? CommState{} : it->second.state;
}

CommTimeouts sim_timeouts(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    return it == p.by_name.end() ? CommTimeouts{} : it->second.timeouts;
}

bool sim_is_open(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    return it != p.by_name.end() && it->second.open_handle != 0;
}

int sim_open_count(std::u16string_view name)
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    auto it = p.by_name.find(key_of(name));
    return it == p.by_name.end() ? 0 : it->second.opens;
}

void sim_reset()
{
    Ports& p = ports();
    std::lock_guard lk(p.mu);
    for (auto& [name, port] : p.by_name)
        if (port.file)
            std::fclose(port.file);
    p.by_name.clear();
    p.by_handle.clear();
}

}  // namespace plat::serial
