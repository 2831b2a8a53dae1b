// The engine as an ARM build runs it: cross-compiled with the generator,
// executed under the user-mode emulator. Every case of the matrix (and the
// composite granularity) is prepared twice, once with generated code and once
// with the portable code, run on identical memory and compared byte for byte,
// guard bytes included. Prints one line per difference; exit status 0 when
// all cases agree and generated code ran for them, 1 otherwise.
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cvtcases.h"
#include "media/runtime/memory.h"

// Executable memory for the generated code: the platform's rules (never
// writable and executable at once), on mmap; with failures on request and a
// count of the buffers alive.
namespace {
bool fail_alloc = false, fail_unprotect = false;
int live_buffers = 0;
}  // namespace

extern "C" {
CodeBuffer* codebuf_alloc(uint32_t size)
{
    if (size == 0 || fail_alloc)
        return nullptr;
    void* p = mmap(nullptr, size, PROT_READ | PROT_EXEC, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return nullptr;
    live_buffers++;
    return new CodeBuffer{p, size};
}
void* codebuf_unprotect(CodeBuffer* b, uint32_t n)
{
    if (fail_unprotect)
        return nullptr;
    if (!b || n > b->size || mprotect(b->address, b->size, PROT_READ | PROT_WRITE) != 0)
        return nullptr;
    return b->address;
}
void codebuf_protect(CodeBuffer* b, uint32_t n)
{
    if (!b || n > b->size)
        return;
    mprotect(b->address, b->size, PROT_READ | PROT_EXEC);
    __builtin___clear_cache(static_cast<char*>(b->address), static_cast<char*>(b->address) + n);
}
void codebuf_free(CodeBuffer* b)
{
    if (!b)
        return;
    munmap(b->address, b->size);
    live_buffers--;
    delete b;
}
}

namespace {

// Milliseconds per conversion of a case with either back-end.
double case_ms(const cvtcases::Case& k, bool generated)
{
    using namespace cvtcases;
    if (generated)
        unsetenv("QV_IMGCVT_PORTABLE");
    else
        setenv("QV_IMGCVT_PORTABLE", "1", 1);
    ImgCvtHandle* h = nullptr;
    if (create(k, &h) != 0)
        return 0;
    unsetenv("QV_IMGCVT_PORTABLE");
    Arena a = make_arena(k);
    process(h, &a);
    const int reps = 10;
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < reps; ++i)
        process(h, &a);
    double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / reps;
    imgcvt_destroy(h);
    return ms;
}

// The timed cases: the program's frame (320x240 4:2:0 to a 240x320 RGB565
// screen, a quarter turn) at each granularity, and one frame per kernel.
struct Timed {
    const char* what;
    uint32_t src, dst;
    int orientation, gran;
    int sw = 0, sh = 0;  // source size when scaled; 0: the destination's, turned
};
const Timed kTimed[] = {
    {"program frame, granularity 1 (general 1x1)", cvtcases::I420, cvtcases::RGB565, 5, 1},
    {"program frame, granularity 2 (1:1 block)", cvtcases::I420, cvtcases::RGB565, 5, 2},
    {"program frame, granularity 3 (aligned, diffusion)", cvtcases::I420, cvtcases::RGB565, 5, 3},
    {"block: 4:2:0 -> 4:2:0, granularity 3", cvtcases::I420, cvtcases::I420, 0, 3},
    {"block: packed 4:2:2 -> 4:2:0, granularity 3", cvtcases::YUYV, cvtcases::I420, 0, 3},
    {"block: packed 4:2:2 -> RGB565, granularity 2", cvtcases::YUYV, cvtcases::RGB565, 0, 2},
    {"block: packed 4:2:2 -> RGB565 with diffusion, granularity 3", cvtcases::YUYV, cvtcases::RGB565, 0, 3},
    {"block: RGB565 -> 4:2:0, granularity 2", cvtcases::RGB565, cvtcases::I420, 0, 2},
    {"aligned: 4:2:0 -> RGB32 turned, granularity 3", cvtcases::I420, cvtcases::RGB32, 5, 3},
    {"aligned: RGB565 -> 4:2:0, granularity 3", cvtcases::RGB565, cvtcases::I420, 0, 3},
    {"aligned scaled: 4:2:0 2x -> RGB565 with diffusion, granularity 3", cvtcases::I420, cvtcases::RGB565, 0, 3, 120,
     160},
    {"aligned scaled: 4:2:0 176x144 -> RGB32, granularity 3", cvtcases::I420, cvtcases::RGB32, 0, 3, 176, 144},
    {"aligned scaled to YUV: 4:2:0 176x144 -> 4:2:0, granularity 3", cvtcases::I420, cvtcases::I420, 0, 3, 176, 144},
    {"aligned scaled to YUV: RGB24 176x144 -> 4:2:0, granularity 3", cvtcases::RGB24, cvtcases::I420, 0, 3, 176, 144},
};

}  // namespace

int main(int argc, char** argv)
{
    using namespace cvtcases;
    if (argc > 1 && std::strcmp(argv[1], "--time") == 0) {
        // Under the emulator these times reflect its translation of the code,
        // not a phone's processor: a rough comparison of the two back-ends only.
        for (const Timed& t : kTimed) {
            Case k{};
            k.src = t.src;
            k.dst = t.dst;
            k.sw = t.sw ? t.sw : t.orientation & 1 ? 320 : 240;
            k.sh = t.sh ? t.sh : t.orientation & 1 ? 240 : 320;
            k.dw = 240;
            k.dh = 320;
            k.opt = opts(0, t.orientation, t.gran);
            k.name = t.what;
            double gen = case_ms(k, true), port = case_ms(k, false);
            std::printf("%s: generated %.2f ms, portable %.2f ms, ratio %.2f\n", t.what, gen, port,
                        gen > 0 ? port / gen : 0);
        }
        return 0;
    }
    std::vector<Case> cases = matrix();
    // The composite granularity: interior blocks and edge strips from three instances.
    std::vector<Case> composite;
    for (size_t i = 0; i < cases.size(); i += 5) {
        Case k = cases[i];
        k.opt.granularity = 256;
        k.name += " composite";
        composite.push_back(k);
    }
    cases.insert(cases.end(), composite.begin(), composite.end());
    int compared = 0, differ = 0, portable_only = 0;
    for (const Case& k : cases) {
        ImgCvtHandle* hp = nullptr;
        ImgCvtHandle* hg = nullptr;
        setenv("QV_IMGCVT_PORTABLE", "1", 1);
        int32_t rp = create(k, &hp);
        unsetenv("QV_IMGCVT_PORTABLE");
        int32_t rg = create(k, &hg);
        if (rp != rg) {
            std::printf("%s: create %d with generated code, %d without\n", k.name.c_str(), rg, rp);
            differ++;
        }
        if (rp == 0 && rg == 0) {
            for (int i = 0; i < 3; ++i)
                if (imgcvt_plan(hg, i) && !imgcvt_generated(hg, i))
                    portable_only++;
            Arena a = make_arena(k);
            Arena b = a;
            process(hp, &a);
            process(hg, &b);
            compared++;
            if (a.bytes != b.bytes) {
                size_t first = 0, n = 0;
                while (a.bytes[first] == b.bytes[first])
                    first++;
                for (size_t i = 0; i < a.bytes.size(); ++i)
                    n += a.bytes[i] != b.bytes[i];
                std::printf("%s: %zu bytes differ, first at %zu (destination at %u)\n", k.name.c_str(), n, first,
                            a.doff[0]);
                differ++;
            }
        }
        imgcvt_destroy(hp);
        imgcvt_destroy(hg);
    }
    std::printf("compared %d cases, %d differ, %d instances without generated code\n", compared, differ, portable_only);
    if (live_buffers != 0) {
        std::printf("%d code buffers left after destroying every handle\n", live_buffers);
        differ++;
    }
    // Source positions beyond what the code's 16.16 words hold: refused with
    // -1, no handle (the portable code is not run in their place).
    for (int32_t at : {40000, -40000}) {
        Case k = cases[0];
        k.opt.src_x = at;
        ImgCvtHandle* h = reinterpret_cast<ImgCvtHandle*>(1);
        int32_t r = create(k, &h);
        if (r != -1 || h != nullptr || live_buffers != 0) {
            std::printf("source at %d: create %d, handle %p, %d buffers alive\n", at, r, static_cast<void*>(h),
                        live_buffers);
            differ++;
        }
    }
    // No executable buffer: -1; a buffer that cannot be made writable: -2. No
    // handle, nothing left behind, for each instance of the composite mode too.
    for (int which = 0; which < 2; ++which)
        for (int gran : {1, 256}) {
            Case k = cases[0];
            k.opt.granularity = gran;
            (which == 0 ? fail_alloc : fail_unprotect) = true;
            ImgCvtHandle* h = reinterpret_cast<ImgCvtHandle*>(1);
            int32_t r = create(k, &h);
            fail_alloc = fail_unprotect = false;
            if (r != (which == 0 ? -1 : -2) || h != nullptr || live_buffers != 0) {
                std::printf("injected %s failure (granularity %d): create %d, handle %p, %d buffers alive\n",
                            which == 0 ? "allocation" : "protection", gran, r, static_cast<void*>(h), live_buffers);
                differ++;
            }
        }
    return differ == 0 && portable_only == 0 && compared > 1000 ? 0 : 1;
}
