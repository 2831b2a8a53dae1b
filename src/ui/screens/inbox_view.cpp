/*
 * Keeps a local copy of the engine's inbox and lays the current message out as lines and pages.
 * Rebuilding refills the copy, bounds the index and lays out page 0; stepping to another message
 * also restarts at page 0. Paging forward relies on the remaining text saved when the page before
 * was laid out. Marking and deleting go back to the engine by text and type, and a deletion is
 * followed by a rebuild.
 */
#include "ui/screens/inbox_view.h"

#include "broadcast/si/chlist.h"
#include "broadcast/si/inbox.h"
#include "platform/kernel/text.h"

namespace ui {

namespace {

// Bytes of the first character of a CP949 text (a lead byte of 0x80 or more takes
// the next byte with it).
int32_t first_char(const std::string& s)
{
    if (s.empty())
        return 0;
    return (uint8_t(s[0]) >= 0x80 && s.size() >= 2) ? 2 : 1;
}

}  // namespace

void CInboxView::rebuild(int32_t index)
{
    m_messages.clear();
    for (si::InboxLine& m : si::inbox_lines(si::channel_list()))
        m_messages.push_back({m.kind, std::move(m.text)});
    m_marked.assign(m_messages.size(), false);
    // An empty inbox gives index 0, for which current() returns null. With 3 messages, index 5
    // becomes 2.
    m_index = count() == 0 ? 0 : std::min(std::max(index, 0), count() - 1);
    build_page(0);
}

const InboxMessage* CInboxView::current() const { return m_index < count() ? &m_messages[size_t(m_index)] : nullptr; }

std::u16string CInboxView::title() const
{
    const std::string t =
        "QV\xB8\xDE\xC0\xCF(" + std::to_string(count() == 0 ? 0 : m_index + 1) + "/" + std::to_string(count()) + ")";
    return plat::cp949_to_u16(t);
}

void CInboxView::build_page(int32_t n)
{
    const InboxMessage* m = current();
    if (!m || m->type == 3) {
        m_lines.clear();
        m_more = false;
        m_page = 0;
        m_page_starts.clear();
        return;
    }
    // Page 0 discards the saved starts, so those of an earlier message cannot be reused.
    if (n == 0)
        m_page_starts.assign(1, m->text);
    if (n < 0 || size_t(n) >= m_page_starts.size())
        return;  // a page not reached yet
    m_lines.clear();
    m_more = false;
    m_page = n;
    std::string rest = m_page_starts[size_t(n)];
    while (!rest.empty() && int32_t(m_lines.size()) < kInboxLinesPerPage) {
        int32_t take = m_fit ? m_fit(rest.c_str()) : int32_t(rest.size());
        // Every line takes at least one whole character, so that the text always moves
        // on; and never half of one.
        if (take <= 0)
            take = first_char(rest);
        if (take > int32_t(rest.size()))
            take = int32_t(rest.size());
        int32_t cut = 0;
        // Only whole characters are taken: with two double-byte characters and take 3, cut stops
        // at 2. The first is taken even when take is 1.
        while (cut < take) {
            const int32_t c = first_char(rest.substr(size_t(cut)));
            if (cut + c > take && cut > 0)
                break;
            cut += c;
        }
        m_lines.push_back(rest.substr(0, size_t(cut)));
        rest.erase(0, size_t(cut));
    }
    m_more = !rest.empty();
    // Only the newest page adds a start; going back from page 2 to page 1 must not append a
    // duplicate.
    if (m_more && size_t(n) + 1 == m_page_starts.size())
        m_page_starts.push_back(rest);
}

bool CInboxView::next_page()
{
    if (!m_more)
        return false;
    build_page(m_page + 1);
    return true;
}

bool CInboxView::previous_page()
{
    const InboxMessage* m = current();
    if (!m || m->type == 3 || m_page == 0)
        return false;
    build_page(m_page - 1);
    return true;
}

bool CInboxView::step(int32_t delta)
{
    const int32_t next = m_index + delta;
    if (count() < 2 || next < 0 || next >= count())
        return false;
    m_index = next;
    build_page(0);
    return true;
}

void CInboxView::mark_read()
{
    const InboxMessage* m = current();
    if (!m || m_marked[size_t(m_index)])
        return;
    m_marked[size_t(m_index)] = true;
    si::mail_list_mark_read(m->text, m->type);
}

void CInboxView::remove_current()
{
    const InboxMessage* m = current();
    if (!m)
        return;
    // The deletion comes before the rebuild, which clears the vector m points into.
    si::mail_list_delete(m->text, m->type);
    rebuild(m_index);
}

}  // namespace ui
