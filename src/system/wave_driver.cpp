/*
 * Sends the wave driver's private messages to each listed wave-out device. The typed Send calls
 * pack their arguments and go through SendToAll, which walks the ids gathered by RefreshDevices.
 * Counting and sending are injected functions, and an empty one is skipped.
 */
#include "system/wave_driver.h"

#include "platform/audio/waveout.h"
#include "platform/trace/trace.h"

CR2VSDriverInterface::CR2VSDriverInterface()
    : CR2VSDriverInterface([] { return plat::wave_out_get_num_devs(); },
                           [](uint32_t device, uint32_t message, uintptr_t first, uintptr_t second) {
                               plat::trace::recordf("wave", "driver %u %u %lx %lx", device, message,
                                                    static_cast<unsigned long>(first),
                                                    static_cast<unsigned long>(second));
                               plat::wave_out_message_to(device, message, first, second);
                           })
{}

CR2VSDriverInterface::CR2VSDriverInterface(CountDevices count, SendMessage send)
    : m_count(std::move(count)), m_send(std::move(send))
{
    // Only the count is taken here; nothing is sent until RefreshDevices has filled the list.
    m_count_seen = m_count ? m_count() : 0;
}

uint32_t CR2VSDriverInterface::RefreshDevices()
{
    m_devices.clear();
    const uint32_t n = m_count ? m_count() : 0;
    m_changed = n != m_count_seen;
    m_count_seen = n;
    for (uint32_t i = 0; i < n; ++i)
        m_devices.push_back(i);
    return n;
}

void CR2VSDriverInterface::SendToAll(uint32_t message, uintptr_t first, uintptr_t second)
{
    // If the count went from 1 to 2, the refresh here finds 2 again and clears the flag.
    if (m_changed)
        RefreshDevices();
    for (uint32_t id : m_devices)
        if (m_send)
            m_send(id, message, first, second);
}

void CR2VSDriverInterface::Send702(uint32_t on) { SendToAll(702, on, 0); }

void CR2VSDriverInterface::Send709(uint32_t on, const std::array<uint32_t, 4>& words)
{
    // The driver gets a pointer, so the words are kept in the object and outlive this call.
    m_709[0] = on;
    for (size_t i = 0; i < 4; ++i)
        m_709[i + 1] = words[i];
    SendToAll(709, on, reinterpret_cast<uintptr_t>(&m_709[1]));
}

void CR2VSDriverInterface::Send713(uint32_t select, uint32_t mode) { SendToAll(713, select, mode); }

void CR2VSDriverInterface::Send714(uint32_t first, const std::array<uint32_t, 5>& equaliser)
{
    // Here the first word travels inside the array, at index 0.
    m_714[0] = first;
    for (size_t i = 0; i < 5; ++i)
        m_714[i + 1] = equaliser[i];
    SendToAll(714, reinterpret_cast<uintptr_t>(m_714.data()), 0);
}

CR2VSDriverInterface& r2vs_driver()
{
    static CR2VSDriverInterface driver;
    return driver;
}
