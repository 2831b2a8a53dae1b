// The phone's power manager, simulated: it owns the "IPM_RUNNING" event, answers the
// device "IPM1:" (control 0 links a client: the reply names the manager's request queue
// and a registration word; control 1 unlinks it), reads requests from its queue and
// acknowledges registrations and minimum-operating-point requests on the client's queue.
// Tests can make it absent, silent (no acknowledgements) or stalled (requests stay queued
// in a queue of one message).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace plat::phone::ipm {

struct Options {
    bool acknowledge = true;       // answer registrations and SetMinOp
    bool process_requests = true;  // read the request queue at all
    uint32_t queue_messages = 8;   // capacity of the request queue
};

// Starts the manager (nothing when it runs already).
void start(const Options& options = {});
void stop();
bool running();

// Stops (false) or resumes reading the request queue.
void set_processing(bool on);
// The manager loses its request queue while it still runs (writers find no reader).
void close_request_queue();

// Every request read, as bytes, in order.
std::vector<std::vector<uint8_t>> requests();
// The minimum operating point asked by a client (-1: none, or released).
int minimum_operating_point(uint32_t client_handle);
// Links made by control 0 and not yet ended by control 1.
size_t linked_clients();

// Message layout constants the client and the manager share.
inline constexpr uint32_t kRegisterSize = 144;
inline constexpr uint32_t kRequestSize = 16;
inline constexpr uint32_t kAckSize = 12;
inline constexpr uint32_t kReqDeregister = 2;
inline constexpr uint32_t kReqSetMinOp = 7;
inline constexpr uint32_t kReqReleaseMinOp = 8;
inline constexpr uint32_t kReqType11 = 11;
inline constexpr uint32_t kClientTag = 0xFAFB0000u;

}  // namespace plat::phone::ipm
