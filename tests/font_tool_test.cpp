// mkfont turns glyph art into the 2040-byte font table: byte layout, the
// project's own art, and rejection of malformed art.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Runs mkfont as a separate process through the shell and judges it by its exit status, its stderr
// text and the file it leaves. The fixture gives each test a fresh temporary directory, where the
// art, the captured stderr and the output table live until TearDown removes it. A test must check
// the status, then the table's size, before it indexes into the bytes. Expected bytes are either
// literals or come from art_rows, which parses the art again without the tool.
struct ToolResult {
    int status;           // exit status, -1 if the tool did not exit normally
    std::string errors;   // what it wrote to stderr
};

class FontTool : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp overwrites the X's in place, so this has to be a writable array and not a
        // pointer to a literal.
        char tmpl[] = "/tmp/font_tool_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
    }
    void TearDown() override { fs::remove_all(dir_); }

    fs::path write_art(const std::string &text) {
        fs::path p = dir_ / "art.txt";
        // Binary mode keeps the CRLF endings as given. The temporary stream closes at the end of
        // this statement, so the text is on disk before the tool starts.
        std::ofstream(p, std::ios::binary) << text;
        return p;
    }

    ToolResult mkfont(const fs::path &art, const fs::path &out) {
        fs::path err = dir_ / "stderr.txt";
        // The single quotes keep a path with spaces as one argument, which assumes that no path
        // contains a single quote itself.
        std::string cmd = std::string("'") + MKFONT_PATH + "' '" + art.string() + "' '" +
                          out.string() + "' 2>'" + err.string() + "'";
        int rc = std::system(cmd.c_str());
        // std::system returns a wait status, not the exit code, so it has to be unpacked. The
        // redirection truncates stderr.txt on each run, so only this run's messages are read.
        ToolResult r{WIFEXITED(rc) ? WEXITSTATUS(rc) : -1, read_text(err)};
        return r;
    }

    static std::string read_text(const fs::path &p) {
        std::ifstream in(p, std::ios::binary);
        // A file that cannot be opened reads as an empty string, which the size checks then catch.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    static std::vector<unsigned char> read_bytes(const fs::path &p) {
        std::string s = read_text(p);
        // Unsigned bytes make 0x80 and above compare as 128 to 255 even where plain char is
        // signed.
        return std::vector<unsigned char>(s.begin(), s.end());
    }

    fs::path dir_;
};

const char *const kBlankRows = "........\n........\n........\n........\n"
                               "........\n........\n........\n........\n";

TEST_F(FontTool, PlacesGlyphKAtByte8KTopRowFirstBit7Leftmost) {
    // Decimal and hex headings, a comment, blank lines and CRLF endings are all accepted.
    fs::path art = write_art("; fixture\n"
                             "\n"
                             "0x01 corners\r\n"
                             "#......#\r\n##......\r\n.......#\r\n........\r\n"
                             "........\r\n........\r\n........\r\n########\r\n"
                             "\n"
                             "254 last code\n"
                             ".#.#.#.#\n........\n........\n........\n"
                             "........\n........\n........\n#.......\n");
    fs::path out = dir_ / "out.fon";
    ToolResult r = mkfont(art, out);
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<unsigned char> t = read_bytes(out);
    ASSERT_EQ(t.size(), 2040u);
    // Comparing against a whole zeroed table also proves that codes absent from the art come out
    // blank.
    std::vector<unsigned char> want(2040, 0);
    // "#......#" sets bits 7 and 0: 0x80 + 0x01 = 0x81.
    want[8 + 0] = 0x81;
    want[8 + 1] = 0xC0;
    want[8 + 2] = 0x01;
    want[8 + 7] = 0xFF;
    // ".#.#.#.#" is 0x40 + 0x10 + 0x04 + 0x01 = 0x55. Glyph 254 starts at byte 2032, so its last
    // row is byte 2039, the end of the table.
    want[254 * 8 + 0] = 0x55;
    want[254 * 8 + 7] = 0x80;
    EXPECT_EQ(t, want);
}

// Reads the 8 rows under the heading of `code` straight from the art, as bytes.
static std::vector<unsigned char> art_rows(const std::string &art, int code) {
    char heading[8];
    std::snprintf(heading, sizeof heading, "0x%02X", code);
    std::istringstream in(art);
    std::string line;
    while (std::getline(in, line)) {
        // Only uppercase two-digit hex headings match, followed by a space or the end of the line;
        // a decimal heading is passed over.
        if (line.compare(0, 4, heading) != 0 || (line.size() > 4 && line[4] != ' '))
            continue;
        std::vector<unsigned char> rows;
        for (int r = 0; r < 8 && std::getline(in, line); ++r) {
            unsigned char b = 0;
            // A line shorter than 8 characters leaves its remaining bits clear.
            for (int c = 0; c < 8 && c < static_cast<int>(line.size()); ++c)
                if (line[c] == '#')
                    b |= static_cast<unsigned char>(0x80 >> c);
            rows.push_back(b);
        }
        return rows;
    }
    // An empty result cannot equal an 8-byte glyph, so a missing heading fails the comparison.
    return {};
}

TEST_F(FontTool, ProjectArtMakesAHeaderlessTableWithEveryNeededGlyph) {
    fs::path out = dir_ / "topaz.fon";
    ToolResult r = mkfont(FONT_ART_PATH, out);
    ASSERT_EQ(r.status, 0) << r.errors;
    std::vector<unsigned char> t = read_bytes(out);
    // The slices below rely on this size: code 254 reads up to byte 2040.
    ASSERT_EQ(t.size(), 2040u);

    // Byte 0 decides the file form when loaded: it must not be the header mark.
    EXPECT_NE(t[0], 'S');
    auto glyph = [&](int code) {
        return std::vector<unsigned char>(t.begin() + code * 8, t.begin() + code * 8 + 8);
    };
    const std::vector<unsigned char> blank(8, 0);
    EXPECT_EQ(glyph(0), blank) << "names are padded with code 0, which must print as nothing";
    EXPECT_EQ(glyph(' '), blank);

    for (int code = '!'; code <= '~'; ++code)
        EXPECT_NE(glyph(code), blank) << "printable ASCII " << static_cast<char>(code);
    // What a Spanish player may type in a name (Latin-1 codes).
    for (int code : {0xC1, 0xC9, 0xCD, 0xD3, 0xDA, 0xDC, 0xD1, 0xE1, 0xE9, 0xED, 0xF3, 0xFA,
                     0xFC, 0xF1, 0xA1, 0xBF})
        EXPECT_NE(glyph(code), blank) << "Latin-1 code 0x" << std::hex << code;

    std::string art = read_text(FONT_ART_PATH);
    for (int code : {int('A'), int('0'), int('g'), 0xD1})
        EXPECT_EQ(glyph(code), art_rows(art, code)) << "glyph 0x" << std::hex << code;
}

struct BadArt {
    const char *name;
    std::string art;
    const char *message;   // a fragment the error must contain
};

TEST_F(FontTool, RejectsMalformedArtWithAMessageAndWritesNothing) {
    // One row short of a glyph, so that each case can supply its own first row.
    const std::string rows7 = "........\n........\n........\n........\n"
                              "........\n........\n........\n";
    // Columns in messages count from 1: the x in "##..x..." has index 4 and is reported at column
    // 5. The cut-short glyph keeps five lines of 9 bytes, newline included. In the last case
    // ".#.#..##" is 0x40 + 0x10 + 0x02 + 0x01 = 0x53, the letter S.
    const BadArt cases[] = {
        {"a short row", "0x41 A\n#######\n" + rows7, "is 7 characters long, expected 8"},
        {"a long row", "0x41 A\n#########\n" + rows7, "is 9 characters long, expected 8"},
        {"a stray character", "0x41 A\n##..x...\n" + rows7, "'x' at column 5"},
        {"a code past 254", std::string("0xFF\n") + kBlankRows, "outside 0..254"},
        {"a decimal code past 254", std::string("300\n") + kBlankRows, "outside 0..254"},
        {"the same code twice in two notations",
         std::string("0x41 A\n") + kBlankRows + "65 A again\n" + kBlankRows,
         "glyph 0x41 is already drawn at line 1"},
        {"a glyph cut short by the end of file", "0x41 A\n" + rows7.substr(0, 9 * 5),
         "ends after 5 of its 8 rows"},
        {"text that is not a heading", "hello\n", "expected a glyph heading"},
        {"glyph 0 starting with the header mark",
         "0x00\n.#.#..##\n" + rows7, "would be read as the start of a file header"},
    };
    for (const BadArt &c : cases) {
        SCOPED_TRACE(c.name);
        fs::path out = dir_ / "bad.fon";
        ToolResult r = mkfont(write_art(c.art), out);
        EXPECT_NE(r.status, 0);
        EXPECT_NE(r.errors.find(c.message), std::string::npos) << r.errors;
        EXPECT_FALSE(fs::exists(out));
    }
}

TEST_F(FontTool, FailsWhenTheArtFileIsMissing) {
    ToolResult r = mkfont(dir_ / "no-such-art.txt", dir_ / "out.fon");
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.errors.find("cannot open"), std::string::npos) << r.errors;
}

}  // namespace
