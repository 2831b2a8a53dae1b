// The ARMv5TE encoders and constant routines: words against the GNU assembler,
// and the constant sequences run on a small interpreter of the instructions
// they use.
#include "media/image/codegen/armgen.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "testsupport.h"

namespace {

// Runs the generator twice: with no buffer the cursor only counts, then the words go into a buffer
// sized from that count. The extra last word must keep 0xDEADBEEF, which catches a write past the
// counted size. The generator therefore has to emit the same number of words in both passes. It is
// a plain function pointer, so lambdas passed here cannot capture; emit_fn takes those that do.
std::vector<uint32_t> emit_twice(void (*gen)(ArmCursor*))
{
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    gen(&c);
    std::vector<uint32_t> words(c.count + 1, 0xDEADBEEF);
    uint32_t counted = c.count;
    armgen_reset(&c, words.data());
    gen(&c);
    EXPECT_EQ(c.count, counted);
    EXPECT_EQ(words.back(), 0xDEADBEEFu) << "wrote past the counted size";
    words.pop_back();
    return words;
}

// For generators of a single instruction. EXPECT does not stop the test, so an empty result gives
// 0, which then fails the caller's comparison instead of indexing an empty vector.
uint32_t one(void (*gen)(ArmCursor*))
{
    std::vector<uint32_t> w = emit_twice(gen);
    EXPECT_EQ(w.size(), 1u);
    return w.empty() ? 0 : w[0];
}

TEST(ArmGen, KnownWords)
{
    struct Case {
        const char* text;
        void (*gen)(ArmCursor*);
        uint32_t word;
    };
    // Some calls pass a register that the instruction has no field for: rn 7 for MOV, an
    // accumulator 9 for MUL, rd 9 for CMP. The expected words hold zero there, so the encoder must
    // drop the argument. CMP must also come out with its S bit set although no flag asks for it.
    // The branch takes a word index as its target, and "b ." encodes -2 because the pc reads two
    // instructions ahead.
    const Case cases[] = {
        {"mov r0,#1", [](ArmCursor* c) { armgen_dp_imm(c, ARM_MOV, 0, 7, 1, 0); }, 0xE3A00001},
        {"add r1,r2,r3,lsl#2", [](ArmCursor* c) { armgen_dp_reg(c, ARM_ADD, 1, 2, 3, ARM_LSL, 2); }, 0xE0821103},
        {"mul r0,r1,r2", [](ArmCursor* c) { armgen_mul(c, ARM_MUL, 0, 1, 2, 9); }, 0xE0000291},
        {"ldr r0,[r1,#4]", [](ArmCursor* c) { armgen_ldst_imm(c, ARM_LDR, 0, 1, 4); }, 0xE5910004},
        {"push r3-r11,lr",
         [](ArmCursor* c) {
             // Bit n of the mask is register n: 0xFF8 is r3 to r11 and 0x4000 is lr. The pop below
             // has 0x8000 instead, which loads pc and so returns.
             armgen_flags(c, ARM_F_PUSHPOP);
             armgen_block(c, ARM_STM, ARM_SP, 0x4FF8);
         },
         0xE92D4FF8},
        {"pop r3-r11,pc",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_PUSHPOP);
             armgen_block(c, ARM_LDM, ARM_SP, 0x8FF8);
         },
         0xE8BD8FF8},
        {"b .", [](ArmCursor* c) { armgen_branch(c, 0); }, 0xEAFFFFFE},
        {"pld [r0,#32]", [](ArmCursor* c) { armgen_pld(c, 0, 32); }, 0xF5D0F020},
        {"ldrh r0,[r1,#2]",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_HALF);
             armgen_ldst_imm(c, ARM_LDR, 0, 1, 2);
         },
         0xE1D100B2},
        {"smlawb r0,r1,r2,r3", [](ArmCursor* c) { armgen_smlaw(c, 0, 1, 2, 3, 0); }, 0xE1203281},
        {"smull r0,r1,r2,r3", [](ArmCursor* c) { armgen_smull(c, 0, 1, 2, 3); }, 0xE0C10392},
        {"smull r2,r3,r2,r4 (commuted)", [](ArmCursor* c) { armgen_smull(c, 2, 3, 2, 4); }, 0xE0C32294},
        {"cmp r4,#0", [](ArmCursor* c) { armgen_dp_imm(c, ARM_CMP, 9, 4, 0, 0); }, 0xE3540000},
    };
    for (const Case& k : cases)
        EXPECT_EQ(one(k.gen), k.word) << k.text;
}

// A condition or flag set on the cursor is used up by the next instruction. The same SUB is
// emitted twice, and the second word must be back to "always" with the S bit clear.
TEST(ArmGen, ConditionAndFlagsApplyToOneInstructionAndAreIgnoredWhileCounting)
{
    std::vector<uint32_t> w = emit_twice([](ArmCursor* c) {
        armgen_cond(c, ARM_NE);
        armgen_flags(c, ARM_F_S);
        armgen_dp_imm(c, ARM_SUB, 1, 1, 1, 0);
        armgen_dp_imm(c, ARM_SUB, 1, 1, 1, 0);
    });
    ASSERT_EQ(w.size(), 2u);
    EXPECT_EQ(w[0], 0x12511001u);  // subsne r1, r1, #1
    EXPECT_EQ(w[1], 0xE2411001u);  // sub r1, r1, #1

    // While counting, no instruction is written that could use a condition up, so the cursor must
    // stay at ARM_AL. Otherwise a condition left over from the counting pass could end up on the
    // first instruction of the writing pass.
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    armgen_cond(&c, ARM_EQ);
    EXPECT_EQ(c.cond, uint32_t{ARM_AL});
}

// A refused instruction must set failed, leave the count alone and write nothing. The cases are
// register clashes that ARMv5 calls unpredictable, offsets past their field (12 bits for words, 8
// for halfwords), and a constant with no encoding: 0x101 spans nine bits, while an immediate is
// eight bits rotated by an even amount.
TEST(ArmGen, RefusesUnpredictableEncodings)
{
    struct Case {
        const char* text;
        void (*gen)(ArmCursor*);
    };
    // In the second smull both factors clash with a result register, so swapping them is no way
    // out, unlike the commuted case in KnownWords, where r4 can take the restricted place.
    const Case cases[] = {
        {"mul r0,r0,r0", [](ArmCursor* c) { armgen_mul(c, ARM_MUL, 0, 0, 0, 0); }},
        {"smull r1,r1,r2,r3", [](ArmCursor* c) { armgen_smull(c, 1, 1, 2, 3); }},
        {"smull r1,r2,r1,r2", [](ArmCursor* c) { armgen_smull(c, 1, 2, 1, 2); }},
        {"ldr r1,[r1],#4",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_POST);
             armgen_ldst_imm(c, ARM_LDR, 1, 1, 4);
         }},
        {"str r2,[r2,#4]!",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_PRE_WB);
             armgen_ldst_imm(c, ARM_STR, 2, 2, 4);
         }},
        {"ldmia r0!,{r0,r1}",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_IA | ARM_F_WB);
             armgen_block(c, ARM_LDM, 0, 3);
         }},
        {"ldr offset 4096", [](ArmCursor* c) { armgen_ldst_imm(c, ARM_LDR, 0, 1, 4096); }},
        {"ldrh offset 256",
         [](ArmCursor* c) {
             armgen_flags(c, ARM_F_HALF);
             armgen_ldst_imm(c, ARM_LDR, 0, 1, 256);
         }},
        {"mov pc-shifted", [](ArmCursor* c) { armgen_dp_regshift(c, ARM_MOV, 0, 0, ARM_PC, ARM_LSL, 1); }},
        {"and 0x101", [](ArmCursor* c) { armgen_and_const(c, 0, 1, 0x101); }},
    };
    for (const Case& k : cases) {
        ArmCursor c{};
        uint32_t word = 0xDEADBEEF;
        // The cursor has a real buffer here, so the untouched 0xDEADBEEF shows that nothing was
        // written before the refusal.
        armgen_reset(&c, &word);
        k.gen(&c);
        EXPECT_EQ(c.failed, 1) << k.text;
        EXPECT_EQ(c.count, 0u) << k.text;
        EXPECT_EQ(word, 0xDEADBEEFu) << k.text;
    }
    // Commuting the operands removes the fault when the other one differs.
    EXPECT_EQ(one([](ArmCursor* c) { armgen_mul(c, ARM_MUL, 0, 0, 1, 0); }), 0xE0000091u);  // mul r0, r1, r0
}

TEST(ArmGen, LiteralAndMoveBack)
{
    std::vector<uint32_t> w = emit_twice([](ArmCursor* c) {
        armgen_dp_imm(c, ARM_MOV, 0, 0, 1, 0);
        armgen_dp_imm(c, ARM_MOV, 0, 0, 2, 0);
        armgen_dp_imm(c, ARM_MOV, 0, 0, 3, 0);
        // Takes the word emitted last and puts it two places earlier, shifting the words between
        // up by one: 1, 2, 3 becomes 3, 1, 2. The counting pass makes the same call without a
        // buffer, so it must work there too.
        armgen_move_back(c, 2);
        const uint8_t bytes[5] = {1, 2, 3, 4, 5};
        // Bytes are packed little-endian and the last word is filled up with zeros, so five bytes
        // take two words. The zeros have to be written, since emit_twice fills the buffer with
        // 0xDEADBEEF beforehand.
        armgen_literal(c, bytes, sizeof bytes);
    });
    ASSERT_EQ(w.size(), 5u);
    EXPECT_EQ(w[0], 0xE3A00003u);
    EXPECT_EQ(w[1], 0xE3A00001u);
    EXPECT_EQ(w[2], 0xE3A00002u);
    EXPECT_EQ(w[3], 0x04030201u);
    EXPECT_EQ(w[4], 0x00000005u);
}

// ---- a small interpreter of the instructions the constant routines emit ----

struct Machine {
    // Registers start at zero. A test sets its inputs, calls run and reads the result here, but
    // must look at ok first: an instruction the interpreter does not handle may leave its
    // destination unchanged.
    uint32_t r[16] = {};
    // Cleared by an unsupported or unpredictable instruction and never set again, so one check
    // after run covers the whole sequence.
    bool ok = true;

    static uint32_t shifted(uint32_t v, uint32_t type, uint32_t amount)
    {
        // Zero must return early: the rotate below would otherwise shift left by 32, which C++
        // leaves undefined.
        if (amount == 0)
            return v;
        switch (type) {
        case ARM_LSL: return v << amount;
        case ARM_LSR: return v >> amount;
        case ARM_ASR: return static_cast<uint32_t>(static_cast<int32_t>(v) >> amount);
        default: return (v >> amount) | (v << (32 - amount));
        }
    }

    // Executes one word, with pc as the byte address of that word. Condition flags are not
    // modelled, so a conditional instruction is rejected rather than guessed at.
    void step(uint32_t w, uint32_t pc)
    {
        if ((w >> 28) != ARM_AL) {
            ok = false;
            return;
        }
        // Has to be tested before the data-processing decode: multiplies share its class bits, and
        // bit 4, which is set in them, would get them rejected further down as register-shifted
        // operands.
        if ((w & 0x0FC000F0u) == 0x00000090u) {  // MUL / MLA
            uint32_t rd = (w >> 16) & 15, rn = (w >> 12) & 15, rs = (w >> 8) & 15, rm = w & 15;
            // ARMv5 leaves the result unpredictable when rd equals rm, so a sequence relying on it
            // must fail even though the product below comes out right.
            if (rd == rm)
                ok = false;
            r[rd] = r[rm] * r[rs] + ((w >> 21) & 1 ? r[rn] : 0);
            return;
        }
        if ((w & 0x0C000000u) != 0) {
            ok = false;
            return;
        }
        uint32_t op = (w >> 21) & 15, rn = (w >> 16) & 15, rd = (w >> 12) & 15;
        uint32_t b;
        if (w & (1u << 25)) {
            // An immediate is eight bits rotated right by twice the four-bit field. In 0xE3E00CFF
            // the field is 12, so 0xFF rotated by 24 gives 0xFF00, and MVN then yields its
            // complement.
            b = shifted(w & 0xFF, ARM_ROR, ((w >> 8) & 15) * 2);
        } else {
            if (w & 0x10) {
                ok = false;
                return;
            }
            b = shifted(r[w & 15], (w >> 5) & 3, (w >> 7) & 31);
        }
        // Reading pc gives the instruction's address plus 8, which is what the pc-relative test
        // relies on.
        uint32_t a = rn == ARM_PC ? pc + 8 : r[rn];
        switch (op) {
        case ARM_AND: r[rd] = a & b; break;
        case ARM_SUB: r[rd] = a - b; break;
        case ARM_RSB: r[rd] = b - a; break;
        case ARM_ADD: r[rd] = a + b; break;
        case ARM_MOV: r[rd] = b; break;
        case ARM_MVN: r[rd] = ~b; break;
        default: ok = false;
        }
    }

    // Runs the words in a straight line as if loaded at address 0. No instruction can jump, and
    // the run goes on after ok is cleared.
    void run(const std::vector<uint32_t>& code)
    {
        for (size_t i = 0; i < code.size(); i++)
            step(code[i], static_cast<uint32_t>(i * 4));
    }
};

// Counts and then writes like emit_twice, but accepts lambdas that capture and requires that no
// instruction was refused. There is no guard word, and an empty result is allowed, as adding zero
// in place needs no code.
template <typename F>
std::vector<uint32_t> emit_fn(F&& gen)
{
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    gen(&c);
    EXPECT_EQ(c.failed, 0);
    std::vector<uint32_t> words(c.count);
    uint32_t counted = c.count;
    armgen_reset(&c, words.data());
    gen(&c);
    EXPECT_EQ(c.count, counted);
    return words;
}

// Constants for the tests below: fixed edge values such as both ends of the int32 range and bytes
// straddling an even rotation, then 6000 random ones. The seed is fixed, so a failing value comes
// back on the next run.
std::vector<int32_t> sample_values()
{
    std::vector<int32_t> v = {0,          1,
                              -1,         255,
                              256,        static_cast<int32_t>(0xFF000000u),
                              0x12345678, -0x12345678,
                              0x7FFFFFFF, static_cast<int32_t>(0x80000000),
                              0x55555555, -256,
                              0x101,      0x1FE,
                              65536 / 3};
    std::mt19937 rng(17);
    for (int i = 0; i < 3000; i++) {
        uint32_t x = rng();
        // A random width from 0 to 32 bits mixes short constants with long ones; plain 32-bit
        // draws would hardly ever be small. Width 32 is handled apart because shifting 1u by 32 is
        // undefined.
        int bits = static_cast<int>(rng() % 33);
        v.push_back(static_cast<int32_t>(bits == 32 ? x : x & ((1u << bits) - 1)));
        v.push_back(-static_cast<int32_t>(x >> (rng() % 32)));
    }
    return v;
}

TEST(ArmGen, LoadConstantYieldsTheValueInAtMostFourInstructions)
{
    for (int32_t value : sample_values()) {
        std::vector<uint32_t> code = emit_fn([&](ArmCursor* c) { armgen_load_const(c, 5, value); });
        ASSERT_GE(code.size(), 1u);
        // Four is the upper bound because each of the value's four bytes fits one rotated
        // immediate.
        ASSERT_LE(code.size(), 4u) << value;
        Machine m;
        // Filled with junk so that a sequence that reads the register before setting it gives a
        // wrong value.
        m.r[5] = 0xA5A5A5A5;
        m.run(code);
        ASSERT_TRUE(m.ok) << value;
        ASSERT_EQ(m.r[5], static_cast<uint32_t>(value)) << value;
    }
    // Complement in one field: a single MVN. Four scattered bytes: MOV + three ADDs.
    EXPECT_EQ(emit_fn([](ArmCursor* c) { armgen_load_const(c, 0, ~0xFF00); }), std::vector<uint32_t>({0xE3E00CFFu}));
    std::vector<uint32_t> four = emit_fn([](ArmCursor* c) { armgen_load_const(c, 0, 0x11223344); });
    ASSERT_EQ(four.size(), 4u);
    // The mask keeps the instruction class, the immediate bit and the opcode, and leaves out
    // condition, S bit, registers and value. 0x03A00000 is then MOV with an immediate, and
    // 0x02800000 ADD.
    EXPECT_EQ(four[0] & 0x0FE00000u, 0x03A00000u);
    for (int i = 1; i < 4; i++)
        EXPECT_EQ(four[i] & 0x0FE00000u, 0x02800000u);
}

TEST(ArmGen, AddSubtractMultiplyConstants)
{
    std::vector<int32_t> values = sample_values();
    // Takes one value in three to keep the run short. The expected results use unsigned
    // arithmetic, which wraps modulo 2^32 as the registers do, so negative constants need no
    // special case.
    for (size_t i = 0; i < values.size(); i += 3) {
        int32_t v = values[i];
        uint32_t x = 0x1234567u * static_cast<uint32_t>(i + 1);
        for (uint32_t rd : {2u, 3u}) {  // rd == rn and rd != rn
            // Each operation gets a fresh machine, because with rd equal to 3 the one before has
            // overwritten its input.
            Machine m;
            m.r[3] = x;
            m.run(emit_fn([&](ArmCursor* c) { armgen_add_const(c, rd, 3, v); }));
            ASSERT_TRUE(m.ok);
            ASSERT_EQ(m.r[rd], x + static_cast<uint32_t>(v)) << "add " << v;
            Machine s;
            s.r[3] = x;
            s.run(emit_fn([&](ArmCursor* c) { armgen_sub_const(c, rd, 3, v); }));
            ASSERT_TRUE(s.ok);
            ASSERT_EQ(s.r[rd], x - static_cast<uint32_t>(v)) << "sub " << v;
            Machine p;
            p.r[3] = x;
            p.run(emit_fn([&](ArmCursor* c) { armgen_mul_const(c, rd, 3, 12, v); }));
            ASSERT_TRUE(p.ok);
            ASSERT_EQ(p.r[rd], x * static_cast<uint32_t>(v)) << "mul " << v;
        }
    }
    EXPECT_TRUE(emit_fn([](ArmCursor* c) { armgen_add_const(c, 4, 4, 0); }).empty());
    // 20 is 5 * 4, so x + 4x, a shift by 2 and a subtraction from zero reach -20x in three
    // instructions.
    EXPECT_EQ(emit_fn([](ArmCursor* c) { armgen_mul_const(c, 1, 2, 3, -20); }).size(), 3u);  // add, lsl, rsb
}

// Tries each dividend from 0 to 32767. The code depends only on the divisor and the registers, so
// it is generated once and run for each x.
TEST(ArmGen, DivideByConstant)
{
    for (int32_t d : {1, 2, 3, 4, 5, 6, 7, 12, 16, 255, 320}) {
        for (uint32_t rd : {1u, 2u}) {  // in place and into another register
            std::vector<uint32_t> code = emit_fn([&](ArmCursor* c) { armgen_div_const(c, rd, 2, 9, d); });
            for (int32_t x = 0; x <= 32767; x++) {
                Machine m;
                m.r[2] = static_cast<uint32_t>(x);
                m.run(code);
                ASSERT_TRUE(m.ok);
                // Powers of two and 3 must divide exactly. For the others the test pins a
                // fixed-point formula, which is not always the true quotient: for d = 320 the
                // factor is 65536 / 320 = 204, so x = 320 gives (321 * 204 - 1) >> 16 = 0, not 1.
                int32_t want = d == 3 ? x / 3
                               : (d & (d - 1)) == 0
                                   ? x / d
                                   : static_cast<int32_t>((static_cast<int64_t>(x + 1) * (65536 / d) - 1) >> 16);
                ASSERT_EQ(static_cast<int32_t>(m.r[rd]), want) << "x=" << x << " d=" << d;
            }
        }
    }
}

// A non-zero return means the offset does not fit the width, and the count must then be unchanged
// so that the caller can try another form. The loop accepts a refusal for its offsets; the calls
// after it name two that must be refused.
TEST(ArmGen, PcRelativeAddressFitsOrFailsWithoutEmitting)
{
    for (int32_t off : {0, 8, 1020, -1020, 4096, 0x3FC, 0xFFFC, -0xFFFC, 0x10004, 0x1004}) {
        for (uint32_t width : {8u, 16u}) {
            ArmCursor c{};
            armgen_reset(&c, nullptr);
            int32_t rc = armgen_pc_rel(&c, 4, off, width);
            if (rc != 0) {
                EXPECT_EQ(c.count, 0u) << off;
                continue;
            }
            // Width 8 takes one instruction and width 16 takes two, even where fewer would do, as
            // for offset 0.
            EXPECT_EQ(c.count, width / 8) << off;  // fixed size, so layouts do not shift between passes
            std::vector<uint32_t> code(c.count);
            armgen_reset(&c, code.data());
            ASSERT_EQ(armgen_pc_rel(&c, 4, off, width), 0);
            Machine m;
            m.run(code);
            ASSERT_TRUE(m.ok);
            // The code runs at address 0, where pc reads as 8, so an offset of 1020 must leave
            // 1028 in r4.
            EXPECT_EQ(m.r[4], static_cast<uint32_t>(8 + off)) << off << " width " << width;
        }
    }
    ArmCursor c{};
    armgen_reset(&c, nullptr);
    // 0x1004 has bits 12 and 2 set, too far apart for one eight-bit immediate, so the
    // one-instruction form has to give up.
    EXPECT_EQ(armgen_pc_rel(&c, 0, 0x1004, 8), 1);
    EXPECT_EQ(armgen_pc_rel(&c, 0, 0x100004, 16), 1);
    EXPECT_EQ(c.count, 0u);
}

// ---- word for word against the GNU assembler ----

const char* cond_name(uint32_t c)
{
    // Indexed by the four-bit condition field. "Always" is the empty string because the assembler
    // text then carries no suffix.
    static const char* names[] = {"eq", "ne", "cs", "cc", "mi", "pl", "vs", "vc",
                                  "hi", "ls", "ge", "lt", "gt", "le", "",   "nv"};
    return names[c];
}

const char* op_name(uint32_t op)
{
    // In the order of the four-bit opcode field, so the ARM_ constants index it directly.
    static const char* names[] = {"and", "eor", "sub", "rsb", "add", "adc", "sbc", "rsc",
                                  "tst", "teq", "cmp", "cmn", "orr", "mov", "bic", "mvn"};
    return names[op];
}

const char* shift_name(uint32_t s)
{
    static const char* names[] = {"lsl", "lsr", "asr", "ror"};
    return names[s];
}

// Builds the assembler's register list, lowest register first: mask 5 gives "{r0, r2}".
std::string reglist(uint32_t mask)
{
    std::string s = "{";
    for (int r = 0; r < 16; r++) {
        if (!(mask & (1u << r)))
            continue;
        if (s.size() > 1)
            s += ", ";
        s += "r" + std::to_string(r);
    }
    return s + "}";
}

// Builds the same random instructions twice, as words through the encoders and as text for the
// assembler, then compares the two word by word. The operands are kept to forms the encoders
// accept and the assembler takes without a warning.
TEST(ArmGen, MatchesTheGnuAssembler)
{
    QV_REQUIRE_TOOL("arm-linux-gnueabi-as");
    QV_REQUIRE_TOOL("arm-linux-gnueabi-objcopy");
    std::mt19937 rng(2024);
    auto pick = [&](uint32_t n) { return static_cast<uint32_t>(rng() % n); };
    // ARM_AL is listed three times so that about a third of the instructions are unconditional.
    const uint32_t conds[] = {ARM_EQ, ARM_NE, ARM_CC, ARM_GE, ARM_LT, ARM_GT, ARM_LE, ARM_AL, ARM_AL, ARM_AL};

    std::vector<uint32_t> buf(4096);
    ArmCursor c{};
    armgen_reset(&c, buf.data());
    std::ostringstream s;
    s << ".arm\n.syntax unified\n";

    for (int i = 0; i < 2400; i++) {
        uint32_t cond = conds[pick(10)];
        const char* cn = cond_name(cond);
        // Drawn from r0 to r12 only, which keeps sp, lr and pc with their special rules out of the
        // random operands.
        uint32_t rd = pick(13), rn = pick(13), rm = pick(13), rs = pick(13);
        uint32_t before = c.count;
        switch (i % 13) {
        case 0: {  // immediate operand
            // The operation follows the loop counter instead of the random numbers, so that all
            // sixteen are reached.
            uint32_t op = i / 12 % 16, imm = pick(256), rot = pick(16);
            // Compares have no destination and moves no first operand. The text leaves these out
            // while the encoder still gets random registers for them, so it must encode zeros
            // there.
            bool cmp = op >= ARM_TST && op <= ARM_CMN, mov = op == ARM_MOV || op == ARM_MVN;
            bool setf = !cmp && pick(2);
            armgen_cond(&c, cond);
            if (setf)
                armgen_flags(&c, ARM_F_S);
            armgen_dp_imm(&c, op, rd, rn, imm, rot);
            s << op_name(op) << (setf ? "s" : "") << cn << " ";
            if (!cmp)
                s << "r" << rd << ", ";
            if (!mov)
                s << "r" << rn << ", ";
            // The rotation is written out because a value can have several encodings: 4 is also 1
            // rotated right by 30. With both numbers given, the assembler keeps this one.
            s << "#" << imm << ", " << rot * 2 << "\n";
            break;
        }
        case 1:
        case 2: {  // register operand, immediate shift
            uint32_t op = pick(16), sh = pick(4), amount = pick(32);
            bool cmp = op >= ARM_TST && op <= ARM_CMN, mov = op == ARM_MOV || op == ARM_MVN;
            bool setf = !cmp && pick(2);
            armgen_cond(&c, cond);
            if (setf)
                armgen_flags(&c, ARM_F_S);
            armgen_dp_reg(&c, op, rd, rn, rm, sh, amount);
            s << op_name(op) << (setf ? "s" : "") << cn << " ";
            if (!cmp)
                s << "r" << rd << ", ";
            if (!mov)
                s << "r" << rn << ", ";
            s << "r" << rm;
            // With amount 0 the text names no shift, so the encoder must drop the shift type as
            // well: in the ARM encoding an LSR or ASR field of 0 means 32, and ROR 0 means rotate
            // through carry.
            if (amount)
                s << ", " << shift_name(sh) << " #" << amount;
            s << "\n";
            break;
        }
        case 3: {  // register-shifted register
            uint32_t sh = pick(4);
            armgen_cond(&c, cond);
            armgen_dp_regshift(&c, ARM_MOV, rd, 0, rm, sh, rs);
            s << "mov" << cn << " r" << rd << ", r" << rm << ", " << shift_name(sh) << " r" << rs << "\n";
            break;
        }
        case 4: {  // multiply
            // Keeps rm apart from rd. Otherwise the encoder would swap the factors or refuse, and
            // the word could not match the text.
            if (rm == rd)
                rm = (rd + 1) % 13;
            bool mla = pick(2);
            armgen_cond(&c, cond);
            armgen_mul(&c, mla ? ARM_MLA : ARM_MUL, rd, rm, rs, rn);
            s << (mla ? "mla" : "mul") << cn << " r" << rd << ", r" << rm << ", r" << rs;
            if (mla)
                s << ", r" << rn;
            s << "\n";
            break;
        }
        case 5: {  // halfword multiply-accumulate
            uint32_t top = pick(2);
            armgen_cond(&c, cond);
            armgen_smlaw(&c, rd, rm, rs, rn, top);
            s << "smlaw" << (top ? "t" : "b") << cn << " r" << rd << ", r" << rm << ", r" << rs << ", r" << rn << "\n";
            break;
        }
        case 6:
        case 7: {                      // single transfer, immediate offset
            uint32_t kind = pick(3);   // word, byte, half
            // Write-back to a base that is also the transferred register is refused, so the base
            // moves to the next register when the two meet.
            uint32_t index = pick(3);  // offset, pre write-back, post
            if (index != 0 && rd == rn)
                rn = (rd + 1) % 13;
            int32_t off = static_cast<int32_t>(pick(kind == 2 ? 256 : 4096)) * (pick(2) ? 1 : -1);
            bool load = pick(2);
            uint32_t flags = (kind == 1   ? ARM_F_BYTE
                              : kind == 2 ? ARM_F_HALF
                                          : 0) |
                             (index == 1   ? ARM_F_PRE_WB
                              : index == 2 ? ARM_F_POST
                                           : 0);
            armgen_cond(&c, cond);
            armgen_flags(&c, flags);
            armgen_ldst_imm(&c, load ? ARM_LDR : ARM_STR, rd, rn, off);
            s << (load ? "ldr" : "str") << (kind == 1 ? "b" : kind == 2 ? "h" : "") << cn << " r" << rd << ", [r" << rn;
            const char* sign = off < 0 || (off == 0 && false) ? "-" : "";
            int32_t mag = off < 0 ? -off : off;
            if (index == 2)
                s << "], #" << sign << mag << "\n";
            else
                s << ", #" << sign << mag << "]" << (index == 1 ? "!" : "") << "\n";
            break;
        }
        case 8: {  // single transfer, register offset
            uint32_t kind = pick(3), index = pick(3);
            if (index != 0 && rd == rn)
                rn = (rd + 1) % 13;
            // Has to follow the change of rn above, which may have moved the base onto rm.
            if (index != 0 && rm == rn)
                rm = (rn + 1) % 13;
            // Halfword transfers have no room for a shifted offset register, so theirs is used
            // plain.
            uint32_t sh = kind == 2 ? 0 : pick(4), amount = kind == 2 ? 0 : pick(32);
            bool neg = pick(2), load = pick(2);
            uint32_t flags = (kind == 1   ? ARM_F_BYTE
                              : kind == 2 ? ARM_F_HALF
                                          : 0) |
                             (index == 1   ? ARM_F_PRE_WB
                              : index == 2 ? ARM_F_POST
                                           : 0);
            armgen_cond(&c, cond);
            armgen_flags(&c, flags);
            armgen_ldst_reg(&c, load ? ARM_LDR : ARM_STR, rd, rn, rm, sh, amount, neg);
            std::ostringstream off;
            off << (neg ? "-" : "") << "r" << rm;
            if (amount)
                off << ", " << shift_name(sh) << " #" << amount;
            s << (load ? "ldr" : "str") << (kind == 1 ? "b" : kind == 2 ? "h" : "") << cn << " r" << rd << ", [r" << rn;
            if (index == 2)
                s << "], " << off.str() << "\n";
            else
                s << ", " << off.str() << "]" << (index == 1 ? "!" : "") << "\n";
            break;
        }
        case 9: {  // preload
            int32_t off = static_cast<int32_t>(pick(4096)) * (pick(2) ? 1 : -1);
            // Gets no condition: PLD is encoded in the unconditional space and has no condition
            // field to fill.
            armgen_pld(&c, rn, off);
            s << "pld [r" << rn << ", #" << (off < 0 ? "-" : "") << (off < 0 ? -off : off) << "]\n";
            break;
        }
        case 10: {  // block transfer
            static const char* modes[] = {"da", "ia", "db", "ib"};
            uint32_t mode = pick(4);
            bool wb = pick(2), load = pick(2);
            // 0x5FFF leaves out sp and pc, and adding rd makes sure the list is not empty at
            // first. With write-back the base must not be in the list; if it was the only entry,
            // another register takes its place.
            uint32_t mask = (rng() & 0x5FFF) | 1u << rd;
            if (wb)
                mask &= ~(1u << rn);
            if (mask == 0)
                mask = rn == 0 ? 2 : 1;
            armgen_cond(&c, cond);
            // The index into modes doubles as the addressing-mode flag, so the order of the names
            // must match the flag values.
            armgen_flags(&c, mode | (wb ? ARM_F_WB : 0));
            armgen_block(&c, load ? ARM_LDM : ARM_STM, rn, mask);
            s << (load ? "ldm" : "stm") << modes[mode] << cn << " r" << rn << (wb ? "!" : "") << ", " << reglist(mask)
              << "\n";
            break;
        }
        case 12: {  // signed long multiply
            // Adding 1 to 12 modulo 13 cannot land on rd again, so the two result registers
            // differ. Only rm has to avoid both of them; rs may equal either.
            uint32_t lo = rd, hi = (rd + 1 + pick(12)) % 13;
            while (rm == lo || rm == hi)
                rm = (rm + 1) % 13;
            armgen_cond(&c, cond);
            armgen_smull(&c, lo, hi, rm, rs);
            s << "smull" << cn << " r" << lo << ", r" << hi << ", r" << rm << ", r" << rs << "\n";
            break;
        }
        case 11: {  // branch, forwards and backwards
            uint32_t here = c.count;
            // A word index from 300 before to 299 after this instruction, clamped at the start of
            // the buffer. Near the start the range therefore reaches further ahead.
            uint32_t target = static_cast<uint32_t>(std::max<int64_t>(0, static_cast<int64_t>(here) - 300)) + pick(600);
            armgen_cond(&c, cond);
            armgen_branch(&c, target);
            // The distance in bytes from the branch itself, as "." in the text means; the pc
            // offset of 8 is left to the assembler and the encoder.
            int64_t delta = (static_cast<int64_t>(target) - here) * 4;
            s << "b" << cn << " ." << (delta < 0 ? "-" : "+") << (delta < 0 ? -delta : delta) << "\n";
            break;
        }
        }
        // One word for each line of text is what lets the comparison below pair them by index.
        ASSERT_EQ(c.count, before + 1) << "case " << i;
        ASSERT_EQ(c.failed, 0) << "case " << i;
    }

    std::filesystem::path dir = qvtest::scratch_dir("armgen_as");
    qvtest::write_file(dir / "forms.s", s.str());
    // objcopy strips the object file down to the raw bytes of .text. The assembler's error output
    // goes to a file because it succeeds even when it warns, and a warning also counts as a
    // failure here.
    std::string cmd = "arm-linux-gnueabi-as -march=armv5te -o " + (dir / "forms.o").string() + " " +
                      (dir / "forms.s").string() + " 2>" + (dir / "as.err").string() +
                      " && arm-linux-gnueabi-objcopy -O binary -j .text " + (dir / "forms.o").string() + " " +
                      (dir / "forms.bin").string();
    ASSERT_EQ(qvtest::run(cmd).status, 0) << cmd;
    std::vector<uint8_t> err = qvtest::read_file(dir / "as.err");
    EXPECT_TRUE(err.empty()) << "assembler warnings: " << std::string(err.begin(), err.end());
    std::vector<uint8_t> bin = qvtest::read_file(dir / "forms.bin");
    ASSERT_EQ(bin.size(), c.count * 4u);
    std::vector<std::string> lines;
    std::istringstream in(s.str());
    for (std::string l; std::getline(in, l);)
        lines.push_back(l);
    int mismatches = 0;
    for (uint32_t i = 0; i < c.count && mismatches < 20; i++) {
        // Puts the word together from little-endian bytes. The top byte is cast first, as shifting
        // it by 24 as an int could run into the sign bit.
        uint32_t want =
            bin[i * 4] | bin[i * 4 + 1] << 8 | bin[i * 4 + 2] << 16 | static_cast<uint32_t>(bin[i * 4 + 3]) << 24;
        if (want != buf[i]) {
            mismatches++;
            char msg[32];
            std::snprintf(msg, sizeof msg, "%08x vs as %08x", buf[i], want);
            // The text starts with two directive lines, so word i belongs to line i + 2. The loop
            // stops after 20 mismatches to keep a broad failure readable.
            ADD_FAILURE() << lines[i + 2] << ": " << msg;
        }
    }
}

}  // namespace
