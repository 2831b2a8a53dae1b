// Elementary-stream rings: byte rings of variable-length entries that carry access
// units from the producers (PES framing on the demultiplexer thread, the stored-file
// player) to the consumers (video and audio threads, the recorder's writer).
//
// Every entry is a 12-byte AccessUnitHeader followed by its payload. A byte 0xFF at
// the read offset is filler: the rest of the ring holds no entry and reading goes on
// at offset 0 (no tag starts with 0xFF). One mutex guards every ring; only ring_wait_entry
// waits for data, and no call waits for room: an empty ring gives 0, a full ring drops.
#pragma once

#include <cstdint>

#include "platform/kernel/seam.h"

inline constexpr int32_t kRingVideoSize = 0x30000;
inline constexpr int32_t kRingAudioSize = 49152;
inline constexpr int32_t kRingRecSize = 102400;
inline constexpr uint32_t kRingMaxPut = 32768;         // largest payload a put accepts
inline constexpr uint32_t kRingMaxGet = 51199;         // largest payload a get hands out
inline constexpr uint32_t kRingGetBufferSize = 51199;  // payload buffer of a get

struct AccessUnitHeader {
    char tag[4];       // "HDV0", "HDV1", "HDA1", "HDA0", "HDM0" (memory order)
    uint32_t time_ms;  // presentation time in ms
    uint32_t length;   // payload bytes
};
static_assert(sizeof(AccessUnitHeader) == 12);

struct RingBuffer {
    uint8_t* base = nullptr;
    int32_t size = 0;
    int32_t overflow = 0;  // 1 after a put found no room; cleared by the next good get
    int32_t write_offset = 0;
    int32_t read_offset = 0;
};

// The four rings (the MPEG audio ring's storage and size are set by the player).
struct MediaRings {
    RingBuffer video;
    RingBuffer audio;
    RingBuffer rec;
    RingBuffer mpa;
};
// The engine's one set of rings, shared by the producer and consumer threads: the engine
// records' own while they live, else the module's stand-in.
plat::Seam<MediaRings>& media_rings_seam();
inline MediaRings& media_rings() { return *media_rings_seam(); }

void ring_lock_create();
void ring_lock_close();
void ring_reset_av();
void ring_reset_rec();
// Points a ring at caller-owned storage (the player's MPEG audio ring; tests).
void ring_init(RingBuffer* ring, uint8_t* storage, int32_t size);

// 0 (also when the entry was dropped for want of room, which sets overflow), -1 when
// length is outside 1..32768.
int ring_put(const AccessUnitHeader* header, const uint8_t* payload, uint32_t length, RingBuffer* ring);
// As ring_put, but after any loss entries are dropped until a key unit (tag letter
// 4 == '1'). Everything up to that key unit is dropped. 1 when length is bad.
int ring_put_keyed(const AccessUnitHeader* header, const uint8_t* payload, uint32_t length, RingBuffer* ring);
// Forgets the drop-until-key state (a new stream starts).
void ring_clear_key_wait();

// Payload length taken, or 0 when nothing (or a damaged entry was stepped over).
// payload_out must hold kRingGetBufferSize bytes.
uint32_t ring_get_video(AccessUnitHeader* header_out, uint8_t* payload_out, RingBuffer* ring);
uint32_t ring_get_audio(AccessUnitHeader* header_out, uint8_t* payload_out, RingBuffer* ring);
uint32_t ring_get_rec(AccessUnitHeader* header_out, uint8_t* payload_out, RingBuffer* ring);

uint32_t ring_peek_header(AccessUnitHeader* header_out, RingBuffer* ring);
// Waits until the ring holds a whole entry, ring_wake_waiters() is called, or timeout_ms
// passes; true when it holds one. A put wakes the wait at once (on a virtual clock that
// is not driven the wait is a sleep of at most 10 ms).
bool ring_wait_entry(RingBuffer* ring, uint32_t timeout_ms);
// Ends every ring_wait_entry in progress, so that its thread looks at its state again
// (the media state changed, a thread is asked to stop).
void ring_wake_waiters();

// While a thread holds the rings' wakes, its puts store without waking anyone: a
// consumer waiting for its next entry is woken once, by wake_now() or the end of the
// hold, for all the entries its ring got in between. The demultiplexer holds them
// over each delivery of the receiver, so that the sound and picture threads wake
// once for a delivery's units rather than for each. Puts of other threads wake at once.
class RingWakeHold {
public:
    RingWakeHold();
    ~RingWakeHold();
    RingWakeHold(const RingWakeHold&) = delete;
    RingWakeHold& operator=(const RingWakeHold&) = delete;
    // Wakes the waiters of every ring that got an entry since the last wake.
    void wake_now();
};
uint32_t ring_skip_entry(RingBuffer* ring);
void ring_clear(RingBuffer* ring);
int ring_fill_percent(RingBuffer* ring);
