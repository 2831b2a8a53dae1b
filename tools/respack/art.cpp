#include "art.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <sstream>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/kernel/text.h"

namespace respack {

namespace gdi = plat::gdi;

namespace {

constexpr uint32_t kKey = 0xFF00FF;

// The palette. Dark surfaces carry white text and icons, light ones dark text.
struct Palette {
    uint32_t dark_top = 0x26364f, dark_bottom = 0x101826, dark_edge = 0x4a6385;
    uint32_t light_top = 0xfafbfd, light_bottom = 0xdfe5ee, light_edge = 0xa7b3c6;
    uint32_t accent_top = 0x5aa9ff, accent_bottom = 0x1f63c4, accent_edge = 0x9ccbff;
    uint32_t off_top = 0x3a4252, off_bottom = 0x272d38, off_edge = 0x4b5566;
    uint32_t icon = 0xf4f7fb, icon_dark = 0x28344a, icon_off = 0x7d889b;
    uint32_t record = 0xe53935, amber = 0xffc857, good = 0x4cd07d;
};
const Palette P;

uint32_t mix(uint32_t a, uint32_t b, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    uint32_t out = 0;
    for (int sh = 0; sh <= 16; sh += 8) {
        const float ca = float((a >> sh) & 0xFF), cb = float((b >> sh) & 0xFF);
        out |= uint32_t(std::lround(ca + (cb - ca) * t)) << sh;
    }
    return out;
}

// A landscape canvas: u runs right, v down, as the user sees the bitmap.
struct Canvas {
    std::shared_ptr<gdi::Surface> s;
    int w = 0, h = 0;
    std::vector<uint8_t> keyed;  // pixels that must stay the key colour, hard-edged
    bool corners_keyed = false;  // the bitmap's corners show the screen through

    uint32_t get(int x, int y) const { return s->rgb(x, y); }
    void put(int x, int y, uint32_t rgb)
    {
        if (x >= 0 && y >= 0 && x < w && y < h && !keyed[size_t(y) * w + x])
            s->set_rgb(x, y, rgb);
    }
    void blend(int x, int y, uint32_t rgb, float a)
    {
        if (a <= 0.0f || x < 0 || y < 0 || x >= w || y >= h || keyed[size_t(y) * w + x])
            return;
        s->set_rgb(x, y, a >= 1.0f ? rgb : mix(get(x, y), rgb, a));
    }
};

// Coverage of a pixel by a rounded rectangle, 4 x 4 samples.
float rrect_cover(float px, float py, float x0, float y0, float x1, float y1, float r)
{
    int in = 0;
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 4; ++i) {
            const float x = px + (i + 0.5f) / 4, y = py + (j + 0.5f) / 4;
            if (x < x0 || x > x1 || y < y0 || y > y1)
                continue;
            const float cx = std::clamp(x, x0 + r, x1 - r), cy = std::clamp(y, y0 + r, y1 - r);
            if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                ++in;
        }
    return in / 16.0f;
}

struct Box {
    float x0, y0, x1, y1;
};

// Fills a rounded box with a top-to-bottom gradient.
void fill_rrect(Canvas& c, Box b, float r, uint32_t top, uint32_t bottom)
{
    r = std::min({r, (b.x1 - b.x0) / 2, (b.y1 - b.y0) / 2});
    for (int y = std::max(0, int(b.y0)); y < std::min(c.h, int(std::ceil(b.y1))); ++y) {
        const uint32_t col = mix(top, bottom, (y + 0.5f - b.y0) / std::max(1.0f, b.y1 - b.y0));
        for (int x = std::max(0, int(b.x0)); x < std::min(c.w, int(std::ceil(b.x1))); ++x)
            c.blend(x, y, col, rrect_cover(float(x), float(y), b.x0, b.y0, b.x1, b.y1, r));
    }
}

// A ring along the inside of a rounded box.
void stroke_rrect(Canvas& c, Box b, float r, float width, uint32_t colour, float alpha = 1.0f)
{
    r = std::min({r, (b.x1 - b.x0) / 2, (b.y1 - b.y0) / 2});
    const Box in{b.x0 + width, b.y0 + width, b.x1 - width, b.y1 - width};
    const float ri = std::max(0.0f, r - width);
    for (int y = std::max(0, int(b.y0)); y < std::min(c.h, int(std::ceil(b.y1))); ++y)
        for (int x = std::max(0, int(b.x0)); x < std::min(c.w, int(std::ceil(b.x1))); ++x) {
            float a = rrect_cover(float(x), float(y), b.x0, b.y0, b.x1, b.y1, r);
            if (in.x1 > in.x0 && in.y1 > in.y0)
                a -= rrect_cover(float(x), float(y), in.x0, in.y0, in.x1, in.y1, ri);
            c.blend(x, y, colour, a * alpha);
        }
}

// Marks everything outside a rounded box as key colour (no blending at the edge: a
// keyed draw takes the key only where it is exact).
void key_outside(Canvas& c, Box b, float r)
{
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            if (rrect_cover(float(x), float(y), b.x0, b.y0, b.x1, b.y1, r) < 0.5f) {
                c.s->set_rgb(x, y, kKey);
                c.keyed[size_t(y) * c.w + x] = 1;
            }
}

void key_inside(Canvas& c, Box b)
{
    for (int y = std::max(0, int(b.y0)); y < std::min(c.h, int(b.y1)); ++y)
        for (int x = std::max(0, int(b.x0)); x < std::min(c.w, int(b.x1)); ++x) {
            c.s->set_rgb(x, y, kKey);
            c.keyed[size_t(y) * c.w + x] = 1;
        }
}

// Text or an icon glyph centred on (cx, cy), drawn through the painter's text engine.
void glyph(Canvas& c, std::u16string_view text, const char16_t* face, int px, float cx, float cy, uint32_t rgb,
           int weight = 400)
{
    if (text.empty() || px < 4)
        return;
    // Draw onto a scratch copy so that keyed pixels stay untouched.
    auto scratch = gdi::Surface::create(c.w, c.h, gdi::PixelFormat::Xrgb8888);
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            scratch->set_rgb(x, y, c.get(x, y));
    gdi::Hdc dc = gdi::create_surface_dc(scratch, nullptr);
    gdi::LogFont lf;
    lf.height = -px;
    lf.weight = weight;
    lf.quality = gdi::ANTIALIASED_QUALITY;
    lf.face = face;
    gdi::Hfont font = gdi::create_font_indirect(lf);
    gdi::Hgdiobj old = gdi::select_object(dc, font);
    gdi::set_bk_mode(dc, gdi::TRANSPARENT);
    gdi::set_text_color(dc, gdi::ColorRef(((rgb & 0xFF) << 16) | (rgb & 0xFF00) | ((rgb >> 16) & 0xFF)));
    gdi::TextMetrics tm;
    gdi::get_text_metrics(dc, &tm);
    int fit = 0;
    gdi::Size size{};
    gdi::get_text_extent_ex_point(dc, text, 0, &fit, nullptr, &size);
    const int x = int(std::lround(cx - size.cx / 2.0f));
    // Icon faces sit on their em box; text on its ascent and descent.
    const int y = int(std::lround(cy - tm.height / 2.0f));
    gdi::ext_text_out(dc, x, y, 0, nullptr, text);
    gdi::select_object(dc, old);
    gdi::delete_object(font);
    gdi::delete_dc(dc);
    for (int yy = 0; yy < c.h; ++yy)
        for (int xx = 0; xx < c.w; ++xx)
            if (!c.keyed[size_t(yy) * c.w + xx])
                c.s->set_rgb(xx, yy, scratch->rgb(xx, yy));
}

void icon(Canvas& c, char16_t code, float cx, float cy, int px, uint32_t rgb)
{
    const char16_t t[2] = {code, 0};
    glyph(c, std::u16string_view(t, 1), u"Material Icons", px, cx, cy, rgb);
}

// ---- the styles --------------------------------------------------------------------

enum class Tone { Dark, Light, Accent, Off, LightOff };

struct Tile {
    uint32_t top, bottom, edge;
};

Tile tile_of(Tone t)
{
    switch (t) {
    case Tone::Dark: return {P.dark_top, P.dark_bottom, P.dark_edge};
    case Tone::Light: return {P.light_top, P.light_bottom, P.light_edge};
    case Tone::Accent: return {P.accent_top, P.accent_bottom, P.accent_edge};
    case Tone::Off: return {P.off_top, P.off_bottom, P.off_edge};
    case Tone::LightOff: return {0xe9ecf1, 0xcfd4dc, 0xb4bcc8};
    }
    return {0, 0, 0};
}

uint32_t icon_colour(Tone t)
{
    switch (t) {
    case Tone::Light: return P.icon_dark;
    case Tone::Off: return P.icon_off;
    case Tone::LightOff: return 0xa0a8b5;
    default: return P.icon;
    }
}

float radius_for(const Box& b) { return std::clamp(std::min(b.x1 - b.x0, b.y1 - b.y0) / 5.0f, 2.0f, 14.0f); }

// A raised tile: a body lit from above (a brighter upper part fading into the base
// gradient), a 1-pixel edge.
void draw_tile(Canvas& c, Box b, Tone tone, float r = -1)
{
    const Tile t = tile_of(tone);
    if (r < 0)
        r = radius_for(b);
    const float split = b.y0 + (b.y1 - b.y0) * 0.45f;
    const bool light = tone == Tone::Light || tone == Tone::LightOff;
    const uint32_t lit = mix(t.top, 0xFFFFFF, light ? 0.6f : 0.14f);
    r = std::min({r, (b.x1 - b.x0) / 2, (b.y1 - b.y0) / 2});
    for (int y = std::max(0, int(b.y0)); y < std::min(c.h, int(std::ceil(b.y1))); ++y) {
        const float fy = y + 0.5f;
        const uint32_t col = fy < split ? mix(lit, t.top, (fy - b.y0) / std::max(1.0f, split - b.y0))
                                        : mix(t.top, t.bottom, (fy - split) / std::max(1.0f, b.y1 - split));
        for (int x = std::max(0, int(b.x0)); x < std::min(c.w, int(std::ceil(b.x1))); ++x)
            c.blend(x, y, col, rrect_cover(float(x), float(y), b.x0, b.y0, b.x1, b.y1, r));
    }
    stroke_rrect(c, b, r, 1.0f, t.edge, 0.9f);
}

int icon_px(const Box& b, float share = 0.62f) { return std::max(8, int(std::min(b.x1 - b.x0, b.y1 - b.y0) * share)); }

struct Args {
    std::vector<std::string> v;
    std::string at(size_t i) const { return i < v.size() ? v[i] : std::string(); }
};

bool parse_icon(const std::string& hex, char16_t* out)
{
    if (hex.empty())
        return false;
    char* end = nullptr;
    const unsigned long v = std::strtoul(hex.c_str(), &end, 16);
    if (*end || v == 0 || v > 0xFFFF)
        return false;
    *out = char16_t(v);
    return true;
}

// Draws one style into the box. Returns false for an unknown style or bad argument.
bool draw_style(Canvas& c, Box b, const std::string& style, const Args& a, std::string* error)
{
    const float bw = b.x1 - b.x0, bh = b.y1 - b.y0, cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
    char16_t code = 0;
    const bool has_icon = parse_icon(a.at(0), &code);
    auto need_icon = [&]() {
        if (!has_icon && error)
            *error = "style " + style + " needs an icon code";
        return has_icon;
    };

    // Tiles with an optional icon, in four tones; "round" tiles are circles.
    static const std::map<std::string, std::pair<Tone, bool>> tiles = {
        {"button", {Tone::Dark, false}},
        {"button-pressed", {Tone::Accent, false}},
        {"button-off", {Tone::Off, false}},
        {"lbutton", {Tone::Light, false}},
        {"lbutton-pressed", {Tone::Accent, false}},
        {"lbutton-off", {Tone::LightOff, false}},
        {"round", {Tone::Dark, true}},
        {"round-pressed", {Tone::Accent, true}},
        {"key", {Tone::Light, false}},
        {"key-pressed", {Tone::Accent, false}},
    };
    if (auto it = tiles.find(style); it != tiles.end()) {
        const Tone tone = it->second.first;
        const bool round = it->second.second;
        const Box inner{b.x0 + 1, b.y0 + 1, b.x1 - 1, b.y1 - 1};
        // A round button on a bitmap whose corners show the screen through shows it
        // all around the circle.
        if (round && c.corners_keyed)
            key_outside(c, b, std::min(bw, bh) / 2);
        draw_tile(c, inner, tone, round ? std::min(bw, bh) / 2 - 1 : -1);
        const std::u16string words = plat::utf8_to_u16(a.at(1));
        if (has_icon && words.empty())
            icon(c, code, cx, cy, icon_px(b, round ? 0.55f : 0.6f), icon_colour(tone));
        else if (has_icon)  // an icon before the words
            icon(c, code, b.x0 + bh * 0.55f, cy, int(bh * 0.5f), icon_colour(tone));
        if (!words.empty())
            glyph(c, words, u"NanumGothic", int(std::min(bh * 0.42f, bw / (words.size() + 1.0f))),
                  has_icon ? (cx + bh * 0.3f) : cx, cy, icon_colour(tone), 700);
        return true;
    }
    if (style == "dark" || style == "light") {
        const Tone tone = style == "dark" ? Tone::Dark : Tone::Light;
        const Tile t = tile_of(tone);
        const float r = a.at(0).empty() ? 0.0f : float(std::atof(a.at(0).c_str()));
        fill_rrect(c, b, r, t.top, t.bottom);
        if (r > 0)
            stroke_rrect(c, b, r, 1.0f, t.edge);
        return true;
    }
    if (style == "frame") {  // a popup: light body, a blue band along the top, a dark rim
        const float r = std::min(16.0f, std::min(bw, bh) / 6);
        fill_rrect(c, b, r, P.light_top, P.light_bottom);
        fill_rrect(c, Box{b.x0 + r, b.y0 + 3, b.x1 - r, b.y0 + 9}, 3, P.accent_top, P.accent_bottom);
        stroke_rrect(c, b, r, 2.0f, 0x1b2a40);
        return true;
    }
    if (style == "glass") {  // a translucent-looking strip over the picture
        fill_rrect(c, b, 0, mix(P.dark_top, 0x000000, 0.2f), mix(P.dark_bottom, 0x000000, 0.3f));
        fill_rrect(c, Box{b.x0, b.y0, b.x1, b.y0 + 1}, 0, P.dark_edge, P.dark_edge);
        return true;
    }
    if (style == "bar") {  // a level bar piece in the accent colour
        fill_rrect(c, b, 0, P.accent_top, P.accent_bottom);
        return true;
    }
    if (style == "groove") {  // a sunken track
        fill_rrect(c, b, std::min(bw, bh) / 2, 0x0a0f18, 0x1b2434);
        stroke_rrect(c, b, std::min(bw, bh) / 2, 1.0f, 0x3d4b62);
        return true;
    }
    if (style == "highlight") {  // the chosen row: accent with a bright rim
        fill_rrect(c, b, std::min(8.0f, bh / 4), P.accent_top, P.accent_bottom);
        stroke_rrect(c, b, std::min(8.0f, bh / 4), 1.0f, P.accent_edge);
        return true;
    }
    if (style == "lhighlight") {  // the chosen row on a light page: pale blue, accent rim
        fill_rrect(c, b, std::min(8.0f, bh / 4), 0xdcebff, 0xbcd7fb);
        stroke_rrect(c, b, std::min(8.0f, bh / 4), 1.5f, P.accent_bottom);
        return true;
    }
    if (style == "outline") {  // a focus ring
        stroke_rrect(c, b, std::min(8.0f, std::min(bw, bh) / 4), 3.0f, P.accent_top);
        return true;
    }
    if (style == "icon") {  // a bare icon on what is already there
        if (!need_icon())
            return false;
        const std::string col = a.at(1);
        uint32_t rgb = P.icon;
        if (col == "dark")
            rgb = P.icon_dark;
        else if (col == "accent")
            rgb = P.accent_top;
        else if (col == "red")
            rgb = P.record;
        else if (col == "off")
            rgb = P.icon_off;
        else if (col == "amber")
            rgb = P.amber;
        icon(c, code, cx, cy, icon_px(b, 0.8f), rgb);
        return true;
    }
    if (style == "text") {  // a glyph of the text face (clock digits)
        const std::u16string t = a.at(0) == "colon" ? u":" : plat::utf8_to_u16(a.at(0));
        glyph(c, t, u"NanumGothic", int(bh * 0.95f), cx, cy, a.at(1) == "dark" ? P.icon_dark : P.amber, 700);
        return true;
    }
    if (style == "signal") {  // 0..7 bars of eight; "none" crossed out
        const int n = std::atoi(a.at(0).c_str());
        const float gap = bw / 16, barw = (bw - gap * 9) / 8;
        for (int i = 0; i < 8; ++i) {
            const float x0 = b.x0 + gap + i * (barw + gap);
            const float top = b.y1 - 3 - (bh - 8) * (i + 1) / 8;
            const bool lit = i < n;
            fill_rrect(c, Box{x0, top, x0 + barw, b.y1 - 3}, 1.0f, lit ? 0xffffff : 0x4a5568,
                       lit ? 0xcfe3ff : 0x384255);
        }
        if (n == 0)
            icon(c, 0xe5cd, b.x0 + bw * 0.3f, b.y0 + bh * 0.35f, int(bh * 0.55f), P.record);
        return true;
    }
    if (style == "battery") {  // 0..6 segments
        const int n = std::atoi(a.at(0).c_str());
        const Box body{b.x0 + 3, b.y0 + bh * 0.28f, b.x1 - 6, b.y1 - bh * 0.28f};
        stroke_rrect(c, body, 3, 1.5f, 0xe8eef7);
        fill_rrect(c, Box{body.x1, cy - bh * 0.1f, body.x1 + 3, cy + bh * 0.1f}, 1, 0xe8eef7, 0xe8eef7);
        const float segw = (body.x1 - body.x0 - 4) / 6;
        const uint32_t col = n <= 1 ? P.record : (n <= 2 ? P.amber : P.good);
        for (int i = 0; i < n; ++i)
            fill_rrect(
                c,
                Box{body.x0 + 2 + i * segw + 0.5f, body.y0 + 2.5f, body.x0 + 2 + (i + 1) * segw - 0.5f, body.y1 - 2.5f},
                0.5f, col, mix(col, 0x000000, 0.25f));
        return true;
    }
    if (style == "check" || style == "radio") {
        const bool on = a.at(0) == "on";
        const float s = std::min(bw, bh) * 0.62f;
        const Box box{cx - s / 2, cy - s / 2, cx + s / 2, cy + s / 2};
        const float r = style == "radio" ? s / 2 : s / 6;
        fill_rrect(c, box, r, 0xffffff, 0xe6ebf2);
        stroke_rrect(c, box, r, 2.0f, on ? P.accent_bottom : 0x7b879b);
        if (on && style == "check")
            icon(c, 0xe5ca, cx, cy, int(s * 0.9f), P.accent_bottom);
        if (on && style == "radio")
            fill_rrect(c, Box{cx - s / 4, cy - s / 4, cx + s / 4, cy + s / 4}, s / 4, P.accent_top, P.accent_bottom);
        return true;
    }
    if (style == "record") {  // the recording indicator's mark
        fill_rrect(c, Box{cx - bh * 0.3f, cy - bh * 0.3f, cx + bh * 0.3f, cy + bh * 0.3f}, bh * 0.3f, 0xff6b61,
                   P.record);
        return true;
    }
    if (error)
        *error = "unknown style " + style;
    return false;
}

Args split_args(const std::string& spec, std::string* style)
{
    Args a;
    std::stringstream ss(spec);
    std::string part;
    bool first = true;
    while (std::getline(ss, part, ':')) {
        if (first)
            *style = part;
        else
            a.v.push_back(part);
        first = false;
    }
    return a;
}

std::string trim(const std::string& s)
{
    const size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

}  // namespace

std::shared_ptr<gdi::Surface> draw_art(const plat::res::ManifestEntry& e, std::string* error)
{
    // The landscape canvas: portrait heights run across it.
    Canvas c;
    c.w = e.height;
    c.h = e.width;
    c.s = gdi::Surface::create(c.w, c.h, gdi::PixelFormat::Xrgb8888);
    c.keyed.assign(size_t(c.w) * c.h, 0);
    if (!c.s)
        return nullptr;
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
            c.s->set_rgb(x, y, P.dark_bottom);

    // Where the screen shows through: keyed before anything is drawn, so that no edge
    // blends into the key colour.
    const Box whole{0, 0, float(c.w), float(c.h)};
    c.corners_keyed = e.key == "corners";
    if (e.key == "corners")
        key_outside(c, whole, std::max(6.0f, std::min(14.0f, std::min(c.w, c.h) / 5.0f)));
    else if (e.key == "hollow")
        key_inside(c, Box{2, 2, float(c.w - 2), float(c.h - 2)});

    std::stringstream steps(e.look);
    std::string step;
    while (std::getline(steps, step, '|')) {
        step = trim(step);
        if (step.empty())
            continue;
        Box box = whole;
        std::string spec = step;
        if (step.rfind("tile ", 0) == 0) {
            std::istringstream ts(step.substr(5));
            int x, y, w, h;
            if (!(ts >> x >> y >> w >> h)) {
                if (error)
                    *error = "bad tile in " + step;
                return nullptr;
            }
            spec.clear();
            ts >> spec;
            if (spec.empty())
                spec = "key";
            // Portrait (x, y, w, h) -> landscape: u = y, v = W - x - w.
            box = Box{float(y), float(e.width - x - w), float(y + h), float(e.width - x)};
        }
        std::string style;
        const Args a = split_args(spec, &style);
        if (!draw_style(c, box, style, a, error)) {
            if (error)
                *error += " (in \"" + step + "\")";
            return nullptr;
        }
    }

    // Turn back to the portrait pixels the program blits (the landscape view is the
    // portrait turned a quarter to the left).
    auto out = gdi::turn_quarter(*c.s, false);
    return out;
}

}  // namespace respack
