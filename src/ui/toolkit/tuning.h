// The reception engine's tuning state as every screen asks it: one interface, which the
// program implements once and lends to each screen through that screen's own services
// (their tuning()). Main GUI thread only.
#pragma once

#include <cstdint>
#include <string>

namespace ui {

class Tuning {
public:
    virtual ~Tuning() = default;
    // The mode flags byte of the tuned service (bit 0 audio, 1 video, 2 not receivable
    // or the second service, 3 rescan pending).
    virtual uint32_t tune_mode_flags() = 0;
    virtual void set_tune_mode_flags(uint32_t flags) = 0;
    // The kind word of the tuning asked for and not done yet (0 none, 1 audio only,
    // 2 video).
    virtual uint32_t pending_kind() = 0;
    virtual void set_pending_kind(uint32_t kind) = 0;
    // The tuned service's number, and a service's name (code page 949 bytes).
    virtual uint32_t current_service() = 0;
    virtual std::string service_name(uint32_t service) = 0;
    // The service table is complete: the section filters stop and the list is read again.
    virtual void si_filters_stop() = 0;
};

// The tuning as a screen without a provider sees it: nothing tuned or waiting, no names,
// every change ignored.
class NoTuning : public Tuning {
public:
    uint32_t tune_mode_flags() override { return 0; }
    void set_tune_mode_flags(uint32_t) override {}
    uint32_t pending_kind() override { return 0; }
    void set_pending_kind(uint32_t) override {}
    uint32_t current_service() override { return 0; }
    std::string service_name(uint32_t) override { return {}; }
    void si_filters_stop() override {}
};

// The one stand-in the services' stand-ins lend (it keeps no state).
inline Tuning& no_tuning()
{
    static NoTuning tuning;
    return tuning;
}

}  // namespace ui
