/* Freestanding ARMv5TE runner of generated conversion functions, for the
 * user-mode emulator with an ARM926 processor model: anything newer than
 * ARMv5TE in the generated code (or in this runner) stops it with SIGILL.
 *
 * stdin: "CVTJ", the job count, then per job: the code words (count, words),
 * the arena (byte count, bytes), the rectangle [4], destination pitches [3],
 * source pitches [3], destination plane offsets [3] and source plane offsets
 * [3] into the arena. Each job's code is copied into executable memory and
 * called once on its arena; stdout receives every arena afterwards, in order.
 * Exit status 0, or 2 for a malformed job stream.
 */
typedef unsigned int u32;
typedef int i32;
typedef unsigned char u8;

typedef void (*conv_fn)(const i32* rect, const i32* dst_pitch, const i32* src_pitch, u8* const* dst_plane,
                        const u8* const* src_plane);

static i32 sys3(i32 n, i32 a, i32 b, i32 c) {
    register i32 r0 __asm__("r0") = a;
    register i32 r1 __asm__("r1") = b;
    register i32 r2 __asm__("r2") = c;
    register i32 r7 __asm__("r7") = n;
    __asm__ volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r7) : "memory");
    return r0;
}

static i32 sys6(i32 n, i32 a, i32 b, i32 c, i32 d, i32 e, i32 f) {
    register i32 r0 __asm__("r0") = a;
    register i32 r1 __asm__("r1") = b;
    register i32 r2 __asm__("r2") = c;
    register i32 r3 __asm__("r3") = d;
    register i32 r4 __asm__("r4") = e;
    register i32 r5 __asm__("r5") = f;
    register i32 r7 __asm__("r7") = n;
    __asm__ volatile("svc 0" : "+r"(r0) : "r"(r1), "r"(r2), "r"(r3), "r"(r4), "r"(r5), "r"(r7) : "memory");
    return r0;
}

enum { SYS_EXIT = 1, SYS_READ = 3, SYS_WRITE = 4, SYS_MMAP2 = 192, SYS_EXIT_GROUP = 248, SYS_CACHEFLUSH = 0xF0002 };

static void die(i32 code) {
    sys3(SYS_EXIT_GROUP, code, 0, 0);
    for (;;) {
    }
}

static u8* map(u32 bytes, int exec) {
    i32 prot = 3 | (exec ? 4 : 0); /* read, write (, execute) */
    i32 p = sys6(SYS_MMAP2, 0, (i32)((bytes + 4095u) & ~4095u), prot, 0x22 /* private, anonymous */, -1, 0);
    if (p < 0 && p > -4096) die(3);
    return (u8*)p;
}

static void read_all(u8* dst, u32 n) {
    while (n > 0) {
        i32 got = sys3(SYS_READ, 0, (i32)dst, (i32)n);
        if (got <= 0) die(2);
        dst += got;
        n -= (u32)got;
    }
}

static void write_all(const u8* src, u32 n) {
    while (n > 0) {
        i32 put = sys3(SYS_WRITE, 1, (i32)src, (i32)n);
        if (put <= 0) die(4);
        src += put;
        n -= (u32)put;
    }
}

static u32 word(void) {
    u8 b[4];
    read_all(b, 4);
    return b[0] | b[1] << 8 | b[2] << 16 | (u32)b[3] << 24;
}

/* The largest code and arena of one job. */
#define MAX_CODE (1u << 20)
#define MAX_ARENA (8u << 20)

void runner_main(void) {
    if (word() != 0x4A545643u) die(2); /* "CVTJ" */
    u32 jobs = word();
    u8* code = map(MAX_CODE, 1);
    u8* arena = map(MAX_ARENA, 0);
    for (u32 j = 0; j < jobs; j++) {
        u32 n = word();
        if (n == 0 || n > MAX_CODE / 4) die(2);
        read_all(code, n * 4);
        sys3(SYS_CACHEFLUSH, (i32)code, (i32)(code + n * 4), 0);
        u32 size = word();
        if (size > MAX_ARENA) die(2);
        read_all(arena, size);
        i32 rect[4], dpt[3], spt[3];
        u8* dp[3];
        const u8* sp[3];
        for (int i = 0; i < 4; i++) rect[i] = (i32)word();
        for (int i = 0; i < 3; i++) dpt[i] = (i32)word();
        for (int i = 0; i < 3; i++) spt[i] = (i32)word();
        for (int i = 0; i < 3; i++) dp[i] = arena + word();
        for (int i = 0; i < 3; i++) sp[i] = arena + word();
        ((conv_fn)code)(rect, dpt, spt, dp, sp);
        write_all(arena, size);
    }
    die(0);
}

__attribute__((naked, noreturn)) void _start(void) {
    __asm__ volatile(
        "bic sp, sp, #7\n"
        "bl runner_main\n");
}
