// The message table 0xC4 and the inbox operations.
#include "broadcast/si/inbox.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "broadcast/core/demux.h"
#include "broadcast/si/guide_file.h"
#include "broadcast/si/ids.h"
#include "broadcast/si/guide_query.h"
#include "broadcast/si/private_tables.h"
#include "broadcast/si/scan.h"
#include "broadcast/si/settings.h"
#include "broadcast/si/tables.h"
#include "platform/kernel/text.h"
#include "system/datetime.h"
#include "system/regstate.h"

namespace si {

namespace {

// The inbox lives in the guide file: a change to it is saved at exit like a change of
// the guide, so that what was read stays read and what was deleted stays deleted.
void inbox_changed() { guide_changed_flag() = 1; }

// The value is the number of unread messages, not just 0 or 1, and is forced to 0 while the
// setting word is non-zero. It is computed after the inbox has been changed, with the store mutex
// held, since inbox_unread_count does not lock.
int new_mail_flag()
{
    const int flag = user_settings().word(kWordMailIconOff) != 0 ? 0 : inbox_unread_count();
    reg_set_new_mail(static_cast<uint32_t>(flag));
    return flag;
}

std::string field_text(const char* p, size_t n) { return std::string(p, strnlen(p, n)); }

// Finds the entry behind a text shown on screen by rebuilding the positions in that text. Kinds 1
// and 2 use the bracketed form made by epg_info_text; for other kinds the text is the whole title.
bool matches(const InboxEntry& e, const std::string& text, int kind)
{
    if (e.kind != kind)
        return false;
    const std::string title = field_text(e.title, sizeof e.title);
    if (kind != 1 && kind != 2)
        return title == text;
    // The size is tested first because compare throws when its start lies beyond the end of the
    // text. Position 1 skips the opening bracket.
    if (text.size() < 1 + title.size() || text.compare(1, title.size(), title) != 0)
        return false;
    const std::string body = field_text(e.body, sizeof e.body);
    if (body.empty())
        return true;
    // Three characters surround the title: two brackets and a space. In "[Hi] there" the title has
    // 2 bytes, so the body starts at 5. Text after the body does not prevent a match.
    const size_t at = title.size() + 3;
    return text.size() >= at + body.size() && text.compare(at, body.size(), body) == 0;
}

// Closes the gap by moving later entries down one place, which keeps their order, then clears the
// freed last slot. Removing entry 0 of 3 moves 1 to 0 and 2 to 1 and zeroes slot 2. The caller
// holds the mutex and passes an index in use.
void remove_at(ServiceStore& st, int k)
{
    for (int j = k; j + 1 < st.inbox_count && j + 1 < kMaxInbox; ++j)
        st.inbox[j] = st.inbox[j + 1];
    if (st.inbox_count > 0) {
        --st.inbox_count;
        std::memset(&st.inbox[st.inbox_count], 0, sizeof(InboxEntry));
    }
}

constexpr uint32_t kC4FixedBytes = 14;  // to the descriptor loop's length, and the CRC

// A text of a message: a first byte 0x11/0x12 dropped, cut to 249 bytes.
void copy_message_text(char* out, const uint8_t* p, uint32_t len)
{
    // Clearing all 250 bytes and copying at most 249 leaves a terminator at the end, which the
    // strcmp calls in mail_list_insert depend on.
    std::memset(out, 0, 250);
    if (len > 0 && (p[0] == 0x11 || p[0] == 0x12)) {
        ++p;
        --len;
    }
    std::memcpy(out, p, std::min<uint32_t>(len, 249));
}

}  // namespace

// Called both on its own and from functions here that already hold the store mutex, so that mutex
// must allow the same thread to lock it again.
void inbox_sort()
{
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    const int n = std::min<int>(st.inbox_count, kMaxInbox);
    // A stable sort keeps entries with the same read state and the same arrival second in their
    // present order.
    std::stable_sort(st.inbox, st.inbox + n, [](const InboxEntry& a, const InboxEntry& b) {
        if (static_cast<int32_t>(a.read) != static_cast<int32_t>(b.read))
            return static_cast<int32_t>(a.read) < static_cast<int32_t>(b.read);
        return a.received > b.received;
    });
}

// A repeated message is treated by kind. For kind 1 the stored entry stays as it is, read state
// included, and -1 is returned; for other kinds the old entry is removed and the new one enters as
// unread with a fresh time.
int mail_list_insert(ChannelList&, int kind, const void* data, uint32_t length)
{
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    // The loops below run to inbox_count without testing kMaxInbox, so the count is brought into
    // range first.
    if (st.inbox_count > kMaxInbox)
        st.inbox_count = kMaxInbox;
    InboxEntry in{};
    if (kind == 1) {
        // For kind 1 the length argument is not consulted: data must hold a whole InboxEntry. Its
        // title and body are then terminated, as the comparisons need.
        std::memcpy(&in, data, sizeof in);
        in.title[249] = in.body[249] = 0;
        for (int k = 0; k < st.inbox_count; ++k)
            if (st.inbox[k].kind == 1 && std::strcmp(st.inbox[k].title, in.title) == 0 &&
                std::strcmp(st.inbox[k].body, in.body) == 0)
                return -1;
    } else {
        std::memcpy(in.title, data, std::min<uint32_t>(length, 249));
        for (int k = 0; k < st.inbox_count; ++k)
            if (st.inbox[k].kind == kind && std::strcmp(st.inbox[k].title, in.title) == 0) {
                remove_at(st, k);
                break;
            }
    }
    // A full inbox gives up its last slot. In sorted order that is the oldest read entry, or the
    // oldest unread one when none has been read.
    const int at = st.inbox_count < kMaxInbox ? st.inbox_count++ : kMaxInbox - 1;
    InboxEntry& e = st.inbox[at];
    // The slot may hold the entry being displaced, so it is cleared first; otherwise its body
    // would remain under a new title of another kind.
    e = InboxEntry{};
    e.kind = static_cast<uint8_t>(kind);
    e.read = 0;
    e.received = time_now_seconds();
    std::memcpy(e.title, in.title, sizeof e.title);
    if (kind == 1)
        std::memcpy(e.body, in.body, sizeof e.body);
    inbox_sort();
    inbox_changed();
    return new_mail_flag();
}

// Removes the first match and returns the unread count that remains. A result of 0 can mean either
// that nothing matched or that nothing is left to show as new.
int mail_list_delete(const std::string& text, int kind)
{
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    for (int k = 0; k < st.inbox_count && k < kMaxInbox; ++k)
        if (matches(st.inbox[k], text, kind)) {
            remove_at(st, k);
            inbox_sort();
            inbox_changed();
            return new_mail_flag();
        }
    return 0;
}

int mail_list_mark_read(const std::string& text, int kind)
{
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    for (int k = 0; k < st.inbox_count && k < kMaxInbox; ++k)
        if (matches(st.inbox[k], text, kind)) {
            // Tested before the entry is marked, so opening a message that was already read does
            // not cause the guide file to be saved.
            if (st.inbox[k].read == 0)
                inbox_changed();
            st.inbox[k].read = 1;
            // Sorting moves the entry behind the unread ones, so k no longer refers to it
            // afterwards.
            inbox_sort();
            return new_mail_flag();
        }
    return 0;
}

int private_c4_handler(const uint8_t* s, uint16_t)
{
    MessageTable table;
    // The table id and the section are checked before parsing, and a rejected section leaves the
    // store and the PID filter as they were.
    if (s[0] != kTidC4 || !section_checked(s, kC4FixedBytes, false) ||
        !message_table_parse(s, section_length(s), &table))
        return -1;
    // Held across the whole table, so other threads do not see it half taken in; mail_list_insert
    // locks again inside.
    std::lock_guard lock(store_mutex());
    ServiceStore& st = store();
    st.inbox_version = table.version_number;
    for (const Descriptor& d : table.descriptors) {
        if (d.tag != 0xBE)
            continue;  // 0xD7 and others: nothing kept
        // {title length, title, body length, body} per message.
        const uint8_t* p = d.data.data();
        const uint8_t* end = p + d.data.size();
        // A title of 5 bytes and a body of 10 put the body length at p + 6, the body at p + 7 and
        // the next message at p + 17. Even two empty texts advance by 2, so the loop ends.
        while (p + 1 <= end) {
            const uint32_t tl = p[0];
            // Makes sure the body-length byte lies within the descriptor before it is read. A
            // length that runs past the end drops the rest of this descriptor; messages already
            // added stay.
            if (p + 1 + tl + 1 > end)
                break;
            const uint32_t bl = p[1 + tl];
            if (p + 2 + tl + bl > end)
                break;
            InboxEntry e{};
            copy_message_text(e.title, p + 1, tl);
            copy_message_text(e.body, p + 2 + tl, bl);
            // The result is ignored: a message that is already stored gives -1, and the loop goes
            // on with the next one.
            mail_list_insert(channel_list(), 1, &e, sizeof e);
            p += 2 + tl + bl;
        }
    }
    // Set even when the table carried no message. The filter is then removed, so one accepted
    // table ends reception on this PID until a filter is added again.
    st.inbox_valid = 1;
    pid_filter_remove(kPidTableC4);
    return 1;
}

void on_c4(const uint8_t* s, uint16_t pid) { private_c4_handler(s, pid); }

// The path is kept as the title, cut to 249 bytes of CP949. Adding the same path again renews its
// entry instead of creating a second one.
void inbox_add_file(ChannelList& l, const std::u16string& path)
{
    const std::string bytes = plat::u16_to_cp949(path);
    mail_list_insert(l, 3, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// The inbox keeps unread entries first, newest first: the first unread one of a kind is
// its newest.
std::optional<ReceivedItem> inbox_received_item()
{
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    const int n = std::min<int>(st.inbox_count, kMaxInbox);
    // Kind 3 is searched through the whole inbox before kind 2, so an unread file wins over a
    // newer text message. The item stays unread here and is returned again until it is marked read
    // or deleted.
    for (const int kind : {3, 2})
        for (int k = 0; k < n; ++k) {
            const InboxEntry& e = st.inbox[k];
            if (e.kind != kind || e.read != 0)
                continue;
            const std::string title(e.title, strnlen(e.title, sizeof e.title));
            ReceivedItem item;
            item.kind = kind;
            if (kind == 3) {
                item.path = plat::cp949_to_u16(title);
            } else {
                item.title = title;
                item.body.assign(e.body, strnlen(e.body, sizeof e.body));
            }
            return item;
        }
    return std::nullopt;
}

std::vector<InboxLine> inbox_lines(ChannelList& l)
{
    // This call locks and unlocks by itself, so the inbox may shrink before the lock below; the
    // loop therefore also stops at the current inbox_count.
    std::vector<std::string> texts = epg_info_text(l);
    std::vector<InboxLine> out;
    std::lock_guard lock(store_mutex());
    const ServiceStore& st = store();
    for (size_t k = 0; k < texts.size() && static_cast<int>(k) < st.inbox_count; ++k)
        out.push_back({static_cast<int32_t>(st.inbox[k].kind), std::move(texts[k])});
    return out;
}

}  // namespace si
