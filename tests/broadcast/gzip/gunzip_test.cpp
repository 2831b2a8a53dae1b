// In-memory gunzip against the gzip tool: `gzip -c` / `gzip -dc` make and read the
// fixtures; damaged and hand-built headers check the error paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <string>
#include <vector>
#include <zlib.h>

#include "broadcast/gzip/gunzip.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes gunzip(const Bytes& in, size_t cap = kGunzipMaxOutput)
{
    uint8_t* out = nullptr;
    size_t len = 0;
    gunzip_memory_capped(in.data(), in.size(), &out, &len, cap);
    EXPECT_NE(out, nullptr);
    Bytes r(out, out + len);
    std::free(out);
    return r;
}

// Text with some structure so that deflate has work to do, and more than one
// 4096-byte step of output.
Bytes sample(size_t n, unsigned seed)
{
    Bytes b(n);
    unsigned x = seed;
    for (size_t i = 0; i < n; ++i) {
        x = x * 1103515245u + 12345u;
        b[i] = static_cast<uint8_t>("abcdefgh \n"[(x >> 16) % 10]);
    }
    return b;
}

struct Fixture {
    qvtest::fs::path dir = qvtest::scratch_dir("gunzip");
    Bytes gz(const Bytes& plain, const std::string& name, const std::string& flags = "")
    {
        auto p = dir / name;
        qvtest::write_file(p, plain);
        auto r = qvtest::run("gzip -c " + flags + " '" + p.string() + "' > '" + p.string() + ".gz'");
        EXPECT_EQ(r.status, 0);
        return qvtest::read_file(p.string() + ".gz");
    }
    // What gzip itself gives back (standard error silenced: damaged inputs complain).
    Bytes gzip_dc(const Bytes& gz, const std::string& name)
    {
        auto p = dir / name;
        qvtest::write_file(p, gz);
        std::string out = qvtest::run("gzip -dc '" + p.string() + "' 2>/dev/null").output;
        return Bytes(out.begin(), out.end());
    }
};

}  // namespace

TEST(Gunzip, AgreesWithGzipOnWholeAndConcatenatedMembers)
{
    QV_REQUIRE_TOOL("gzip");
    Fixture f;
    Bytes a = sample(20000, 1), b = sample(777, 2);
    Bytes ga = f.gz(a, "a.txt");           // carries FNAME
    Bytes gb = f.gz(b, "b.txt", "-n -9");  // no name
    Bytes both = ga;
    both.insert(both.end(), gb.begin(), gb.end());

    EXPECT_EQ(gunzip(ga), a);
    EXPECT_EQ(gunzip(gb), b);
    Bytes ab = a;
    ab.insert(ab.end(), b.begin(), b.end());
    EXPECT_EQ(gunzip(both), ab);
    EXPECT_EQ(gunzip(both), f.gzip_dc(both, "both.gz"));
}

TEST(Gunzip, DamageKeepsWhatCameBefore)
{
    QV_REQUIRE_TOOL("gzip");
    Fixture f;
    Bytes a = sample(30000, 3), b = sample(5000, 4);
    Bytes ga = f.gz(a, "a.txt"), gb = f.gz(b, "b.txt");

    // A flipped CRC byte in the second member: the first member and the second
    // member's data survive; nothing after the bad trailer is read.
    Bytes crc_bad = ga;
    crc_bad.insert(crc_bad.end(), gb.begin(), gb.end());
    crc_bad[crc_bad.size() - 8] ^= 0xFF;
    Bytes got = gunzip(crc_bad);
    Bytes want = a;
    want.insert(want.end(), b.begin(), b.end());
    EXPECT_EQ(got, want);

    // Truncated inside the compressed data: a prefix of the plain text, and no
    // byte that was not in it.
    for (size_t cut : {size_t(10), ga.size() / 2, ga.size() - 6}) {
        Bytes t(ga.begin(), ga.begin() + static_cast<long>(cut));
        Bytes out = gunzip(t);
        ASSERT_LE(out.size(), a.size()) << cut;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), a.begin())) << cut;
    }
}

TEST(Gunzip, HeaderFormsAndPassThrough)
{
    QV_REQUIRE_TOOL("gzip");
    Fixture f;
    Bytes plain = sample(5000, 5);
    Bytes g = f.gz(plain, "p.txt", "-n");  // 10-byte header, flags 0
    ASSERT_EQ(g[3], 0);
    Bytes body(g.begin() + 10, g.end());

    auto with_header = [&](uint8_t flags, const Bytes& extra) {
        const uint8_t head[10] = {0x1F, 0x8B, 8, flags, 0, 0, 0, 0, 0, 3};
        Bytes h(std::begin(head), std::end(head));
        h.reserve(h.size() + extra.size() + body.size());
        for (const Bytes* part : {&extra, static_cast<const Bytes*>(&body)})
            std::copy(part->begin(), part->end(), std::back_inserter(h));
        return h;
    };
    // FEXTRA, FNAME+FCOMMENT and FHCRC built by hand; gzip itself accepts them.
    Bytes fextra = with_header(0x04, {3, 0, 'x', 'y', 'z'});
    Bytes fnames = with_header(0x18, {'n', 0, 'c', 'o', 'm', 0});
    // The header CRC is the low half of the CRC-32 of the header bytes before it.
    const Bytes hc_head = {0x1F, 0x8B, 8, 0x02, 0, 0, 0, 0, 0, 3};
    uLong hc = crc32(0, hc_head.data(), static_cast<uInt>(hc_head.size()));
    Bytes fhcrc = with_header(0x02, {uint8_t(hc), uint8_t(hc >> 8)});
    for (const Bytes* in : {&fextra, &fnames, &fhcrc}) {
        EXPECT_EQ(f.gzip_dc(*in, "h.gz"), plain) << int((*in)[3]);
        EXPECT_EQ(gunzip(*in), plain) << int((*in)[3]);
    }

    const struct {
        const char* what;
        Bytes in;
        Bytes out;
    } cases[] = {
        {"plain text passes through", Bytes{'h', 'e', 'l', 'l', 'o'}, Bytes{'h', 'e', 'l', 'l', 'o'}},
        {"one byte passes through", Bytes{0x1F}, Bytes{0x1F}},
        {"empty gives empty", Bytes{}, Bytes{}},
        {"method other than deflate", Bytes{0x1F, 0x8B, 7, 0, 0, 0, 0, 0, 0, 3, 1, 2}, Bytes{}},
        {"reserved flag bits", Bytes{0x1F, 0x8B, 8, 0x20, 0, 0, 0, 0, 0, 3, 1, 2}, Bytes{}},
        {"input ends in the header", Bytes{0x1F, 0x8B, 8, 0x08, 0, 0, 0, 0, 0, 3, 'n', 'a'}, Bytes{}},
        {"input ends in FEXTRA", Bytes{0x1F, 0x8B, 8, 0x04, 0, 0, 0, 0, 0, 3, 200, 0, 1}, Bytes{}},
    };
    for (auto& c : cases)
        EXPECT_EQ(gunzip(c.in), c.out) << c.what;

    uint8_t* out = reinterpret_cast<uint8_t*>(1);
    size_t len = 99;
    gunzip_memory(nullptr, 10, &out, &len);
    EXPECT_EQ(len, 0u);
    std::free(out);
}

TEST(Gunzip, OutputIsCapped)
{
    QV_REQUIRE_TOOL("gzip");
    Fixture f;
    Bytes zeros(1 << 20, 0);  // 1 MiB of zeros: a tiny gzip file
    Bytes g = f.gz(zeros, "z.bin", "-9");
    ASSERT_LT(g.size(), 2000u);
    Bytes out = gunzip(g, 100000);
    EXPECT_EQ(out.size(), 100000u);
    EXPECT_EQ(gunzip(g).size(), zeros.size());
}
