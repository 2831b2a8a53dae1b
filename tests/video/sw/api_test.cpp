// The software decoder's outside face, unit scan and parameter-set checks.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "h264_writer.h"
#include "media/video/sw/h264dec.h"
#include "media/video/sw/h264dec_internal.h"
#include "testsupport.h"

using h264test::BitWriter;

namespace {

// Exercises the decoder at two levels: through its public handle calls, and by calling the unit
// scan and parameter-set parsers directly. The helpers turn plain field structs into bits, wrap
// and unwrap them as a NAL unit, and hand the payload to a parser whose context keeps accepted
// sets in slots indexed by id. Order matters throughout: a picture set is checked against the
// sequence set it names, and a slice header needs both, so tests store them in that order. Handles
// and contexts are released by small owner structs, except where a test uses a bare context.
struct Dec {
    H264Dec* d = h264dec_create();
    ~Dec() { h264dec_destroy(d); }
};

// Taking the bytes by value gives the decoder a writable copy, which matters because the unit scan
// squeezes escape bytes out in place. An empty vector becomes a null pointer with size 0, which is
// the drain call. On return in_size holds what the decoder reported, no longer the input length.
int32_t decode(H264Dec* d, std::vector<uint8_t> bytes, uint32_t* consumed = nullptr)
{
    H264DecIo io{};
    io.in_data = bytes.empty() ? nullptr : bytes.data();
    io.in_size = static_cast<uint32_t>(bytes.size());
    int32_t rc = h264dec_decode(d, &io);
    if (consumed)
        *consumed = io.in_size;
    return rc;
}

// The payload of a parameter set (after the header byte) as the decoder sees it.
std::vector<uint8_t> payload(BitWriter& w)
{
    w.trailing();
    // The type 7 given here also serves picture sets, since the header byte is cut off below and
    // the parser is chosen by the caller.
    std::vector<uint8_t> nal = w.nal(3, 7);
    std::vector<uint8_t> out(nal.size());
    // Skips 5 bytes, a four-byte start code and the header. Unescaping can only shrink the data,
    // so a buffer of the full NAL size is enough before the trim to the returned length.
    out.resize(h264::unescape_rbsp(nal.data() + 5, nal.size() - 5, out.data()));
    return out;
}

// Values are the raw codes written to the stream, so several are offset: width 10 and height 8
// mean 11 x 9 macroblocks, or 176 x 144 samples, and log2_frame_num 0 means a 4-bit frame_num. The
// defaults form a set the parser accepts, so a test changes just what it is about.
struct SpsFields {
    int profile = 66;
    int reserved = 0;
    int level = 30;
    uint32_t id = 0;
    uint32_t log2_frame_num = 0;
    uint32_t poc_type = 2;
    uint32_t num_ref_frames = 1;
    uint32_t width_mbs_minus1 = 10;
    uint32_t height_mbs_minus1 = 8;
    int frame_mbs_only = 1;
    bool crop = false;
    uint32_t crop_lrtb[4] = {0, 0, 0, 0};
};

// Writes the fields in the syntax order of the standard; a conditional field must appear exactly
// when its flag calls for it, or the parser reads everything after it shifted. Order count types 0
// and 2 are covered; type 1 would need further fields.
std::vector<uint8_t> sps_payload(const SpsFields& f)
{
    BitWriter w;
    w.u(static_cast<uint32_t>(f.profile), 8);
    w.u(0, 3);
    w.u(static_cast<uint32_t>(f.reserved), 5);
    w.u(static_cast<uint32_t>(f.level), 8);
    w.ue(f.id);
    w.ue(f.log2_frame_num);
    w.ue(f.poc_type);
    if (f.poc_type == 0)
        w.ue(2);
    w.ue(f.num_ref_frames);
    w.u(0, 1);
    w.ue(f.width_mbs_minus1);
    w.ue(f.height_mbs_minus1);
    w.u(static_cast<uint32_t>(f.frame_mbs_only), 1);
    // The frame/field adaptive flag exists in the stream only when frame_mbs_only is 0.
    if (!f.frame_mbs_only)
        w.u(0, 1);
    w.u(1, 1);
    w.u(f.crop ? 1 : 0, 1);
    if (f.crop)
        for (uint32_t c : f.crop_lrtb)
            w.ue(c);
    w.u(0, 1);
    return payload(w);
}

// l0 is also a count minus one, and qp_minus26 is an offset from 26, so 0 means an initial QP of
// 26.
struct PpsFields {
    uint32_t id = 0;
    uint32_t sps_id = 0;
    int cabac = 0;
    uint32_t slice_groups_minus1 = 0;
    uint32_t l0 = 0;
    int32_t qp_minus26 = 0;
    int32_t chroma_offset = 0;
    int constrained_intra = 0;
};

std::vector<uint8_t> pps_payload(const PpsFields& f)
{
    BitWriter w;
    w.ue(f.id);
    w.ue(f.sps_id);
    w.u(static_cast<uint32_t>(f.cabac), 1);
    w.u(0, 1);
    w.ue(f.slice_groups_minus1);
    if (f.slice_groups_minus1)
        w.ue(0);  // map type 0: one run length per group
    // Runs once per group, but not at all for a single group: slice_groups_minus1 of 0 gives no
    // pass, 1 gives two.
    for (uint32_t i = 0; i < f.slice_groups_minus1 + (f.slice_groups_minus1 ? 1 : 0); ++i)
        w.ue(3);
    w.ue(f.l0);
    w.ue(0);
    w.u(0, 1);
    w.u(0, 2);
    w.se(f.qp_minus26);
    w.se(0);
    w.se(f.chroma_offset);
    w.u(1, 1);
    w.u(static_cast<uint32_t>(f.constrained_intra), 1);
    w.u(0, 1);
    return payload(w);
}

// Owns a zeroed context, so the set slots start out null, and frees the stored sets at scope end.
// The payload dies when sps() or pps() returns while tests go on reading the stored sets, so the
// parsers must not keep pointers into it.
struct Ctx {
    h264sw::Context c{};
    ~Ctx() { h264sw::free_param_sets(&c); }
    int32_t sps(const SpsFields& f)
    {
        auto p = sps_payload(f);
        return h264sw::parse_sps(&c, p.data(), static_cast<uint32_t>(p.size()));
    }
    int32_t pps(const PpsFields& f)
    {
        auto p = pps_payload(f);
        return h264sw::parse_pps(&c, p.data(), static_cast<uint32_t>(p.size()));
    }
};

}  // namespace

TEST(H264SwApi, AlignedBlocksRecordTheirDistance)
{
    for (uint32_t size : {1u, 7u, 32u, 33u, 1000u, 65536u}) {
        auto* b = static_cast<uint8_t*>(h264dec_aligned_alloc(size));
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % 32, 0u);
        // The byte just before the block holds a distance of 1 to 32. It is never 0, because even
        // an already aligned raw block must leave room for this byte.
        EXPECT_GE(b[-1], 1);
        EXPECT_LE(b[-1], 32);
        std::memset(b, 0xAB, size);
        h264dec_aligned_free(b);
    }
    h264dec_aligned_free(nullptr);
    // Room for the alignment would carry this size past 32 bits: 4294967287 + 32 exceeds
    // 4294967295. The request must fail rather than wrap to a tiny block.
    EXPECT_EQ(h264dec_aligned_alloc(UINT32_MAX - 8), nullptr);
}

TEST(H264SwApi, ParameterCallsAndNullHandles)
{
    Dec dec;
    ASSERT_NE(dec.d, nullptr);
    uint32_t one = 1;
    EXPECT_EQ(h264dec_set_param(dec.d, H264DEC_PARAM_OUTPUT_OPTION, &one), 0);
    // Flush takes no value, so a null pointer is valid here.
    EXPECT_EQ(h264dec_set_param(dec.d, H264DEC_PARAM_FLUSH, nullptr), 0);
    EXPECT_EQ(h264dec_set_param(dec.d, 171, &one), H264DEC_ERR_BAD_PARAM);
    EXPECT_EQ(h264dec_set_param(nullptr, H264DEC_PARAM_FLUSH, &one), H264DEC_ERR_NULL_HANDLE);
    EXPECT_EQ(h264dec_destroy(nullptr), H264DEC_ERR_NULL_HANDLE);
    H264DecIo io{};
    EXPECT_EQ(h264dec_decode(nullptr, &io), H264DEC_ERR_NULL_HANDLE);
    // A missing io struct reports the same code as a missing handle.
    EXPECT_EQ(h264dec_decode(dec.d, nullptr), H264DEC_ERR_NULL_HANDLE);
}

TEST(H264SwApi, NothingStartedGivesNoPictureOnlyWithInput)
{
    Dec dec;
    EXPECT_EQ(decode(dec.d, {}), 0);  // a drain on a fresh instance
    // A well-formed unit of type 9, an access unit delimiter, which carries no parameter sets; the
    // next input has no start code at all.
    EXPECT_EQ(decode(dec.d, {0, 0, 1, 9, 0x10}), H264DEC_ERR_NO_PICTURE);
    EXPECT_EQ(decode(dec.d, {0x55, 0x66}), H264DEC_ERR_NO_PICTURE);
}

TEST(H264SwApi, ConformanceStreamRefusedByItsPps)
{
    // This stream's picture parameter set asks for constrained intra prediction.
    auto bytes = qvtest::read_file(qvtest::testdata("h264/CI_MW_D.264"));
    ASSERT_FALSE(bytes.empty());
    Dec dec;
    // Repeating the call shows that a refusal leaves nothing behind that would change the next
    // answer.
    for (int i = 0; i < 3; ++i) {
        auto copy = bytes;
        EXPECT_EQ(decode(dec.d, copy), H264DEC_ERR_NO_PICTURE);
    }

    // Its parameter sets one by one: the sequence set is taken, the picture set refused.
    h264sw::Context c{};
    c.in_start = bytes.data();
    c.in_end = bytes.data() + bytes.size();
    int32_t pps_rc = -1;
    // The walk goes on while pps_rc is negative. The step adds removed because unit_len counts the
    // bytes left after unescaping, while the next unit lies at its original place.
    for (uint8_t* pos = c.in_start; pps_rc < 0 && h264sw::find_unit(&c, pos); pos = c.unit + c.unit_len + c.removed) {
        // A unit of 3 bytes is a bare start code with no header to read; it gets type 0 and is
        // passed over.
        int type = c.unit_len > 3 ? c.unit[3] & 31 : 0;
        if (type == 7)
            EXPECT_EQ(h264sw::parse_sps(&c, c.unit + 4, c.unit_len - 4), 0);
        else if (type == 8)
            pps_rc = h264sw::parse_pps(&c, c.unit + 4, c.unit_len - 4);
    }
    EXPECT_EQ(pps_rc, H264DEC_ERR_BITSTREAM);
    h264sw::free_param_sets(&c);
}

TEST(H264SwUnits, StartCodesAndEmulationPrevention)
{
    h264sw::Context c{};
    std::vector<uint8_t> in = {0, 0, 0, 1, 0x67, 0, 0, 3, 1, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 1, 0, 0, 1, 0x06};
    c.in_start = in.data();
    c.in_end = in.data() + in.size();
    ASSERT_TRUE(h264sw::find_unit(&c, c.in_start));
    EXPECT_EQ(c.unit, in.data() + 1);  // the extra zero belongs to no unit
    EXPECT_EQ(c.removed, 1u);
    ASSERT_EQ(c.unit_len, 8u);
    EXPECT_EQ(std::vector<uint8_t>(c.unit + 3, c.unit + 8), (std::vector<uint8_t>{0x67, 0, 0, 1, 0xAA}));
    // In numbers: the unit starts at offset 1, keeps 8 bytes and lost 1, so the scan resumes at
    // offset 10, the next start code.
    uint8_t* next = c.unit + c.unit_len + c.removed;
    ASSERT_TRUE(h264sw::find_unit(&c, next));
    EXPECT_EQ(c.unit_len, 5u);
    EXPECT_EQ(c.unit[3], 0x68);
    next = c.unit + c.unit_len + c.removed;
    ASSERT_TRUE(h264sw::find_unit(&c, next));  // a prefix followed by the next prefix
    EXPECT_EQ(c.unit_len, 3u);
    next = c.unit + c.unit_len + c.removed;
    // The last prefix has one byte after it: the unit reaches the end.
    ASSERT_TRUE(h264sw::find_unit(&c, next));
    EXPECT_EQ(c.unit_len, 4u);
    // The fourth unit covers offsets 18 to 21, so the scan now starts at the end of the input and
    // finds nothing.
    EXPECT_FALSE(h264sw::find_unit(&c, c.unit + c.unit_len));

    // A start code needs at least one byte after it to count as a unit, unlike the bare prefix
    // above, which was followed by another.
    std::vector<uint8_t> tail = {0xFF, 0, 0, 1};  // the 01 is the last byte
    c.in_start = tail.data();
    c.in_end = tail.data() + tail.size();
    EXPECT_FALSE(h264sw::find_unit(&c, c.in_start));
}

TEST(H264SwParams, SequenceSetChecks)
{
    struct Case {
        const char* what;
        SpsFields f;
        int32_t rc;
    };
    std::vector<Case> cases;
    cases.push_back({"baseline", {}, 0});
    {
        SpsFields f;
        f.profile = 77;
        cases.push_back({"main profile", f, H264DEC_ERR_UNSUPPORTED});
    }
    {
        SpsFields f;
        f.profile = 100;
        cases.push_back({"high profile", f, H264DEC_ERR_UNSUPPORTED});
    }
    {
        SpsFields f;
        f.reserved = 1;
        cases.push_back({"reserved bits", f, H264DEC_ERR_BITSTREAM});
    }
    {
        SpsFields f;
        f.id = 32;
        cases.push_back({"id 32", f, H264DEC_ERR_BITSTREAM});
    }
    {
        SpsFields f;
        f.num_ref_frames = 17;
        cases.push_back({"17 reference frames", f, H264DEC_ERR_BITSTREAM});
    }
    {
        SpsFields f;
        f.frame_mbs_only = 0;
        cases.push_back({"fields are stored, refused by the slice", f, 0});
    }
    for (const Case& c : cases) {
        Ctx ctx;
        EXPECT_EQ(ctx.sps(c.f), c.rc) << c.what;
        // The id test comes first to keep the lookup inside the slots 0 to 31; for id 32 the
        // result is simply not stored.
        bool stored = c.f.id < 32 && ctx.c.sps[c.f.id] != nullptr;
        EXPECT_EQ(stored, c.rc == 0) << c.what;
    }
}

// A set that fails after its id is known clears that slot, so an older set with the same id cannot
// be used by mistake. The profile byte comes before the id in the payload, and a refusal for it
// leaves the slot untouched.
TEST(H264SwParams, RefusedSetEmptiesItsSlot)
{
    Ctx ctx;
    ASSERT_EQ(ctx.sps({}), 0);
    SpsFields bad;
    bad.num_ref_frames = 17;
    EXPECT_EQ(ctx.sps(bad), H264DEC_ERR_BITSTREAM);
    EXPECT_EQ(ctx.c.sps[0], nullptr);
    // A profile refusal leaves a stored set alone.
    ASSERT_EQ(ctx.sps({}), 0);
    SpsFields main;
    main.profile = 77;
    EXPECT_EQ(ctx.sps(main), H264DEC_ERR_UNSUPPORTED);
    ASSERT_NE(ctx.c.sps[0], nullptr);
    EXPECT_EQ(ctx.c.sps[0]->profile_idc, 66);
}

TEST(H264SwParams, PictureSetChecks)
{
    struct Case {
        const char* what;
        PpsFields f;
        int32_t rc;
    };
    std::vector<Case> cases;
    cases.push_back({"plain", {}, 0});
    // Returns the accepted defaults with one field changed, so each refusal below has a single
    // cause.
    auto with = [](auto change) {
        PpsFields f;
        change(f);
        return f;
    };
    cases.push_back({"cabac", with([](PpsFields& f) { f.cabac = 1; }), H264DEC_ERR_BITSTREAM});
    cases.push_back({"slice groups", with([](PpsFields& f) { f.slice_groups_minus1 = 1; }), H264DEC_ERR_BITSTREAM});
    cases.push_back({"constrained intra", with([](PpsFields& f) { f.constrained_intra = 1; }), H264DEC_ERR_BITSTREAM});
    cases.push_back({"missing sps", with([](PpsFields& f) { f.sps_id = 3; }), H264DEC_ERR_BITSTREAM});
    cases.push_back({"id 256", with([](PpsFields& f) { f.id = 256; }), H264DEC_ERR_BITSTREAM});
    // The field holds a count minus one, so 16 asks for 17 entries.
    cases.push_back({"16 references", with([](PpsFields& f) { f.l0 = 16; }), H264DEC_ERR_BITSTREAM});
    for (const Case& c : cases) {
        Ctx ctx;
        // Sequence set 0 must be in place first, or the plain case would be refused like the one
        // naming the empty slot 3.
        ASSERT_EQ(ctx.sps({}), 0);
        EXPECT_EQ(ctx.pps(c.f), c.rc) << c.what;
        if (c.f.id < 256) {
            EXPECT_EQ(ctx.c.pps[c.f.id] != nullptr, c.rc == 0) << c.what;
        }
    }
}

// Values within the syntax but beyond what the sequence supports are lowered, not refused: l0 of 9
// asks for 10 references, and with 2 reference frames it becomes 1. The QP works out as 26 + 40 =
// 66 and is limited to 51.
TEST(H264SwParams, PictureSetBoundsClampedToTheSequence)
{
    Ctx ctx;
    SpsFields s;
    s.num_ref_frames = 2;
    ASSERT_EQ(ctx.sps(s), 0);
    PpsFields p;
    p.l0 = 9;
    p.qp_minus26 = 40;
    ASSERT_EQ(ctx.pps(p), 0);
    EXPECT_EQ(ctx.c.pps[0]->num_ref_idx_l0_active_minus1, 1);
    EXPECT_EQ(ctx.c.pps[0]->pic_init_qp, 51);
    // The largest value a code holds is clamped too, not wrapped round to a low QP.
    p.qp_minus26 = INT32_MAX;
    ASSERT_EQ(ctx.pps(p), 0);
    EXPECT_EQ(ctx.c.pps[0]->pic_init_qp, 51);
}

// Interlaced sequences are stored and refused at their first slice.
TEST(H264SwParams, InterlacedSequenceRefusedAtTheSlice)
{
    Ctx ctx;
    SpsFields f;
    f.frame_mbs_only = 0;
    ASSERT_EQ(ctx.sps(f), 0);
    ASSERT_EQ(ctx.pps({}), 0);
    BitWriter w;
    w.ue(0);  // first_mb_in_slice
    w.ue(7);
    w.ue(0);
    // frame_num takes 4 bits, matching log2_frame_num 0 in the sequence set.
    w.u(0, 4);
    w.trailing();
    auto nal = w.nal(3, 5);
    dsp::BitReader br;
    // The reader gets the NAL bytes without unescaping. That works because this header packs into
    // 0x88 0x84, which needs no escape byte.
    br.init(nal.data() + 5, nal.size() - 5);
    // The header parser receives only the bits after the NAL header, so the type and reference
    // fields, 5 and 3 as written above, are set by hand.
    ctx.c.nal_unit_type = 5;
    ctx.c.nal_ref_idc = 3;
    h264sw::ParsedSlice sh;
    EXPECT_EQ(h264sw::parse_slice_header(&ctx.c, br, &sh), H264DEC_ERR_UNSUPPORTED);
}
