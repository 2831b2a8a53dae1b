// The PIDs and table ids of the broadcast tables: the standard ones under the names the
// transport stream and service information standards give them, the broadcaster's
// private ones after the table they carry.
#pragma once

#include <cstdint>

namespace si {

// PIDs.
inline constexpr uint16_t kPidPat = 0x0000;
inline constexpr uint16_t kPidSdt = 0x0011;  // SDT (and BAT)
inline constexpr uint16_t kPidEit = 0x0012;
inline constexpr uint16_t kPidTdt = 0x0014;      // TDT and TOT
inline constexpr uint16_t kPidTableA0 = 0x0019;  // private service list 0xA0
inline constexpr uint16_t kPidTableA2 = 0x001B;  // private service list 0xA2
inline constexpr uint16_t kPidTableC3 = 0x0023;  // private data service table 0xC3
inline constexpr uint16_t kPidTableC4 = 0x0024;  // private message table 0xC4

// Table ids.
inline constexpr uint8_t kTidPat = 0x00;
inline constexpr uint8_t kTidPmt = 0x02;
inline constexpr uint8_t kTidDsmccUnMessage = 0x3B;  // DSI and DII
inline constexpr uint8_t kTidDsmccDdb = 0x3C;        // download data blocks
inline constexpr uint8_t kTidSdtActual = 0x42;
inline constexpr uint8_t kTidEitPfActual = 0x4E;
inline constexpr uint8_t kTidEitScheduleFirst = 0x50;  // EIT schedule, actual stream
inline constexpr uint8_t kTidEitScheduleLast = 0x5F;
inline constexpr uint8_t kTidTot = 0x73;
inline constexpr uint8_t kTidA0 = 0xA0;
inline constexpr uint8_t kTidA2 = 0xA2;
inline constexpr uint8_t kTidC3 = 0xC3;
inline constexpr uint8_t kTidC4 = 0xC4;

}  // namespace si
