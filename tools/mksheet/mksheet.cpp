// mksheet: draws the game's graphics sheet (title logo, maker's emblem and the
// eight tile images) with its palette, checks the palette rules the game
// relies on, and writes the sheet as a PCX picture.
//
//   mksheet SHEET.pcx                write the sheet
//   mksheet --pictures DIR [FONT]    write review pictures into DIR: sheet.png,
//                                    tiles.png, palette.png, play.png and
//                                    title.png; FONT, an 8x8 font file, letters
//                                    the screen mocks (plain blocks without it)
//   mksheet --icons DIR              write the game's icon as DIR/NxN/apps/xzafi.png
//                                    for N = 16, 22, 24, 32, 48, 64, 128, 256
//   mksheet --web-icons DIR          write the page's icons DIR/icono-N.png for
//                                    N = 32, 192, 512
//
// Index of this file
//   [SECTION] Sheet layout and palette slots
//   [SECTION] Palette builder
//   [SECTION] Canvas and geometry
//   [SECTION] Tiles
//   [SECTION] Title logo
//   [SECTION] Emblem
//   [SECTION] Sheet assembly and checks
//   [SECTION] Review pictures
//   [SECTION] Icons
//   [SECTION] Main

#include "pcxwrite.h"

#include <png.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// [SECTION] Sheet layout and palette slots
// Where the game cuts its pictures out of the sheet, and the palette entries
// it draws its frames and text with. Everything else in the sheet stays 0.

constexpr int kSheetW = 320, kSheetH = 200;

struct Region { int x, y, w, h; };
constexpr Region kLogo{0, 0, 106, 16};
constexpr Region kWordmark{113, 0, 49, 15};  // emblem, upper piece
constexpr Region kGemMark{179, 10, 28, 22};  // emblem, lower piece
constexpr Region kTiles{0, 17, 128, 16};     // tile code c at x 16 * (c - 1)
constexpr Region kRegions[] = {kLogo, kWordmark, kGemMark, kTiles};

// Palette entries the game draws with directly.
constexpr int kFrameOuter = 254;   // well frame 254 (outside) .. 248 (inside)
constexpr int kFrameInner = 248;
constexpr int kPreviewOuter = 247; // preview frame 247, 246, 245 (inside)
constexpr int kPreviewInner = 245;
constexpr int kTextNext = 249;     // "PROXIMO"
constexpr int kTextHelp = 250;     // key help
constexpr int kTextScore = 251;    // scores, "PRESENTA", "GAME OVER"
constexpr int kTextLabel = 254;    // "RECORD", "PUNTOS"
// The player's game's third row of the score table, in place of the default
// blue (0, 0, 63), whose contrast on black is 2.4:1: this one's is 4:1, over
// the 3:1 that large text asks.
constexpr int kTableBlue = 255;

// Entries 0..15 are replaced by the library's default colours at play time
// (6-bit values); the sheet carries the same colours so it counts them.
constexpr uint8_t kDefaults[16][3] = {
    {0, 0, 0},    {63, 63, 63}, {0, 63, 63}, {63, 0, 63},
    {0, 0, 63},   {63, 63, 0},  {0, 63, 0},  {63, 0, 0},
    {32, 32, 32}, {47, 47, 47}, {0, 47, 47}, {47, 0, 47},
    {0, 0, 47},   {47, 47, 0},  {0, 47, 0},  {47, 0, 0}};

// The game allocates the whole palette in the X colormap beside its 16
// defaults, so an 8-bit screen must have room for all of it.
constexpr int kMaxColours = 200;

// [SECTION] Palette builder
// Colours are designed as 8-bit RGB and stored as the 6-bit values the
// library keeps (byte >> 2). Every channel is rounded to an even 6-bit value
// (or 63), so colours that differ stay different on 15- and 16-bit screens,
// which keep only 5 bits of red and blue (and 5 of green at depth 15).

struct Rgb { int r, g, b; };

int quantise(int v8) {
    const int v5 = (std::clamp(v8, 0, 255) * 31 + 127) / 255;
    return v5 == 31 ? 63 : v5 * 2;
}

class Palette {
public:
    Palette() {
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) v6_[i][c] = kDefaults[i][c];
    }

    // A free entry of 16..244 holding `c`; equal colours share one entry.
    int add(Rgb c) {
        const std::array<uint8_t, 3> q = to6(c);
        for (int i = 16; i < next_; ++i)
            if (v6_[i] == q) return i;
        if (next_ >= kPreviewInner) throw std::runtime_error("palette full");
        v6_[next_] = q;
        return next_++;
    }

    void set(int index, Rgb c) { v6_[index] = to6(c); }

    // n entries running through the given colours, darkest first.
    std::vector<int> ramp(const std::vector<Rgb> &stops, int n) {
        std::vector<int> out;
        for (int i = 0; i < n; ++i) {
            const double t = n == 1 ? 0.0 : double(i) * (stops.size() - 1) / (n - 1);
            const size_t k = std::min(size_t(t), stops.size() - 2);
            const double f = t - double(k);
            const Rgb &a = stops[k], &b = stops[k + 1];
            out.push_back(add({int(std::lround(a.r + (b.r - a.r) * f)),
                               int(std::lround(a.g + (b.g - a.g) * f)),
                               int(std::lround(a.b + (b.b - a.b) * f))}));
        }
        return out;
    }

    const std::array<uint8_t, 3> &v6(int index) const { return v6_[index]; }

    // The 768 palette bytes of the file: 6-bit values widened to 8 bits so
    // that byte >> 2 gives them back.
    std::array<uint8_t, 768> file_bytes() const {
        std::array<uint8_t, 768> out{};
        for (int i = 0; i < 256; ++i)
            for (int c = 0; c < 3; ++c)
                out[3 * i + c] = uint8_t(v6_[i][c] << 2 | v6_[i][c] >> 4);
        return out;
    }

private:
    static std::array<uint8_t, 3> to6(Rgb c) {
        return {uint8_t(quantise(c.r)), uint8_t(quantise(c.g)), uint8_t(quantise(c.b))};
    }

    std::array<std::array<uint8_t, 3>, 256> v6_{};  // unused entries stay black
    int next_ = 16;
};

// [SECTION] Canvas and geometry
// An 8-bit indexed picture and the few shape tests the artwork is made of.
// Shape coordinates are in pixels with pixel (x, y) covering x..x+1, so a
// pixel's centre is (x + 0.5, y + 0.5).

struct Canvas {
    int w, h;
    std::vector<uint8_t> px;
    Canvas(int w_, int h_, uint8_t fill = 0) : w(w_), h(h_), px(size_t(w_) * h_, fill) {}
    uint8_t &at(int x, int y) { return px[size_t(y) * w + x]; }
    uint8_t at(int x, int y) const { return px[size_t(y) * w + x]; }
    bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < w && y < h; }
    void bar(int x1, int y1, int x2, int y2, int c) {  // both corners included
        for (int y = y1; y <= y2; ++y)
            for (int x = x1; x <= x2; ++x)
                if (inside(x, y)) at(x, y) = uint8_t(c);
    }
    void blit(const Canvas &src, int sx, int sy, int w_, int h_, int dx, int dy) {
        for (int y = 0; y < h_; ++y)
            for (int x = 0; x < w_; ++x)
                if (inside(dx + x, dy + y)) at(dx + x, dy + y) = src.at(sx + x, sy + y);
    }
};

struct Vec { double x, y; };
Vec operator+(Vec a, Vec b) { return {a.x + b.x, a.y + b.y}; }
Vec operator-(Vec a, Vec b) { return {a.x - b.x, a.y - b.y}; }
Vec operator*(Vec a, double k) { return {a.x * k, a.y * k}; }
double cross(Vec a, Vec b) { return a.x * b.y - a.y * b.x; }
double length(Vec a) { return std::hypot(a.x, a.y); }
Vec unit(Vec a) { return a * (1.0 / length(a)); }

bool in_polygon(const std::vector<Vec> &poly, Vec p) {  // even-odd rule
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Vec a = poly[i], b = poly[j];
        if ((a.y > p.y) != (b.y > p.y) &&
            p.x < a.x + (b.x - a.x) * (p.y - a.y) / (b.y - a.y))
            in = !in;
    }
    return in;
}

Vec centroid(const std::vector<Vec> &poly) {
    double area = 0, cx = 0, cy = 0;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const double k = cross(poly[j], poly[i]);
        area += k;
        cx += (poly[j].x + poly[i].x) * k;
        cy += (poly[j].y + poly[i].y) * k;
    }
    return {cx / (3 * area), cy / (3 * area)};
}

// A pixel mask from rows of text art: '#' set, anything else clear.
using Art = std::vector<std::string>;

// Paints every clear pixel of `mask` that touches a set one (8-neighbours)
// with colour c, at (ox, oy): the dark outline around lettering.
void outline_around(Canvas &cv, const std::vector<std::vector<bool>> &mask,
                    int ox, int oy, int c) {
    const int h = int(mask.size()), w = int(mask[0].size());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            if (mask[y][x]) continue;
            bool near = false;
            for (int dy = -1; dy <= 1; ++dy)
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx, ny = y + dy;
                    if (nx >= 0 && ny >= 0 && nx < w && ny < h && mask[ny][nx]) near = true;
                }
            if (near) cv.at(ox + x, oy + y) = uint8_t(c);
        }
}

// [SECTION] Tiles
// Eight 16x16 images in a row: six gems (codes 1..6), the flash of a matched
// tile (7) and the empty well cell (8). Each gem sits in an empty cell, so a
// well full of gems keeps the recessed grid of the empty one. The gems differ
// in outline as well as colour: round, square, diamond, triangle, hexagon and
// star.

constexpr int kTile = 16;
constexpr double kPi = 3.14159265358979323846;
// Direction towards the light: from the upper left, in front of the sheet.
constexpr double kLightX = -0.52, kLightY = -0.62, kLightZ = 0.59;

struct CellColours { int shadow, dark, base, lit; };

void draw_empty_cell(Canvas &cv, int ox, int oy, const CellColours &c) {
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            // A hole lit from the upper left: its upper and left walls are in
            // shadow, its lower and right walls catch the light.
            int v;
            if (x == kTile - 1 || y == kTile - 1)
                v = (x == kTile - 1 && y == 0) || (x == 0 && y == kTile - 1) ? c.dark : c.lit;
            else if (x == 0 || y == 0)
                v = c.shadow;
            else if (x == 1 || y == 1)
                v = c.dark;
            else
                v = c.base;
            cv.at(ox + x, oy + y) = uint8_t(v);
        }
}

// Step: concentric bands, one facet per edge in each. Plain: one facet per
// edge. Brilliant: a ring of facets per edge round the table, then an outer
// ring whose facets split each edge in two, turned towards its ends.
enum class Cut { Step, Plain, Brilliant };

struct GemShape {
    std::vector<Vec> girdle;  // outline around the tile centre, star-shaped
    double radius;            // > 0: the outline is this circle, `girdle` its facets
    Cut cut;
    double table;             // table size relative to the girdle
};

GemShape gem_shape(int code) {
    auto ring = [](int n, double r, double turn) {
        std::vector<Vec> v;
        for (int i = 0; i < n; ++i) {
            const double a = turn + 2 * kPi * i / n;
            v.push_back({r * std::cos(a), r * std::sin(a)});
        }
        return v;
    };
    switch (code) {
    case 1:  // round brilliant
        return {ring(8, 7.0, -kPi / 2 + kPi / 8), 7.0, Cut::Brilliant, 0.50};
    case 2:  // square step cut with clipped corners
        return {{{-5.4, -6.6}, {5.4, -6.6}, {6.6, -5.4}, {6.6, 5.4},
                 {5.4, 6.6}, {-5.4, 6.6}, {-6.6, 5.4}, {-6.6, -5.4}},
                0, Cut::Step, 0.40};
    case 3:  // diamond
        return {{{0, -7.5}, {6.8, 0}, {0, 7.5}, {-6.8, 0}}, 0, Cut::Plain, 0.45};
    case 4:  // triangle, point up
        return {{{0, -7.1}, {7.4, 6.3}, {-7.4, 6.3}}, 0, Cut::Plain, 0.42};
    case 5:  // hexagon, wider than tall so it never reads as round
        return {{{0, -7.6}, {6.0, -3.9}, {6.0, 3.9}, {0, 7.6}, {-6.0, 3.9}, {-6.0, -3.9}},
                0, Cut::Plain, 0.48};
    default: {  // five-pointed star
        std::vector<Vec> v;
        for (int i = 0; i < 10; ++i) {
            const double a = -kPi / 2 + kPi * i / 5;
            const double r = i % 2 ? 3.7 : 7.8;
            v.push_back({r * std::cos(a), r * std::sin(a) + 0.7});
        }
        return {v, 0, Cut::Plain, 0.40};
    }
    }
}

struct GirdleHit {
    bool inside;
    double t;    // distance from the centre, 1 at the girdle
    double s;    // position along the girdle edge, 0..1
    int edge;    // which edge
    Vec normal;  // outward normal of that edge
    Vec along;   // direction of that edge
};

// Which girdle edge the ray from the centre through q crosses, and where.
GirdleHit locate(const GemShape &g, Vec q) {
    const size_t n = g.girdle.size();
    for (size_t i = 0; i < n; ++i) {
        const Vec a = g.girdle[i], b = g.girdle[(i + 1) % n], e = b - a;
        // Solve mu * q = a + s * e for the hit point on this edge.
        const double d = cross(q, e);
        if (std::fabs(d) < 1e-12) continue;
        const double mu = cross(a, e) / d;
        const double s = cross(a, q) / d;
        if (mu <= 0 || s < 0 || s > 1) continue;
        Vec nrm = unit(Vec{e.y, -e.x});
        if (nrm.x * (a.x + b.x) + nrm.y * (a.y + b.y) < 0) nrm = nrm * -1.0;
        const double t = g.radius > 0 ? length(q) / g.radius : 1.0 / mu;
        return {t <= 1.0, t, s, int(i), nrm, unit(e)};
    }
    return {false, 2, 0, -1, {0, 0}, {0, 0}};
}

// Brightness of a facet tilted by `slope` (radians) towards `dir`.
double facet_light(Vec dir, double slope) {
    return std::sin(slope) * (dir.x * kLightX + dir.y * kLightY) + std::cos(slope) * kLightZ;
}

// ramp: 8 entries, [0] the rim, [1..6] facet shades, [7] the highlight.
void draw_gem(Canvas &cv, int ox, int oy, int code, const std::vector<int> &ramp,
              int white, int shadow) {
    const GemShape g = gem_shape(code);
    const Vec centre = g.radius > 0 ? Vec{0, 0} : centroid(g.girdle);
    GemShape rel = g;
    for (Vec &v : rel.girdle) v = v - centre;

    // Light per pixel and whether it lies on the table; NAN outside.
    double light[kTile][kTile];
    bool table[kTile][kTile] = {};
    double lo = 1e9, hi = -1e9;
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            const Vec p = Vec{x + 0.5 - 8.0, y + 0.5 - 8.0} - centre;
            const GirdleHit h = locate(rel, p);
            light[y][x] = NAN;
            if (!h.inside) continue;
            if (h.t < g.table) {
                table[y][x] = true;
                light[y][x] = -(p.x + p.y) / 6.0;  // a sheen across the flat top
                continue;
            }
            double l;
            if (g.cut == Cut::Step)
                l = facet_light(h.normal, h.t < 0.72 ? 0.5 : 1.0);
            else if (g.cut == Cut::Brilliant && h.t >= 0.76)
                l = facet_light(unit(h.normal + h.along * (h.s < 0.5 ? -0.55 : 0.55)), 1.0);
            else
                l = facet_light(h.normal, 0.75);
            light[y][x] = l;
            lo = std::min(lo, l);
            hi = std::max(hi, l);
        }

    // Drop shadow to the lower right, inside the cell.
    for (int y = 1; y < kTile - 1; ++y)
        for (int x = 1; x < kTile - 1; ++x)
            if (std::isnan(light[y][x]) && !std::isnan(light[y - 1][x - 1]))
                cv.at(ox + x, oy + y) = uint8_t(shadow);

    auto out = [&](int x, int y) {
        return x < 0 || y < 0 || x >= kTile || y >= kTile || std::isnan(light[y][x]);
    };
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            if (out(x, y)) continue;
            int k;
            if (out(x - 1, y) || out(x + 1, y) || out(x, y - 1) || out(x, y + 1)) {
                // The rim: dark all round, a shade lighter where it faces the light.
                k = out(x - 1, y) || out(x, y - 1) ? 1 : 0;
            } else if (table[y][x]) {
                k = std::clamp(5 + int(std::lround(light[y][x])), 4, 6);
            } else {
                const double f = hi > lo ? (light[y][x] - lo) / (hi - lo) : 0.5;
                k = 1 + std::clamp(int(std::lround(f * 5)), 0, 5);
            }
            cv.at(ox + x, oy + y) = uint8_t(ramp[k]);
        }

    // A glint on the upper left of the table: white centre, light arms.
    const int gx = int(std::floor(8.0 + centre.x - 1.6)), gy = int(std::floor(8.0 + centre.y - 1.6));
    const int arms[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    for (const auto &a : arms)
        if (!out(gx + a[0], gy + a[1])) cv.at(ox + gx + a[0], oy + gy + a[1]) = uint8_t(ramp[7]);
    cv.at(ox + gx, oy + gy) = uint8_t(white);
}

// The flash of a matched tile: a white core with gold rays over the whole cell.
void draw_flash(Canvas &cv, int ox, int oy, const std::vector<int> &ramp) {
    for (int y = 0; y < kTile; ++y)
        for (int x = 0; x < kTile; ++x) {
            const double dx = x + 0.5 - 8.0, dy = y + 0.5 - 8.0;
            const double r = std::hypot(dx, dy), a = std::atan2(dy, dx);
            const double core = std::exp(-(r / 3.4) * (r / 3.4));
            const double cross_rays = std::pow(std::fabs(std::cos(2 * a)), 10) * std::max(0.0, 1 - r / 10.5);
            const double diag_rays = std::pow(std::fabs(std::sin(2 * a)), 14) * std::max(0.0, 1 - r / 8.0) * 0.75;
            const double glow = 0.22 * std::max(0.0, 1 - r / 12.0);
            const double v = std::clamp(core + cross_rays + diag_rays + glow, 0.0, 1.0);
            const int k = std::clamp(int(std::lround((1 - v) * (ramp.size() - 1))), 0, int(ramp.size()) - 1);
            cv.at(ox + x, oy + y) = uint8_t(ramp[k]);
        }
}

// [SECTION] Title logo
// The word ZAFIRUNA in bold cut-cornered capitals, polished like a gem: light
// above a sharp horizon, darker below it and brightening again towards the
// foot, a bright top edge, a dark outline that holds it on black.

struct LetterShades {
    std::vector<int> body;  // per letter row
    std::vector<int> side;  // per letter row, for pixels on a letter's right edge
    int top;                // pixels with nothing above them
    int outline;
};

// A lettering's colours: its outline, its lit top, and the bands of its
// faces from the light upper ones to the shaded lower ones.
struct LetterColours {
    Rgb outline, top;
    std::array<Rgb, 3> upper;
    std::array<Rgb, 4> lower;
};

// The shades of letters `rows` tall, added to the palette in the order of
// LetterColours.  Down the body: two rows of each upper band, the lightest
// band's rows past 11, then one row of the first lower band and two of
// each other; the right edge runs a band darker, the rows past 11 in the
// darkest lower band and three rows in the first.
LetterShades letter_shades(Palette &pal, const LetterColours &c, int rows) {
    LetterShades sh;
    sh.outline = pal.add(c.outline);
    sh.top = pal.add(c.top);
    int u[3], d[4];
    for (int k = 0; k < 3; k++) u[k] = pal.add(c.upper[k]);
    for (int k = 0; k < 4; k++) d[k] = pal.add(c.lower[k]);
    const std::vector<int> middle_body(size_t(rows - 11), u[2]), middle_side(size_t(rows - 11), d[3]);
    sh.body = {u[0], u[0], u[1], u[1]};
    sh.body.insert(sh.body.end(), middle_body.begin(), middle_body.end());
    sh.body.insert(sh.body.end(), {d[0], d[1], d[1], d[2], d[2], d[3], d[3]});
    sh.side = {u[1], u[1], u[2], u[2]};
    sh.side.insert(sh.side.end(), middle_side.begin(), middle_side.end());
    sh.side.insert(sh.side.end(), {d[0], d[0], d[0], d[1], d[1], d[2], d[2]});
    return sh;
}

// Lays out the letters side by side with `gap` pixels between them, centred
// in the region, one row of outline above and below, and shades them.
void draw_lettering(Canvas &cv, Region r, const std::vector<Art> &letters, int gap,
                    const LetterShades &sh) {
    int width = 0;
    for (const Art &a : letters) width += int(a[0].size());
    width += gap * int(letters.size() - 1);
    const int rows = int(letters[0].size());
    std::vector<std::vector<bool>> mask(r.h, std::vector<bool>(r.w, false));
    int x0 = (r.w - width) / 2;
    const int y0 = (r.h - rows) / 2;
    for (const Art &a : letters) {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < int(a[y].size()); ++x)
                if (a[y][x] == '#') mask[y0 + y][x0 + x] = true;
        x0 += int(a[0].size()) + gap;
    }
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            if (!mask[y][x]) continue;
            const int row = y - y0;
            int c = sh.body[row];
            if (x + 1 < r.w && !mask[y][x + 1]) c = sh.side[row];
            if (y == 0 || !mask[y - 1][x]) c = sh.top;
            cv.at(r.x + x, r.y + y) = uint8_t(c);
        }
    outline_around(cv, mask, r.x, r.y, sh.outline);
}

// The logo's A, which the word uses twice.
const Art kLetterA = {"  ########  ", " ########## ", "###      ###", "###      ###", "###      ###",
                      "###      ###", "###      ###", "############", "############", "###      ###",
                      "###      ###", "###      ###", "###      ###", "###      ###"};

const std::vector<Art> kZafiruna = {
    {"#############", "#############", "         ####", "        #### ", "       ####  ",
     "      ####   ", "     ####    ", "    ####     ", "   ####      ", "  ####       ",
     " ####        ", "####         ", "#############", "#############"},
    kLetterA,
    {" #########", "##########", "###       ", "###       ", "###       ",
     "###       ", "########  ", "########  ", "###       ", "###       ",
     "###       ", "###       ", "###       ", "###       "},
    {"###", "###", "###", "###", "###", "###", "###", "###", "###", "###", "###", "###",
     "###", "###"},
    {" #########  ", "########### ", "###      ###", "###      ###", "###      ###",
     "########### ", "##########  ", "###   ###   ", "###    ###  ", "###     ### ",
     "###      ###", "###      ###", "###      ###", "###      ###"},
    {"###      ###", "###      ###", "###      ###", "###      ###", "###      ###",
     "###      ###", "###      ###", "###      ###", "###      ###", "###      ###",
     "###      ###", "###      ###", " ########## ", "  ########  "},
    {"####     ###", "#####    ###", "#####    ###", "######   ###", "######   ###",
     "#######  ###", "### #### ###", "### #### ###", "###  #######", "###   ######",
     "###   ######", "###    #####", "###    #####", "###     ####"},
    kLetterA,
};

// The title logo in blues, 14 rows tall.
const LetterColours kLogoColours = {{8, 14, 56}, {232, 248, 255},
    {{{176, 226, 255}, {128, 194, 255}, {84, 154, 248}}},
    {{{22, 54, 158}, {36, 82, 196}, {56, 116, 226}, {82, 148, 242}}}};

void draw_logo(Canvas &cv, Palette &pal) {
    draw_lettering(cv, kLogo, kZafiruna, 2, letter_shades(pal, kLogoColours, 14));
}

// [SECTION] Emblem
// The maker's mark in two pieces: a cut diamond seen from the side (28x22)
// and the wordmark TALO (49x15) in gold. The title shows the diamond above
// the word, the play screen the word above the diamond; both pieces are
// symmetric about their middle column, so either stack lines up.

const std::vector<Art> kTalo = {
    {"#########", "#########", "   ###   ", "   ###   ", "   ###   ", "   ###   ",
     "   ###   ", "   ###   ", "   ###   ", "   ###   ", "   ###   ", "   ###   ",
     "   ###   "},
    {"  #####  ", " ####### ", "###   ###", "###   ###", "###   ###", "###   ###",
     "###   ###", "#########", "#########", "###   ###", "###   ###", "###   ###",
     "###   ###"},
    {"###    ", "###    ", "###    ", "###    ", "###    ", "###    ", "###    ",
     "###    ", "###    ", "###    ", "###    ", "#######", "#######"},
    {"  #####  ", " ####### ", "###   ###", "###   ###", "###   ###", "###   ###",
     "###   ###", "###   ###", "###   ###", "###   ###", "###   ###", " ####### ",
     "  #####  "},
};

// The wordmark in gold, 13 rows tall.
const LetterColours kWordmarkColours = {{46, 22, 0}, {255, 250, 214},
    {{{255, 228, 140}, {246, 200, 86}, {230, 170, 52}}},
    {{{118, 64, 10}, {160, 96, 20}, {196, 130, 36}, {226, 166, 56}}}};

void draw_wordmark(Canvas &cv, Palette &pal) {
    draw_lettering(cv, kWordmark, kTalo, 3, letter_shades(pal, kWordmarkColours, 13));
}

struct Facet { std::vector<Vec> poly; int shade; };

void twinkle(Canvas &cv, int x, int y, int centre, int arms, int reach) {
    for (int k = 1; k <= reach; ++k) {
        cv.at(x - k, y) = cv.at(x + k, y) = uint8_t(arms);
        cv.at(x, y - k) = cv.at(x, y + k) = uint8_t(arms);
    }
    cv.at(x, y) = uint8_t(centre);
}

void draw_gem_mark(Canvas &cv, Palette &pal) {
    const Region r = kGemMark;
    const int outline = pal.add({10, 22, 62});
    const std::vector<int> s = pal.ramp({{26, 58, 150}, {60, 128, 214}, {176, 230, 255}, {244, 252, 255}}, 6);
    // Crown: five triangles between the table and the girdle; pavilion: four
    // triangles meeting at the point. Lit from the upper left.
    const std::vector<Facet> facets = {
        {{{0, 8}, {7, 1}, {10.5, 8}}, s[4]},
        {{{7, 1}, {14, 1}, {10.5, 8}}, s[5]},
        {{{10.5, 8}, {14, 1}, {17.5, 8}}, s[3]},
        {{{14, 1}, {21, 1}, {17.5, 8}}, s[4]},
        {{{17.5, 8}, {21, 1}, {28, 8}}, s[2]},
        {{{0, 8}, {7, 8}, {14, 22}}, s[3]},
        {{{7, 8}, {14, 8}, {14, 22}}, s[4]},
        {{{14, 8}, {21, 8}, {14, 22}}, s[1]},
        {{{21, 8}, {28, 8}, {14, 22}}, s[0]},
    };
    std::vector<std::vector<int>> shade(r.h, std::vector<int>(r.w, -1));
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            for (const Facet &f : facets)
                if (in_polygon(f.poly, {x + 0.5, y + 0.5})) shade[y][x] = f.shade;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x) {
            if (shade[y][x] < 0) continue;
            auto out = [&](int nx, int ny) {
                return nx < 0 || ny < 0 || nx >= r.w || ny >= r.h || shade[ny][nx] < 0;
            };
            const bool edge = out(x - 1, y) || out(x + 1, y) || out(x, y - 1) || out(x, y + 1);
            cv.at(r.x + x, r.y + y) = uint8_t(edge ? outline : shade[y][x]);
        }
    twinkle(cv, r.x + 2, r.y + 2, s[5], s[3], 2);
    twinkle(cv, r.x + 24, r.y + 17, s[5], s[2], 1);
}

// [SECTION] Sheet assembly and checks
// Draws every region with its palette and verifies what the game depends
// on: pixels use 0 or 16..255 only, nothing lies outside the regions, the
// palette has few enough distinct colours, and colours in use stay distinct
// on 15- and 16-bit screens.

struct Sheet {
    Canvas px{kSheetW, kSheetH};
    Palette pal;
};

void set_screen_colours(Palette &pal) {
    // The well frame: a rounded gold bezel, bright along its middle and
    // falling into shadow at its lip, so the well reads as sunk into it.
    const Rgb frame[7] = {{170, 112, 36}, {218, 164, 64}, {248, 218, 132}, {255, 244, 202},
                          {234, 186, 82}, {196, 136, 48}, {92, 56, 20}};
    for (int i = 0; i < 7; ++i) pal.set(kFrameOuter - i, frame[i]);
    // The preview frame: the same bezel in three steps.
    pal.set(kPreviewOuter, frame[1]);
    pal.set(kPreviewOuter - 1, frame[3]);
    pal.set(kPreviewInner, frame[6]);
    pal.set(kTableBlue, {80, 80, 255});
    static_assert(kTextLabel == kFrameOuter && kTextNext == 249 && kTextHelp == 250 &&
                      kTextScore == 251 && kFrameInner == 248,
                  "text colours share the frame's entries");
}

Sheet build_sheet() {
    Sheet sh;
    Palette &pal = sh.pal;
    set_screen_colours(pal);

    const CellColours cell{pal.add({6, 7, 14}), pal.add({12, 14, 26}), pal.add({18, 21, 36}),
                           pal.add({34, 39, 60})};
    const std::vector<std::vector<Rgb>> gem_colours = {
        {{44, 0, 10}, {122, 6, 22}, {226, 30, 48}, {255, 116, 112}, {255, 220, 214}},
        {{0, 34, 14}, {8, 86, 36}, {28, 168, 70}, {112, 236, 142}, {222, 255, 230}},
        {{4, 10, 56}, {14, 36, 126}, {40, 96, 226}, {122, 182, 255}, {222, 240, 255}},
        {{54, 30, 0}, {134, 86, 0}, {232, 182, 12}, {255, 236, 112}, {255, 252, 222}},
        {{38, 0, 50}, {88, 20, 114}, {166, 60, 206}, {226, 152, 250}, {250, 232, 255}},
        {{0, 38, 44}, {0, 92, 102}, {22, 186, 190}, {122, 242, 236}, {226, 255, 252}},
    };
    const int white = pal.add({255, 255, 255});
    for (int code = 1; code <= 6; ++code) {
        const int ox = kTiles.x + kTile * (code - 1);
        draw_empty_cell(sh.px, ox, kTiles.y, cell);
        draw_gem(sh.px, ox, kTiles.y, code, pal.ramp(gem_colours[code - 1], 8), white,
                 cell.shadow);
    }
    draw_flash(sh.px, kTiles.x + kTile * 6, kTiles.y,
               pal.ramp({{255, 255, 255}, {255, 240, 160}, {250, 200, 60}, {206, 120, 20},
                         {96, 44, 6}},
                        8));
    draw_empty_cell(sh.px, kTiles.x + kTile * 7, kTiles.y, cell);

    draw_logo(sh.px, pal);
    draw_wordmark(sh.px, pal);
    draw_gem_mark(sh.px, pal);
    return sh;
}

// Distinct RGB triples over all 256 entries, as the file holds them.
int distinct_colours(const Palette &pal) {
    const std::array<uint8_t, 768> bytes = pal.file_bytes();
    std::set<std::array<uint8_t, 3>> distinct;
    for (int i = 0; i < 256; ++i) distinct.insert({bytes[3 * i], bytes[3 * i + 1], bytes[3 * i + 2]});
    return int(distinct.size());
}

std::vector<std::string> check_sheet(const Sheet &sh) {
    std::vector<std::string> faults;
    const Canvas &cv = sh.px;
    auto in_region = [](int x, int y) {
        for (const Region &r : kRegions)
            if (x >= r.x && y >= r.y && x < r.x + r.w && y < r.y + r.h) return true;
        return false;
    };
    std::set<int> used;
    for (int y = 0; y < cv.h; ++y)
        for (int x = 0; x < cv.w; ++x) {
            const int v = cv.at(x, y);
            used.insert(v);
            if (v >= 1 && v <= 15)
                faults.push_back("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                 ") uses entry " + std::to_string(v) +
                                 ", which the game replaces with a default colour");
            if (v != 0 && !in_region(x, y))
                faults.push_back("pixel (" + std::to_string(x) + ", " + std::to_string(y) +
                                 ") lies outside every region the game draws");
        }

    const int colours = distinct_colours(sh.pal);
    if (colours > kMaxColours)
        faults.push_back("the palette holds " + std::to_string(colours) +
                         " distinct colours, more than " + std::to_string(kMaxColours));

    // Two entries in use that look alike at 5 bits per channel would merge on
    // 15- and 16-bit screens.
    std::set<std::array<uint8_t, 3>> seen6, seen5;
    for (int i : used) {
        const auto &c = sh.pal.v6(i);
        seen6.insert(c);
        seen5.insert({uint8_t(c[0] >> 1), uint8_t(c[1] >> 1), uint8_t(c[2] >> 1)});
    }
    if (seen5.size() != seen6.size())
        faults.push_back("colours in use merge at 5 bits per channel");
    return faults;
}

// [SECTION] Review pictures
// PNG pictures for judging the art: the sheet, the tiles as 24- and 16-bit
// screens show them, the palette, and mocks of the title and play screens.
// Written as PPM and turned into PNG by ImageMagick.

struct Picture {
    int w, h;
    std::vector<uint8_t> rgb;
    Picture(int w_, int h_) : w(w_), h(h_), rgb(size_t(w_) * h_ * 3, 0) {}
    void put(int x, int y, const std::array<uint8_t, 3> &c) {
        std::copy(c.begin(), c.end(), rgb.begin() + (size_t(y) * w + x) * 3);
    }
};

// The colour a 24-bit screen shows for a 6-bit value: the X server gets v << 10
// in 16 bits and keeps the top 8.
std::array<uint8_t, 3> shown24(const std::array<uint8_t, 3> &v) {
    return {uint8_t(v[0] << 2), uint8_t(v[1] << 2), uint8_t(v[2] << 2)};
}

// The colour a 16-bit 5-6-5 screen shows, widened back to 8 bits a channel.
std::array<uint8_t, 3> shown565(const std::array<uint8_t, 3> &v) {
    auto five = [](int c) { const int q = c >> 1; return uint8_t(q << 3 | q >> 2); };
    auto six = [](int c) { return uint8_t(c << 2 | c >> 4); };
    return {five(v[0]), six(v[1]), five(v[2])};
}

using Shade = std::array<uint8_t, 3> (*)(const std::array<uint8_t, 3> &);

// Paints the w x h part of `cv` at (sx, sy) into `pic` at (dx, dy), each
// pixel as a scale x scale square.
void paint(Picture &pic, const Canvas &cv, const Palette &pal, Shade shade, int sx, int sy,
           int w, int h, int dx, int dy, int scale) {
    for (int y = 0; y < h * scale; ++y)
        for (int x = 0; x < w * scale; ++x)
            pic.put(dx + x, dy + y, shade(pal.v6(cv.at(sx + x / scale, sy + y / scale))));
}

Picture scaled(const Canvas &cv, const Palette &pal, int scale) {
    Picture pic(cv.w * scale, cv.h * scale);
    paint(pic, cv, pal, shown24, 0, 0, cv.w, cv.h, 0, 0, scale);
    return pic;
}

bool save_png(const Picture &pic, const std::string &png) {
    const std::string ppm = png + ".ppm";
    FILE *f = std::fopen(ppm.c_str(), "wb");
    if (!f) return false;
    std::fprintf(f, "P6\n%d %d\n255\n", pic.w, pic.h);
    std::fwrite(pic.rgb.data(), 1, pic.rgb.size(), f);
    std::fclose(f);
    // /usr/bin/convert explicitly: another convert may come first on PATH.
    const std::string cmd = "/usr/bin/convert '" + ppm + "' '" + png + "'";
    const bool ok = std::system(cmd.c_str()) == 0;
    std::remove(ppm.c_str());
    if (ok) std::printf("wrote %s\n", png.c_str());
    return ok;
}

// 8x8 text as the library draws it, INK on PAPER 0; a glyph table of 255
// characters when a font was given, else a plain block per character.
struct Font {
    std::vector<uint8_t> glyphs;  // empty: no font
    bool load(const std::string &path) {
        FILE *f = std::fopen(path.c_str(), "rb");
        if (!f) return false;
        std::vector<uint8_t> data(4096);
        data.resize(std::fread(data.data(), 1, data.size(), f));
        std::fclose(f);
        const size_t skip = !data.empty() && data[0] == 'S' ? 10 : 0;  // optional header
        if (data.size() < skip + 2040) return false;
        glyphs.assign(data.begin() + long(skip), data.begin() + long(skip) + 2040);
        return true;
    }
    void text(Canvas &cv, int x, int y, const std::string &s, int ink, size_t cells = 0) const {
        const size_t n = std::max(cells, s.size());
        for (size_t i = 0; i < n; ++i) {
            const int ch = i < s.size() ? uint8_t(s[i]) : 0;
            for (int r = 0; r < 8; ++r)
                for (int b = 0; b < 8; ++b) {
                    bool on;
                    if (!glyphs.empty())
                        on = ch < 255 && (glyphs[size_t(ch) * 8 + r] >> (7 - b) & 1);
                    else
                        on = ch != ' ' && ch != 0 && r >= 1 && r <= 6 && b >= 1 && b <= 6;
                    cv.at(x + int(i) * 8 + b, y + r) = uint8_t(on ? ink : 0);
                }
        }
    }
};

void put_tile(Canvas &screen, const Canvas &sheet, int code, int x, int y) {
    if (y < 0) return;
    screen.blit(sheet, kTiles.x + kTile * (code - 1), kTiles.y, kTile, kTile, x, y);
}

// The play screen as the game lays it out, with a round under way.
Canvas play_mock(const Sheet &sh, const Font &font) {
    Canvas s(320, 200);
    s.blit(sh.px, kLogo.x, kLogo.y, kLogo.w, kLogo.h, 0, 30);
    s.blit(sh.px, kWordmark.x, kWordmark.y, kWordmark.w, kWordmark.h, 30, 120);
    s.blit(sh.px, kGemMark.x, kGemMark.y, kGemMark.w, kGemMark.h, 40, 140);
    font.text(s, 240, 0, "RECORD", kTextLabel);
    font.text(s, 240, 8, "25430", kTextScore);
    font.text(s, 240, 16, "ZAFIRO", kTextScore, 8);
    font.text(s, 240, 40, "PUNTOS", kTextLabel);
    font.text(s, 240, 50, "1230", kTextScore);
    font.text(s, 230, 66, "PROXIMO", kTextNext);
    font.text(s, 230, 152, "7<-(8)->9", kTextHelp);
    font.text(s, 230, 160, " Espacio ", kTextHelp);
    font.text(s, 230, 168, "ESC Salir", kTextHelp);
    for (int i = 1; i <= 7; ++i) s.bar(108 + i, 0, 220 - i, 199 - i, 255 - i);
    // Rows from the top, lanes left to right; '.' empty, digits tile codes.
    const char *well[12] = {"......", "......", "..2...", "..4...", "..1...", "......",
                            "......", "......", "5.....", "36.7..", "2417.3", "1526.4"};
    for (int i = 0; i < 12; ++i)
        for (int j = 0; j < 6; ++j) {
            const char c = well[i][j];
            put_tile(s, sh.px, c == '.' ? 8 : c - '0', 116 + 16 * j, 16 * i);
        }
    for (int k = 1; k <= 3; ++k) s.bar(240 + k, 76 + k, 263 - k, 131 - k, 248 - k);
    put_tile(s, sh.px, 6, 244, 80);
    put_tile(s, sh.px, 3, 244, 96);
    put_tile(s, sh.px, 5, 244, 112);
    return s;
}

// The three frames of the title sequence.
std::vector<Canvas> title_mocks(const Sheet &sh, const Font &font) {
    Canvas a(320, 200), b(320, 200);
    a.blit(sh.px, kWordmark.x, kWordmark.y, kWordmark.w, kWordmark.h, 110, 80);
    a.blit(sh.px, kGemMark.x, kGemMark.y, kGemMark.w, kGemMark.h, 120, 50);
    font.text(b, 100, 70, "PRESENTA", kTextScore);
    Canvas c = b;
    c.blit(sh.px, kLogo.x, kLogo.y, kLogo.w, kLogo.h, 80, 70);
    return {a, b, c};
}

bool write_pictures(const Sheet &sh, const std::string &dir, const std::string &font_path) {
    Font font;
    if (!font_path.empty() && !font.load(font_path))
        std::fprintf(stderr, "mksheet: no font at %s, lettering as blocks\n", font_path.c_str());
    bool ok = save_png(scaled(sh.px, sh.pal, 3), dir + "/sheet.png");

    // Tiles at 4x: the 24-bit colours above, the 16-bit ones below.
    const int z = 4, gap = 8;
    Picture tiles(kTiles.w * z, 2 * kTiles.h * z + gap);
    paint(tiles, sh.px, sh.pal, shown24, kTiles.x, kTiles.y, kTiles.w, kTiles.h, 0, 0, z);
    paint(tiles, sh.px, sh.pal, shown565, kTiles.x, kTiles.y, kTiles.w, kTiles.h, 0,
          kTiles.h * z + gap, z);
    ok = save_png(tiles, dir + "/tiles.png") && ok;

    const int cell = 12;
    Picture swatches(16 * cell, 16 * cell);
    for (int i = 0; i < 256; ++i)
        for (int y = 1; y < cell; ++y)
            for (int x = 1; x < cell; ++x)
                swatches.put(i % 16 * cell + x, i / 16 * cell + y, shown24(sh.pal.v6(i)));
    ok = save_png(swatches, dir + "/palette.png") && ok;

    ok = save_png(scaled(play_mock(sh, font), sh.pal, 3), dir + "/play.png") && ok;

    const std::vector<Canvas> frames = title_mocks(sh, font);
    Picture title(3 * 320 * 2 + 2 * gap, 200 * 2);
    for (size_t i = 0; i < frames.size(); ++i)
        paint(title, frames[i], sh.pal, shown24, 0, 0, 320, 200, int(i) * (640 + gap), 0, 2);
    ok = save_png(title, dir + "/title.png") && ok;
    return ok;
}

// [SECTION] Icons
// The game's icon at the sizes of a desktop's icon theme, as PNG with
// transparency: the blue gem tile, transparent where it shows the empty cell
// it is drawn on, as the game makes its window's icon from the sheet.  Each
// art pixel is an exact square of the largest whole factor that fits, the
// art centred.

constexpr int kIconGem = 3;  // the game's icon gem: the sapphire
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};
// The page's: its favicon, and the two an installed web app needs.
constexpr int kWebIconSizes[] = {32, 192, 512};

// The icon at each of sizes, written where file_of(size) names: RGBA, or
// with indexed, the same pixels through a colour map (a third of the bytes,
// for a page's download).
template <class Sizes, class FileOf>
bool write_icon_files(const Sheet &sh, const Sizes &sizes, FileOf file_of, bool indexed = false) {
    const std::array<uint8_t, 768> rgb = sh.pal.file_bytes();  // 8-bit values
    const int gem_x = kTiles.x + kTile * (kIconGem - 1), empty_x = kTiles.x + kTile * 7;
    for (const int size : sizes) {
        const int k = size / kTile, o = (size - k * kTile) / 2;
        std::vector<uint8_t> rgba(size_t(size) * size * 4, 0);
        for (int y = 0; y < kTile; ++y)
            for (int x = 0; x < kTile; ++x) {
                const int c = sh.px.at(gem_x + x, kTiles.y + y);
                if (c == sh.px.at(empty_x + x, kTiles.y + y)) continue;
                for (int j = 0; j < k; ++j)
                    for (int i = 0; i < k; ++i) {
                        uint8_t *p = &rgba[(size_t(o + k * y + j) * size + o + k * x + i) * 4];
                        p[0] = rgb[3 * c];
                        p[1] = rgb[3 * c + 1];
                        p[2] = rgb[3 * c + 2];
                        p[3] = 255;
                    }
            }
        const std::filesystem::path file = file_of(size);
        std::error_code err;
        std::filesystem::create_directories(file.parent_path(), err);
        png_image image{};
        image.version = PNG_IMAGE_VERSION;
        image.width = png_uint_32(size);
        image.height = png_uint_32(size);
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> indexes, colours;   // one byte a pixel; 4 a colour
        if (indexed) {
            std::map<uint32_t, uint8_t> index_of;
            for (size_t i = 0; i < rgba.size(); i += 4) {
                uint32_t v;
                std::memcpy(&v, &rgba[i], 4);
                const auto [at, added] = index_of.emplace(v, uint8_t(index_of.size()));
                if (added) colours.insert(colours.end(), &rgba[i], &rgba[i] + 4);
                indexes.push_back(at->second);
            }
            image.format = PNG_FORMAT_RGBA_COLORMAP;
            image.colormap_entries = png_uint_32(index_of.size());
        }
        if (err || !png_image_write_to_file(&image, file.c_str(), 0, indexed ? indexes.data() : rgba.data(), 0,
                                            indexed ? colours.data() : nullptr)) {
            std::fprintf(stderr, "mksheet: cannot write %s\n", file.c_str());
            return false;
        }
    }
    return true;
}

// As a desktop's icon theme lays them out: DIR/NxN/apps/xzafi.png.
bool write_icons(const Sheet &sh, const std::string &dir) {
    return write_icon_files(sh, kIconSizes, [&](int size) {
        return dir + "/" + std::to_string(size) + "x" + std::to_string(size) + "/apps/xzafi.png";
    });
}

// The page's: DIR/icono-N.png.
bool write_web_icons(const Sheet &sh, const std::string &dir) {
    return write_icon_files(sh, kWebIconSizes,
                            [&](int size) { return dir + "/icono-" + std::to_string(size) + ".png"; }, true);
}

}  // namespace

// [SECTION] Main

int main(int argc, char **argv) {
    const std::string usage =
        "usage: mksheet SHEET.pcx | mksheet --pictures DIR [FONT] | mksheet --icons DIR | mksheet --web-icons DIR\n";
    if (argc < 2) {
        std::fputs(usage.c_str(), stderr);
        return 2;
    }
    Sheet sheet;
    try {
        sheet = build_sheet();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "mksheet: %s\n", e.what());
        return 1;
    }
    const std::vector<std::string> faults = check_sheet(sheet);
    for (const std::string &f : faults) std::fprintf(stderr, "mksheet: %s\n", f.c_str());
    if (!faults.empty()) return 1;

    const std::string first = argv[1];
    if (first == "--pictures") {
        if (argc < 3) {
            std::fputs(usage.c_str(), stderr);
            return 2;
        }
        return write_pictures(sheet, argv[2], argc > 3 ? argv[3] : "") ? 0 : 1;
    }
    if (first == "--icons" || first == "--web-icons") {
        if (argc < 3) {
            std::fputs(usage.c_str(), stderr);
            return 2;
        }
        return (first == "--icons" ? write_icons : write_web_icons)(sheet, argv[2]) ? 0 : 1;
    }
    const std::array<uint8_t, 768> palette = sheet.pal.file_bytes();
    if (!pcx::write(first, kSheetW, kSheetH, sheet.px.px.data(), palette.data())) {
        std::fprintf(stderr, "mksheet: cannot write %s\n", first.c_str());
        return 1;
    }
    std::printf("mksheet: %s, %dx%d, %d distinct colours\n", first.c_str(), kSheetW, kSheetH,
                distinct_colours(sheet.pal));
    return 0;
}
