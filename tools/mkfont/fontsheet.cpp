// fontsheet: draws every glyph of a font file into one picture for checking by eye.
//
//   fontsheet <font.fon> <out.ppm>
//
// The picture holds the 16 x 16 code table at scale 1 and at scale 2, ink on
// paper the way the game prints, with hex labels along the edges, and some
// sample lines (game labels, Spanish text, look-alike characters) at both
// scales.  The font file may be headerless or have the 10-byte 'S' header.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

struct Rgb {
    uint8_t r, g, b;
};

constexpr Rgb kBackground{16, 16, 24};
constexpr Rgb kGrid{64, 64, 140};
constexpr Rgb kPaper{0, 0, 168};
constexpr Rgb kInk{240, 240, 200};
constexpr Rgb kLabel{96, 224, 224};

class Canvas {
public:
    Canvas(int w, int h) : w_(w), h_(h), px_(static_cast<size_t>(w) * h, kBackground) {}

    void fill(int x, int y, int w, int h, Rgb c) {
        for (int yy = y; yy < y + h; ++yy)
            for (int xx = x; xx < x + w; ++xx)
                put(xx, yy, c);
    }

    bool write_ppm(const char *path) const {
        FILE *f = std::fopen(path, "wb");
        if (!f)
            return false;
        std::fprintf(f, "P6\n%d %d\n255\n", w_, h_);
        bool ok = std::fwrite(px_.data(), 3, px_.size(), f) == px_.size();
        return (std::fclose(f) == 0) && ok;
    }

    void put(int x, int y, Rgb c) {
        if (x >= 0 && y >= 0 && x < w_ && y < h_)
            px_[static_cast<size_t>(y) * w_ + x] = c;
    }

private:
    int w_, h_;
    std::vector<Rgb> px_;
};

static_assert(sizeof(Rgb) == 3, "PPM rows are written straight from the pixel array");

class Font {
public:
    explicit Font(std::vector<uint8_t> table) : table_(std::move(table)) {}

    // Draws one opaque cell of 8*scale pixels square, like the game's text.
    void glyph(Canvas &c, int x, int y, int code, int scale, Rgb ink, Rgb paper) const {
        for (int row = 0; row < 8; ++row) {
            uint8_t bits = code < 255 ? table_[code * 8 + row] : 0;
            for (int col = 0; col < 8; ++col)
                c.fill(x + col * scale, y + row * scale, scale, scale,
                       (bits & (0x80 >> col)) ? ink : paper);
        }
    }

    void text(Canvas &c, int x, int y, const std::string &latin1, int scale, Rgb ink,
              Rgb paper) const {
        for (unsigned char ch : latin1) {
            glyph(c, x, y, ch, scale, ink, paper);
            x += 8 * scale;
        }
    }

private:
    std::vector<uint8_t> table_;
};

// The sample strings are written in UTF-8 here; the font is indexed by Latin-1.
static std::string latin1(const std::string &utf8) {
    std::string out;
    for (size_t i = 0; i < utf8.size(); ++i) {
        unsigned char c = utf8[i];
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
            out += static_cast<char>(((c & 0x1F) << 6) | (utf8[i + 1] & 0x3F));
            ++i;
        } else {
            out += '?';
        }
    }
    return out;
}

static const char *const kSamples[] = {
    "RECORD PUNTOS PROXIMO GAME OVER",
    "7<-(8)->9  Espacio  ESC Salir",
    "MAXIMAS PUNTUACIONES  12345 67890",
    "ESTAS ENTRE LOS CINCO PRIMEROS",
    "0O 1lI|! 5S 2Z 8B 6G rn m vv w",
    "¡Año nuevo! ¿Qué tal, señor Muñoz?",
    "ÁÉÍÓÚ ÜÑ áéíóú üñ ÀÈÌÒÙ àèìòù Çç",
    "El pingüino Wenceslao hizo kilómetros",
    "bajo exhaustiva lluvia y frío.",
    "Jugó {x} [y] (z) <w> a+b=c-d*e/f;",
    "#$%&@ ^_` ~ \"quote\" 'it' «ª º»",
};

// One 16 x 16 table of cells at the given scale, with hex digits along the
// top and the left; returns the height used.
static int draw_table(Canvas &c, const Font &f, int x0, int y0, int scale) {
    const int pad = scale;                  // paper margin round each glyph
    const int cell = 8 * scale + 2 * pad;
    const int pitch = cell + 1;             // one grid line between cells
    const int left = x0 + 12;               // room for the row labels
    const int top = y0 + 10;
    static const char hex[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        f.glyph(c, left + 1 + i * pitch + (cell - 8) / 2, y0, hex[i], 1, kLabel, kBackground);
        f.glyph(c, x0, top + 1 + i * pitch + (cell - 8) / 2, hex[i], 1, kLabel, kBackground);
    }
    c.fill(left, top, 16 * pitch + 1, 16 * pitch + 1, kGrid);
    for (int code = 0; code < 256; ++code) {
        int cx = left + 1 + (code % 16) * pitch;
        int cy = top + 1 + (code / 16) * pitch;
        c.fill(cx, cy, cell, cell, kPaper);
        f.glyph(c, cx + pad, cy + pad, code, scale, kInk, kPaper);
    }
    return 10 + 16 * pitch + 1;
}

static int table_width(int scale) { return 12 + 16 * (8 * scale + 2 * scale + 1) + 1; }

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: fontsheet <font.fon> <out.ppm>\n");
        return 2;
    }
    FILE *in = std::fopen(argv[1], "rb");
    if (!in) {
        std::fprintf(stderr, "fontsheet: cannot open %s\n", argv[1]);
        return 1;
    }
    std::vector<uint8_t> bytes;
    for (int ch; (ch = std::getc(in)) != EOF;)
        bytes.push_back(static_cast<uint8_t>(ch));
    std::fclose(in);
    size_t start = (!bytes.empty() && bytes[0] == 'S') ? 10 : 0;
    if (bytes.size() < start + 2040) {
        std::fprintf(stderr, "fontsheet: %s holds %zu bytes, too few for 255 glyphs\n", argv[1],
                     bytes.size());
        return 1;
    }
    Font font(std::vector<uint8_t>(bytes.begin() + start, bytes.begin() + start + 2040));

    const int margin = 8;
    const int samples = sizeof kSamples / sizeof kSamples[0];
    size_t longest = 0;
    for (const char *s : kSamples)
        longest = std::max(longest, latin1(s).size());
    int width = margin * 3 + table_width(1) + table_width(2);
    width = std::max(width, margin * 2 + static_cast<int>(longest) * 16);
    int tables_height = 10 + 16 * (16 + 4 + 1) + 1;
    int height = margin * 4 + tables_height + samples * 10 + samples * 18;

    Canvas c(width, height);
    draw_table(c, font, margin, margin, 1);
    draw_table(c, font, margin * 2 + table_width(1), margin, 2);

    // Sample lines under the tables, at scale 1 and then at scale 2.
    int y = margin * 2 + tables_height;
    for (const char *s : kSamples) {
        font.text(c, margin, y, latin1(s), 1, kInk, kPaper);
        y += 10;
    }
    y += margin;
    for (const char *s : kSamples) {
        font.text(c, margin, y, latin1(s), 2, kInk, kPaper);
        y += 18;
    }

    if (!c.write_ppm(argv[2])) {
        std::fprintf(stderr, "fontsheet: cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
