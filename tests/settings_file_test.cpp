// The settings file's text (settings.cpp), without a window: every name
// the score table can hold read back byte for byte, files written before
// the quoted names read as they did, a zero byte as damage.

#include <gtest/gtest.h>   // before Xlib, which xzafi.h brings

#include "xzafi.h"

#include <algorithm>
#include <string>

using namespace std::string_literals;

namespace {

// Every name the table can hold (up to 7 bytes of 1 to 255) is written so
// that it reads back byte for byte, on a line of its own: as it stands when
// it can be, quoted with escapes when not.
TEST(SettingsText, NamesReadBackByteForByte) {
    const struct {
        std::string name, line;
    } cases[] = {
        {"ANA", "nombre = ANA"},
        {"", "nombre = "},
        {"\xd1O\xd1O", "nombre = \xc3\x91O\xc3\x91O"},
        {" A\t ", "nombre = \" A\\x09 \""},
        {"  ", "nombre = \"  \""},
        {"AB\n", "nombre = \"AB\\x0a\""},
        {"\x01\x1b\x7f\x85\r\xa0", "nombre = \"\\x01\\x1b\\x7f\xc2\x85\\x0d\xc2\xa0\""},
        {"\x01\x02\x03\x04\x05\x06\x07", "nombre = \"\\x01\\x02\\x03\\x04\\x05\\x06\\x07\""},
        {"A\\tB", "nombre = A\\tB"},
        {" \\\"", "nombre = \" \\x5c\\x22\""},
        // A double quote first, so that it may not read as a quoted name.
        {"\"ANA\"", "nombre = \"\\x22ANA\\x22\""},
        {"\" A\"", "nombre = \"\\x22 A\\x22\""},
        {"A\"", "nombre = A\""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE("the name \"" + c.name + "\"");
        Settings v;
        v.name = c.name;
        const std::string text = settings_text(v);
        EXPECT_NE(text.find("\n" + c.line + "\n"), std::string::npos) << text;
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 10) << "a line more or less";
        Settings back;
        EXPECT_EQ(parse_settings(text, back), 0);
        EXPECT_EQ(back.name, c.name);
    }
}

// Files written before the quoted names read as they did; a zero byte
// anywhere is damage.
TEST(SettingsText, OldFilesReadAsTheyDid) {
    const struct {
        std::string text;
        int bad_line;
        std::string name;
    } cases[] = {
        {"nombre = ANA\n", 0, "ANA"},
        {"nombre = \"ANA\"\n", 0, "\"ANA\""},
        {"nombre = A\\tB\n", 0, "A\\tB"},
        {"nombre = A\tB\n", 0, "A\tB"},
        {"nombre = \xc3\x91O\xc3\x91O\n", 0, "\xd1O\xd1O"},
        {"nombre = AB\n\nnivel = 3\n", 0, "AB"},   // a name ended by Ctrl+J, written raw
        {"nombre = \"A\\q\"\n", 0, "\"A\\q\""},
        {"nombre = \" A\\x4\"\n", 0, "\" A\\x4\""},
        {"nombre = \"A\\x00\"\n", 0, "\"A\\x00\""},
        {"nombre = \"A\\X09\"\n", 0, "\"A\\X09\""},
        {"nombre = \" \\x4A\"\n", 0, "\" \\x4A\""},   // not as the game writes it (J needs no escape)
        {"nombre = \"ABCDEFG\\x09\"\n", 1, ""},
        {"nivel = 4\0basura\n"s, 1, ""},
        {"nivel = 4\nnombre = A\0B\n"s, 2, ""},
        {"# un \0 en un comentario\n"s, 1, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Settings v;
        v.name = "ANTES";
        EXPECT_EQ(parse_settings(c.text, v), c.bad_line);
        EXPECT_EQ(v.name, c.bad_line ? "ANTES" : c.name);
    }
}

// The keys of one's own: a line each, by the platform's name of the key,
// written only when chosen and read back; a name with other characters
// than letters, digits and _, or one that two actions share, is damage.
TEST(SettingsText, KeysOfOnesOwnReadBackAndAreNotShared) {
    Settings v;
    v.keys[ACTION_LEFT] = "a";
    v.keys[ACTION_PAUSE] = "KP_Left";
    const std::string text = settings_text(v);
    EXPECT_NE(text.find("\ntecla_izquierda = a\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\ntecla_pausa = KP_Left\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("\ntecla_derecha"), std::string::npos) << "a usual key written";
    Settings back;
    ASSERT_EQ(parse_settings(text, back), 0);
    for (int a = 0; a < ACTIONS; a++) EXPECT_EQ(back.keys[a], v.keys[a]) << a;
    const struct {
        std::string text;
        int bad_line;
    } cases[] = {
        {"tecla_girar = ArrowUp\ntecla_bajar = Space\n", 0},
        {"tecla_girar = Arrow Up\n", 1},
        {"tecla_girar = \n", 1},
        {"tecla_girar = \xc3\x91\n", 1},
        {"tecla_girar = w\ntecla_bajar = w\n", 2},
        {"tecla_saltar = w\n", 1},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        Settings w;
        EXPECT_EQ(parse_settings(c.text, w), c.bad_line);
    }
}

}  // namespace
