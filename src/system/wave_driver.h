// The wave driver's private messages, which switch its sound-effect and power profiles,
// sent to every wave-out device at once. One object lives for the whole run; its device
// list stays empty until the first refresh.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class CR2VSDriverInterface {
public:
    using CountDevices = std::function<uint32_t()>;
    using SendMessage = std::function<void(uint32_t device, uint32_t message, uintptr_t first, uintptr_t second)>;

    // Defaults: the platform's wave-out device count and driver messages.
    CR2VSDriverInterface();
    CR2VSDriverInterface(CountDevices count, SendMessage send);
    virtual ~CR2VSDriverInterface() = default;

    // Empties the list, reads the device count (the changed flag says whether it moved) and
    // lists ids 0 .. count - 1. Gives the count.
    uint32_t RefreshDevices();
    // Refreshes first when the last refresh saw a change; then each listed device in order.
    void SendToAll(uint32_t message, uintptr_t first, uintptr_t second);

    void Send702(uint32_t on);                                        // default profile
    void Send709(uint32_t on, const std::array<uint32_t, 4>& words);  // second profile
    void Send713(uint32_t select, uint32_t mode);                     // sound mode
    void Send714(uint32_t first, const std::array<uint32_t, 5>& equaliser);

    bool changed() const { return m_changed; }
    const std::vector<uint32_t>& devices() const { return m_devices; }

private:
    CountDevices m_count;
    SendMessage m_send;
    bool m_changed = false;
    uint32_t m_count_seen = 0;
    std::vector<uint32_t> m_devices;
    std::array<uint32_t, 5> m_709{};  // the words message 709 points to
    std::array<uint32_t, 6> m_714{};  // the words message 714 points to
};

// The program's one instance.
CR2VSDriverInterface& r2vs_driver();
