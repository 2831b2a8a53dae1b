/*
 * Paints the font's pictures by formula, in float colours, with no image input. A scene begins
 * with sky(), which sets every pixel, and then lays layers over it from back to front, so the
 * order of calls decides what covers what. Some helpers mix a colour in, others add light and may
 * push a channel past 1; to_byte() in the font tool clamps that later. The helpers share no state
 * but the Picture handed to them, and their randomness comes from hash01() with fixed seeds, so a
 * picture repeats from run to run.
 */
#include "scenes.h"

#include <algorithm>
#include <cmath>

namespace imgfont {

namespace {

constexpr float kPi = 3.14159265f;

// Takes 0xRRGGBB and scales each channel to 0..1 with no gamma step; the top byte is ignored.
Rgb hex(uint32_t c)
{
    return {float((c >> 16) & 0xFF) / 255.f, float((c >> 8) & 0xFF) / 255.f, float(c & 0xFF) / 255.f};
}

// Clamping t lets callers pass weights outside 0..1, as ridge() does with its depth.
Rgb mix(Rgb a, Rgb b, float t)
{
    t = std::clamp(t, 0.f, 1.f);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

// A repeatable pseudo-random value in [0, 1) for a pair of integers and a seed.
float hash01(int x, int y, int seed)
{
    // Unsigned arithmetic makes the overflow wrap in a defined way, also for negative inputs.
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + uint32_t(seed) * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    // Brings the high bits down, since only the low 24 are used below.
    h ^= h >> 16;
    // 24 bits fit a float exactly, so the largest result stays below 1; a full 32-bit value could
    // round up to 1.
    return float(h & 0xFFFFFF) / float(0x1000000);
}

// Overwrites the whole picture, so it has to come before every other layer.
void sky(Picture& p, Rgb top, Rgb middle, Rgb bottom)
{
    for (int y = 0; y < kHeight; ++y) {
        const float t = float(y) / float(kHeight - 1);
        // The middle colour sits at 0.6 of the height: t = 0.3 is halfway from top to middle, t =
        // 0.8 halfway from middle to bottom.
        const Rgb c = t < 0.6f ? mix(top, middle, t / 0.6f) : mix(middle, bottom, (t - 0.6f) / 0.4f);
        for (int x = 0; x < kWidth; ++x)
            p.at(x, y) = c;
    }
}

// A soft light: added, falling off with the distance.
void glow(Picture& p, float cx, float cy, float radius, Rgb colour, float strength)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            // The radius is not a cut-off but the distance at which the light has dropped to 1/e,
            // about 37 percent of its strength.
            const float d = std::hypot(float(x) - cx, float(y) - cy) / radius;
            const float k = strength * std::exp(-d * d);
            Rgb& c = p.at(x, y);
            c.r += colour.r * k;
            c.g += colour.g * k;
            c.b += colour.b * k;
        }
}

// A sun or moon disc with a soft edge.
void disc(Picture& p, float cx, float cy, float radius, Rgb colour)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float d = std::hypot(float(x) - cx, float(y) - cy);
            // Coverage falls over one pixel at the rim: for radius 14 it is 1 at distance 13.5,
            // 0.5 at 14 and 0 at 14.5.
            const float a = std::clamp(radius + 0.5f - d, 0.f, 1.f);
            if (a > 0)
                p.at(x, y) = mix(p.at(x, y), colour, a);
        }
}

// The density is the chance of a star at each pixel. Rows from `above` down get none; it must not
// exceed kHeight, as the row is not checked here.
void stars(Picture& p, int seed, float density, float above)
{
    for (int y = 0; y < int(above); ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float h = hash01(x, y, seed);
            if (h < density) {
                // A second hash, with swapped coordinates and another seed, is needed because h is
                // below density for every star and would give hardly any spread in brightness.
                const float b = 0.5f + 0.5f * hash01(y, x, seed + 7);
                Rgb& c = p.at(x, y);
                // Stars fade downwards, from full weight at the top row to about 0.4 of it near
                // `above`.
                c = mix(c, Rgb{1, 1, 0.95f}, b * (1 - float(y) / above * 0.6f));
            }
        }
}

// A ridge of hills or mountains: filled below the curve, lighter towards the top edge.
void ridge(Picture& p, float base, float height, float freq, int seed, Rgb colour, Rgb rim)
{
    // The seed only shifts the three waves sideways; 6.28 stands for one full turn.
    const float ph1 = hash01(seed, 1, 3) * 6.28f, ph2 = hash01(seed, 2, 3) * 6.28f, ph3 = hash01(seed, 3, 3) * 6.28f;
    for (int x = 0; x < kWidth; ++x) {
        const float u = float(x) / float(kWidth);
        // The wave weights add up to 1, so the crest stays within base plus or minus height. Rows
        // count downwards, hence the minus sign.
        const float top =
            base - height * (0.55f * std::sin(u * freq * 6.28f + ph1) + 0.3f * std::sin(u * freq * 2.3f * 6.28f + ph2) +
                             0.15f * std::sin(u * freq * 5.1f * 6.28f + ph3));
        for (int y = std::max(0, int(top)); y < kHeight; ++y) {
            // The rim colour turns into the body colour over 40 rows. Truncating top can make the
            // first depth slightly negative, which mix() clamps.
            const float depth = (float(y) - top) / 40.f;
            p.at(x, y) = mix(rim, colour, depth);
        }
    }
}

// Water from the horizon down: the sky above mirrored, darkened, with ripples.
void water(Picture& p, int horizon, Rgb tint)
{
    // Reads only rows above the horizon and writes only from it down, so no mirrored pixel has
    // been altered by this loop. Whatever should be reflected must be drawn before; the horizon
    // must be at least 1 for the clamp below to have a valid range.
    for (int y = horizon; y < kHeight; ++y) {
        const float t = float(y - horizon) / float(kHeight - horizon);
        for (int x = 0; x < kWidth; ++x) {
            // The sway grows from about 0.75 pixels at the horizon to about 3.25 at the bottom,
            // before truncation.
            const int ripple = int(2.5f * std::sin(float(y) * 0.9f + float(x) * 0.05f) * (0.3f + t));
            // With horizon 112, row 120 and ripple 1 the source is row 224 - 120 + 1 = 105.
            const int sy = std::clamp(2 * horizon - y + ripple, 0, horizon - 1);
            const int sx = std::clamp(x + ripple, 0, kWidth - 1);
            p.at(x, y) = mix(p.at(sx, sy), tint, 0.35f + 0.4f * t);
        }
    }
}

// Out-of-focus lights: soft discs, added.
void bokeh(Picture& p, int seed, int count, Rgb a, Rgb b)
{
    for (int i = 0; i < count; ++i) {
        // The constants 11 to 15 give each property of a light its own hash value, so position,
        // size, colour and strength do not follow one another.
        const float cx = hash01(i, 11, seed) * kWidth, cy = hash01(i, 12, seed) * kHeight;
        const float r = 8 + 22 * hash01(i, 13, seed);
        const Rgb c = mix(a, b, hash01(i, 14, seed));
        const float s = 0.12f + 0.18f * hash01(i, 15, seed);
        // Visits just the box around the disc, clipped to the picture, since k is 0 beyond r.
        for (int y = std::max(0, int(cy - r - 2)); y < std::min(kHeight, int(cy + r + 2)); ++y)
            for (int x = std::max(0, int(cx - r - 2)); x < std::min(kWidth, int(cx + r + 2)); ++x) {
                const float d = std::hypot(float(x) - cx, float(y) - cy);
                // The edge softens over 1.5 pixels, and the last factor makes the disc brighter
                // towards its rim, from 0.7 at the centre.
                const float k = std::clamp(r - d, 0.f, 1.5f) / 1.5f * s * (0.7f + 0.3f * d / r);
                Rgb& px = p.at(x, y);
                px.r += c.r * k;
                px.g += c.g * k;
                px.b += c.b * k;
            }
    }
}

// Sound waves across the picture: bright thin curves with a halo.
void sound_waves(Picture& p, float centre, float amplitude, int lines, Rgb colour, int seed)
{
    for (int l = 0; l < lines; ++l) {
        const float f = 1.5f + 1.7f * hash01(l, 21, seed), ph = hash01(l, 22, seed) * 6.28f;
        const float amp = amplitude * (0.4f + 0.6f * hash01(l, 23, seed));
        for (int x = 0; x < kWidth; ++x) {
            const float u = float(x) / float(kWidth);
            // Zero at the left edge and almost zero at the right, so all the curves gather at the
            // centre line there and swing widest in mid-picture.
            const float env = std::sin(u * kPi);
            const float y0 = centre + amp * env * std::sin(u * f * 6.28f + ph);
            // Six rows either way are enough: at distance 6 the halo factor is exp(-18), far below
            // one step of an 8-bit channel.
            for (int y = std::max(0, int(y0) - 6); y <= std::min(kHeight - 1, int(y0) + 6); ++y) {
                const float d = std::fabs(float(y) - y0);
                const float k = 0.55f * std::exp(-d * d / 2.f);
                Rgb& c = p.at(x, y);
                c.r += colour.r * k;
                c.g += colour.g * k;
                c.b += colour.b * k;
            }
        }
    }
}

// A night skyline with lit windows.
void skyline(Picture& p, int seed, float base, Rgb building, Rgb window)
{
    int x = 0, i = 0;
    while (x < kWidth) {
        const int w = 14 + int(26 * hash01(i, 31, seed));
        const int h = 30 + int(70 * hash01(i, 32, seed));
        const int top = int(base) - h;
        // Buildings run to the bottom of the picture, below base too. Stopping at x + w - 1 leaves
        // a one-pixel gap in which the background shows between neighbours.
        for (int yy = std::max(0, top); yy < kHeight; ++yy)
            for (int xx = x; xx < std::min(kWidth, x + w - 1); ++xx) {
                Rgb c = building;
                // Windows lie on a grid of 5 by 7 pixels counted from the building's top left
                // corner, each at most 3 wide and 2 high.
                const int wx = (xx - x) % 5, wy = (yy - top) % 7;
                if (yy > top + 3 && yy < int(base) && wx >= 2 && wy >= 3 && wy <= 4 &&
                    hash01(xx / 5, yy / 7, seed + i) < 0.45f)
                    c = window;
                p.at(xx, yy) = c;
            }
        x += w;
        ++i;
    }
}

// Falling snow or rain streaks.
void flakes(Picture& p, int seed, int count, bool streaks)
{
    for (int i = 0; i < count; ++i) {
        const int cx = int(hash01(i, 41, seed) * kWidth), cy = int(hash01(i, 42, seed) * kHeight);
        const float b = 0.4f + 0.6f * hash01(i, 43, seed);
        // A streak is 6 to 13 rows long and shifts right one pixel every third row; a flake has a
        // single step.
        const int len = streaks ? 6 + int(8 * hash01(i, 44, seed)) : 1;
        for (int k = 0; k < len; ++k) {
            const int x = cx + (streaks ? k / 3 : 0), y = cy + k;
            // Streaks can run past the bottom or right edge, so every pixel is checked.
            if (x >= 0 && x < kWidth && y >= 0 && y < kHeight)
                p.at(x, y) = mix(p.at(x, y), Rgb{0.9f, 0.95f, 1}, b * (streaks ? 0.35f : 0.9f));
            // Two fainter neighbours round out a flake; both are dropped in the last column or
            // row.
            if (!streaks && x + 1 < kWidth && y + 1 < kHeight) {
                p.at(x + 1, y) = mix(p.at(x + 1, y), Rgb{1, 1, 1}, b * 0.6f);
                p.at(x, y + 1) = mix(p.at(x, y + 1), Rgb{1, 1, 1}, b * 0.6f);
            }
        }
    }
}

// Curtains of light over a night sky.
void aurora(Picture& p, int seed, Rgb a, Rgb b)
{
    for (int x = 0; x < kWidth; ++x) {
        const float u = float(x) / kWidth;
        // The curtain's lower edge wanders between rows 35 and 105.
        const float centre = 70 + 25 * std::sin(u * 5 + hash01(seed, 1, 5) * 6) + 10 * std::sin(u * 13);
        const Rgb c = mix(a, b, 0.5f + 0.5f * std::sin(u * 7));
        for (int y = 0; y < kHeight; ++y) {
            const float d = float(y) - centre;
            // Light reaches about 30 rows upwards but only about 8 downwards before falling to
            // 1/e, which gives a sharp lower edge and a long upward fade.
            const float k = d < 0 ? std::exp(-d * d / 900.f) * 0.7f : std::exp(-d * d / 60.f) * 0.9f;
            // Varies by column only, between 0.5 and 1, which draws vertical rays.
            const float shimmer = 0.75f + 0.25f * std::sin(float(x) * 0.6f + hash01(x, 5, seed));
            Rgb& px = p.at(x, y);
            px.r += c.r * k * shimmer;
            px.g += c.g * k * shimmer;
            px.b += c.b * k * shimmer;
        }
    }
}

// A dark vignette towards the corners, so the status line reads over any picture.
void vignette(Picture& p, float strength)
{
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float dx = (float(x) - kWidth / 2.f) / (kWidth / 2.f),
                        dy = (float(y) - kHeight / 2.f) / (kHeight / 2.f);
            // With strength 0.5 the centre keeps its brightness, the middle of an edge drops to
            // 0.75 and a corner to 0.5. It scales whatever is already there, so layers added later
            // escape it.
            const float k = 1 - strength * std::clamp((dx * dx + dy * dy) * 0.5f, 0.f, 1.f);
            Rgb& c = p.at(x, y);
            c.r *= k;
            c.g *= k;
            c.b *= k;
        }
}

}  // namespace

// The font tool stores the picture for index i at place i, so the order of the cases matters.
// Indices from 14 up repeat the set, and 13 takes the default case. More fine detail makes a
// larger JPEG, and fit() fails when no quality it tries suits the place's length, so a changed
// scene needs a fresh run of the tool.
Picture draw_background(int index)
{
    Picture p;
    switch (index % 14) {
    case 0:  // sunset over the hills
        sky(p, hex(0x2B1E5A), hex(0xE0705A), hex(0xFFC36B));
        glow(p, 210, 115, 70, hex(0xFFB060), 0.7f);
        disc(p, 210, 115, 18, hex(0xFFE6A0));
        ridge(p, 140, 25, 1.2f, 1, hex(0x3A1F3D), hex(0x7A3B5A));
        ridge(p, 170, 18, 2.0f, 2, hex(0x1C1028), hex(0x3E2040));
        break;
    case 1:  // night sky over mountains, a moon
        sky(p, hex(0x050A1F), hex(0x14285A), hex(0x2E4A7E));
        stars(p, 1, 0.006f, 170);
        glow(p, 80, 60, 40, hex(0x8FA8FF), 0.35f);
        // Drawn after the stars, so none shine through the moon.
        disc(p, 80, 60, 14, hex(0xF2F0E0));
        ridge(p, 145, 55, 1.5f, 3, hex(0x0B1224), hex(0x34466E));
        break;
    case 2:  // calm sea at dusk
        sky(p, hex(0x1A3366), hex(0xC96F7B), hex(0xF7B58A));
        glow(p, 160, 100, 60, hex(0xFFC080), 0.6f);
        disc(p, 160, 104, 16, hex(0xFFE2B0));
        // Comes last to mirror sun and glow. The disc reaches down to row 120, so the water from
        // row 112 cuts it off as a setting sun.
        water(p, 112, hex(0x1C2A4F));
        break;
    case 3:  // northern lights
        sky(p, hex(0x020814), hex(0x0A1A30), hex(0x10243C));
        stars(p, 4, 0.004f, 200);
        aurora(p, 4, hex(0x30FFA0), hex(0x6A7BFF));
        ridge(p, 165, 30, 1.1f, 5, hex(0x03070F), hex(0x15233A));
        break;
    case 4:  // city lights at night
        sky(p, hex(0x0B0B2A), hex(0x27215A), hex(0x5A3A7A));
        stars(p, 5, 0.002f, 100);
        bokeh(p, 5, 10, hex(0xFF9A4D), hex(0xFFD27A));
        // The buildings cover the lower part of the lights drawn before them.
        skyline(p, 6, 175, hex(0x120F24), hex(0xFFD27A));
        break;
    case 5:  // warm bokeh
        sky(p, hex(0x2A0F1E), hex(0x5A1F33), hex(0x8A3A3A));
        bokeh(p, 7, 40, hex(0xFF8A50), hex(0xFFE08A));
        vignette(p, 0.5f);
        break;
    case 6:  // sound waves on blue
        sky(p, hex(0x061230), hex(0x0E2F66), hex(0x174A8C));
        bokeh(p, 8, 14, hex(0x3AA0FF), hex(0x9AD8FF));
        sound_waves(p, 95, 55, 5, hex(0x7FE0FF), 8);
        vignette(p, 0.4f);
        break;
    case 7:  // green hills in the morning
        sky(p, hex(0x6FA8E8), hex(0xBFE0F5), hex(0xF5EBC8));
        glow(p, 250, 50, 60, hex(0xFFF4C0), 0.7f);
        disc(p, 250, 50, 15, hex(0xFFFDE8));
        ridge(p, 130, 30, 0.9f, 9, hex(0x4E8A4A), hex(0x8CC47A));
        ridge(p, 165, 22, 1.7f, 10, hex(0x2F6A3A), hex(0x5FA05A));
        break;
    case 8:  // desert dunes under a hot sky
        sky(p, hex(0x3D6FB0), hex(0xF0B070), hex(0xFFD8A0));
        glow(p, 70, 80, 50, hex(0xFFE0A0), 0.6f);
        ridge(p, 135, 20, 0.8f, 11, hex(0xB86A3A), hex(0xF0B070));
        ridge(p, 170, 16, 1.3f, 12, hex(0x8E4A2A), hex(0xD8905A));
        break;
    case 9:  // snow falling in the blue hour
        sky(p, hex(0x1A2A4A), hex(0x4A6A9A), hex(0x9AB2D2));
        ridge(p, 155, 35, 1.3f, 13, hex(0xC8D6EA), hex(0xF2F6FF));
        flakes(p, 13, 260, false);
        break;
    case 10:  // rain on the window, purple lights
        sky(p, hex(0x150A2A), hex(0x33205A), hex(0x4A3A6A));
        bokeh(p, 14, 24, hex(0xB070FF), hex(0x60C0FF));
        flakes(p, 14, 500, true);
        vignette(p, 0.4f);
        break;
    case 11:  // lake and mountains at dawn
        sky(p, hex(0x2A3A70), hex(0xE0A0B0), hex(0xFFE0C0));
        ridge(p, 95, 45, 1.4f, 15, hex(0x3A3A66), hex(0x8A7AA6));
        // The ridge was filled to the bottom; the water replaces it from row 112 with the
        // reflection of what stands above.
        water(p, 112, hex(0x2A3A60));
        break;
    case 12:  // a starry night with the galaxy
        sky(p, hex(0x02030A), hex(0x0A0F26), hex(0x151A3A));
        // Three overlapping glows at (60, 160), (160, 110) and (260, 60) form a slanting band.
        for (int i = 0; i < 3; ++i)
            glow(p, 60.f + 100 * i, 160.f - 50 * i, 50, hex(0x6A5A9A), 0.35f);
        stars(p, 16, 0.012f, 240);
        ridge(p, 180, 15, 1.8f, 17, hex(0x020308), hex(0x0A0F20));
        break;
    default:  // equaliser of light over a gradient
        sky(p, hex(0x10102A), hex(0x2A1050), hex(0x501A60));
        for (int b = 0; b < 16; ++b) {
            // Sixteen bars, 12 wide with gaps of 6, span columns 16 to 297. Heights lie between 20
            // and 120: bar 0 gets 20 + 38 = 58.
            const int x0 = 16 + b * 18, h = 20 + int(100 * std::fabs(std::sin(b * 0.7f + 0.4f)));
            for (int y = 160 - h; y < 160; ++y)
                for (int x = x0; x < x0 + 12; ++x) {
                    const float t = float(160 - y) / 150.f;
                    p.at(x, y) =
                        mix(p.at(x, y), mix(hex(0x40E0FF), hex(0xFF50C0), t), ((160 - y) % 6 < 4) ? 0.85f : 0.2f);
                }
        }
        glow(p, 160, 160, 90, hex(0x8040FF), 0.3f);
        break;
    }
    return p;
}

// The index must not be negative, as it selects a palette row. From 4 up the colours repeat, but
// the small lights differ because bokeh() is seeded with the index itself.
Picture draw_channel_picture(int index)
{
    // Broadcast rings spreading from a mast, in four colourings.
    static const uint32_t kPalette[4][3] = {
        {0x0A1A3A, 0x1E4A8A, 0x6FD0FF},
        {0x1A0A30, 0x4A1E6A, 0xD08AFF},
        {0x0A2A24, 0x1E6A5A, 0x7FFFD0},
        {0x2A140A, 0x6A3A1E, 0xFFC07A},
    };
    const uint32_t* pal = kPalette[index % 4];
    Picture p;
    sky(p, hex(pal[0]), hex(pal[1]), hex(pal[0]));
    const float cx = 160, cy = 110;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x) {
            const float d = std::hypot(float(x) - cx, float(y) - cy);
            // Rings lie about 25 pixels apart (6.28 / 0.25). The eighth power narrows each crest,
            // and the exponential dims the outer ones.
            const float ring = std::pow(0.5f + 0.5f * std::cos(d * 0.25f), 8.f) * std::exp(-d / 160.f);
            // Below the mast's top the rings keep a quarter of their light.
            const float above = y < cy ? 1.f : 0.25f;
            Rgb& c = p.at(x, y);
            const Rgb l = hex(pal[2]);
            c.r += l.r * ring * above * 0.8f;
            c.g += l.g * ring * above * 0.8f;
            c.b += l.b * ring * above * 0.8f;
        }
    glow(p, cx, cy, 30, hex(pal[2]), 0.8f);
    // The mast: a tapering tower with cross bars.
    for (int y = int(cy); y < kHeight; ++y) {
        // The tower widens downwards: half its width is 2 at the top and 11 after 50 rows.
        const float half = 2 + float(y - cy) * 0.18f;
        // Fills the two slanted legs, about 1.6 pixels thick, and a full bar in two of every
        // twelve rows.
        for (int x = int(cx - half); x <= int(cx + half); ++x)
            if (std::fabs(float(x) - cx) > half - 1.6f || (y - int(cy)) % 12 < 2)
                p.at(x, y) = hex(0xE8F0FF);
    }
    // Follows the mast so that the lamp covers its tip.
    disc(p, cx, cy, 4, hex(0xFFFFFF));
    bokeh(p, 30 + index, 8, hex(pal[2]), hex(0xFFFFFF));
    vignette(p, 0.45f);
    return p;
}

}  // namespace imgfont
