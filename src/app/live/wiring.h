// The program's wiring: which module answers each call the shell, the viewing screen and
// the reception engine make of one another, and where the headless report listens in.
#pragma once

#include "shell/shell.h"
#include "ui/screens/view_screen.h"

namespace live {

// The shell's configuration with every module the program has plugged in (the front
// end's run_loop is left to main).
ShellConfig program_config();

// The services the program gives its viewing screen.
ViewServices program_view_services();

}  // namespace live
