/*
 * Keeps the surfaces and the decode and deblocking sessions in one process-wide state behind a
 * single mutex, and runs command buffers inside the submitting call. A caller first takes a
 * decoder reference, which allocates the word buffers, and creates surfaces. A session then goes
 * begin, get buffer, submit (repeatable), end; begin picks the surface that is written. The sim
 * functions steer the same state: they inject failures, record calls and count malformed commands.
 */
#include "platform/vaccel/vaccel.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>

#include "platform/vaccel/vaccel_exec.h"

namespace plat::vaccel {

namespace {

// Owned through the raw pointers in State::surfaces from surf_create to surf_delete. Callers hold
// a pointer to the desc inside it, so the record must not move while it lives.
struct Surface {
    SurfaceDesc desc{};
    std::unique_ptr<uint8_t[]> memory;
    bool registered = false;
};

struct State {
    std::mutex lock;
    int lib_refs = 0;
    int dec_refs = 0;
    Surface* surfaces[256] = {};  // by id, 1..255
    SurfaceDesc* dec_current = nullptr;
    SurfaceDesc* deb_current = nullptr;
    std::unique_ptr<uint32_t[]> dec_words;
    std::unique_ptr<uint32_t[]> deb_words;
    CmdBuffer dec_buf{};
    CmdBuffer deb_buf{};
    bool strict = false;
    uint64_t violations = 0;
    std::string last_violation;
    bool recording = false;
    std::vector<sim::Record> records;
    // Indexed by sim::Call, whose values must stay below 16; 0 means no failure is pending.
    int fail_countdown[16] = {};
    int alive = 0;
};

State& st()
{
    static State s;
    return s;
}

// True when this call is to fail (failure injection).
bool injected(State& s, sim::Call c)
{
    // With n = 2 the first call lowers it to 1 and passes, the second reaches 0 and fails, and
    // later calls pass because 0 is no longer counted down.
    int& n = s.fail_countdown[static_cast<int>(c)];
    if (n > 0 && --n == 0)
        return true;
    return false;
}

// The entry points call this before their failure and argument checks, so refused calls are
// recorded too. The words are copied because the buffer is reused by later submissions.
void record(State& s, sim::Call c, int arg, const CmdBuffer* buf = nullptr)
{
    if (!s.recording)
        return;
    sim::Record r{c, arg, {}};
    if (buf)
        r.words.assign(buf->words, buf->words + buf->count);
    s.records.push_back(std::move(r));
}

}  // namespace

// Called by the executor for every malformed command.
void report_violation(const char* what)
{
    // Takes no lock: it is reached from dec_cmd_set and deb_cmd_set, which already hold s.lock,
    // and locking a std::mutex twice in one thread is not allowed.
    State& s = st();
    ++s.violations;
    s.last_violation = what;
    if (s.strict) {
        std::fprintf(stderr, "vaccel: malformed command: %s\n", what);
        std::abort();
    }
}

SurfaceDesc* surface_by_id(uint32_t id)
{
    State& s = st();
    // The range is tested before the table is indexed, and a surface not yet passed to
    // dec_set_ref_surf counts as unknown.
    if (id == 0 || id > 255 || !s.surfaces[id] || !s.surfaces[id]->registered)
        return nullptr;
    return &s.surfaces[id]->desc;
}

int init(int mode)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::Init, mode);
    if (injected(s, sim::Call::Init))
        return -1;
    ++s.lib_refs;
    return 0;
}

void deinit()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::Deinit, 0);
    if (s.lib_refs > 0)
        --s.lib_refs;
}

int dec_init(int a, int, int)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecInit, a);
    if (injected(s, sim::Call::DecInit))
        return -1;
    // Both buffers are allocated together on the first call, so testing one is enough. dec_deinit
    // does not free them, and a later dec_init uses them again.
    if (!s.dec_words) {
        s.dec_words.reset(new uint32_t[kSliceBufferWords]);
        s.deb_words.reset(new uint32_t[kDeblockBufferWords]);
    }
    ++s.dec_refs;
    return 0;
}

void dec_deinit()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecDeinit, 0);
    if (s.dec_refs > 0)
        --s.dec_refs;
}

SurfaceDesc* surf_create(int width, int height, int, int)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::SurfCreate, width);
    if (injected(s, sim::Call::SurfCreate))
        return nullptr;
    // Even sizes make each chroma plane exactly half as wide and half as high as the luma.
    if (width <= 0 || height <= 0 || width > 4096 || height > 4096 || (width & 1) || (height & 1))
        return nullptr;
    uint32_t id = 1;
    // Takes the lowest free id, so the id of a deleted surface can come back for a new one.
    while (id < 256 && s.surfaces[id])
        ++id;
    if (id == 256)
        return nullptr;
    auto* surf = new (std::nothrow) Surface;
    if (!surf)
        return nullptr;
    size_t luma = size_t(width) * height;
    // One block holds Y, then U, then V without padding. For 16x16, luma is 256 bytes, U starts at
    // 256, V at 320, and the total is 384.
    surf->memory.reset(new (std::nothrow) uint8_t[luma * 3 / 2]);
    if (!surf->memory) {
        delete surf;
        return nullptr;
    }
    std::memset(surf->memory.get(), 0, luma);
    std::memset(surf->memory.get() + luma, 128, luma / 2);
    SurfaceDesc& d = surf->desc;
    d.format = kSurfaceFormatI420;
    d.req_width = static_cast<uint32_t>(width);
    d.req_height = static_cast<uint32_t>(height);
    d.y = surf->memory.get();
    d.u = d.y + luma;
    d.v = d.u + luma / 4;
    d.pitch_y = d.width_y = static_cast<uint32_t>(width);
    d.pitch_c = d.width_c = static_cast<uint32_t>(width / 2);
    d.height_y = static_cast<uint32_t>(height);
    d.height_c = static_cast<uint32_t>(height / 2);
    d.id = id;
    s.surfaces[id] = surf;
    ++s.alive;
    return &surf->desc;
}

void surf_delete(SurfaceDesc* desc)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::SurfDelete, desc ? static_cast<int>(desc->id) : 0);
    // The address must match as well as the id, so a copy of a descriptor is refused.
    if (!desc || desc->id == 0 || desc->id > 255 || !s.surfaces[desc->id] || &s.surfaces[desc->id]->desc != desc)
        return;
    // An open session loses its target here, so later submissions are refused instead of writing
    // to freed memory.
    if (s.dec_current == desc)
        s.dec_current = nullptr;
    if (s.deb_current == desc)
        s.deb_current = nullptr;
    // desc lives inside the surface record: take the id before freeing it.
    const auto id = desc->id;
    delete s.surfaces[id];
    s.surfaces[id] = nullptr;
    --s.alive;
}

namespace {

bool known(State& s, SurfaceDesc* desc)
{
    return desc && desc->id >= 1 && desc->id <= 255 && s.surfaces[desc->id] && &s.surfaces[desc->id]->desc == desc;
}

}  // namespace

int dec_set_ref_surf(SurfaceDesc* desc, int)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::SetRefSurf, desc ? static_cast<int>(desc->id) : 0);
    if (injected(s, sim::Call::SetRefSurf) || !known(s, desc))
        return -1;
    // Stays set until the surface is deleted. A session's target needs no registration, only a
    // surface that commands look up by id does.
    s.surfaces[desc->id]->registered = true;
    return 0;
}

int dec_begin(SurfaceDesc* current)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecBegin, current ? static_cast<int>(current->id) : 0);
    // Without a decoder reference the word buffers may not exist yet, so no session may open. A
    // second begin without an end simply replaces the target.
    if (injected(s, sim::Call::DecBegin) || !known(s, current) || s.dec_refs == 0)
        return -1;
    s.dec_current = current;
    return 0;
}

CmdBuffer* dec_cmd_buf_get()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecBufGet, 0);
    if (injected(s, sim::Call::DecBufGet) || !s.dec_current)
        return nullptr;
    // Each get starts again at count 0 over the same memory, dropping words that were written but
    // not submitted.
    s.dec_buf = CmdBuffer{s.dec_words.get(), 0, kSliceBufferWords};
    return &s.dec_buf;
}

int dec_cmd_set(CmdBuffer* buf, int)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecSet, 0, buf);
    if (injected(s, sim::Call::DecSet) || buf != &s.dec_buf || !s.dec_current)
        return -1;
    // Must come before execution, since the executor trusts count as the length of the words.
    if (buf->count > buf->capacity) {
        report_violation("slice buffer past its capacity");
        return -1;
    }
    // Runs with the lock held, so no surface can be created or deleted meanwhile. Malformed
    // commands do not change the result: the call still returns 0, and they show only in the
    // violation count.
    execute_slice_commands(*s.dec_current, buf->words, buf->count);
    // Lets the caller fill and submit the same buffer again without another get.
    buf->count = 0;
    return 0;
}

int dec_end()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DecEnd, 0);
    // An injected failure leaves the session open with its target unchanged.
    if (injected(s, sim::Call::DecEnd))
        return -1;
    s.dec_current = nullptr;
    return 0;
}

int deb_begin(SurfaceDesc* current)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DebBegin, current ? static_cast<int>(current->id) : 0);
    // Deblocking has its own target and buffer, so it can be open beside a decode session, but it
    // depends on dec_init too, which allocates its words.
    if (injected(s, sim::Call::DebBegin) || !known(s, current) || s.dec_refs == 0)
        return -1;
    s.deb_current = current;
    return 0;
}

CmdBuffer* deb_cmd_buf_get()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DebBufGet, 0);
    if (injected(s, sim::Call::DebBufGet) || !s.deb_current)
        return nullptr;
    s.deb_buf = CmdBuffer{s.deb_words.get(), 0, kDeblockBufferWords};
    return &s.deb_buf;
}

int deb_cmd_set(CmdBuffer* buf, int)
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DebSet, 0, buf);
    if (injected(s, sim::Call::DebSet) || buf != &s.deb_buf || !s.deb_current)
        return -1;
    // As for slices, an overlong count is reported and nothing is executed; count then keeps its
    // value.
    if (buf->count > buf->capacity) {
        report_violation("deblocking buffer past its capacity");
        return -1;
    }
    execute_deblock_commands(*s.deb_current, buf->words, buf->count);
    buf->count = 0;
    return 0;
}

int deb_end()
{
    State& s = st();
    std::lock_guard<std::mutex> g(s.lock);
    record(s, sim::Call::DebEnd, 0);
    if (injected(s, sim::Call::DebEnd))
        return -1;
    s.deb_current = nullptr;
    return 0;
}

namespace sim {

void set_strict(bool on)
{
    std::lock_guard<std::mutex> g(st().lock);
    st().strict = on;
}

uint64_t violations()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().violations;
}

std::string last_violation()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().last_violation;
}

void reset_violations()
{
    std::lock_guard<std::mutex> g(st().lock);
    st().violations = 0;
    st().last_violation.clear();
}

void set_recording(bool on)
{
    std::lock_guard<std::mutex> g(st().lock);
    st().recording = on;
    // Cleared when switching off as well as on, so take_records must be called before recording is
    // turned off.
    st().records.clear();
}

std::vector<Record> take_records()
{
    std::lock_guard<std::mutex> g(st().lock);
    // Moving hands over the list and leaves none behind, while recording itself stays as it was.
    return std::move(st().records);
}

void fail_call(Call call, int n)
{
    std::lock_guard<std::mutex> g(st().lock);
    // Replaces a countdown still pending for that call; 0 or less cancels it.
    st().fail_countdown[static_cast<int>(call)] = n;
}

void clear_failures()
{
    std::lock_guard<std::mutex> g(st().lock);
    for (int& n : st().fail_countdown)
        n = 0;
}

int surfaces_alive()
{
    std::lock_guard<std::mutex> g(st().lock);
    return st().alive;
}

}  // namespace sim

}  // namespace plat::vaccel
