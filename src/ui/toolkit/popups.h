// The program's popups as every screen shows them: one interface, which the program
// implements once (on the popup host) and lends to each screen through that screen's own
// services (their popups()). Main GUI thread only.
#pragma once

#include <cstdint>

namespace ui {

class Popups {
public:
    virtual ~Popups() = default;
    // Runs a popup modally; its answer, -1 when it was not shown.
    virtual int popup_show(uint32_t type, intptr_t param) = 0;
};

// The popups of a screen without a provider: none is shown.
class NoPopups : public Popups {
public:
    int popup_show(uint32_t, intptr_t) override { return -1; }
};

// The one stand-in the services' stand-ins lend (it keeps no state).
inline Popups& no_popups()
{
    static NoPopups popups;
    return popups;
}

}  // namespace ui
