// One call that puts the program's shared UI state back to its start. Tests of one
// module keep calling that module's own reset.
#pragma once

namespace qvtest {

// The toolkit's level: the popups and the number pad, the windows with their timers
// and queues, the application record, the phone's services (volume, brightness) and
// the UI record. (Library qv_toolkitreset.)
void reset_toolkit_state();

// All of the above, then the viewing screen's record. (Library qv_uireset.)
void reset_ui_state();

}  // namespace qvtest
