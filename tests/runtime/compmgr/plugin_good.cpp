// A test plug-in: registers one component class whose objects and operation table
// live in this library.
#include "media/runtime/compmgr.h"

namespace {

constexpr uint32_t kClass = 0x81005001u;

int32_t obj_init(CompObject*, void*) { return 0; }
int32_t obj_release(CompObject* self)
{
    delete self;
    return 0;
}
int32_t obj_class_id(CompObject*, uint32_t* id)
{
    *id = kClass;
    return 0;
}
int32_t obj_version(CompObject*, uint32_t* major, uint32_t*, uint32_t*, char16_t*, uint32_t)
{
    if (major)
        *major = 7;
    return 0;
}

const CompOps kOps = {obj_init, obj_release, obj_class_id, obj_version};

int32_t construct(CompManager*, CompObject** out)
{
    *out = new CompObject{&kOps};
    return 0;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t APL_RegisterComponents(CompManager* manager)
{
    return compmgr_register(manager, kClass, 0x01000000u, 7, 4, construct);
}
