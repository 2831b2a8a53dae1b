/*
 * Encodes ARM instructions into 32-bit words and composes short sequences for constants,
 * PC-relative addresses, division and multiplication. The single-instruction encoders check their
 * operands, then end either in emit, which appends one word, or in fail, which marks the cursor;
 * the composite routines are built on those encoders. All of them share one ArmCursor, whose
 * pending condition and flags are used up by the next emitted word. armgen_build drives a
 * generator through this cursor twice, first to count and then to write, so a sequence's length
 * must not depend on which pass is running.
 */
#include "media/image/codegen/armgen.h"

#include <cstring>

#include "media/runtime/memory.h"

namespace {

// Count advances even when the limit blocks the store, so armgen_build also sees an overrun as a
// count mismatch. Resetting cond and flags here is what confines a modifier to one instruction.
void emit(ArmCursor* c, uint32_t word)
{
    if (c->write != nullptr) {
        if (c->count < c->limit)
            c->write[c->count] = word;
        else
            c->failed = 1;
    }
    c->count++;
    c->cond = ARM_AL;
    c->flags = 0;
}

// Adds no word but still drops the pending condition and flags, so they cannot leak into the
// instruction after the rejected one.
void fail(ArmCursor* c)
{
    c->failed = 1;
    c->cond = ARM_AL;
    c->flags = 0;
}

bool reg_ok(uint32_t r) { return r < 16; }

// Encodes value as imm8 rotated right by an even amount; false when it does
// not fit one field.
bool rotated_imm(uint32_t value, uint32_t* imm8, uint32_t* rot)
{
    for (uint32_t r = 0; r < 16; r++) {
        // Rotating left by 2r undoes the rotate right that the processor applies. The r == 0 case
        // avoids a shift by 32, which is undefined in C++. For 0x3F0 the first match is r = 14, a
        // left rotation by 28 that gives imm8 0x3F. The smallest matching r wins.
        uint32_t v = (value << (2 * r)) | (r == 0 ? 0 : value >> (32 - 2 * r));
        if (v <= 0xFF) {
            *imm8 = v;
            *rot = r;
            return true;
        }
    }
    return false;
}

void dp_value(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t value)
{
    uint32_t imm8 = 0, rot = 0;
    if (!rotated_imm(value, &imm8, &rot)) {
        fail(c);
        return;
    }
    armgen_dp_imm(c, op, rd, rn, imm8, rot);
}

// Emits op over the chunks of value: the first from rn (or MOV when
// first_op is MOV), the rest accumulating into rd.
void chunked(ArmCursor* c, uint32_t first_op, uint32_t op, uint32_t rd, uint32_t rn, uint32_t value)
{
    bool first = true;
    int n = 0;
    // Each round strips an 8-bit window starting at an even bit, so every chunk fits one field and
    // four rounds cover 32 bits. 0x12345 splits into 0x45, 0x2300 and 0x10000. A zero value emits
    // nothing, so callers handle zero themselves.
    while (value != 0 && n < 4) {
        uint32_t low = 0, bits = 0;
        armgen_span(value, &low, &bits);
        uint32_t chunk = value & (0xFFu << low);
        value &= ~chunk;
        dp_value(c, first ? first_op : op, rd, first ? rn : rd, chunk);
        first = false;
        n++;
    }
}

// A transfer that also updates its base cannot use the base as data register: both results would
// target the same register.
bool wb_conflict(uint32_t flags, uint32_t rd, uint32_t rn)
{
    return (flags & (ARM_F_PRE_WB | ARM_F_POST)) != 0 && rd == rn;
}

}  // namespace

void armgen_reset(ArmCursor* c, uint32_t* write)
{
    c->count = 0;
    c->write = write;
    c->cond = ARM_AL;
    c->flags = 0;
    c->failed = 0;
    c->limit = 0xFFFFFFFFu;
}

// Ignored while counting, as flags are too. Operand checks that depend on flags, such as the
// shorter halfword offset, can therefore fail only in the writing pass.
void armgen_cond(ArmCursor* c, uint32_t cond)
{
    if (c->write != nullptr)
        c->cond = cond & 15;
}

// The meaning of a bit depends on the next encoder: 1 is S for data processing but pre-indexed
// write-back for a single transfer, and 16 is byte size there but write-back for a block.
void armgen_flags(ArmCursor* c, uint32_t flags)
{
    if (c->write != nullptr)
        c->flags = flags;
}

void armgen_dp_imm(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t imm8, uint32_t rot)
{
    if (op > 15 || !reg_ok(rd) || !reg_ok(rn) || imm8 > 0xFF || rot > 15)
        return fail(c);
    // The compare opcodes TST to CMN exist only with S set; without it the same bits encode other
    // instructions. They have no destination, so rd is cleared, just as MOV and MVN have no first
    // operand.
    uint32_t s = (c->flags & ARM_F_S) != 0 || (op >= ARM_TST && op <= ARM_CMN) ? 1u : 0u;
    if (op >= ARM_TST && op <= ARM_CMN)
        rd = 0;
    if (op == ARM_MOV || op == ARM_MVN)
        rn = 0;
    emit(c, c->cond << 28 | 1u << 25 | op << 21 | s << 20 | rn << 16 | rd << 12 | rot << 8 | imm8);
}

void armgen_dp_reg(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t amount)
{
    if (op > 15 || !reg_ok(rd) || !reg_ok(rn) || !reg_ok(rm) || shift > 3 || amount > 31)
        return fail(c);
    // ROR #0 would likewise turn into RRX, a rotate through carry, so every zero amount becomes a
    // plain register operand.
    if (amount == 0)
        shift = ARM_LSL;  // LSR/ASR #0 would mean a shift by 32
    uint32_t s = (c->flags & ARM_F_S) != 0 || (op >= ARM_TST && op <= ARM_CMN) ? 1u : 0u;
    if (op >= ARM_TST && op <= ARM_CMN)
        rd = 0;
    if (op == ARM_MOV || op == ARM_MVN)
        rn = 0;
    emit(c, c->cond << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | amount << 7 | shift << 5 | rm);
}

void armgen_dp_regshift(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t rs)
{
    // PC as any operand of a register-shifted form is unpredictable.
    if (op > 15 || rd > 14 || rn > 14 || rm > 14 || rs > 14 || shift > 3)
        return fail(c);
    uint32_t s = (c->flags & ARM_F_S) != 0 || (op >= ARM_TST && op <= ARM_CMN) ? 1u : 0u;
    if (op >= ARM_TST && op <= ARM_CMN)
        rd = 0;
    if (op == ARM_MOV || op == ARM_MVN)
        rn = 0;
    emit(c, c->cond << 28 | op << 21 | s << 20 | rn << 16 | rd << 12 | rs << 8 | shift << 5 | 1u << 4 | rm);
}

void armgen_mul(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rm, uint32_t rs, uint32_t rn)
{
    if (rm == rd) {  // multiplication commutes; Rd == Rm is unpredictable
        uint32_t t = rm;
        rm = rs;
        rs = t;
    }
    // After the swap rd == rm remains only if both factors were rd, which no ordering can cure.
    if ((op != ARM_MUL && op != ARM_MLA) || rd > 14 || rm > 14 || rs > 14 || rd == rm)
        return fail(c);
    if (op == ARM_MLA && rn > 14)
        return fail(c);
    uint32_t s = (c->flags & ARM_F_S) != 0 ? 1u : 0u;
    uint32_t a = op == ARM_MLA ? 1u : 0u;
    // Multiplies place Rd in bits 16-19 and Rn in bits 12-15, the reverse of data processing.
    emit(c, c->cond << 28 | a << 21 | s << 20 | rd << 16 | (a ? rn : 0) << 12 | rs << 8 | 0x90u | rm);
}

void armgen_smull(ArmCursor* c, uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs)
{
    // One swap helps only if rs is not a destination too. With lo 0, hi 1, rm 0, rs 2 the factors
    // become 2 and 0 and pass; with rs 1 the new rm equals hi and the check below refuses it.
    if (rm == lo || rm == hi) {
        uint32_t t = rm;
        rm = rs;
        rs = t;
    }
    // Destinations equal to each other or to Rm are unpredictable.
    if (lo > 14 || hi > 14 || rm > 14 || rs > 14 || lo == hi || rm == lo || rm == hi)
        return fail(c);
    uint32_t s = (c->flags & ARM_F_S) != 0 ? 1u : 0u;
    emit(c, c->cond << 28 | 0x00C00090u | s << 20 | hi << 16 | lo << 12 | rs << 8 | rm);
}

// Adds rn to the top 32 bits of the 48-bit product of rm and the chosen half of rs. Pending flags
// have no effect here.
void armgen_smlaw(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t rs, uint32_t rn, uint32_t top)
{
    if (rd > 14 || rm > 14 || rs > 14 || rn > 14)
        return fail(c);
    emit(c, c->cond << 28 | 0x01200080u | rd << 16 | rn << 12 | rs << 8 | (top ? 1u : 0u) << 6 | rm);
}

void armgen_ldst_imm(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, int32_t offset)
{
    uint32_t f = c->flags;
    if ((op != ARM_LDR && op != ARM_STR) || !reg_ok(rd) || !reg_ok(rn) || wb_conflict(f, rd, rn) ||
        ((f & ARM_F_HALF) && (f & ARM_F_BYTE)))
        return fail(c);
    uint32_t l = op == ARM_LDR ? 1u : 0u;
    uint32_t u = offset >= 0 ? 1u : 0u;
    // Negating in unsigned arithmetic keeps the most negative offset well defined; the range
    // checks below then reject it.
    uint32_t mag = offset >= 0 ? static_cast<uint32_t>(offset) : 0u - static_cast<uint32_t>(offset);
    uint32_t p = (f & ARM_F_POST) ? 0u : 1u;
    // Post-indexing always writes the base back, so W stays clear; setting it with P = 0 would
    // select a different form.
    uint32_t w = (f & ARM_F_PRE_WB) && p ? 1u : 0u;
    if (f & ARM_F_HALF) {
        if (mag > 0xFF)
            return fail(c);
        // Halfword forms split the offset into two nibbles around the 0xB0 marker: 0x2C puts 2 in
        // bits 8-11 and 0xC in bits 0-3. Bit 22 selects the immediate form.
        emit(c, c->cond << 28 | p << 24 | u << 23 | 1u << 22 | w << 21 | l << 20 | rn << 16 | rd << 12 |
                    (mag >> 4) << 8 | 0xB0u | (mag & 15));
        return;
    }
    if (mag > 0xFFF)
        return fail(c);
    uint32_t b = (f & ARM_F_BYTE) ? 1u : 0u;
    emit(c, c->cond << 28 | 1u << 26 | p << 24 | u << 23 | b << 22 | w << 21 | l << 20 | rn << 16 | rd << 12 | mag);
}

void armgen_ldst_reg(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t amount,
                     bool negative)
{
    uint32_t f = c->flags;
    if ((op != ARM_LDR && op != ARM_STR) || !reg_ok(rd) || !reg_ok(rn) || rm > 14 || shift > 3 || amount > 31 ||
        wb_conflict(f, rd, rn) || ((f & ARM_F_HALF) && (f & ARM_F_BYTE)))
        return fail(c);
    // Write-back with the offset register equal to the base is unpredictable on this architecture
    // level.
    if ((f & (ARM_F_PRE_WB | ARM_F_POST)) && rm == rn)
        return fail(c);
    uint32_t l = op == ARM_LDR ? 1u : 0u;
    uint32_t u = negative ? 0u : 1u;
    uint32_t p = (f & ARM_F_POST) ? 0u : 1u;
    uint32_t w = (f & ARM_F_PRE_WB) && p ? 1u : 0u;
    if (f & ARM_F_HALF) {
        if (amount != 0)
            return fail(c);
        emit(c, c->cond << 28 | p << 24 | u << 23 | w << 21 | l << 20 | rn << 16 | rd << 12 | 0xB0u | rm);
        return;
    }
    if (amount == 0)
        shift = ARM_LSL;
    uint32_t b = (f & ARM_F_BYTE) ? 1u : 0u;
    emit(c, c->cond << 28 | 3u << 25 | p << 24 | u << 23 | b << 22 | w << 21 | l << 20 | rn << 16 | rd << 12 |
                amount << 7 | shift << 5 | rm);
}

void armgen_pld(ArmCursor* c, uint32_t rn, int32_t offset)
{
    uint32_t mag = offset >= 0 ? static_cast<uint32_t>(offset) : 0u - static_cast<uint32_t>(offset);
    if (!reg_ok(rn) || mag > 0xFFF)
        return fail(c);
    uint32_t u = offset >= 0 ? 1u : 0u;
    // The 0xF condition field belongs to the opcode, so a pending condition is not encoded, yet
    // emit still clears it.
    emit(c, 0xF550F000u | u << 23 | rn << 16 | mag);  // unconditional by definition
}

void armgen_block(ArmCursor* c, uint32_t op, uint32_t rn, uint32_t mask)
{
    uint32_t f = c->flags;
    if ((op != ARM_LDM && op != ARM_STM) || rn > 14 || mask == 0 || mask > 0xFFFF)
        return fail(c);
    uint32_t w = (f & ARM_F_WB) ? 1u : 0u;
    // Write-back with the base in the register list is refused for loads and stores alike.
    if (w && (mask & (1u << rn)))
        return fail(c);
    uint32_t l = op == ARM_LDM ? 1u : 0u;
    uint32_t mode = f & 3;
    // Overrides the mode bits so that stores push downwards and loads pop upwards, mirroring each
    // other on a full descending stack. In the mode value bit 1 is P and bit 0 is U.
    if (f & ARM_F_STACK)
        mode = l ? ARM_F_IA : ARM_F_DB;
    uint32_t p = mode >> 1, u = mode & 1;
    emit(c, c->cond << 28 | 4u << 25 | p << 24 | u << 23 | w << 21 | l << 20 | rn << 16 | mask);
}

void armgen_branch(ArmCursor* c, uint32_t target)
{
    // PC reads two words past the branch, so from word 10 a branch to word 4 encodes -8. The
    // offset is in words and must fit 24 signed bits.
    int64_t delta = static_cast<int64_t>(target) - (static_cast<int64_t>(c->count) + 2);
    if (delta < -(1 << 23) || delta >= (1 << 23))
        return fail(c);
    emit(c, c->cond << 28 | 0x0A000000u | (static_cast<uint32_t>(delta) & 0xFFFFFFu));
}

// Leaves pending condition and flags alone, so they carry over to the next instruction.
void armgen_literal(ArmCursor* c, const void* data, size_t size)
{
    size_t words = (size + 3) / 4;
    // Testing count against limit first keeps the subtraction from wrapping. Count still advances
    // on failure.
    if (c->write != nullptr && (c->count > c->limit || words > c->limit - c->count)) {
        c->failed = 1;
    } else if (c->write != nullptr) {
        uint32_t* dst = c->write + c->count;
        std::memset(dst, 0, words * 4);
        std::memcpy(dst, data, size);
    }
    c->count += static_cast<uint32_t>(words);
}

void armgen_move_back(ArmCursor* c, uint32_t n)
{
    // The move needs n words ahead of the last one. With n = 2, A B C D becomes A D B C. Words are
    // moved unchanged, so a PC-relative instruction among them keeps its old offset.
    if (n == 0 || n >= c->count) {
        if (n != 0)
            c->failed = 1;
        return;
    }
    if (c->write == nullptr || c->count > c->limit)
        return;
    uint32_t* last = c->write + c->count - 1;
    uint32_t word = *last;
    std::memmove(last - n + 1, last - n, n * 4);
    *(last - n) = word;
}

void armgen_span(uint32_t value, uint32_t* low, uint32_t* bits)
{
    if (value == 0) {
        *low = 0;
        *bits = 0;
        return;
    }
    // The even start matches the rotation steps of an immediate field: 0x1FE has eight set bits
    // but spans nine from bit 0, so it does not fit one field. Fields that wrap around bit 31 are
    // not recognised here, only by rotated_imm.
    uint32_t lo = static_cast<uint32_t>(__builtin_ctz(value)) & ~1u;
    uint32_t hi = 31 - static_cast<uint32_t>(__builtin_clz(value));
    *low = lo;
    *bits = hi - lo + 1;
}

void armgen_load_const(ArmCursor* c, uint32_t rd, int32_t value)
{
    uint32_t v = static_cast<uint32_t>(value);
    uint32_t imm8 = 0, rot = 0;
    // MVN writes the complement, so -2 takes one word, MVN #1, instead of four chunks.
    if (value < 0 && rotated_imm(~v, &imm8, &rot))
        return armgen_dp_imm(c, ARM_MVN, rd, 0, imm8, rot);
    if (v == 0)
        return armgen_dp_imm(c, ARM_MOV, rd, 0, 0, 0);
    chunked(c, ARM_MOV, ARM_ADD, rd, 0, v);
}

void armgen_add_const(ArmCursor* c, uint32_t rd, uint32_t rn, int32_t value)
{
    if (value == 0) {
        if (rd != rn)
            armgen_dp_reg(c, ARM_MOV, rd, 0, rn, ARM_LSL, 0);
        return;
    }
    uint32_t low = 0, bits = 0;
    armgen_span(static_cast<uint32_t>(value), &low, &bits);
    // A negative value with a wide span can need four ADD chunks, while its magnitude is often
    // short: -4 spans 30 bits but becomes SUB #4. 0xFF000000 spans only 8 bits and stays one ADD,
    // which wraps to the same result.
    if (value < 0 && bits >= 25) {
        uint32_t neg = 0u - static_cast<uint32_t>(value);
        return chunked(c, ARM_SUB, ARM_SUB, rd, rn, neg);
    }
    chunked(c, ARM_ADD, ARM_ADD, rd, rn, static_cast<uint32_t>(value));
}

void armgen_sub_const(ArmCursor* c, uint32_t rd, uint32_t rn, int32_t value)
{
    if (value == 0) {
        if (rd != rn)
            armgen_dp_reg(c, ARM_MOV, rd, 0, rn, ARM_LSL, 0);
        return;
    }
    uint32_t low = 0, bits = 0;
    armgen_span(static_cast<uint32_t>(value), &low, &bits);
    // Mirror of armgen_add_const: subtracting a wide negative becomes adding its magnitude.
    if (value < 0 && bits >= 25) {
        return chunked(c, ARM_ADD, ARM_ADD, rd, rn, 0u - static_cast<uint32_t>(value));
    }
    chunked(c, ARM_SUB, ARM_SUB, rd, rn, static_cast<uint32_t>(value));
}

// The mask must fit one rotated field, since it is never split: 0xFF00 works, 0xFFFF sets failed.
void armgen_and_const(ArmCursor* c, uint32_t rd, uint32_t rn, uint32_t mask) { dp_value(c, ARM_AND, rd, rn, mask); }

void armgen_cmp_const(ArmCursor* c, uint32_t rn, int32_t value, uint32_t scratch)
{
    uint32_t imm8 = 0, rot = 0;
    if (rotated_imm(static_cast<uint32_t>(value), &imm8, &rot))
        return armgen_dp_imm(c, ARM_CMP, 0, rn, imm8, rot);
    // Scratch is overwritten only on this path and must differ from rn. A pending condition would
    // cover just the first word of the load, not the compare.
    armgen_load_const(c, scratch, value);
    armgen_dp_reg(c, ARM_CMP, 0, rn, scratch, ARM_LSL, 0);
}

// A return of 1 does not set failed, so the caller must check it. The offset counts from the first
// of the words emitted.
int32_t armgen_pc_rel(ArmCursor* c, uint32_t rd, int32_t offset, uint32_t width)
{
    uint32_t op = offset >= 0 ? ARM_ADD : ARM_SUB;
    uint32_t mag = offset >= 0 ? static_cast<uint32_t>(offset) : 0u - static_cast<uint32_t>(offset);
    uint32_t low = 0, bits = 0;
    armgen_span(mag, &low, &bits);
    if (width == 8) {
        if (bits > 8)
            return 1;
        dp_value(c, op, rd, ARM_PC, mag);
        return 0;
    }
    if (width != 16 || bits > 16)
        return 1;
    // Two fields: the low one may not cover all bits below the high one.
    uint32_t lo_part = mag & (0xFFu << low);
    uint32_t hi_part = mag & ~lo_part;
    uint32_t hl = 0, hb = 0;
    armgen_span(hi_part, &hl, &hb);
    if (hb > 8)
        return 1;
    dp_value(c, op, rd, ARM_PC, lo_part);
    // Adds to rd rather than PC, which has moved on by a word. Offset 0x1234 splits into 0x234 and
    // 0x1000.
    if (hi_part != 0)
        dp_value(c, op, rd, rd, hi_part);
    else
        armgen_dp_reg(c, ARM_MOV, rd, 0, rd, ARM_LSL, 0);  // keep the size fixed at two words
    return 0;
}

void armgen_div_const(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t scratch, int32_t d)
{
    if (d <= 0)
        return fail(c);
    uint32_t ud = static_cast<uint32_t>(d);
    if ((ud & (ud - 1)) == 0) {
        uint32_t k = static_cast<uint32_t>(__builtin_ctz(ud));
        if (k == 0 && rd == rm)
            return;
        // An arithmetic shift rounds towards minus infinity, so -1 divided by 2 gives -1, not 0.
        return armgen_dp_reg(c, ARM_MOV, rd, 0, rm, ARM_ASR, k);
    }
    if (d == 3) {
        // Computes (x + 1) * 21845 >> 16 using 5 * 17 * 257 = 21845, which is 65535 / 3. For x =
        // 8, 9 * 21845 = 196605 shifts down to 2. Exact for x from 0 to 65535; rm is read once, so
        // rd may equal it and scratch is untouched.
        armgen_dp_imm(c, ARM_ADD, rd, rm, 1, 0);
        armgen_dp_reg(c, ARM_ADD, rd, rd, rd, ARM_LSL, 2);
        armgen_dp_reg(c, ARM_ADD, rd, rd, rd, ARM_LSL, 4);
        armgen_dp_reg(c, ARM_ADD, rd, rd, rd, ARM_LSL, 8);
        armgen_dp_reg(c, ARM_MOV, rd, 0, rd, ARM_ASR, 16);
        return;
    }
    uint32_t kreg = rd != rm ? rd : scratch;
    // The reciprocal is truncated, so accuracy drops as x grows. For d = 10, k is 6553 and x = 100
    // gives 101 * 6553 - 1 = 661852, which shifts down to 10. The constant goes into scratch when
    // rd is rm, so that x survives the load.
    armgen_load_const(c, kreg, static_cast<int32_t>(65536 / ud));
    armgen_mul(c, ARM_MLA, rd, kreg, rm, kreg);  // x * k + k
    armgen_dp_imm(c, ARM_SUB, rd, rd, 1, 0);
    armgen_dp_reg(c, ARM_MOV, rd, 0, rd, ARM_ASR, 16);
}

void armgen_mul_const(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t scratch, int32_t value)
{
    // Zero must leave early because __builtin_ctz is undefined for it.
    if (value == 0)
        return armgen_dp_imm(c, ARM_MOV, rd, 0, 0, 0);
    uint32_t mag = value >= 0 ? static_cast<uint32_t>(value) : 0u - static_cast<uint32_t>(value);
    uint32_t k = static_cast<uint32_t>(__builtin_ctz(mag));
    uint32_t m = mag >> k;
    // These factors are 1 or 1 + 2^s, so one shifted ADD replaces the multiply. 40 is 5 << 3: rm +
    // (rm << 2), then a shift by 3. A negative value is negated last by RSB from zero.
    if (m == 1 || m == 3 || m == 5 || m == 9) {
        if (m == 1) {
            armgen_dp_reg(c, ARM_MOV, rd, 0, rm, ARM_LSL, k);
        } else {
            uint32_t s = m == 3 ? 1 : m == 5 ? 2 : 3;
            armgen_dp_reg(c, ARM_ADD, rd, rm, rm, ARM_LSL, s);
            if (k != 0)
                armgen_dp_reg(c, ARM_MOV, rd, 0, rd, ARM_LSL, k);
        }
        if (value < 0)
            armgen_dp_imm(c, ARM_RSB, rd, rd, 0, 0);
        return;
    }
    uint32_t kreg = rd != rm ? rd : scratch;
    armgen_load_const(c, kreg, value);
    armgen_mul(c, ARM_MUL, rd, rm, kreg, 0);
}

int32_t armgen_build(ArmGenerator gen, void* context, CodeBuffer** out_buffer, void** out_entry)
{
    *out_buffer = nullptr;
    *out_entry = nullptr;
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    gen(&c, context);
    // The upper bound keeps counted * 4 within 32 bits.
    if (c.failed || c.count == 0 || c.count > 0x3FFFFFFFu)
        return -1;
    uint32_t counted = c.count;
    CodeBuffer* buffer = codebuf_alloc(counted * 4);
    if (buffer == nullptr)
        return -1;
    void* writable = codebuf_unprotect(buffer, counted * 4);
    if (writable == nullptr) {
        codebuf_free(buffer);
        return -2;
    }
    armgen_reset(&c, static_cast<uint32_t*>(writable));
    // Must follow armgen_reset, which lifts the limit.
    c.limit = counted;
    // The writing pass may not run past the counted words: a generator whose
    // two passes disagree is refused rather than trusted.
    gen(&c, context);
    if (c.failed || c.count != counted) {
        codebuf_free(buffer);
        return -1;
    }
    // Protection is restored only after the last word is written, and the buffer is handed out
    // only then.
    codebuf_protect(buffer, counted * 4);
    *out_buffer = buffer;
    *out_entry = writable;
    return 0;
}
