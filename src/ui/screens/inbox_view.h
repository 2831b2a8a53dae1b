// The mail view of the storage box: the broadcast engine's message inbox one message at
// a time. Text messages ("[title] body") are laid out in pages of up to 11 lines; a
// picture message names a picture file, shown through the video window. A shown message
// is marked read in the inbox; the shown message can be deleted from it.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ui {

constexpr int32_t kInboxLinesPerPage = 11;
constexpr int32_t kInboxLinePitch = 34;

// A message of the inbox as the view reads it.
struct InboxMessage {
    int32_t type = 0;  // 1, 2 text; 3 picture (the text is the file's path)
    std::string text;  // CP949
};
class CInboxView {
public:
    // How many bytes of a CP949 text fit one line (the label's fitting).
    using FitFn = std::function<int32_t(const char* text)>;

    void set_fit(FitFn fit) { m_fit = std::move(fit); }

    // Reads the engine's inbox again (its order); the current message becomes `index`
    // (bounded to the last), at its first page.
    void rebuild(int32_t index = 0);
    int32_t count() const { return int32_t(m_messages.size()); }
    int32_t index() const { return m_index; }
    const InboxMessage* current() const;
    // "QV메일(%d/%d)" (the number from 1), or "QV메일(0/%d)" when empty.
    std::u16string title() const;

    // The lines of the current page of a text message.
    const std::vector<std::string>& lines() const { return m_lines; }
    int32_t page() const { return m_page; }
    bool more() const { return m_more; }
    // Lays out page n of the current message (0: from its start; n > 0: only the page
    // after the last one laid out, or one already shown).
    void build_page(int32_t n);
    // Flick 4 and 3: the next page when there is more text, the previous page.
    bool next_page();
    bool previous_page();
    // The page buttons: previous / next message (no wrap). Answers whether it moved.
    bool step(int32_t delta);
    bool has_previous() const { return count() >= 2 && m_index > 0; }
    bool has_next() const { return count() >= 2 && m_index + 1 < count(); }

    // Marks the current message read (after it was shown): once per message while the
    // view holds what it read, so that repainting does not mark it again.
    void mark_read();
    // Removes the current message and rebuilds, keeping the index (or the new last).
    void remove_current();

private:
    FitFn m_fit;
    std::vector<InboxMessage> m_messages;
    std::vector<bool> m_marked;  // per message: marked read since the last rebuild
    int32_t m_index = 0;
    int32_t m_page = 0;
    bool m_more = false;
    std::vector<std::string> m_lines;
    // The text remaining at the start of each page laid out so far (page 0: the whole).
    std::vector<std::string> m_page_starts;
};

}  // namespace ui
