// The rest of the program as the storage box sees it, answered by the test: each `on`
// member that is set answers its call; the others answer as before a provider is
// connected (StorageNoServices).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "ui/screens/storage_services.h"

namespace storagetest {

// It lends itself as the popups and the media.
class ScriptedStorage final : public ui::StorageNoServices, public ui::NoPopups, public ui::NoMediaView {
public:
    // An empty std::function tests false and throws std::bad_function_call when called, so each
    // override checks its member first. A test may set or replace a member between calls; the next
    // call uses the new one.
    struct {
        std::function<int32_t(uint32_t id, uint32_t param)> popup;
        std::function<void(uint32_t code, intptr_t lparam)> post_main;
        std::function<void(std::vector<uint8_t>&& jpeg)> set_user_background;
        std::function<std::vector<uint8_t>()> banner_picture, builtin_background;
        std::function<void(uint32_t mode, const plat::ddraw::Rect* rect)> video_set_mode;
        std::function<void(const plat::ddraw::Rect* rect)> video_move_rect;
        std::function<std::vector<ui::InboxMessage>()> inbox_read;
        std::function<void(const std::string&text, int32_t type)> inbox_mark_read, inbox_remove;
    } on;

    // The reference is to this same object, so it must outlive whatever is lent it.
    ui::Popups& popups() override { return *this; }
    ui::MediaView& media() override { return *this; }
    int popup_show(uint32_t id, intptr_t param) override
    {
        // A set callback gets only the low 32 bits of param, while the fallback gets it whole. The
        // NoPopups:: prefix is needed: an unqualified call would come back to this override and
        // never end.
        return on.popup ? on.popup(id, uint32_t(param)) : NoPopups::popup_show(id, param);
    }
    void post_main(uint32_t code, intptr_t lparam) override
    {
        if (on.post_main)
            on.post_main(code, lparam);
    }
    void set_user_background(std::vector<uint8_t>&& jpeg) override
    {
        // A named rvalue reference is an lvalue, hence the std::move. With no callback set, the
        // caller's bytes stay untouched.
        if (on.set_user_background)
            on.set_user_background(std::move(jpeg));
    }
    std::vector<uint8_t> banner_picture() override
    {
        return on.banner_picture ? on.banner_picture() : std::vector<uint8_t>();
    }
    std::vector<uint8_t> builtin_background() override
    {
        return on.builtin_background ? on.builtin_background() : std::vector<uint8_t>();
    }
    void video_set_mode(uint32_t mode, const plat::ddraw::Rect* rect) override
    {
        // The pointer goes on unchecked, so a callback must be ready for null if its caller passes
        // it.
        if (on.video_set_mode)
            on.video_set_mode(mode, rect);
    }
    void video_move_rect(const plat::ddraw::Rect* rect) override
    {
        if (on.video_move_rect)
            on.video_move_rect(rect);
    }
    std::vector<ui::InboxMessage> inbox_read() override
    {
        // Asked anew at each call, with nothing cached; unset, the inbox reads as empty.
        return on.inbox_read ? on.inbox_read() : std::vector<ui::InboxMessage>();
    }
    void mail_list_mark_read(const std::string& text, int32_t type) override
    {
        if (on.inbox_mark_read)
            on.inbox_mark_read(text, type);
    }
    void mail_list_delete(const std::string& text, int32_t type) override
    {
        // Removes nothing by itself: a later inbox_read shows the message gone only if both
        // callbacks work on the same list.
        if (on.inbox_remove)
            on.inbox_remove(text, type);
    }
};

}  // namespace storagetest
