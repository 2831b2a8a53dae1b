// The program's command line: "-k205_sdmb" (matched on its first 9 characters) marks a
// start by the phone's menu; "-alarm N" (first 5 characters) a start by a reminder for
// service N. Up to five tokens of [0-9A-Za-z_-] separated by blanks or tabs; any other
// character rejects the whole line.
#pragma once

#include <cstdint>

struct LaunchOptions {
    uint32_t launch_mode = 0;  // 1 when the product option is present
    int alarm_service_id = 0;  // 0 without "-alarm"
};

// 1 when the product option is present, else 0. Tokens longer than 19 characters are
// cut to 19.
int parse_command_line(const char16_t* command_line, LaunchOptions* out);
