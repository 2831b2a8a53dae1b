// Codec components of the still-image code and the small manager that finds
// them by type. A component is an object whose first word points to a
// seven-slot function table; the still-image context drives it through that
// table only.
#pragma once

#include <cstdint>
#include <vector>

struct ImgComponent;

struct ImgComponentVtbl {
    int (*init)(ImgComponent* self, void* arg);  // stream (decoder) or encode record
    int (*release)(ImgComponent* self);
    int (*get_class_id)(ImgComponent* self, uint32_t* id);
    int (*get_version)(ImgComponent* self, uint32_t* major, uint32_t* minor, uint32_t* build,
                       char16_t* text, uint32_t length);
    int (*get_param)(ImgComponent* self, uint32_t id, void* buf, uint32_t size);
    int (*set_param)(ImgComponent* self, uint32_t id, const void* buf, uint32_t size);
    // Decoders: (planes, pitches, first row out, rows in/out); encoders ignore first_row.
    int (*process)(ImgComponent* self, uint8_t* const planes[3], const int32_t pitches[3],
                   uint32_t* first_row, int32_t* rows);
};

struct ImgComponent {
    const ImgComponentVtbl* vtbl;
};

// Framework results of the components.
enum : int {
    FWERR_OK = 0,
    FWERR_BAD_ARG = 2,
    FWERR_UNSUPPORTED = 3,
    FWERR_NO_MEMORY = 4,
    FWERR_NOT_OPEN = 5,
    FWERR_READ = 4102,
    FWERR_WRITE = 4103,
};

constexpr uint32_t COMP_MAIN_DECODER = 0x1000000;
constexpr uint32_t COMP_MAIN_ENCODER = 0x2000000;

class ImgCompManager;
using ImgCompCtor = int (*)(ImgCompManager* mgr, ImgComponent** out);

// Registry of component classes, tried in priority order (lower first) and
// then in registration order.
class ImgCompManager {
public:
    int register_class(uint32_t class_id, uint32_t main_type, uint32_t sub_type, uint32_t priority,
                       ImgCompCtor ctor);
    // Up to 5 class ids of main_type | sub_type, ending with 0; 3 when none.
    int find_by_type(uint32_t type, uint32_t out[6]) const;
    int create_instance(uint32_t class_id, ImgComponent** out);

private:
    struct Entry {
        uint32_t class_id, type, priority;
        ImgCompCtor ctor;
    };
    std::vector<Entry> classes_;
};

// "major.minor.build.date" as UTF-16 into text (length in characters, with the
// terminator); nothing when text is null.
void img_version_text(uint32_t major, uint32_t minor, uint32_t build, const char* date, char16_t* text,
                      uint32_t length);
