// ARMv5TE instruction encoders for the conversion engine's compiled
// pipelines (ARM state, 32-bit words).
//
// Every generator runs twice over the same cursor: first with a null write
// pointer to count the words, then writing into the executable buffer sized
// from that count. Every encoder therefore advances `count` in both passes and
// stores only when `write` is set. A condition or flag set before an
// instruction applies to that instruction alone.
//
// Encodings that the architecture leaves UNPREDICTABLE (MUL/MLA with the
// destination equal to the first operand once the operands are commuted,
// write-back with the base register among the transferred ones) are never
// produced: the encoder records the fault in `failed` and emits nothing, and a
// generator must give up when `failed` is set after its counting pass.
#pragma once

#include <cstddef>
#include <cstdint>

enum ArmCond : uint32_t {
    ARM_EQ = 0,
    ARM_NE = 1,
    ARM_CC = 3,
    ARM_GE = 10,
    ARM_LT = 11,
    ARM_GT = 12,
    ARM_LE = 13,
    ARM_AL = 14,
};

// Data-processing opcodes, in the order of the instruction's opcode field.
enum ArmOp : uint32_t {
    ARM_AND = 0,
    ARM_EOR,
    ARM_SUB,
    ARM_RSB,
    ARM_ADD,
    ARM_ADC,
    ARM_SBC,
    ARM_RSC,
    ARM_TST,
    ARM_TEQ,
    ARM_CMP,
    ARM_CMN,
    ARM_ORR,
    ARM_MOV,
    ARM_BIC,
    ARM_MVN,
    ARM_MUL = 16,
    ARM_MLA = 17,
    ARM_SMULL = 20,
    ARM_LDR = 22,
    ARM_STR = 23,
    ARM_B = 32,
    ARM_PLD = 34,
    ARM_LDM = 61,
    ARM_STM = 62,
    ARM_SMLAW = 102,
};

enum ArmShift : uint32_t { ARM_LSL = 0, ARM_LSR = 1, ARM_ASR = 2, ARM_ROR = 3 };

// Flags for the next instruction.
constexpr uint32_t ARM_F_S = 1;       // data processing: set the condition codes
constexpr uint32_t ARM_F_PRE_WB = 1;  // single transfer: pre-indexed with write-back
constexpr uint32_t ARM_F_POST = 2;    // single transfer: post-indexed
constexpr uint32_t ARM_F_BYTE = 16;
constexpr uint32_t ARM_F_HALF = 32;
constexpr uint32_t ARM_F_DA = 0, ARM_F_IA = 1, ARM_F_DB = 2, ARM_F_IB = 3;  // block modes
constexpr uint32_t ARM_F_STACK = 4;  // loads increment after, stores decrement before
constexpr uint32_t ARM_F_WB = 16;    // block write-back
constexpr uint32_t ARM_F_PUSHPOP = ARM_F_STACK | ARM_F_WB;

constexpr uint32_t ARM_SP = 13, ARM_LR = 14, ARM_PC = 15;

struct ArmCursor {
    uint32_t count;   // words produced so far
    uint32_t* write;  // next word, or null while counting
    uint32_t cond;    // condition of the next instruction
    uint32_t flags;   // modifiers of the next instruction
    int32_t failed;   // set when an operand could not be encoded
    uint32_t limit;   // words the write pointer may receive; past it nothing is stored
};

void armgen_reset(ArmCursor* c, uint32_t* write);
void armgen_cond(ArmCursor* c, uint32_t cond);
void armgen_flags(ArmCursor* c, uint32_t flags);

// Data processing: imm8 rotated right by 2 * rot; register Rm shifted by an
// immediate amount (0 = plain register); register Rm shifted by register Rs.
void armgen_dp_imm(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t imm8, uint32_t rot);
void armgen_dp_reg(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t amount);
void armgen_dp_regshift(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t rs);
// MUL Rd, Rm, Rs (rn ignored) or MLA Rd, Rm, Rs, Rn. The operands are commuted
// when Rm equals Rd.
void armgen_mul(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rm, uint32_t rs, uint32_t rn);
// SMULL RdLo, RdHi, Rm, Rs: the signed 64-bit product. The operands are
// commuted when Rm equals a destination; the destinations must differ.
void armgen_smull(ArmCursor* c, uint32_t lo, uint32_t hi, uint32_t rm, uint32_t rs);
// SMLAW<B|T> Rd, Rm, Rs, Rn: top != 0 selects the top half of Rs.
void armgen_smlaw(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t rs, uint32_t rn, uint32_t top);
// Single load/store with a signed immediate offset (12 bits; 8 bits for halfwords).
void armgen_ldst_imm(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, int32_t offset);
// Single load/store with a register offset, added (or subtracted when negative
// is set) after an immediate shift; halfwords take no shift.
void armgen_ldst_reg(ArmCursor* c, uint32_t op, uint32_t rd, uint32_t rn, uint32_t rm, uint32_t shift, uint32_t amount,
                     bool negative);
void armgen_pld(ArmCursor* c, uint32_t rn, int32_t offset);
void armgen_block(ArmCursor* c, uint32_t op, uint32_t rn, uint32_t mask);
// Branch to the word at index `target` of the same stream.
void armgen_branch(ArmCursor* c, uint32_t target);
// Copies `size` bytes into the stream, padded with zeros to whole words.
void armgen_literal(ArmCursor* c, const void* data, size_t size);
// Moves the last emitted word n positions earlier, shifting the n words
// before it up by one.
void armgen_move_back(ArmCursor* c, uint32_t n);

// Lowest set bit rounded down to even, and the number of bits from there to
// the highest set bit (0 for 0).
void armgen_span(uint32_t value, uint32_t* low, uint32_t* bits);

void armgen_load_const(ArmCursor* c, uint32_t rd, int32_t value);
void armgen_add_const(ArmCursor* c, uint32_t rd, uint32_t rn, int32_t value);
void armgen_sub_const(ArmCursor* c, uint32_t rd, uint32_t rn, int32_t value);
void armgen_and_const(ArmCursor* c, uint32_t rd, uint32_t rn, uint32_t mask);
void armgen_cmp_const(ArmCursor* c, uint32_t rn, int32_t value, uint32_t scratch);
// Rd = PC + offset (PC reads as the instruction's address + 8) in one
// instruction (width 8) or two (width 16). Returns 1 and emits nothing when
// the offset does not fit.
int32_t armgen_pc_rel(ArmCursor* c, uint32_t rd, int32_t offset, uint32_t width);
void armgen_div_const(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t scratch, int32_t d);
void armgen_mul_const(ArmCursor* c, uint32_t rd, uint32_t rm, uint32_t scratch, int32_t value);

struct CodeBuffer;

// Runs a generator twice (count, then write) into a fresh executable code
// buffer. Returns 0 with the buffer and its entry point, -1 when the buffer
// cannot be had or the generator could not encode an instruction, -2 when the
// buffer cannot be made writable. The writing pass must produce exactly the
// counted words; otherwise the buffer is released and -1 is returned.
using ArmGenerator = void (*)(ArmCursor* c, void* context);
int32_t armgen_build(ArmGenerator gen, void* context, CodeBuffer** out_buffer, void** out_entry);
