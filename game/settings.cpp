// ZAFIRUNA: the player's settings, kept by the installed game and the page.
//
// Index of this file
//   [SECTION] Settings

#include "xzafi.h"

#include <ctype.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>

// ============================================================================
// [SECTION] Settings
// ============================================================================
// The installed game and the browser's keep the player's settings: the
// scale, fullscreen, the sound, the start level, the last name entered and
// the language (only when the player sets it; else the locale's),
// in "ajustes", a plain text file a person may read and edit, in
// $XDG_CONFIG_HOME/zafiruna (~/.config/zafiruna by default; in the browser
// the library's storage directory).  The game as built keeps none.  What
// the command line sets wins for the run; what the player changes in the
// game (M, F11, a level chosen, a name) is written at once, the file
// replaced whole.  A file that cannot be read, or is not such a file, gives
// the defaults and one line on standard error.

Settings settings;
std::string settings_file;

static const char *yes_no(bool v) { return v ? "si" : "no"; }

// Latin-1 bytes as UTF-8, and back; false for text with a character past
// Latin-1 or bytes that are not UTF-8.
std::string utf8_of(const std::string &latin1) {
    std::string out;
    for (unsigned char c : latin1) {
        if (c < 0x80) {
            out += char(c);
        } else {
            out += char(0xc0 | c >> 6);
            out += char(0x80 | (c & 0x3f));
        }
    }
    return out;
}
static bool latin1_of(const std::string &utf8, std::string &out) {
    out.clear();
    for (size_t i = 0; i < utf8.size(); i++) {
        const unsigned char c = utf8[i];
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xc2 || c == 0xc3) && i + 1 < utf8.size() && (utf8[i + 1] & 0xc0) == 0x80) {
            out += char((c & 0x03) << 6 | (utf8[++i] & 0x3f));
        } else {
            return false;
        }
    }
    return true;
}

// ---- The name, written so that it reads back byte for byte ------------------------
// A name is written as it stands, in UTF-8, unless that would not read
// back as the same bytes: with a blank at an end (the reader trims them),
// a control character (a line feed would end the line), or a double quote
// first (it might read as a quoted name).  Those are written between
// double quotes, each control character, double quote and backslash as
// \xHH (two lower-case hex digits).  A value in quotes is read as a quoted
// name only when it is written exactly so, for a name that needs the
// quotes; any other value is the name as it stands, so the files written
// before the quotes read as they did.

static bool is_control(unsigned char c) { return c < 0x20 || c == 0x7f; }

static bool needs_quotes(const std::string &name) {
    for (unsigned char c : name)
        if (is_control(c)) return true;
    return !name.empty() && (name[0] == ' ' || name[0] == '"' || name.back() == ' ');
}

static std::string quoted(const std::string &name) {
    std::string text = "\"";
    for (unsigned char c : name) {
        char hex[5] = {char(c)};
        if (is_control(c) || c == '"' || c == '\\') snprintf(hex, sizeof hex, "\\x%02x", c);
        text += hex;
    }
    text += '"';
    return text;
}

static int hex_digit(char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

// The name a value (Latin-1) stands for.
static std::string name_of(const std::string &value) {
    std::string name;
    for (size_t i = 1; i + 1 < value.size(); i++) {
        char c = value[i];
        if (c == '\\' && i + 4 < value.size()) {
            c = char(hex_digit(value[i + 2]) << 4 | hex_digit(value[i + 3]));
            i += 3;
        }
        if (c == 0) return value;   // a name ends at a zero byte
        name += c;
    }
    return needs_quotes(name) && quoted(name) == value ? name : value;
}

static std::string name_value(const std::string &name) { return utf8_of(needs_quotes(name) ? quoted(name) : name); }

// The name a value stands for, into name; false for text that is not UTF-8
// of Latin-1.
static bool name_of_value(const std::string &value, std::string &name) {
    std::string latin1;
    if (!latin1_of(value, latin1)) return false;
    name = name_of(latin1);
    return true;
}

// ---- The file ---------------------------------------------------------------------

std::string settings_text(const Settings &v) {
    char scale[12] = "auto", text[512];
    if (v.escala != TALO_ESCALA_AUTO) snprintf(scale, sizeof scale, "%d", v.escala);
    snprintf(text, sizeof text,
             "# ZAFIRUNA: ajustes del juego, que se pueden cambiar a mano.\n"
             "# escala: auto o de 1 a 8; pantalla_completa y sonido: si o no;\n"
             "# nivel: de 1 a 7; nombre: el ultimo escrito, hasta 7 letras;\n"
             "# idioma: es o en (sin esa linea, el del sistema); tecla_izquierda, tecla_derecha,\n"
             "# tecla_girar, tecla_bajar y tecla_pausa: las teclas propias (la T las elige).\n"
             "escala = %s\npantalla_completa = %s\nsonido = %s\nnivel = %d\nnombre = %s\n%s",
             scale, yes_no(v.fullscreen), yes_no(v.sound), v.level, name_value(v.name).c_str(),
             v.language < 0 ? "" : v.language == LANGUAGE_EN ? "idioma = en\n" : "idioma = es\n");
    std::string all = text;
    for (int a = 0; a < ACTIONS; a++)
        if (!v.keys[a].empty()) all += std::string(KEY_SETTINGS[a]) + " = " + v.keys[a] + "\n";
    return all;
}

const char *const KEY_SETTINGS[ACTIONS] = {"tecla_izquierda", "tecla_derecha", "tecla_girar", "tecla_bajar",
                                           "tecla_pausa"};

// A key's name as the settings take it: letters, digits and _, as both
// platforms name keys; no two actions with one key.
static bool key_setting(const Settings &v, int action, const std::string &value) {
    if (value.empty() || value.size() > 31 ||
        value.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_") !=
            std::string::npos)
        return false;
    for (int a = 0; a < ACTIONS; a++)
        if (a != action && v.keys[a] == value) return false;
    return true;
}

// Reads settings from text: lines "name = value", blank lines and
// comments (#); a name missing keeps its default.  0 when the text is such
// a file, else the number of the first line that is not (a zero byte, as
// text has none, is damage wherever it stands).
int parse_settings(const std::string &text, Settings &out) {
    Settings v;
    int line_number = 0;
    for (size_t at = 0; at < text.size();) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        if (line.find('\0') != std::string::npos) return line_number;
        const auto trim = [](std::string t) {
            const size_t a = t.find_first_not_of(" \t\r"), b = t.find_last_not_of(" \t\r");
            return a == std::string::npos ? std::string() : t.substr(a, b - a + 1);
        };
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        const size_t eq = line.find('=');
        if (eq == std::string::npos) return line_number;
        const std::string name = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        bool ok = true;
        if (name == "escala") {
            v.escala = scale_value(value.c_str());
            ok = v.escala >= 0;
        } else if (name == "pantalla_completa" || name == "sonido") {
            ok = value == "si" || value == "no";
            (name == "sonido" ? v.sound : v.fullscreen) = value == "si";
        } else if (name == "nivel") {
            v.level = level_value(value.c_str());
            ok = v.level > 0;
        } else if (name == "nombre") {
            ok = name_of_value(value, v.name) && v.name.size() <= 7;
        } else if (name == "idioma") {
            v.language = language_value(value.c_str());
            ok = v.language >= 0;
        } else if (const char *const *key = std::find(KEY_SETTINGS, KEY_SETTINGS + ACTIONS, name);
                   key != KEY_SETTINGS + ACTIONS) {
            const int action = int(key - KEY_SETTINGS);
            ok = key_setting(v, action, value);
            v.keys[action] = value;
        } else {
            ok = false;
        }
        if (!ok) return line_number;
    }
    out = v;
    return 0;
}

// The settings as the file held them when this copy of the game last read
// or wrote it: a save changes only what the player changed here since, so
// that what another copy saved meanwhile (another tab, another window)
// stays.
static Settings settings_read;

// The settings from the file into out, which keeps its values when there is
// none or it is unusable (said on stderr when say).
static void read_settings(Settings &out, bool say) {
    struct stat st;
    if (stat(settings_file.c_str(), &st) != 0 && errno == ENOENT) return;   // a first run
    FILE *f = open_data_file(settings_file.c_str());
    std::string text;
    bool ok = f != nullptr;
    if (f) {
        char buf[4096];
        const size_t n = fread(buf, 1, sizeof buf, f);
        ok = !ferror(f) && n < sizeof buf;   // longer than any such file: another file
        text.assign(buf, n);
        fclose(f);
    }
    if (!ok) {
        if (say)
            fputs(fill(texts->settings_unreadable, {XZAFI_NAME, settings_file}).c_str(), stderr);
        return;
    }
    const int bad = parse_settings(text, out);
    if (bad && say)
        fputs(fill(texts->settings_bad, {XZAFI_NAME, settings_file, std::to_string(bad)}).c_str(), stderr);
}

// The settings from the file, or the defaults when there is none or it is
// unusable.
static void load_settings() {
    if (settings_file.empty()) return;
    read_settings(settings, true);
    settings_read = settings;
}

// The file's settings as they stand, with what the player changed here
// since they were read put over them.
static Settings merged_settings() {
    Settings now = settings_read;
    read_settings(now, false);
    const Settings &mine = settings, &was = settings_read;
    if (mine.escala != was.escala) now.escala = mine.escala;
    if (mine.fullscreen != was.fullscreen) now.fullscreen = mine.fullscreen;
    if (mine.sound != was.sound) now.sound = mine.sound;
    if (mine.level != was.level) now.level = mine.level;
    if (mine.name != was.name) now.name = mine.name;
    if (mine.language != was.language) now.language = mine.language;
    for (int a = 0; a < ACTIONS; a++)
        if (mine.keys[a] != was.keys[a]) now.keys[a] = mine.keys[a];
    return now;
}

// The settings into the file: a new file beside it, renamed over it once
// whole, so that a reader sees the old file or the new one; the file read
// again and merged while the library holds it against other copies.
void save_settings() {
    if (settings_file.empty()) return;
    reserva(settings_file.c_str());
    settings = settings_read = merged_settings();
    const std::string text = settings_text(settings);
    std::string temp = settings_file + ".XXXXXX";
    const int fd = mkstemp(temp.data());
    // Locked until the rename, so that another copy's start leaves it.
    if (fd >= 0) flock(fd, LOCK_EX);
    const bool ok = fd >= 0 && write_all(fd, reinterpret_cast<const unsigned char *>(text.data()), text.size()) &&
                    fsync(fd) == 0 && rename(temp.c_str(), settings_file.c_str()) == 0;
    if (fd >= 0) close(fd);   // after fsync, its result tells nothing more
    if (ok) {
        guardado(settings_file.c_str());
        libera(settings_file.c_str());
        return;
    }
    libera(settings_file.c_str());
    if (fd >= 0) unlink(temp.c_str());
    static bool said = false;
    if (!said) fputs(fill(texts->settings_unsaved, {XZAFI_NAME, settings_file}).c_str(), stderr);
    said = true;
}

// Where the settings are kept, and those of the file where the command line
// sets nothing.  The browser's storage is there once the window is open.
void use_settings() {
#if defined(XZAFI_DATA_FROM_BIN)
    const std::string dir = user_dir("XDG_CONFIG_HOME", ".config");
    if (!dir.empty()) settings_file = dir + "/ajustes";
#elif defined(TALO_ALMACEN)
    settings_file = TALO_ALMACEN "/ajustes";
#endif
    load_settings();
    if (settings_file.empty()) return;
    // The temporaries of saves killed before their rename.
    remove_temporaries(settings_file.substr(0, settings_file.rfind('/')).c_str(), "ajustes");
    if (!given.scale) ESCALA = settings.escala;
    if (!given.mute) SETSONIDO = settings.sound;
    if (!given.level) nivel = settings.level;
    if (!given.fullscreen) pantallacompleta(settings.fullscreen);
    if (!given.language && settings.language >= 0) use_language(settings.language);
    fullscreen_seen = COMPLETA;
}

// The settings keep whether the screen is filled, when the player changes
// it: by F11, or some other way that the library reports by clearing
// COMPLETA (a browser's Escape or F11 in a page), seen at the next events
// taken.  What the start set (--fullscreen, the settings) is not a change.
int fullscreen_seen;

void keep_fullscreen() {
    if (COMPLETA == fullscreen_seen) return;
    fullscreen_seen = COMPLETA;
    settings.fullscreen = COMPLETA != 0;
    save_settings();
}

// Fills the screen or stops filling it, and the settings keep it.
void toggle_fullscreen() {
    pantallacompleta(!COMPLETA);
    keep_fullscreen();
}
