// The message inbox at the tail of the store: messages of table 0xC4 and entries
// added by the screens, kept sorted unread first, then newest first. Every change
// writes the new-message flag to the registry.
#pragma once

#include <cstdint>
#include <string>

#include "broadcast/si/chlist.h"

namespace si {

// kind 1: data is a 512-byte entry (title at 12, body at 262); other kinds: data is
// a name of `length` bytes stored as the title. -1 when the kind-1 message is already
// there, else the new-message flag value.
int mail_list_insert(ChannelList& l, int kind, const void* data, uint32_t length);
// Match by the display text "[title] body" (kinds 1, 2) or by the title (other kinds).
int mail_list_delete(const std::string& text, int kind);
int mail_list_mark_read(const std::string& text, int kind);
// Sorts the inbox (after loading the guide file).
void inbox_sort();

}  // namespace si
