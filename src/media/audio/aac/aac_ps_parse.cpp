/*
 * Fills a PsFrame from the bit stream: optional header, envelope layout, then IID and ICC deltas
 * per envelope. Nothing is accumulated here, so each delta still needs its time or frequency
 * predecessor. A frame without a header relies on the enable flags and modes left by an earlier
 * one, so the same PsFrame must be passed each time.
 */
#include <cstring>

#include "media/audio/aac/aac_ps.h"
#include "media/audio/aac/aac_tables.h"

namespace aac {

namespace {

const uint8_t kParBands[3] = {10, 20, 34};
const uint8_t kFixEnvelopes[4] = {0, 1, 2, 4};

int ps_value(AacBits& b, int book) { return huff_decode(b, ps_table(book)) + kPsBookMin[book]; }

}  // namespace

long ps_parse(PsFrame* f, AacBits* b, long bits)
{
    const long start = b->position();
    f->present = 0;
    if (b->read1()) {
        f->header_seen = 1;
        f->enable_iid = static_cast<int>(b->read1());
        if (f->enable_iid) {
            const int mode = static_cast<int>(b->read(3));
            // Modes 0-5 fold to a band count plus a fine flag: mode 4 gives iid_mode 1 (20 bands),
            // fine. Modes 6 and 7 are kept as they are so that bad_mode catches them, also in
            // later frames without a header.
            f->iid_mode = mode > 5 ? mode : mode % 3;
            f->iid_fine = mode >= 3 && mode <= 5;
        }
        f->enable_icc = static_cast<int>(b->read1());
        if (f->enable_icc) {
            const int mode = static_cast<int>(b->read(3));
            f->icc_mode = mode > 5 ? mode : mode % 3;
        }
        f->enable_ext = static_cast<int>(b->read1());
    }
    f->frame_class = static_cast<int>(b->read1());
    const int idx = static_cast<int>(b->read(2));
    f->num_env = f->frame_class ? idx + 1 : kFixEnvelopes[idx];
    if (f->frame_class)
        for (int e = 0; e < f->num_env; ++e)
            f->border[e] = static_cast<int>(b->read(5)) + 1;
    const bool bad_mode = (f->enable_iid && f->iid_mode > 2) || (f->enable_icc && f->icc_mode > 2);
    if (!f->header_seen || bad_mode) {
        // nothing usable: step over the rest of the block
        const long used = b->position() - start;
        if (used < bits)
            b->skip_long(bits - used);
        f->num_env = 0;
        return b->position() - start;
    }
    if (f->enable_iid) {
        const int n = kParBands[f->iid_mode];
        for (int e = 0; e < f->num_env; ++e) {
            f->iid_dt[e] = static_cast<int>(b->read1());
            // Books 0 and 1 are coarse IID, 2 and 3 fine IID, the odd one being for time deltas;
            // ICC follows at 4 and 5.
            const int book = (f->iid_fine ? 2 : 0) + f->iid_dt[e];
            for (int k = 0; k < n; ++k)
                f->iid[e][k] = static_cast<int8_t>(ps_value(*b, book));
        }
    }
    if (f->enable_icc) {
        const int n = kParBands[f->icc_mode];
        for (int e = 0; e < f->num_env; ++e) {
            f->icc_dt[e] = static_cast<int>(b->read1());
            for (int k = 0; k < n; ++k)
                f->icc[e][k] = static_cast<int8_t>(ps_value(*b, 4 + f->icc_dt[e]));
        }
    }
    if (f->enable_ext) {
        int cnt = static_cast<int>(b->read(4));
        // A count of 15 is an escape: 8 more bits extend it to at most 270 bytes.
        if (cnt == 15)
            cnt += static_cast<int>(b->read(8));
        b->skip_long(8L * cnt);  // phase parameters are not used
    }
    f->present = b->overrun() ? 0 : 1;
    return b->position() - start;
}

}  // namespace aac
