// What the storage box is lent and reads, as a test stages it: the popups and the media
// it is lent answer the test (each `on` member that is set answers its call, the others
// answer as the toolkit's stand-ins), and the engine's inbox holds the test's messages.
#pragma once

#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "broadcast/si/scan.h"
#include "broadcast/si/store.h"
#include "platform/display/ddraw.h"
#include "ui/screens/inbox_view.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/overlay_screen.h"
#include "ui/toolkit/popups.h"

namespace storagetest {

class StagedPieces final : public ui::NoPopups, public ui::NoMediaView {
public:
    struct {
        std::function<int32_t(uint32_t id, uint32_t param)> popup;
        std::function<void(uint32_t mode, const plat::ddraw::Rect* rect)> video_set_mode;
    } on;

    // The overlay's pieces with these popups and this media (and the volume bar given).
    ui::OverlayPieces pieces(ui::CVolumePanel* volume = nullptr)
    {
        ui::OverlayPieces p;
        p.volume = volume;
        p.popups = this;
        p.media = this;
        return p;
    }
    int popup_show(uint32_t id, intptr_t param) override
    {
        return on.popup ? on.popup(id, uint32_t(param)) : NoPopups::popup_show(id, param);
    }
    void video_set_mode(uint32_t mode, const plat::ddraw::Rect* rect) override
    {
        if (on.video_set_mode)
            on.video_set_mode(mode, rect);
    }
};

// The engine's inbox made of these messages, unread, in this order (the newest first, so
// that the inbox's own order keeps it): text messages (types 1 and 2) given as
// "[title] body", others by their title.
inline void set_inbox(const std::vector<ui::InboxMessage>& messages)
{
    std::lock_guard lock(si::store_mutex());
    si::ServiceStore& st = si::store();
    std::memset(st.inbox, 0, sizeof st.inbox);
    st.inbox_count = 0;
    st.inbox_valid = 1;
    for (const ui::InboxMessage& m : messages) {
        si::InboxEntry& e = st.inbox[st.inbox_count];
        e.kind = uint8_t(m.type);
        e.received = uint32_t(1000000 - st.inbox_count);
        std::string title = m.text, body;
        if (m.type == 1 || m.type == 2) {
            const size_t close = m.text.find("] ");
            title = m.text.substr(1, close - 1);
            body = m.text.substr(close + 2);
        }
        std::strncpy(e.title, title.c_str(), sizeof e.title - 1);
        std::strncpy(e.body, body.c_str(), sizeof e.body - 1);
        ++st.inbox_count;
    }
}

// The read flags of the engine's inbox, in its order.
inline std::vector<uint32_t> inbox_read_flags()
{
    std::lock_guard lock(si::store_mutex());
    std::vector<uint32_t> out;
    for (int k = 0; k < si::store().inbox_count; ++k)
        out.push_back(si::store().inbox[k].read);
    return out;
}

}  // namespace storagetest
