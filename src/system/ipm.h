// The power-manager client: registers the program by name through "IPM1:", then asks the
// manager for a minimum operating point over two message queues (requests out, 12-byte
// acknowledgements back). The rest of the program calls only sys_cpu_perf_request and
// sys_cpu_perf_release.
#pragma once

#include <cstdint>

// Operating points: 0 "Ring OSC", 1 "208 MHZ", 2 "416 MHZ", 3 "624-156 MHZ",
// 4 "624 MHZ", 5 "624-312 MHZ", 6 "806-312 MHZ".
void sys_cpu_perf_request(int operating_point);
void sys_cpu_perf_release();
// The client handle held by the front functions (0 when not registered).
uint32_t sys_cpu_perf_handle();
