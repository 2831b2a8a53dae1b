// What the storage box lists: the recordings and pictures of the storage folder,
// classified by kind, newest first; the check marks of the selection view, deletion of
// the checked files, a stored picture chosen as the background of audio broadcasts,
// and the preview of an entry in the video window.
//
// The list is the program's one storage list; it is touched on the user-interface
// thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ui/toolkit/popups.h"

namespace ui {

// Kinds of entries.
enum StoreItemType : uint8_t {
    kStoreVideo = 1,     // a recording with pictures (and sound, when it has any)
    kStoreAudio = 2,     // a recording with sound only
    kStoreMusic = 4,     // a sound-only programme recording ("musi" sound handler)
    kStorePicture = 8,   // a capture or picture (".img", ".jpg": JPEG data)
    kStoreDamaged = 16,  // a recording that cannot be read or repaired: it can only be deleted
};

// Which kinds each tab keeps: all contents, video, audio, pictures.
inline constexpr uint32_t kStorageTabMask[4] = {31, 1, 6, 8};

// The storage folder (phone path).
inline constexpr char16_t kStorageFolder[] = u"\\Vexa Store\\QV";

// Pictures read whole are refused above this size (no preview, no background).
inline constexpr uint32_t kStoredPictureMaxBytes = 8u << 20;

struct CStoreItem {
    uint8_t type = 0;
    uint32_t size = 0;     // low 32 bits of the file size
    std::string name;      // file name without folder, CP949
    uint64_t created = 0;  // FILETIME of the file's creation
    uint32_t checked = 0;  // 1 when marked for deletion
};

// The storage list (starts empty).
std::vector<CStoreItem>& storage_list();

// Clears the list and fills it with the files of the storage folder whose kinds the
// mask keeps, newest first; answers the number of entries made (0 when the folder
// cannot be listed).
int32_t storage_box_scan_files(uint32_t mask);
// True when a was created later than b.
bool store_item_newer(const CStoreItem& a, const CStoreItem& b);
// True when the list is empty or every entry is checked.
bool storage_box_all_checked();
// The select-all button: every entry checked, or every mark cleared when all were.
void storage_box_select_all();

// "\Vexa Store\QV\<name>" of a CP949 name.
std::u16string storage_box_path(const std::string& name);
// Deletes the file of that name in the storage folder; false when it could not.
bool storage_box_delete_file(const std::string& name);
// Reads a stored file whole; false when it cannot be opened or read completely, or is
// larger than kStoredPictureMaxBytes.
bool storage_box_read_file(const std::string& name, std::vector<uint8_t>* out);
// The same for a file anywhere under the storage folder, named by its CP949 phone path
// (received files lie in folders of their own there); false for a path outside it.
bool storage_box_read_path(const std::string& path, std::vector<uint8_t>* out);

// Shows the picture of a picture message (its file named by its phone path) in the video
// window; false when the file cannot be read (nothing is shown).
bool storage_box_show_mail_picture(const std::string& path);

// The OK button of the selection view: with nothing checked answers 0 and shows
// nothing; else asks, deletes every checked file in list order, tells it is done, and
// rescans with the mask. Answers 1 when files were deleted (the question confirmed).
int32_t storage_box_delete_checked(Popups& popups, uint32_t mask);

// The viewing screen's user picture from a stored file: 1 when it was read and made the
// user's audio background.
int32_t storage_box_load_img(const std::string& name);
// The "background" button of the picture view: asks, then stores the name in the
// settings, makes the picture the audio background and has the main window resume its
// display. 1 when it was set.
int32_t storage_box_set_background(Popups& popups, const std::string& name);

// Shows the preview of an entry in the video window: a recording's first picture, for
// sound-only entries the viewing screen's first banner received, else the user's stored
// background, else its first built-in one; a picture itself. Nothing is shown when the
// file cannot be read or decoded.
void storage_box_load_image(uint8_t type, const std::string& name);

}  // namespace ui
