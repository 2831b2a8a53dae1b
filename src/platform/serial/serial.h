// Serial ports ("COM1:" ...). The phone's UART does not exist here: a port is simulated
// in memory. Tests and front ends attach a port by name, script whether it can be
// opened, and read back the bytes written to it and the line settings it was given.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/kernel/types.h"

namespace plat::serial {

inline constexpr uint32_t kMaxDword = 0xFFFFFFFFu;

// Parity and stop-bit codes of the line settings.
enum : uint8_t { kNoParity = 0, kOddParity = 1, kEvenParity = 2 };
enum : uint8_t { kOneStopBit = 0, kOne5StopBits = 1, kTwoStopBits = 2 };

struct CommState {
    uint32_t baud_rate = 9600;
    uint8_t byte_size = 8;
    uint8_t parity = kNoParity;
    uint8_t stop_bits = kOneStopBit;
    bool check_parity = true;  // report parity errors
    bool null_strip = true;    // drop received NUL bytes
    bool binary = true;
};

struct CommTimeouts {
    uint32_t read_interval = 0;
    uint32_t read_total_multiplier = 0;
    uint32_t read_total_constant = 0;
    uint32_t write_total_multiplier = 0;
    uint32_t write_total_constant = 0;
};

// Opens an existing port for reading and writing, not shared. 0 when there is no such
// port or it cannot be opened (last_error() 2), or it is open already (32).
Handle open_port(std::u16string_view name);
bool close_port(Handle h);
bool get_comm_state(Handle h, CommState* out);
bool set_comm_state(Handle h, const CommState& s);
bool set_comm_timeouts(Handle h, const CommTimeouts& t);
// Writes the bytes; written gets how many were taken.
bool write_port(Handle h, const void* data, uint32_t size, uint32_t* written);

// A port of that name whose written bytes go to a host file, so that what the program
// sends out of the phone can be read while it runs. A serial line keeps no history: the
// file starts empty at each attach (what an earlier run sent is gone). Nothing is kept
// in memory for sim_take_written. False when the file cannot be opened.
bool attach_file(std::u16string_view name, const std::string& path);

// ---- the simulation ----
// A port of that name exists from now on (with default settings and nothing written).
void sim_attach(std::u16string_view name);
void sim_detach(std::u16string_view name);
// While set, opening the port fails as if the device were missing.
void sim_set_open_fails(std::u16string_view name, bool fails);
// The bytes written since the last take.
std::string sim_take_written(std::u16string_view name);
CommState sim_state(std::u16string_view name);
CommTimeouts sim_timeouts(std::u16string_view name);
bool sim_is_open(std::u16string_view name);
int sim_open_count(std::u16string_view name);  // successful opens since attach
// Removes every port.
void sim_reset();

}  // namespace plat::serial
