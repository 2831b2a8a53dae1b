// The program's start: the command line, the single instance, the checks before the main
// window, the main window, and the message loop. The entry (main) calls shell_win_main
// with what it wires in: the viewing screen's factory, the reception engine, the state
// files, the toolkit and the recorder (shell/services.h), and the front end that runs the
// message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/services.h"
#include "ui/screens/view_interface.h"

struct ShellConfig {
    ViewFactory make_view;  // builds the viewing screen; a null screen closes the program
    // The providers, owned by the caller and living as long as the program runs.
    ShellReception* reception = nullptr;
    ShellStateFiles* files = nullptr;
    ShellUi* ui = nullptr;
    ShellRecorder* recorder = nullptr;
    // Runs the calling thread's message loop until WM_QUIT and gives its wParam (the SDL2
    // or headless front end). Empty: the shell's own loop (accelerators, translate,
    // dispatch). Called after the main window exists and its deferred start-up ran.
    std::function<int()> run_loop;
    int show_command = plat::win::SW_SHOW;
};

// The providers of `config` not given, by name ("make_view", "reception", "files", "ui",
// "recorder"): every one is a seam the program must connect. Empty when all are.
std::vector<std::string> shell_unconnected_seams(const ShellConfig& config);

// WinMain: the exit code (0 when the start is refused or another instance runs, -1 when
// a seam is not connected (each one named in the debug log) or the instance lock cannot
// be made, else the WM_QUIT wParam).
int shell_win_main(const std::u16string& command_line, const ShellConfig& config);
// The same from main()'s arguments (argv[1..] joined by blanks).
int shell_main(int argc, char** argv, const ShellConfig& config);
// Whether those arguments start the program: shell_main() quietly returns 0 when not.
bool shell_command_line_starts(int argc, char** argv);

// The shell's message loop (used when ShellConfig::run_loop is empty).
int shell_message_loop();

// The configuration in use while the program runs (main thread).
const ShellConfig& shell_config();

// The viewing screen while it exists (null before the deferred start-up and after the
// shut-down). Main thread only.
ViewScreen* shell_view();
