#include "media/audio/aac/aac_ps.h"

#include <cstring>

#include "media/audio/aac/aac_alloc.h"

namespace aac {

struct PsState {
    int dummy;
};

PsState* ps_create() { return static_cast<PsState*>(aac_zalloc(sizeof(PsState))); }
void ps_reset(PsState* s) { std::memset(s, 0, sizeof(*s)); }
void ps_destroy(PsState* s) { aac_free(s); }
void ps_decode(PsState* s, const PsFrame* f) {
    (void)s;
    (void)f;
}
void ps_process_slot(PsState* s, int slot, int32_t (*l)[2], int32_t (*r)[2], int bands, int kx) {
    (void)s;
    (void)slot;
    (void)kx;
    std::memcpy(r, l, static_cast<size_t>(bands) * sizeof(l[0]));
}

}  // namespace aac
