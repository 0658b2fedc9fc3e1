// mkfont: turns the text art of the 8x8 font into the game's glyph table file.
//
//   mkfont <glyphs.txt> <out.fon>
//
// The art is a sequence of glyphs, each a heading line that starts with the
// character code (hex "0x41" or decimal "65", anything after it is a label)
// followed by exactly 8 rows of exactly 8 characters, '.' for a clear pixel and
// '#' for a set one, top row first.  Blank lines and lines starting with ';'
// between glyphs are ignored.  Codes not drawn stay blank.
//
// The output is the headerless form: 255 glyphs of 8 bytes for codes 0..254,
// glyph k at byte 8k, one byte per row, bit 7 the leftmost pixel.  Nothing is
// written unless the whole art is well formed.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kGlyphs = 255;          // codes 0..254
constexpr int kRows = 8;
constexpr int kTableBytes = kGlyphs * kRows;
constexpr unsigned char kHeaderMark = 'S';   // a first byte of 'S' means "has a header"

struct ArtError {
    int line;
    std::string message;
};

static bool blank_or_comment(const std::string &s) {
    if (!s.empty() && s[0] == ';')
        return true;
    for (char c : s)
        if (c != ' ' && c != '\t')
            return false;
    return true;
}

static std::string hex_code(long code) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%02lX", code);
    return buf;
}

// Reads the code at the start of a heading; false when the line does not start
// with a number at all.
static bool read_heading(const std::string &s, long &code) {
    const char *p = s.c_str();
    if (!(p[0] >= '0' && p[0] <= '9'))
        return false;
    char *end = nullptr;
    errno = 0;
    bool hex = p[0] == '0' && (p[1] == 'x' || p[1] == 'X');
    code = std::strtol(hex ? p + 2 : p, &end, hex ? 16 : 10);
    if (end == (hex ? p + 2 : p) || errno == ERANGE)
        return false;
    // The number must stand alone: "0x4G" or "65A" is not a code.
    return *end == '\0' || *end == ' ' || *end == '\t';
}

// Converts one art row to its byte, or reports why it cannot.
static bool read_row(const std::string &s, unsigned char &byte, std::string &why) {
    if (s.size() != 8) {
        why = "is " + std::to_string(s.size()) + " characters long, expected 8";
        return false;
    }
    byte = 0;
    for (int col = 0; col < 8; ++col) {
        char c = s[col];
        if (c == '#')
            byte |= static_cast<unsigned char>(0x80 >> col);
        else if (c != '.') {
            why = "has '" + std::string(1, c) + "' at column " + std::to_string(col + 1) +
                  ", only '.' and '#' are allowed";
            return false;
        }
    }
    return true;
}

static bool parse_art(std::istream &in, std::vector<unsigned char> &table, ArtError &err) {
    table.assign(kTableBytes, 0);
    std::vector<int> defined_at(kGlyphs, 0);   // heading line of each code, 0 if not drawn
    std::string s;
    int line = 0;
    while (std::getline(in, s)) {
        ++line;
        if (!s.empty() && s.back() == '\r')
            s.pop_back();
        if (blank_or_comment(s))
            continue;
        long code = 0;
        if (!read_heading(s, code)) {
            err = {line, "expected a glyph heading such as \"0x41 A\", got \"" + s + "\""};
            return false;
        }
        if (code < 0 || code >= kGlyphs) {
            err = {line, "character code " + std::to_string(code) + " is outside 0..254"};
            return false;
        }
        if (defined_at[code]) {
            err = {line, "glyph " + hex_code(code) + " is already drawn at line " +
                             std::to_string(defined_at[code])};
            return false;
        }
        defined_at[code] = line;
        int heading = line;
        for (int row = 0; row < kRows; ++row) {
            if (!std::getline(in, s)) {
                err = {heading, "glyph " + hex_code(code) + " ends after " + std::to_string(row) +
                                    " of its 8 rows"};
                return false;
            }
            ++line;
            if (!s.empty() && s.back() == '\r')
                s.pop_back();
            std::string why;
            if (!read_row(s, table[code * kRows + row], why)) {
                err = {line, "row " + std::to_string(row + 1) + " of glyph " + hex_code(code) + " " + why};
                return false;
            }
        }
    }
    if (table[0] == kHeaderMark) {
        err = {defined_at[0], "the top row of glyph 0x00 equals 'S' (0x53), which would be read as "
                              "the start of a file header"};
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: mkfont <glyphs.txt> <out.fon>\n");
        return 2;
    }
    const char *art_path = argv[1];
    const char *out_path = argv[2];

    std::ifstream in(art_path);
    if (!in) {
        std::fprintf(stderr, "mkfont: cannot open %s: %s\n", art_path, std::strerror(errno));
        return 1;
    }
    std::vector<unsigned char> table;
    ArtError err;
    if (!parse_art(in, table, err)) {
        std::fprintf(stderr, "mkfont: %s:%d: %s\n", art_path, err.line, err.message.c_str());
        return 1;
    }

    FILE *f = std::fopen(out_path, "wb");
    if (!f) {
        std::fprintf(stderr, "mkfont: cannot create %s: %s\n", out_path, std::strerror(errno));
        return 1;
    }
    bool ok = std::fwrite(table.data(), 1, table.size(), f) == table.size();
    ok = (std::fclose(f) == 0) && ok;
    if (!ok) {
        std::fprintf(stderr, "mkfont: cannot write %s\n", out_path);
        std::remove(out_path);
        return 1;
    }
    return 0;
}
