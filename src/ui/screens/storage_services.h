// What the storage box asks of the rest of the program: the popups and the media (lent),
// the main window, the viewing screen (its slide timer, its background and its picture
// lists), the video window's rectangle and the message inbox. The program connects one provider at
// start-up; main GUI thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/display/ddraw.h"
#include "platform/kernel/seam.h"
#include "ui/screens/inbox_view.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"

namespace ui {

class StorageServices : public InboxSource {
public:
    // The popups (a popup's answer: 0 confirmed, -1 not shown) and the media; they
    // outlive the box.
    virtual Popups& popups() = 0;
    virtual MediaView& media() = 0;
    // Posts an event to the main window.
    virtual void post_main(uint32_t code, intptr_t lparam) = 0;

    // ---- the viewing screen ----
    // Makes the bytes (a JPEG stream) the user's picture among the audio backgrounds,
    // replacing the one before.
    virtual void set_user_background(std::vector<uint8_t>&& jpeg) = 0;
    // The first banner picture received from the broadcast (empty: none), and the first
    // built-in audio background.
    virtual std::vector<uint8_t> banner_picture() = 0;
    virtual std::vector<uint8_t> builtin_background() = 0;
    virtual void view_kill_osd_timer() = 0;
    // view_show_background's mode (3 the audio background).
    virtual void view_show_background(int32_t mode) = 0;

    // ---- the video window (its mode is the media's) ----
    virtual void video_move_rect(const plat::ddraw::Rect* rect) = 0;
};

// The storage box as it is before a provider is connected: no popup is shown, nothing
// is posted, no pictures, the viewing screen and the video window are left alone, the
// inbox is empty. Tests derive from it and answer what they exercise.
class StorageNoServices : public StorageServices {
public:
    std::vector<InboxMessage> inbox_read() override { return {}; }
    void mail_list_mark_read(const std::string&, int32_t) override {}
    void mail_list_delete(const std::string&, int32_t) override {}
    Popups& popups() override { return no_popups(); }
    MediaView& media() override { return no_media_view(); }
    void post_main(uint32_t, intptr_t) override {}
    void set_user_background(std::vector<uint8_t>&&) override {}
    std::vector<uint8_t> banner_picture() override { return {}; }
    std::vector<uint8_t> builtin_background() override { return {}; }
    void view_kill_osd_timer() override {}
    void view_show_background(int32_t) override {}
    void video_move_rect(const plat::ddraw::Rect*) override {}
};

// The program's provider ("storage"); until it is connected, StorageNoServices.
plat::Seam<StorageServices>& storage_seam();
inline StorageServices& storage_services() { return *storage_seam(); }

}  // namespace ui
