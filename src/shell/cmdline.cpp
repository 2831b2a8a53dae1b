/*
 * Cuts the command line into at most five fixed-size slots, then looks through the slots for the
 * known options and hands back what they say.
 */
#include "shell/cmdline.h"

#include <cstdlib>
#include <cstring>

namespace {

constexpr int kSlots = 5;
constexpr int kSlotSize = 20;

bool accepted(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'-' || c == u'_';
}

}  // namespace

int parse_command_line(const char16_t* command_line, LaunchOptions* out)
{
    char slots[kSlots][kSlotSize] = {};
    int count = 0;
    int pos = 0;
    const char16_t* p = command_line != nullptr ? command_line : u"";
    bool rejected = false;
    for (; *p != 0 && count < kSlots; ++p) {
        const char16_t c = *p;
        // Every blank ends a slot, even an empty one, so two blanks in a row use up one of the
        // five.
        if (c == u' ' || c == u'\t') {
            slots[count][pos] = 0;
            ++count;
            pos = 0;
        } else if (accepted(c)) {
            // The slot keeps room for its terminator: longer tokens are cut.
            if (pos < kSlotSize - 1)
                slots[count][pos++] = static_cast<char>(c);
        } else {
            rejected = true;
            break;
        }
    }
    if (rejected) {
        count = 0;
    } else if (*p == 0 && count < kSlots) {
        // The last token has no blank after it and is closed here.
        slots[count][pos] = 0;
        ++count;
    }
    int result = 0;
    LaunchOptions opts;
    for (int i = 0; i < count; ++i) {
        if (std::strncmp(slots[i], "-k205_sdmb", 9) == 0) {
            result = 1;
        } else if (std::strncmp(slots[i], "-alarm", 5) == 0) {
            // The next slot is the option's value and is skipped afterwards, so it is never taken
            // for an option itself. Without one the id stays 0.
            if (i + 1 < count)
                opts.alarm_service_id = std::atoi(slots[i + 1]);
            ++i;
        }
    }
    opts.launch_mode = static_cast<uint32_t>(result);
    if (out != nullptr)
        *out = opts;
    return result;
}
