// The single-instance lock: an exclusive flock on a file in the phone root. The kernel
// drops a flock when its holder dies, however it dies, so no stale lock survives a crash.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "platform/fs/path.h"
#include "platform/kernel/text.h"
#include "platform/win/win.h"

namespace plat::win {

namespace {

// Guards the process's one table of the instance locks it holds.
std::mutex g_mu;
std::map<std::u16string, int>& held()
{
    static auto* m = new std::map<std::u16string, int>;
    return *m;
}

std::string lock_path(std::u16string_view name)
{
    std::string safe;
    for (char c : u16_to_utf8(name))
        safe += (c == '/' || c == '\\') ? '_' : c;
    return phone_root() + "/" + safe + ".lock";
}

}  // namespace

bool acquire_instance_lock(std::u16string_view name, bool* already_running)
{
    if (already_running)
        *already_running = false;
    std::lock_guard lk(g_mu);
    if (held().count(std::u16string(name)))
        return true;
    std::error_code ec;
    std::filesystem::create_directories(phone_root(), ec);
    int fd = open(lock_path(name).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        if (already_running)
            *already_running = true;
        return false;
    }
    held()[std::u16string(name)] = fd;
    return true;
}

void release_instance_lock(std::u16string_view name)
{
    std::lock_guard lk(g_mu);
    auto it = held().find(std::u16string(name));
    if (it == held().end())
        return;
    close(it->second);
    held().erase(it);
}

}  // namespace plat::win
