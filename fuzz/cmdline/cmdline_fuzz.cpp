// The command line the phone starts the program with: any UTF-16 text (the input's
// byte pairs, little-endian) parses without reading past its end.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "shell/cmdline.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char16_t> text;
    for (size_t i = 0; i + 1 < size; i += 2)
        text.push_back(char16_t(data[i] | data[i + 1] << 8));
    text.push_back(0);
    LaunchOptions out;
    out.alarm_service_id = -12345;
    const int r = parse_command_line(text.data(), &out);
    if (r != 0 && r != 1)
        __builtin_trap();
    if (out.launch_mode != uint32_t(r))
        __builtin_trap();
    return 0;
}
