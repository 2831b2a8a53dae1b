// The program's start: the command line, the single instance, the checks before the main
// window, the main window, and the message loop. The entry (main) calls shell_win_main
// with what it wires in: the viewing screen's factory, the reception engine, the state
// files, the toolkit and the recorder (shell/services.h), the providers every screen
// shares, and the front end that runs the message loop.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/services.h"
#include "ui/screens/view_interface.h"
#include "ui/toolkit/channel_lists.h"
#include "ui/toolkit/media_view.h"
#include "ui/toolkit/popups.h"
#include "ui/toolkit/tuning.h"

struct ShellConfig {
    ViewFactory make_view;  // builds the viewing screen; a null screen closes the program
    // The providers, owned by the caller and living as long as the program runs.
    ShellReception* reception = nullptr;
    ShellStateFiles* files = nullptr;
    ShellUi* ui = nullptr;
    ShellRecorder* recorder = nullptr;
    // The providers the program lends every screen, lent to the shell too: the tuned
    // service's mode flags (the resume check), the media state and the stored file's
    // tracks (the resume check) and the display mode (the start-up), the popups (the
    // shut-down notice), and the channel lists (the start of the TV view).
    ui::Tuning* tuning = nullptr;
    ui::MediaView* media = nullptr;
    ui::Popups* popups = nullptr;
    ui::ChannelLists* channel_lists = nullptr;
    // Runs the calling thread's message loop until WM_QUIT and gives its wParam (the SDL2
    // or headless front end). Empty: the shell's own loop (accelerators, translate,
    // dispatch). Called after the main window exists and its deferred start-up ran.
    std::function<int()> run_loop;
    int show_command = plat::win::SW_SHOW;
};

// The providers of `config` not given, by name ("make_view", "reception", "files", "ui",
// "recorder", "tuning", "media", "popups", "channel_lists"): every one is a seam the
// program must connect. Empty when all are.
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
