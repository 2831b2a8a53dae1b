// The component manager: a registry of media component classes, each with a class
// id, MAIN_TYPE, SUB_TYPE, PRIORITY and a constructor. Users create instances by id,
// or ask for the classes of a type (best PRIORITY first). Classes that are not
// registered may come from plug-in libraries described in the registry; the plug-in
// loader (itself a component class every manager registers) loads them on demand.
//
// Plug-ins are shared objects exporting
//     extern "C" int32_t APL_RegisterComponents(CompManager* manager);
// which calls compmgr_register for its classes. They resolve compmgr_register and the
// mem_* calls against the program, which exports its symbols for them.
//
// Thread safety: a manager may be used from several threads. Registration and
// lookups take the manager's lock for at most 5 ms (then status 1); no lock is held
// while a constructor or a plug-in runs.
#pragma once

#include <cstdint>

#include "media/runtime/memory.h"

struct CompManager;
struct CompObject;

// Status codes
inline constexpr int32_t kCompOk = 0;
inline constexpr int32_t kCompBusy = 1;  // lock not obtained in time
inline constexpr int32_t kCompBadArg = 2;
inline constexpr int32_t kCompNoMemory = 4;
inline constexpr int32_t kCompExists = 5;  // also: enumeration past the end
inline constexpr int32_t kCompPropTooLarge = 9;
inline constexpr int32_t kCompNotFound = 12;
inline constexpr int32_t kCompNoProp = 13;
inline constexpr int32_t kCompNoMatch = 0x80000;

// Properties components ask for (none is ever set by the program).
inline constexpr uint32_t kCompPropAllocator = 0x80000001u;   // 4 bytes: allocator context
inline constexpr uint32_t kCompPropPluginPath = 0x80000003u;  // up to 256 bytes: registry path
inline constexpr uint32_t kCompPropAllocFlag = 0x92000001u;   // 4 bytes

// The plug-in loader class.
inline constexpr uint32_t kPluginLoaderClass = 0x81000010u;
inline constexpr uint32_t kPluginLoaderMain = 288;
inline constexpr uint32_t kPluginLoaderSub = 272;
inline constexpr uint32_t kPluginLoaderPriority = 3;

using CompConstructor = int32_t (*)(CompManager* manager, CompObject** out);

// Every component object begins with a pointer to its table of operations; every
// table begins with these four slots. Tables are plain structs of function pointers
// so that objects made inside a plug-in can be used by the program.
struct CompOps {
    int32_t (*init)(CompObject* self, void* arg);  // opens the object on its input
    int32_t (*release)(CompObject* self);          // closes and frees the object
    int32_t (*get_class_id)(CompObject* self, uint32_t* id);
    int32_t (*get_version)(CompObject* self, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text,
                           uint32_t length);
};

// The seven-slot table of the media (picture) components: the common head, then
// parameters and the work call, whose arguments are the component kind's own.
struct MediaCompOps {
    CompOps head;
    int32_t (*get_param)(CompObject* self, uint32_t id, void* buffer, uint32_t size);
    int32_t (*set_param)(CompObject* self, uint32_t id, void* buffer, uint32_t size);
    void (*process)();  // cast to the component kind's own signature before calling
};

struct CompObject {
    const void* ops;  // a CompOps-headed table
};

inline const CompOps* comp_ops(const CompObject* o) { return static_cast<const CompOps*>(o->ops); }

// What an enumeration returns for each class.
struct CompClassInfo {
    uint32_t class_id;
    uint32_t main_type;
    uint32_t sub_type;
    uint32_t priority;
};

struct CompEnum;

extern "C" {

int32_t compmgr_create(AllocContext context, CompManager** out);
// Releases the plug-in loader, which unloads every plug-in: objects made from
// plug-in classes must be released before.
int32_t compmgr_destroy(CompManager* manager);
int32_t compmgr_register(CompManager* manager, uint32_t class_id, uint32_t main_type, uint32_t sub_type,
                         uint32_t priority, CompConstructor constructor);
// Loads the class's plug-in first when it is not registered.
int32_t compmgr_create_instance(CompManager* manager, uint32_t class_id, CompObject** out);
int32_t compmgr_get_prop(CompManager* manager, uint32_t id, void* buffer, uint32_t size);
int32_t compmgr_enum_begin(CompManager* manager, CompEnum** out);
int32_t compmgr_enum_next(CompManager* manager, CompEnum* e, CompClassInfo* out);
int32_t compmgr_enum_end(CompManager* manager, CompEnum* e);
// Up to 5 classes whose MAIN_TYPE equals (query & 0xFF000000) and SUB_TYPE equals
// (query & 0xFFFF), the highest PRIORITY first, at most `maximum` ids written; a
// terminating 0 follows when there is room.
int32_t compmgr_find_by_type(CompManager* manager, uint32_t query, uint32_t* ids, uint32_t maximum);

}  // extern "C"
