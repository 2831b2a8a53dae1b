/*
 * Declines each section given to private_c3_handler with -1; carousel_release_all does nothing.
 */
#include "broadcast/si/tables.h"

namespace si {
int private_c3_handler(const uint8_t*, uint16_t) { return -1; }
void on_c3(const uint8_t* s, uint16_t pid) { private_c3_handler(s, pid); }
}  // namespace si
namespace si { void carousel_release_all() {} }
