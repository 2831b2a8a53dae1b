// The S-DMB receiver's driver library, as the reception engine calls it.
//
// There is no receiver on Linux: this driver is a simulator (see sim.h) that plays
// a transport stream into the driver's two shared rings and writes the receiver's
// status messages. Only open() and power_on() return results the program relies
// on; the outcome of every tuning call arrives as a message on the command ring.
//
// ---- Shared rings ----
// Both rings (transport stream and command) start with this 8-byte header; the
// data area follows it immediately (ring_data()):
//
//   offset 0  u32 little-endian  write offset W: where the driver writes next,
//                                 relative to the data area; written only by the driver
//   offset 4  u32 little-endian  read offset R: where the program reads next;
//                                 written only by the program
//   offset 8  data area of mpeg_data_size() / cmd_data_size() bytes
//
// The ring is empty when R == W. The driver never lets a write make W == R: a
// full ring drops what does not fit (and counts it, sim.h). The driver stores W
// with release ordering after the data it covers; a reader loads W with acquire
// ordering before reading the data, and stores R after it has finished with the
// bytes (the driver may overwrite them from then on).
//
// Transport-stream ring: the data size is a multiple of 188 and the driver writes
// whole 188-byte packets, so W and R (advanced by whole packets) stay multiples
// of 188. A reader takes W - R bytes when R < W, and size - R bytes (to the end)
// when R > W, wrapping on its next pass.
//
// Command ring: messages [0x7F][u16 LE length L][L payload bytes]. A message is
// never split at the end of the data area: when it does not fit before the end,
// the driver writes 0x00 at W (when W < size) and puts the message at offset 0.
// A reader that finds a byte other than 0x7F at R, or L == 0, restarts at 0. A
// message that ends exactly at the end of the data area leaves W at 0.
//
// Status payloads: byte 0 type, byte 1 subtype, byte 2 zero, then:
//   1/1  (L = 4)    byte 3 result, 0 = Walsh-code assignment can be taken
//   2/2  (L = 3)    channel assignment and scanning can be taken
//   2/1  (L = 13)   bytes 9, 10: Walsh codes of the two data code channels;
//                   bytes 11, 12: those code channels
//   3/5  (L = 303)  bytes 3..302: the 300-byte signal status block, 16-bit
//                   fields big-endian: RSSI 1 and 2 (signed) at block offsets
//                   106 and 108, BER of code channel k at 130 + 2k, a counter at
//                   172, PER of code channel k at 174 + 2k (k = 0..9), the
//                   receiver status word (0 no signal, 1..6 levels) at 200, and a
//                   zero-terminated version text at 256.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/kernel/types.h"

namespace plat::sdmb {

struct RingHeader {
    std::atomic<uint32_t> write_offset;
    std::atomic<uint32_t> read_offset;
};
static_assert(sizeof(RingHeader) == 8);
static_assert(offsetof(RingHeader, write_offset) == 0 && offsetof(RingHeader, read_offset) == 4);
static_assert(std::atomic<uint32_t>::is_always_lock_free);

inline uint8_t* ring_data(RingHeader* h) { return reinterpret_cast<uint8_t*>(h) + sizeof(RingHeader); }

inline constexpr size_t kPacketSize = 188;
inline constexpr uint8_t kCmdMarker = 0x7F;
inline constexpr size_t kSignalStatusSize = 300;

// Status message types and subtypes.
inline constexpr uint8_t kStatusWalshReady[2] = {1, 1};
inline constexpr uint8_t kStatusWalshCodes[2] = {2, 1};
inline constexpr uint8_t kStatusTuneReady[2] = {2, 2};
inline constexpr uint8_t kStatusSignal[2] = {3, 5};

// ---- Driver calls (the phone library's entry points) ----
// open(0): nonzero when the device opened. Allocates the rings.
int open(int reserved);
// Nonzero when powered. Starts the feeder and status threads; the receiver then
// reports 1/1 on the command ring.
int power_on();
// Stops the threads. The rings stay allocated (a reader may still hold them).
int close();
// The transport-stream ring (null when not open, or when failing on purpose).
RingHeader* mpeg_ring();
uint32_t mpeg_data_size();
RingHeader* cmd_ring();
uint32_t cmd_data_size();
// Delivers the SI of the whole multiplex (and resumes delivery).
int channel_scan(int reserved);
// Tunes: pid_b is the current service's key PID (its PMT PID for a video
// service, its audio PID for an audio-only one); a, c, d are pre-selection hints
// (0 none). Resumes delivery; the first tuning call is answered by 2/2.
int channel_assign(int reserved, uint16_t pid_b, uint16_t pid_a, uint16_t pid_c, uint16_t pid_d);
// Assigns a Walsh code to a code channel; the constants (5, 0, 1, 1) are the
// program's and are only recorded.
int channel_assign_walsh(uint8_t code_channel, uint8_t walsh_code, int a, int b, int c, int d);
// 1 starts delivery and status reports, 0 stops them.
int channel_start_stop(int start);

// The driver's signals, auto-reset events made by the first open() and kept for the
// process (null before): mpeg_event() is set after each chunk written into the
// transport-stream ring, cmd_event() after each message written into the command ring.
// A reader waits on its event rather than looking at its ring by the clock. The ring's
// offsets stay the truth: a set event may find nothing new (a reader that took the chunk
// before it woke), and anyone may set the event to rouse the reader (a closer).
Handle mpeg_event();
Handle cmd_event();

}  // namespace plat::sdmb
