/*
 * Lets the user step through a default picture and the picture files of the storage folder, with a
 * 240 x 320 preview, and keeps the chosen one in the settings. open() builds the list and decodes
 * the stored row; later moves go through step() to load_preview(), which leaves the pixels in
 * m_preview for draw() to stretch onto the page. m_shown is the row on view and m_stored the row
 * found in the settings, which is where cancel() returns to. Previewing a file also places it in
 * the shared view record, so a mere step reaches beyond this page.
 */
#include <algorithm>
#include <cstring>

#include "media/image/pic/pic_ops.h"
#include "platform/fs/file.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "ui/screens/settings_pages/page.h"

namespace ui::settings {

namespace {

// The overlay key 0xFF00FF in the preview's 5-5-5 pixels.
constexpr uint16_t kKey555 = 0x7C1F;

}  // namespace

int32_t BackgroundPage::open()
{
    m_view.title = m_setting.title;
    // Has to come first: it fills m_names, which the rows below are made from, and finds m_stored,
    // which the cursor starts on.
    load_list();
    for (const std::string& n : m_names)
        m_view.rows.push_back(plat::cp949_to_u16(n));
    m_view.cursor = m_shown = m_stored;
    // Cleared before the load, so that a picture that cannot be read leaves the preview area
    // undrawn. The null dc passed next makes load_preview() fill the buffer without painting.
    m_preview_valid = false;
    load_preview(0);
    m_view.previous = stored_row(m_view.settings(), m_setting.word + 2, m_view.row_count());
    return 8;
}

void BackgroundPage::layout()
{
    m_view.add(kCtlPrevious, land(20, 200, 90, 70), kBmpPrevious, kBmpPreviousPressed);
    m_view.add(kCtlNext, land(690, 200, 90, 70), kBmpNext, kBmpNextPressed);
    m_view.add_ok_cancel(kCtlOk, kBmpOk, kBmpOkPressed);
}

void BackgroundPage::draw(Hdc dc)
{
    draw_description(dc);
    if (m_preview_valid) {
        void* bits = nullptr;
        plat::gdi::DibHeader h;
        h.width = 240;
        h.height = -320;  // rows top-down, as decoded
        h.bit_count = 16;
        h.compression = plat::gdi::BI_RGB;  // 5-5-5
        const plat::gdi::Hbitmap dib = plat::gdi::create_dib_section(h, &bits);
        if (dib && bits) {
            // One copy is enough because a row of 240 two-byte pixels is 480 bytes, already a
            // multiple of the four bytes that DIB rows are aligned to, so there is no padding
            // between rows.
            std::memcpy(bits, m_preview.data(), m_preview.size() * 2);
            const plat::gdi::Hdc mem = plat::gdi::create_compatible_dc(dc);
            const plat::gdi::Hgdiobj old = plat::gdi::select_object(mem, dib);
            const Rect r = CSettingsScreen::preview_rect();
            plat::gdi::stretch_blt(dc, r.left, r.top, r.width(), r.height(), mem, 0, 0, 240, 320, plat::gdi::SRCCOPY);
            // GDI does not delete a bitmap that is still selected into a device context, so the
            // old object goes back before the context and the bitmap are deleted.
            plat::gdi::select_object(mem, old);
            plat::gdi::delete_dc(mem);
        }
        if (dib)
            plat::gdi::delete_object(dib);
    }
    if (m_shown >= 0 && m_shown < m_view.row_count())
        m_view.draw_text(dc, 130, 404, m_view.rows[m_shown], 22, kTextColour);
}

// Stored also when unchanged while pictures received from the broadcast are held, so
// that the chosen picture shows again in their place.
void BackgroundPage::store(int32_t choice, bool changed)
{
    if (!changed && !!m_view.view_record().banners.empty())
        return;
    si::UserSettings& us = m_view.settings();
    const std::string name = choice > 0 && choice < int32_t(m_names.size()) ? m_names[choice] : "";
    us.set_background_name(name);
    // A name too long to keep stands for "Default Image", choice and name alike.
    us.set_word(m_setting.word, name.size() < size_t(si::kBackgroundNameBytes) ? uint32_t(choice) : 0);
    m_view.post_main(DMBEVT_DISPLAY_RESUME, 1);
    m_view.popup(m_setting.popup, 0);
}

Outcome BackgroundPage::cancel(Hdc)
{
    // Nothing needs loading if the user ended on the stored row. Otherwise the load runs again,
    // and a stored file thereby takes the user's place in the view record back from the file last
    // previewed.
    if (m_shown != m_stored) {
        m_shown = m_stored;
        load_preview(0);
    }
    return Outcome::Menu;
}

Outcome BackgroundPage::row_key(Hdc dc, int delta)
{
    step(dc, delta);
    return Outcome::Painted;
}

int32_t BackgroundPage::up_down_key(Hdc dc, int delta)
{
    step(dc, delta);
    return 1;
}

Outcome BackgroundPage::release(Hdc dc, int32_t id)
{
    if (id == kCtlPrevious || id == kCtlNext) {
        step(dc, id == kCtlPrevious ? -1 : +1);
        return Outcome::Painted;
    }
    return Outcome::Repaint;
}

// Row 0 is the fixed default entry; the .img files follow and then the .jpg files, with
// directories left out. With b.img and a.jpg in the folder the rows are the default, b.img, a.jpg.
// Names are held in code page 949, the form in which they are compared with the stored name.
int BackgroundPage::load_list()
{
    m_names.assign(1, "Default Image");
    for (const char16_t* ext : {u"*.img", u"*.jpg"}) {
        const std::u16string pattern = std::u16string(kSettingsStorageFolder) + u"\\" + ext;
        for (const plat::FindData& f : plat::find_files(pattern))
            if (!(f.attributes & plat::kAttributeDirectory))
                m_names.push_back(plat::u16_to_cp949(f.name));
    }
    // The row is looked up by name and not by the stored number, since files added or removed
    // shift the numbers. A name that is no longer in the folder selects row 0.
    const std::string stored = m_view.settings().background_name();
    m_stored = 0;
    if (!stored.empty())
        for (size_t i = 1; i < m_names.size(); ++i)
            if (m_names[i] == stored) {
                m_stored = int32_t(i);
                break;
            }
    return int(m_names.size());
}

// Returns 1 once new pixels are in m_preview and 0 if there was nothing to decode. step() relies
// on the 0 to know that the page has not been painted.
int BackgroundPage::load_preview(Hdc dc)
{
    if (m_shown < 0 || m_shown >= int32_t(m_names.size()))
        return 0;
    std::vector<uint8_t> jpeg;
    if (m_shown == 0) {
        const ImageList& pictures = m_view.view_record().audio_backgrounds;
        if (!pictures.empty())
            jpeg = pictures.pictures.front();
    } else {
        const std::u16string path =
            std::u16string(kSettingsStorageFolder) + u"\\" + plat::cp949_to_u16(m_names[m_shown]);
        const plat::Handle h = plat::create_file(path, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
        if (h == plat::kNullHandle)
            return 0;
        uint32_t high = 0;
        const uint32_t size = plat::get_file_size(h, &high);
        // A size of 0xFFFFFFFF is the failure value and a non-zero high word means 4 GB or more.
        // Both, and empty or oversized files, are turned away before the buffer is sized from the
        // number.
        bool ok = size != 0xFFFFFFFFu && high == 0 && size > 0 && size <= kBackgroundFileLimit;
        if (ok) {
            jpeg.resize(size);
            uint32_t got = 0;
            ok = plat::read_file(h, jpeg.data(), size, &got) && got == size;
        }
        // Closed before the result is tested, so a failed read does not leave the handle open.
        plat::close_handle(h);
        if (!ok)
            return 0;
        set_user_picture(jpeg);
    }
    if (jpeg.empty())
        return 0;
    // Starts at zero, so pixels the decoder does not write come out black.
    std::vector<uint16_t> rgb565(240 * 320, 0);
    pic_decode_jpeg(jpeg.data(), uint32_t(jpeg.size()), reinterpret_cast<uint8_t*>(rgb565.data()), 240, 320);
    m_preview.resize(rgb565.size());
    for (size_t i = 0; i < rgb565.size(); ++i) {
        const uint16_t p = rgb565[i];
        // From 5-6-5 to 5-5-5: blue stays, red and green move down one bit, and green loses its
        // lowest bit. Pure magenta 0xF81F gives 0x1F for blue and 0xF801 >> 1 = 0x7C00 for the
        // rest, together 0x7C1F, which is the key and so becomes 0x7C1E.
        m_preview[i] = uint16_t((p & 0x1F) | ((p & 0xFFC1) >> 1));
        // A picture's own magenta is drawn a step off the overlay's key, so that it is
        // not taken for a hole the video shows through.
        if (m_preview[i] == kKey555)
            m_preview[i] = kKey555 - 1;
    }
    m_preview_valid = true;
    if (dc)
        m_view.paint(dc, dc == m_view.dc ? 1 : 0);
    return 1;
}

// The user's picture takes its place after the built-in ones (the viewing screen's rule).
void BackgroundPage::set_user_picture(const std::vector<uint8_t>& jpeg) { m_view.view_record().set_user_background(jpeg); }

void BackgroundPage::step(Hdc dc, int delta)
{
    const int32_t n = int32_t(m_names.size());
    if (n <= 0)
        return;
    // Wraps at both ends. The extra + n is needed because % keeps the sign of a negative number:
    // with four rows, a step of -1 from row 0 gives -1, then 3; a step of +1 from row 3 gives 0.
    m_shown = ((m_shown + delta) % n + n) % n;
    m_view.cursor = m_shown;
    // Given a dc, a successful load has already painted the page. After a failed one the paint is
    // done here, so that the new row's name appears.
    if (!load_preview(dc))
        m_view.paint(m_view.dc, 1);
}

}  // namespace ui::settings
