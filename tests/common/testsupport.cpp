/*
 * Finds the test data, runs shell commands and turns their results into files, bytes and exit
 * statuses for the tests. Commands whose output is collected go through run(); make_with_peer(),
 * run_apart() and png_rgb() build on it, while start_background() forks so that the test can act
 * beside the command. Two results outlive a call on disk: files kept under the MD5 of their
 * command, and the .rgb file beside each converted picture. The scratch folder is shared by the
 * whole process and is cleared by a static object at exit.
 */
#include "testsupport.h"

#include "tools/common/md5.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace qvtest {

fs::path source_dir()
{
    // The variable wins over the path compiled in and is read at each call, so a built test can be
    // pointed at another tree.
    if (const char* e = std::getenv("QV_SOURCE_DIR"))
        return e;
    return QV_SOURCE_DIR;
}

fs::path bin_dir()
{
    if (const char* e = std::getenv("QV_BIN_DIR"))
        return e;
    return QV_BIN_DIR;
}

fs::path data_dir() { return source_dir() / "tests" / "data"; }

fs::path testdata(const std::string& rel) { return data_dir() / rel; }
fs::path tables(const std::string& rel) { return data_dir() / "tables" / rel; }

namespace {

// The process's scratch folder goes when the process ends with every test passed (a
// failed run keeps it to look at, and so does QV_KEEP_SCRATCH=1). Only the process
// that made it removes it: a forked child that exits must not.
struct ScratchFolder {
    fs::path base;
    pid_t owner = 0;
    ~ScratchFolder()
    {
        if (base.empty() || ::getpid() != owner || std::getenv("QV_KEEP_SCRATCH") != nullptr)
            return;
        if (!::testing::UnitTest::GetInstance()->Passed())
            return;
        // Errors go into ec because an exception leaving a destructor would end the process.
        std::error_code ec;
        fs::remove_all(base, ec);
    }
};

}  // namespace

fs::path scratch_dir(const std::string& name)
{
    // The first call fixes the path and the owner that the exit clean-up uses; later calls only
    // add subfolders.
    static ScratchFolder folder;
    fs::path base = fs::temp_directory_path() / ("qvtest-" + std::to_string(::getpid()));
    if (folder.base.empty()) {
        folder.base = base;
        folder.owner = ::getpid();
    }
    fs::path p = base / name;
    std::error_code ec;
    // A second call with the same name empties the folder again, so paths handed out earlier under
    // that name lose their files.
    fs::remove_all(p, ec);
    fs::create_directories(p);
    return p;
}

bool have_tool(const std::string& name)
{
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string s(path);
    size_t start = 0;
    // With <= an empty last entry is still tried: for "/a:" start becomes 3, equal to the size,
    // and the candidate is the bare name, looked up in the current directory.
    while (start <= s.size()) {
        size_t end = s.find(':', start);
        if (end == std::string::npos)
            end = s.size();
        fs::path cand = fs::path(s.substr(start, end - start)) / name;
        if (::access(cand.c_str(), X_OK) == 0)
            return true;
        start = end + 1;
    }
    return false;
}

bool in_ci()
{
    const char* ci = std::getenv("CI");
    return ci != nullptr && std::strcmp(ci, "true") == 0;
}

namespace {

// Records the missing tool against the current test (FAIL and GTEST_SKIP return from
// here). The failure is fatal, so a test whose SetUp asked for the tool does not run.
void report_missing_tool(const std::string& name)
{
    if (in_ci())
        FAIL() << "peer tool '" << name << "' is missing (CI=true: every peer tool must be installed)";
    GTEST_SKIP() << "peer tool '" << name << "' is not installed";
}

}  // namespace

bool need(bool have, const std::string& what)
{
    if (have)
        return true;
    // FAIL and GTEST_SKIP expand to a plain return, which a function returning bool cannot hold,
    // so they sit in a void lambda.
    [&] {
        if (in_ci())
            FAIL() << "the machine lacks " << what << " (CI=true: the runner must have it)";
        GTEST_SKIP() << "the machine lacks " << what;
    }();
    return false;
}

bool need_tool(const std::string& name)
{
    if (have_tool(name))
        return true;
    report_missing_tool(name);
    return false;
}

CommandResult run(const std::string& command_line)
{
    CommandResult r;
    FILE* f = ::popen(command_line.c_str(), "r");
    if (!f)
        return r;
    std::array<char, 65536> buf;
    size_t n;
    // The pipe is read to its end before pclose() waits; a command blocked on a full pipe would
    // otherwise never finish.
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0)
        r.output.append(buf.data(), n);
    int st = ::pclose(f);
    // This is the shell's own exit status, so a command that is not found gives 127; a shell ended
    // by a signal gives -1.
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

CommandResult make_with_peer(const std::string& command, const fs::path& out)
{
    const char* env = std::getenv("QV_PEER_MADE");
    const fs::path dir = env && *env ? fs::path(env) : bin_dir().parent_path() / "peer-made";
    // The key is the command's text plus the output's extension. The path of `out` is left out, so
    // calls with different outputs share one kept file.
    const fs::path kept = dir / (md5_hex(reinterpret_cast<const uint8_t*>(command.data()), command.size()) +
                                 out.extension().string());
    std::error_code ec;
    // The copy itself is the test for a kept file: if it fails for whatever reason, the file is
    // made anew.
    if (fs::copy_file(kept, out, fs::copy_options::overwrite_existing, ec))
        return {0, {}};
    // Made under a name of its own (with the output's extension, which names the format
    // to the tool), then renamed: programs that make the same file at once each keep a
    // whole one.
    fs::create_directories(dir, ec);
    static std::atomic<unsigned> serial{0};
    // The pid separates processes and the serial separates threads: process 4711 making a .ts
    // first writes <md5>.4711-0.part.ts.
    const fs::path part = dir / (kept.stem().string() + "." + std::to_string(::getpid()) + "-" +
                                 std::to_string(serial++) + ".part" + out.extension().string());
    CommandResult r = run(command + " '" + part.string() + "'");
    if (r.status == 0) {
        // Both names are in one folder, so the rename replaces the kept file in one step and a
        // reader never meets a half-written one.
        fs::rename(part, kept, ec);
        if (!ec)
            fs::copy_file(kept, out, fs::copy_options::overwrite_existing, ec);
        if (ec)
            r.status = -1, r.output += "make_with_peer: " + ec.message() + "\n";
    }
    // After a successful rename nothing is left under this name; after a failure this clears what
    // the command had written.
    fs::remove(part, ec);
    return r;
}

CommandOutput run_apart(const std::string& command_line)
{
    CommandOutput r;
    char errors[] = "/tmp/qvtest-errors-XXXXXX";
    const int fd = ::mkstemp(errors);
    if (fd < 0)
        return r;
    ::close(fd);
    // The braces make the redirection cover every command of the line, and the newline ends the
    // last one even if it closes with a comment.
    const CommandResult out = run("{ " + command_line + "\n} 2>'" + errors + "'");
    r.status = out.status;
    r.output = out.output;
    const std::vector<uint8_t> bytes = read_file(errors);
    r.errors.assign(bytes.begin(), bytes.end());
    ::unlink(errors);
    return r;
}

Background start_background(const std::string& command_line, const fs::path& output)
{
    Background b;
    b.output = output;
    const std::string line = "exec " + command_line + " >'" + output.string() + "' 2>&1";
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execl("/bin/sh", "sh", "-c", line.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    b.pid = pid;
    return b;
}

bool wait_stopped(const Background& b, int* wait_status)
{
    int st = 0;
    // A failed fork leaves pid at -1, which waitpid() would take as any child, so it is turned
    // away first. When the command ended instead of stopping, this call has reaped it and a later
    // wait_ended() gives -1.
    if (b.pid <= 0 || ::waitpid(b.pid, &st, WUNTRACED) != b.pid)
        st = -1;
    if (wait_status)
        *wait_status = st;
    return st != -1 && WIFSTOPPED(st);
}

int wait_ended(const Background& b, int* wait_status)
{
    int st = 0;
    if (b.pid <= 0 || ::waitpid(b.pid, &st, 0) != b.pid)
        st = -1;
    if (wait_status)
        *wait_status = st;
    return st != -1 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string background_output(const Background& b)
{
    const std::vector<uint8_t> bytes = read_file(b.output);
    return std::string(bytes.begin(), bytes.end());
}

std::vector<uint8_t> read_file(const fs::path& p)
{
    // A file that cannot be opened reads as empty.
    std::ifstream in(p, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_file(const fs::path& p, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void write_file(const fs::path& p, const std::string& text)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << text;
}

std::string md5_hex(const uint8_t* data, size_t size) { return qvtool::md5_hex(data, size); }

namespace {

fs::path rgb_of(const fs::path& png) { return png.string() + ".rgb"; }

bool converted(const fs::path& png)
{
    std::error_code a, b;
    const auto made = fs::last_write_time(rgb_of(png), a);
    const auto shot = fs::last_write_time(png, b);
    // Equal times count as converted; a picture written again later is newer than its .rgb and is
    // converted once more.
    return !a && !b && made >= shot;
}

std::string ffmpeg_to_rgb(const std::vector<fs::path>& pngs)
{
    std::string cmd = "ffmpeg -nostdin -v error -y";
    for (const fs::path& p : pngs)
        cmd += " -i '" + p.string() + "'";
    // The k-th -map ties output k to input k; without it ffmpeg would choose the input stream for
    // each output itself.
    for (size_t k = 0; k < pngs.size(); ++k)
        cmd += " -map " + std::to_string(k) + ":v -f rawvideo -pix_fmt rgb24 '" + rgb_of(pngs[k]).string() + "'";
    return cmd;
}

}  // namespace

std::vector<uint8_t> png_rgb(const fs::path& png)
{
    if (!converted(png)) {
        std::vector<fs::path> batch{png};
        std::error_code ec;
        // With ec, a folder that cannot be listed leaves just the requested picture in the batch.
        for (const auto& e : fs::directory_iterator(png.parent_path(), ec))
            if (e.path().extension() == ".png" && e.path() != png && !converted(e.path()))
                batch.push_back(e.path());
        if (run(ffmpeg_to_rgb(batch)).status != 0) {
            // One picture ffmpeg cannot read fails the whole run: what it wrote goes, and
            // this picture is converted alone.
            for (const fs::path& p : batch)
                fs::remove(rgb_of(p), ec);
            // The other pictures have no .rgb now, so a later call for one of them tries again.
            if (run(ffmpeg_to_rgb({png})).status != 0)
                return {};
        }
    }
    return read_file(rgb_of(png));
}

std::vector<uint8_t> null_transport_stream(size_t packets)
{
    // The 0xFF fill serves as payload; only the four header bytes are set per packet. PID 0x1FFF
    // is split into 0x1F and 0xFF, and 0x10 means payload only with continuity counter 0. Two
    // packets give 376 bytes, with headers at 0 and 188.
    std::vector<uint8_t> ts(188 * packets, 0xFF);
    for (size_t i = 0; i < ts.size(); i += 188) {
        ts[i] = 0x47;
        ts[i + 1] = 0x1F;
        ts[i + 2] = 0xFF;
        ts[i + 3] = 0x10;
    }
    return ts;
}

}  // namespace qvtest
