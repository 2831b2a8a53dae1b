// The engine's shared records in one object: the tuning state, the media control, the
// rings, the tuned stream's parameters, the program's handles and flags, and the guide's
// changed marks. Whoever runs the engine makes one (the program, for its whole life, which
// covers every thread it starts; a test, for a fresh start) and, while it lives, every
// module's accessor (tune_state(), media_control(), ...) reaches its records. Made while
// another lives, it takes over until its end and then gives the earlier one back.
#pragma once

#include <cstdint>

#include "broadcast/core/device.h"
#include "broadcast/si/guide_file.h"
#include "media/play/media.h"
#include "media/play/pes.h"
#include "media/play/ring.h"
#include "system/app_state.h"

namespace engine {

class Records {
public:
    Records();
    ~Records();
    Records(const Records&) = delete;
    Records& operator=(const Records&) = delete;

    TuneState tune{};
    MediaControl media{};
    MediaRings rings{};
    StreamParams stream_params{};
    AppState app{};
    si::GuideMarks guide{};

private:
    // The records in use before these were connected.
    TuneState* m_prev_tune;
    MediaControl* m_prev_media;
    MediaRings* m_prev_rings;
    StreamParams* m_prev_stream_params;
    AppState* m_prev_app;
    si::GuideMarks* m_prev_guide;
};

}  // namespace engine
