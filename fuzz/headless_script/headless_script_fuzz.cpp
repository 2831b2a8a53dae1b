// The headless front end's script parser: any text is a script or a refusal naming
// its line, never a crash. A script that parses must parse the same again (the
// steps are read from the text alone).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "app/frontend/headless.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string_view script(reinterpret_cast<const char*>(data), size);
    std::string error;
    const bool ok = plat::front::check_script(script, &error);
    if (ok != error.empty())
        std::abort();  // a refusal always says why, a script that parses says nothing
    if (!ok && error.rfind("line ", 0) != 0)
        std::abort();
    std::string again;
    if (plat::front::check_script(script, &again) != ok || again != error)
        std::abort();
    return 0;
}
