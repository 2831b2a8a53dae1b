// The registry plug-in loader: the component class through which a CompManager lists
// the classes described in the registry and loads the libraries that provide them.
//
// Registry: HKLM "SOFTWARE\Vantrel\product\kvdn\plug_in\<class id as %08X>" holding
// the DWORDs "MAIN_TYPE", "SUB_TYPE", "PRIORITY" and the string "path" (a host path
// of the shared object, or a phone path).
#pragma once

#include <cstdint>

#include "media/runtime/compmgr.h"

inline constexpr const char16_t* kPluginRegistryPath = u"SOFTWARE\\Vantrel\\product\\kvdn\\plug_in\\";

struct PluginLoaderOps {
    int32_t (*open)(CompObject* self, void* path);  // const char16_t* or null for the built-in path
    int32_t (*release)(CompObject* self);
    int32_t (*get_class_id)(CompObject* self, uint32_t* id);
    int32_t (*get_version)(CompObject* self, uint32_t* major, uint32_t* minor, uint32_t* build, char16_t* text,
                           uint32_t length);
    int32_t (*enum_begin)(CompObject* self, uint32_t** out);
    int32_t (*enum_next)(CompObject* self, uint32_t* e, CompClassInfo* out);
    int32_t (*enum_end)(CompObject* self, uint32_t* e);
    int32_t (*read_entry)(CompObject* self, uint32_t class_id, CompClassInfo* out);
    int32_t (*load)(CompObject* self, uint32_t class_id);
};

inline const PluginLoaderOps* loader_ops(const CompObject* o) { return static_cast<const PluginLoaderOps*>(o->ops); }

// The loader's constructor (registered by every manager).
extern "C" int32_t plugin_loader_create(CompManager* manager, CompObject** out);
