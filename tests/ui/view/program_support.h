// Running the real program headless for the viewing screen's tests.
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_support.h"
#include "testsupport.h"

namespace viewtest {

namespace fs = std::filesystem;

inline std::vector<fs::path> files_with(const fs::path& dir, const std::string& ext)
{
    std::vector<fs::path> out;
    if (fs::exists(dir))
        for (const auto& e : fs::directory_iterator(dir))
            if (e.path().extension() == ext)
                out.push_back(e.path());
    std::sort(out.begin(), out.end());
    return out;
}

// Runs the program headless on `broadcast` with the script (SHOT stands for the
// screenshot's path in `dir`/out); the phone root is `dir`/phone.
inline e2e::Run run_program(const fs::path& dir, const fs::path& broadcast, std::string script)
{
    const fs::path root = dir / "phone", out = dir / "out";
    fs::create_directories(root);
    fs::create_directories(out);
    if (const size_t at = script.find("SHOT"); at != std::string::npos)
        script.replace(at, 4, (out / "saved.png").string());
    qvtest::write_file(dir / "script", script);
    const auto c =
        qvtest::run("QV_FRONTEND=headless QV_PHONE_ROOT='" + root.string() + "' QV_BROADCAST='" + broadcast.string() +
                    "' QV_OUT_DIR='" + out.string() + "' QV_KEEP=none QV_SCRIPT='" + (dir / "script").string() + "' '" +
                    (qvtest::bin_dir() / "qv").string() + "' -k205_sdmb");
    e2e::Run run;
    run.status = c.status;
    run.output = c.output;
    run.out = out;
    std::printf("%s\n", run.output.c_str());
    return run;
}

}  // namespace viewtest
