/*
 * Points six engine seams at this object's members while it lives, then hands each one back the
 * pointer it held before; nested objects must therefore end in reverse order of creation.
 */
#include "broadcast/core/records.h"

namespace engine {

Records::Records()
    : m_prev_tune(tune_state_seam().provider()), m_prev_media(media_control_seam().provider()),
      m_prev_rings(media_rings_seam().provider()), m_prev_stream_params(stream_params_seam().provider()),
      m_prev_app(app_state_seam().provider()), m_prev_guide(si::guide_marks_seam().provider())
{
    // The initialiser list has already saved all six earlier pointers, so no connect here can lose
    // one.
    tune_state_seam().connect(&tune);
    media_control_seam().connect(&media);
    media_rings_seam().connect(&rings);
    stream_params_seam().connect(&stream_params);
    app_state_seam().connect(&app);
    si::guide_marks_seam().connect(&guide);
}

Records::~Records()
{
    tune_state_seam().connect(m_prev_tune);
    media_control_seam().connect(m_prev_media);
    media_rings_seam().connect(m_prev_rings);
    stream_params_seam().connect(m_prev_stream_params);
    app_state_seam().connect(m_prev_app);
    si::guide_marks_seam().connect(m_prev_guide);
}

}  // namespace engine
