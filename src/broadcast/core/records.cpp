#include "broadcast/core/records.h"

namespace engine {

Records::Records()
    : prev_tune_(tune_state_seam().provider()), prev_media_(media_control_seam().provider()),
      prev_rings_(media_rings_seam().provider()), prev_stream_params_(stream_params_seam().provider()),
      prev_app_(app_state_seam().provider()), prev_guide_(si::guide_marks_seam().provider())
{
    tune_state_seam().connect(&tune);
    media_control_seam().connect(&media);
    media_rings_seam().connect(&rings);
    stream_params_seam().connect(&stream_params);
    app_state_seam().connect(&app);
    si::guide_marks_seam().connect(&guide);
}

Records::~Records()
{
    tune_state_seam().connect(prev_tune_);
    media_control_seam().connect(prev_media_);
    media_rings_seam().connect(prev_rings_);
    stream_params_seam().connect(prev_stream_params_);
    app_state_seam().connect(prev_app_);
    si::guide_marks_seam().connect(prev_guide_);
}

}  // namespace engine
