// What the test lends the settings screen: popups answered from a script, and channel
// lists and media that record the calls the screen makes of them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"

namespace settings_test {

// The popups the test lends the screen.
class ScriptedPopups final : public ui::NoPopups {
public:
    struct {
        std::function<int(uint32_t, uint32_t)> popup_show;
    } on;

    int popup_show(uint32_t type, intptr_t param) override
    {
        return on.popup_show ? on.popup_show(type, uint32_t(param)) : NoPopups::popup_show(type, param);
    }
};

// The lent media: its timer stops, each recorded.
class RecordingMedia final : public ui::NoMediaView {
public:
    std::function<void(uint32_t)> on_stop_timer;
    void media_stop_timer(uint32_t kind) override
    {
        if (on_stop_timer)
            on_stop_timer(kind);
    }
};

// The lent channel lists: the tuning of the default channel, recorded.
class RecordingLists final : public ui::NoChannelLists {
public:
    std::function<void()> on_tune_default;
    int chlist_tune_default() override
    {
        if (on_tune_default)
            on_tune_default();
        return 1;
    }
};

}  // namespace settings_test
