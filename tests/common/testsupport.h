// Helpers shared by the test suites: where the test data and tables are,
// running peer tools (ffmpeg, faad, djpeg ...), scratch folders and small file I/O.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qvtest {

namespace fs = std::filesystem;

// The project's root (the source tree), and build/bin.
fs::path source_dir();
fs::path bin_dir();

// tests/data in the source tree (see its README.md: where each set comes from).
fs::path data_dir();
fs::path testdata(const std::string& rel);  // tests/data/<rel>
fs::path tables(const std::string& rel);    // tests/data/tables/<rel>

// A fresh, empty scratch folder for one test, removed by the caller's choice.
fs::path scratch_dir(const std::string& name);

// True when an executable of that name is on PATH.
bool have_tool(const std::string& name);

// True when CI=true: there a missing peer tool fails the test instead of skipping it.
bool in_ci();

// For a check that needs a peer tool: true when it is on PATH. When it is missing the
// current test fails naming the tool under CI=true, and is marked skipped elsewhere
// (the test binary then exits 77, which ctest reports as skipped); the caller returns.
bool need_tool(const std::string& name);

// The same for anything else a test needs from the machine (a tmpfs it may mount, a
// video driver, a part of the build): `have` false fails the test naming `what` under
// CI=true, and skips it elsewhere; the caller returns.
bool need(bool have, const std::string& what);

struct CommandResult {
    int status = -1;     // exit status, or -1 when it could not run
    std::string output;  // standard output (standard error goes to the test log)
};
// Runs a shell command line and collects its standard output.
CommandResult run(const std::string& command_line);

struct CommandOutput {
    int status = -1;     // exit status, or -1 when it could not run
    std::string output;  // standard output
    std::string errors;  // standard error
};
// Runs a shell command line and collects its standard output and its standard error
// apart (a peer tool asked for data and for its complaints in one run).
CommandOutput run_apart(const std::string& command_line);

// A file a peer tool makes from its arguments alone (an ffmpeg lavfi source encoded, say):
// runs `command` with `out`'s path, quoted, added at its end. Such a file comes out the
// same each time, and a start of ffmpeg costs more than most of what it then makes, so
// the first run of a command keeps what it made in the folder of made inputs (QV_PEER_MADE,
// else "peer-made" beside the test programs' folder; scripts/test-sanitized gives the
// sanitized runs the optimised build's) and later calls, from any test program, copy that.
// A failed command keeps nothing and says what it said, as `run` does.
CommandResult make_with_peer(const std::string& command, const fs::path& out);

// A command run beside the test (sh execs it, so that `pid` is the command's own: a
// command with variables set goes through env), with its standard output and error in
// `output`.
// For a tool that stops itself at a point of its work (SIGSTOP): the test waits for the
// stop, acts, and lets the tool go on (SIGCONT) or kills it.
struct Background {
    int pid = -1;
    fs::path output;
};
Background start_background(const std::string& command_line, const fs::path& output);
// Waits until the command stops itself (true) or ends (false); *wait_status is its
// wait status then.
bool wait_stopped(const Background& b, int* wait_status = nullptr);
// Waits until the command ends; its exit status, or -1 when a signal ended it
// (*wait_status says which).
int wait_ended(const Background& b, int* wait_status = nullptr);
// What the command wrote so far.
std::string background_output(const Background& b);

std::vector<uint8_t> read_file(const fs::path& p);
void write_file(const fs::path& p, const std::vector<uint8_t>& bytes);
// A transport stream of `packets` null packets (PID 0x1FFF): a source the receiver
// simulator can play where the stream's content does not matter.
std::vector<uint8_t> null_transport_stream(size_t packets);
void write_file(const fs::path& p, const std::string& text);

// The pixels of a picture file (a PNG screenshot) as RGB, 3 bytes a pixel, decoded by
// ffmpeg; empty when it could not be decoded. Each start of ffmpeg costs far more than
// decoding a screenshot, so the first call for a folder converts every picture of it that
// has no conversion newer than itself in one run, and later calls read those.
std::vector<uint8_t> png_rgb(const fs::path& png);

// Lowercase hex MD5 of a byte range (for picture and file checks).
std::string md5_hex(const uint8_t* data, size_t size);

}  // namespace qvtest

// Leaves the current test when a peer tool is missing (make test installs them):
// a failure naming the tool under CI=true, a skip elsewhere (see need_tool).
#define QV_REQUIRE_TOOL(name)                                                                                          \
    do {                                                                                                               \
        if (!::qvtest::need_tool(name))                                                                                \
            return;                                                                                                    \
    } while (0)

// Leaves the current test when the machine lacks what it needs (see need).
#define QV_REQUIRE(have, what)                                                                                         \
    do {                                                                                                               \
        if (!::qvtest::need((have), (what)))                                                                           \
            return;                                                                                                    \
    } while (0)
