#include "ui/screens/storage_contents.h"

#include <algorithm>
#include <cstring>

#include "broadcast/si/settings.h"
#include "media/image/pic/pic_ops.h"
#include "media/play/events.h"
#include "media/thumb/stored_media.h"
#include "platform/fs/file.h"
#include "platform/kernel/debug.h"
#include "platform/kernel/sync.h"
#include "platform/kernel/text.h"
#include "system/app_state.h"
#include "ui/screens/view_state.h"
#include "ui/toolkit/popup_table.h"

namespace ui {

namespace {

// The program's one storage list, which the storage box and its playback view both walk (on
// the user-interface thread).
std::vector<CStoreItem> g_list;

// The last four characters, lower-cased (ASCII), or empty for shorter names.
std::u16string ending(const std::u16string& name)
{
    if (name.size() < 4)
        return {};
    std::u16string e = name.substr(name.size() - 4);
    for (auto& c : e)
        if (c >= u'A' && c <= u'Z')
            c = char16_t(c - u'A' + u'a');
    return e;
}

// The entry type of a file for the mask; 0 when it is not listed.
uint8_t classify(const std::u16string& name, uint32_t mask)
{
    const std::u16string e = ending(name);
    if (e == u".img" || e == u".jpg")
        return (mask & 8) ? kStorePicture : 0;
    if (e != u".mp4")
        return 0;
    const std::u16string path = std::u16string(kStorageFolder) + u"\\" + name;
    switch (pic_stored_file_kind(path.c_str())) {
    case kStoredKindVideoAudio:
    case kStoredKindVideo + kStoredKindMusic:
    case kStoredKindVideo:  // pictures without sound play as well: a video entry
        return (mask & 1) ? kStoreVideo : 0;
    case kStoredKindAudio: return (mask & 2) ? kStoreAudio : 0;
    case kStoredKindMusic: return (mask & 2) ? kStoreMusic : 0;
    case kStoredKindNone:
        // Unreadable: damaged, unless its journal says it is being recorded (cut-off
        // recordings are repaired at the start, before anything records).
        if (plat::get_file_attributes(path + u".jnl") != plat::kInvalidFileAttributes)
            return 0;
        return (mask & kStoreDamaged) ? kStoreDamaged : 0;
    default: return 0;
    }
}

si::UserSettings& settings() { return si::user_settings(); }

// The first picture of one of the viewing screen's lists (empty: none).
std::vector<uint8_t> first_of(const ImageList& list)
{
    return list.empty() ? std::vector<uint8_t>() : list.pictures.front();
}

bool show_jpeg(const std::vector<uint8_t>& data)
{
    if (data.empty())
        return false;
    pic_decode_jpeg(data.data(), uint32_t(data.size()), nullptr, 0, 0);
    return true;
}

}  // namespace

std::vector<CStoreItem>& storage_list() { return g_list; }

bool store_item_newer(const CStoreItem& a, const CStoreItem& b) { return a.created > b.created; }

int32_t storage_box_scan_files(uint32_t mask)
{
    g_list.clear();
    // One listing: each file is classified once (reading an MP4 twice could tell two
    // stories), and the count answered is the number of entries made.
    for (const plat::FindData& f : plat::find_files(std::u16string(kStorageFolder) + u"\\*.*")) {
        if (f.attributes & plat::kAttributeDirectory)
            continue;  // a folder named "x.jpg" is no picture
        const uint8_t type = classify(f.name, mask);
        if (type == 0)
            continue;
        CStoreItem item;
        item.type = type;
        item.size = uint32_t(f.size);
        item.name = plat::u16_to_cp949(f.name);
        item.created = f.created;
        item.checked = 0;
        g_list.push_back(std::move(item));
    }
    std::sort(g_list.begin(), g_list.end(), store_item_newer);
    return int32_t(g_list.size());
}

bool storage_box_all_checked()
{
    return std::all_of(g_list.begin(), g_list.end(), [](const CStoreItem& i) { return i.checked != 0; });
}

void storage_box_select_all()
{
    const uint32_t mark = storage_box_all_checked() ? 0 : 1;
    for (auto& i : g_list)
        i.checked = mark;
}

std::u16string storage_box_path(const std::string& name)
{
    return std::u16string(kStorageFolder) + u"\\" + plat::cp949_to_u16(name);
}

bool storage_box_delete_file(const std::string& name)
{
    if (plat::delete_file(storage_box_path(name)))
        return true;
    plat::debug_printf("storage box: %s not deleted (error %u)\n", name.c_str(), plat::last_error());
    return false;
}

namespace {

bool read_whole(const std::u16string& path, std::vector<uint8_t>* out)
{
    out->clear();
    plat::Handle h = plat::create_file(path, plat::kGenericRead, plat::kShareRead, plat::kOpenExisting);
    if (h == plat::kNullHandle)
        return false;
    uint32_t high = 0;
    const uint32_t size = plat::get_file_size(h, &high);
    bool ok = size != 0xFFFFFFFFu && high == 0 && size > 0 && size <= kStoredPictureMaxBytes;
    if (ok) {
        out->resize(size);
        uint32_t got = 0;
        ok = plat::read_file(h, out->data(), size, &got) && got == size;
    }
    plat::close_handle(h);
    if (!ok)
        out->clear();
    return ok;
}

}  // namespace

bool storage_box_read_file(const std::string& name, std::vector<uint8_t>* out)
{
    return read_whole(storage_box_path(name), out);
}

bool storage_box_read_path(const std::string& path, std::vector<uint8_t>* out)
{
    out->clear();
    // Separators as the carousel may write them ('/' or '\', doubled or not).
    std::u16string p;
    for (char16_t c : plat::cp949_to_u16(path)) {
        if (c == u'/')
            c = u'\\';
        if (c == u'\\' && !p.empty() && p.back() == u'\\')
            continue;
        p.push_back(c);
    }
    const std::u16string folder = std::u16string(kStorageFolder) + u"\\";
    if (p.size() <= folder.size() || p.compare(0, folder.size(), folder) != 0)
        return false;
    for (size_t at = folder.size(); at < p.size();) {
        size_t end = p.find(u'\\', at);
        if (end == std::u16string::npos)
            end = p.size();
        const std::u16string part = p.substr(at, end - at);
        if (part == u"." || part == u"..")
            return false;
        at = end + 1;
    }
    return read_whole(p, out);
}

bool storage_box_show_mail_picture(const std::string& path)
{
    std::vector<uint8_t> data;
    if (!storage_box_read_path(path, &data))
        return false;
    return show_jpeg(data);
}

int32_t storage_box_delete_checked(Popups& popups, uint32_t mask)
{
    const bool any = std::any_of(g_list.begin(), g_list.end(), [](const CStoreItem& i) { return i.checked != 0; });
    if (!any)
        return 0;
    if (popups.popup_show(POPUP_DELETE_SELECTED, 0) != 0)
        return 0;
    // Failures are left in the list the rescan shows.
    for (const auto& i : g_list)
        if (i.checked)
            storage_box_delete_file(i.name);
    popups.popup_show(POPUP_DELETED, 0);
    storage_box_scan_files(mask);
    return 1;
}

int32_t storage_box_load_img(const std::string& name)
{
    std::vector<uint8_t> data;
    if (!storage_box_read_file(name, &data))
        return 0;  // the previous picture stays
    view_state().set_user_background(std::move(data));
    return 1;
}

int32_t storage_box_set_background(Popups& popups, const std::string& name)
{
    if (popups.popup_show(POPUP_SET_AUDIO_BG, 0) != 0)
        return 0;
    // A name that does not fit with its terminating zero is not stored; the settings
    // then say "no stored file" rather than naming nothing.
    settings().set_background_name(name);
    const bool fits = name.size() < size_t(si::kBackgroundNameBytes);
    storage_box_load_img(name);
    settings().set_word(si::kWordBackground, fits ? 1 : 0);
    popups.popup_show(POPUP_AUDIO_BG_CHANGED, 0);
    broadcast_post_event(EventTarget::MainWindow, DMBEVT_DISPLAY_RESUME, 1);
    return 1;
}

void storage_box_load_image(uint8_t type, const std::string& name)
{
    switch (type) {
    case kStoreVideo: {
        const std::u16string path = storage_box_path(name);
        pic_thumbnail_from_mp4(path.c_str(), nullptr, 0, 0);
        break;
    }
    case kStoreAudio:
    case kStoreMusic: {
        std::vector<uint8_t> data;
        data = first_of(view_state().banners);
        if (data.empty() && settings().word(si::kWordBackground) >= 1) {
            const std::string user = settings().background_name();
            if (!user.empty())
                storage_box_read_file(user, &data);
        }
        if (data.empty())
            data = first_of(view_state().audio_backgrounds);
        show_jpeg(data);
        break;
    }
    case kStorePicture: {
        std::vector<uint8_t> data;
        if (storage_box_read_file(name, &data))
            show_jpeg(data);
        break;
    }
    default: break;
    }
}

}  // namespace ui
