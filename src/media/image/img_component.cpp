/*
 * Keeps a table of component constructors and builds components from it. A caller asks for the
 * class ids of a type, then hands one to create_instance, which runs the constructor stored under
 * that id. A separate helper formats version strings.
 */
#include "media/image/img_component.h"

#include <algorithm>
#include <cstdio>

int ImgCompManager::register_class(uint32_t class_id, uint32_t main_type, uint32_t sub_type,
                                   uint32_t priority, ImgCompCtor ctor) {
    if (!ctor) return FWERR_BAD_ARG;
    for (Entry& e : classes_)
        if (e.class_id == class_id) {
            e = {class_id, main_type | sub_type, priority, ctor};
            return 0;
        }
    classes_.push_back({class_id, main_type | sub_type, priority, ctor});
    // Lower priority numbers go first and equal ones keep their order; find_by_type reports ids in
    // table order.
    std::stable_sort(classes_.begin(), classes_.end(),
                     [](const Entry& a, const Entry& b) { return a.priority < b.priority; });
    return 0;
}

int ImgCompManager::find_by_type(uint32_t type, uint32_t out[6]) const {
    int n = 0;
    // At most five ids are stored, so with five matches the closing zero still fits, in out[5].
    for (const Entry& e : classes_)
        if (e.type == type && n < 5) out[n++] = e.class_id;
    out[n] = 0;
    return n ? 0 : FWERR_UNSUPPORTED;
}

int ImgCompManager::create_instance(uint32_t class_id, ImgComponent** out) {
    if (!out) return FWERR_BAD_ARG;
    *out = nullptr;
    for (const Entry& e : classes_)
        if (e.class_id == class_id) return e.ctor(this, out);
    return FWERR_UNSUPPORTED;
}

void img_version_text(uint32_t major, uint32_t minor, uint32_t build, const char* date, char16_t* text,
                      uint32_t length) {
    if (!text || length == 0) return;
    char tmp[64];
    std::snprintf(tmp, sizeof tmp, "%u.%u.%u.%s", major, minor, build, date ? date : "");
    uint32_t i = 0;
    // With length 4, "1.2.3." is cut to "1.2" and the zero lands in text[3].
    for (; tmp[i] && i + 1 < length; ++i) text[i] = static_cast<char16_t>(tmp[i]);
    text[i] = 0;
}
