// Dynamic libraries (shared objects): load, look a symbol up, free.
#pragma once

#include <string>

namespace plat {

using LibraryHandle = void*;

// Loads a host path (symbols stay local to the library). Null on failure, with the
// reason in the debug log and last_error() = kErrorModNotFound.
LibraryHandle load_library(const std::string& host_path);
// Null with last_error() = kErrorProcNotFound when the symbol is missing.
void* get_symbol(LibraryHandle lib, const char* name);
bool free_library(LibraryHandle lib);

}  // namespace plat
