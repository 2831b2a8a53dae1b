// Text conversions. Wide text is UTF-16 (char16_t). The phone's multibyte code page is
// CP949 (Korean, a superset of EUC-KR); conversions go through iconv.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace plat {

// CP949 -> UTF-16. A byte sequence that is not CP949 becomes U+FFFD.
std::u16string cp949_to_u16(std::string_view bytes);
// UTF-16 -> CP949. A character CP949 lacks becomes '?'.
std::string u16_to_cp949(std::u16string_view text);

// Like wcstombs with CP949 as the system code page: converts the NUL-terminated src,
// writes at most `size` bytes to dst (NUL-terminated when room is left) and returns
// the number of bytes written without the NUL, or (size_t)-1 when a character cannot
// be converted. With dst null it returns the length needed.
size_t u16_to_system_mb(char* dst, const char16_t* src, size_t size);

// UTF-8 <-> UTF-16, for logs and host paths. Bad sequences become U+FFFD.
std::string u16_to_utf8(std::u16string_view text);
std::u16string utf8_to_u16(std::string_view text);

// Length of a NUL-terminated UTF-16 string.
size_t u16_length(const char16_t* s);

}  // namespace plat
