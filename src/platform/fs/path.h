// The phone root and CE paths.
//
// The phone's storage is a host folder, the phone root: $QV_PHONE_ROOT, or
// ~/.local/share/qv/phone when that is not set. The program names files with phone
// paths ("\Vexa Store\QV\EPG.dat", "\Windows\MsgBox2.exe"); host_path() maps them into
// the root. The known roots ("Vexa Store", "Windows") match in any case and are
// stored with the spelling above; the rest of the path is kept as given. '\' and '/'
// both separate, repeated separators count as one. Unknown roots, relative paths,
// "." / ".." components and NUL characters are refused.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace plat {

// The phone root (an absolute host path, without a trailing '/').
std::string phone_root();
// Tests point the root at a scratch folder; an empty path returns to the default.
void set_phone_root(const std::string& host_dir);

// The host path of a phone path, or nothing when the path is refused.
std::optional<std::string> host_path(std::u16string_view ce_path);
// The same for a multibyte (CP949) phone path, as the program's narrow strings are.
std::optional<std::string> host_path_mb(std::string_view ce_path_cp949);

}  // namespace plat
