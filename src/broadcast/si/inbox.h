// The message inbox at the tail of the store: messages of table 0xC4 and entries
// added by the screens, kept sorted unread first, then newest first. Every change
// writes the new-message flag to the registry.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "broadcast/si/chlist.h"

namespace si {

// kind 1: data is a 512-byte entry (title at 12, body at 262); other kinds: data is
// a name of `length` bytes stored as the title. -1 when the kind-1 message is already
// there, else the new-message flag value.
int mail_list_insert(ChannelList& l, int kind, const void* data, uint32_t length);
// Match by the display text "[title] body" (kinds 1, 2) or by the title (other kinds).
int mail_list_delete(const std::string& text, int kind);
int mail_list_mark_read(const std::string& text, int kind);
// Sorts the inbox (after loading the guide file, and once the screen has taken the
// received item).
void inbox_sort();
// A file the screens wrote out of a carousel, added by its path as a received file.
void inbox_add_file(ChannelList& l, const std::u16string& path);

// The item shown when the first service is tuned: the newest unread received file of
// the inbox (kind 3, by its path), else its newest unread text message (kind 2).
struct ReceivedItem {
    int kind = 0;
    std::u16string path;
    std::string title, body;  // CP949
};
std::optional<ReceivedItem> inbox_received_item();

// The messages in the inbox's order with their display texts: "[title] body" for the
// text kinds, the file's path for the others.
struct InboxLine {
    int32_t kind = 0;
    std::string text;  // CP949
};
std::vector<InboxLine> inbox_lines(ChannelList& l);

}  // namespace si
