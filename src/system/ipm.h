// The power-manager client: registers the program by name through "IPM1:", then asks the
// manager for a minimum operating point over two message queues (requests out, 12-byte
// acknowledgements back). The rest of the program calls only sys_cpu_perf_request and
// sys_cpu_perf_release.
#pragma once

#include <cstdint>

#include "platform/kernel/types.h"

// Status codes.
inline constexpr int kIpmOk = 0;
inline constexpr int kIpmDeviceFailed = 1;  // also any other queue failure
inline constexpr int kIpmNullArgument = 2;
inline constexpr int kIpmNoAck = 3;
inline constexpr int kIpmNotQueued = 5;
inline constexpr int kIpmBadQueue = 9;
inline constexpr int kIpmNotClient = 10;
inline constexpr int kIpmNotRunning = 16;

int IPM_IsRunning();
int IPM_Register(const char16_t* name, uint32_t* client_handle, uint32_t timeout_ms);
int IPM_SetMinOp(uint32_t client_handle, int operating_point, uint32_t timeout_ms);
int IPM_ReleaseMinOp(uint32_t client_handle, uint32_t timeout_ms);
int IPM_DeRegister(uint32_t client_handle, uint32_t timeout_ms);
int IPM_SendType11(uint32_t client_handle, uint32_t value, uint32_t timeout_ms);
// Queue calls with their argument checks: a null queue fails with 6, a null buffer or a
// zero size with 87.
bool IPM_WriteMsgQueue(plat::Handle queue, const void* buffer, uint32_t size, uint32_t timeout_ms, uint32_t flags);
bool IPM_ReadMsgQueue(plat::Handle queue, void* buffer, uint32_t size, uint32_t timeout_ms);

// Operating points: 0 "Ring OSC", 1 "208 MHZ", 2 "416 MHZ", 3 "624-156 MHZ",
// 4 "624 MHZ", 5 "624-312 MHZ", 6 "806-312 MHZ".
void sys_cpu_perf_request(int operating_point);
void sys_cpu_perf_release();
// The client handle held by the front functions (0 when not registered).
uint32_t sys_cpu_perf_handle();
// Forgets the client without talking to the manager (tests).
void ipm_reset_client();
