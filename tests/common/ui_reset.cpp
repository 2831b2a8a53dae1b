/*
 * Builds the full reset from the toolkit's, which runs first.
 */
#include "ui/screens/view_state.h"
#include "ui_reset.h"

namespace qvtest {

void reset_ui_state()
{
    reset_toolkit_state();
    view_state_reset();
}

}  // namespace qvtest
