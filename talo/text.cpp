// TALO's core: text.  The bitmap font's glyph table, text drawn from it
// into the frame buffer, direct-mode text through the backend's font, a
// line typed with its echo, and the error messages on screen.
//
// Index of this file
//   [SECTION] Text output and fonts
//   [SECTION] Line input
//   [SECTION] Error messages
//   [SECTION] The library's messages in English

#include "core.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

using namespace core;

//-----------------------------------------------------------------------------
// [SECTION] Text output and fonts
// tabla, FONTX, FONTY, FONTXX, FONTYY.  Buffer mode draws 8x8 cells from
// the glyph table, scaled by FONTX x FONTY; direct mode draws with the
// backend's font chosen by setfont (a server font on X11).
//-----------------------------------------------------------------------------

static constexpr int kGlyphBytes = 2040;

void loadfont(const char *path) {
    pf = open_data_file(path);
    if (!pf) return;  // the glyph table stays as it was
    if (fread(VARI, 1, 1, pf) == 1) {
        size_t got;
        if (VARI[0] == 'S') {
            got = fread(VARI + 1, 1, 9, pf);
            got = fread(tabla, 1, kGlyphBytes, pf);
        } else {
            tabla[0] = static_cast<unsigned char>(VARI[0]);
            got = fread(tabla + 1, 1, kGlyphBytes - 1, pf);
        }
        (void)got;  // glyph bytes a short file lacks keep their values
    }
    fclose(pf);
}

// Draws one glyph cell (8 rows of 8 bits) at buffer offset off, each bit
// sx pixels wide and each row sy pixels tall.  The unscaled case walks one
// cursor along each row; the scaled one computes a running offset.
template <class P, bool Scaled>
static void draw_glyph(const unsigned char *rows, int64_t off, int sx, int sy) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>();
    const P ink = index_value<P>(INK), paper = index_value<P>(PAPER);
    const int64_t width = Scaled ? 8 * int64_t(sx) : 8;
    for (int r = 0; r < 8; r++) {
        for (int rep = 0; rep < (Scaled ? sy : 1); rep++, off += Wancho) {
            const Span s = clip_span(off, width, npix);
            if (!Scaled) {
                for (int64_t i = s.a; i < s.b; i++) fb[off + i] = (rows[r] << i) & 0x80 ? ink : paper;
            } else {
                for (int64_t i = s.a; i < s.b; i++)
                    fb[off + i] = (rows[r] << (i / sx)) & 0x80 ? ink : paper;
            }
            if (s.b > s.a) leave_cursor<P>(off + s.b);
        }
    }
}

static const unsigned char kBlankGlyph[8] = {};

// The word one store of glyph pixels writes: 8 bytes for 1-byte pixels
// (a whole glyph row), else 16 (a row of 2-byte pixels, half a row of 4-byte
// ones).
template <int Bytes> struct StoreWord;
template <> struct StoreWord<8> {
    using type = uint64_t;
};
template <> struct StoreWord<16> {
    typedef uint64_t type __attribute__((vector_size(16)));
};

// Masks that spread glyph bits over the pixels of one store word: entry e
// has all bits set in the pixels whose bit of e is 1, the first pixel in
// memory taking e's highest bit (the glyph's leftmost).
template <class P>
struct GlyphMasks {
    static constexpr int kBytes = sizeof(P) == 1 ? 8 : 16;
    static constexpr int kPixels = kBytes / sizeof(P);  // pixels per store: 8, 8 or 4
    static constexpr int kStores = 8 / kPixels;         // stores per glyph row
    using Word = typename StoreWord<kBytes>::type;
    uint64_t word[1 << kPixels][kBytes / 8];
    constexpr GlyphMasks() : word{} {
        constexpr int per_half = 8 / sizeof(P);
        for (int e = 0; e < (1 << kPixels); e++)
            for (int h = 0; h < kBytes / 8; h++) {
                std::array<P, per_half> lanes{};
                for (int j = 0; j < per_half; j++)
                    lanes[j] = (e >> (kPixels - 1 - h * per_half - j)) & 1 ? P(~P(0)) : P(0);
                word[e][h] = __builtin_bit_cast(uint64_t, lanes);  // constexpr on every compiler the library builds with
            }
    }
};
template <class P>
static constexpr GlyphMasks<P> kGlyphMasks{};

// A store word of pixels all equal to value.
template <class P>
static typename GlyphMasks<P>::Word pixel_word(P value) {
    std::array<P, GlyphMasks<P>::kPixels> lanes;
    lanes.fill(value);
    typename GlyphMasks<P>::Word w;
    memcpy(&w, lanes.data(), sizeof w);
    return w;
}

// An unscaled cell wholly inside the buffer: each glyph row is one or two
// stores of paper with the ink bits (diff = ink ^ paper) put in by the mask.
template <class P>
static void draw_cell(P *at, const unsigned char *rows, int64_t stride, typename GlyphMasks<P>::Word paper,
                      typename GlyphMasks<P>::Word diff) {
    using M = GlyphMasks<P>;
    // A private copy of the rows: the frame-buffer stores cannot touch it,
    // so its reads need not wait for them.
    unsigned char glyph[8];
    memcpy(glyph, rows, sizeof glyph);
    for (int r = 0; r < 8; r++, at += stride) {
        const unsigned bits = glyph[r];
        for (int w = 0; w < M::kStores; w++) {
            typename M::Word m;
            memcpy(&m, kGlyphMasks<P>.word[(bits >> (8 - M::kPixels * (w + 1))) & ((1u << M::kPixels) - 1)],
                   sizeof m);
            const typename M::Word v = paper ^ (diff & m);
            memcpy(at + w * M::kPixels, &v, sizeof v);
        }
    }
}

// Glyph rows of a character code.  Code 255 has no glyph in the table: it
// draws a cell of PAPER.
const unsigned char *core::glyph_rows(unsigned char c) { return c < 255 ? tabla + 8 * c : kBlankGlyph; }

// Draws count character cells from (x, y), 8 x FONTX pixels apart; the
// pixel size is chosen once for them all.  Unscaled cells that lie wholly
// inside the buffer take the word-store path, the others the guarded one.
template <class P>
static void draw_text(int64_t x, int64_t y, const unsigned char *codes, int count) {
    set_buffer_end<P>();
    P *fb = reinterpret_cast<P *>(pvx);
    const int64_t npix = buffer_pixels<P>(), stride = Wancho;
    if (FONTX != 1 || FONTY != 1) {
        for (int k = 0; k < count; k++, x += 8 * int64_t(FONTX))
            draw_glyph<P, true>(glyph_rows(codes[k]), y * stride + x, FONTX, FONTY);
        return;
    }
    const auto paper = pixel_word(index_value<P>(PAPER));
    const auto diff = pixel_word(index_value<P>(INK)) ^ paper;
    // The whole string inside the buffer: no test per cell.
    const int64_t first = y * stride + x, last_end = first + 8 * int64_t(count - 1) + 7 * stride + 8;
    if (count > 0 && stride > 0 && first >= 0 && last_end <= npix) {
        for (int k = 0; k < count; k++) draw_cell<P>(fb + first + 8 * k, glyph_rows(codes[k]), stride, paper, diff);
        cursor<P>() = fb + last_end;
        return;
    }
    for (int k = 0; k < count; k++, x += 8) {
        const int64_t off = y * stride + x, end = off + 7 * stride + 8;
        if (stride > 0 && off >= 0 && end <= npix) {
            draw_cell<P>(fb + off, glyph_rows(codes[k]), stride, paper, diff);
            cursor<P>() = fb + end;
        } else {
            draw_glyph<P, false>(glyph_rows(codes[k]), off, 1, 1);
        }
    }
}

void impri(int x, int y, int code) {
    const unsigned char c = static_cast<unsigned char>(code);
    if (!buffer_mode()) {
        setcolor();
        const char ch = static_cast<char>(c);
        backend::direct_text(x, y, &ch, 1);
        return;
    }
    if (FONTX <= 0 || FONTY <= 0) return;
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, &c, 1); });
}

void printc(int x, int y, const char *s) {
    setcolor();
    if (!buffer_mode()) {
        backend::direct_text(x, y, s, static_cast<int>(strlen(s)));
        return;
    }
    // At most the first 80 characters, each as impri would draw it.
    if (FONTX <= 0 || FONTY <= 0) return;
    int count = 0;
    while (count < 80 && s[count]) count++;
    const auto *codes = reinterpret_cast<const unsigned char *>(s);
    with_pixel_type([&]<class P>() { draw_text<P>(x, y, codes, count); });
}

void printn(int x, int y, int n) {
    memset(VARI, 0, sizeof VARI);
    snprintf(VARI, sizeof VARI, "%d", n);
    printc(x, y, VARI);
}

void setfont(const char *name) { backend::select_font(name); }

//-----------------------------------------------------------------------------
// [SECTION] Line input
// inputc and inputn read a line into VARI, echoing it with impri from
// (x, y) after the prompt; LIMITE bounds the line.  Keys come through
// xinkey.
//-----------------------------------------------------------------------------

int LIMITE = 0;

void inputc(int x, int y, const char *prompt) {
    // The longest line kept, by the interface's rule: VARI keeps its end
    // zero and room to spare.  Without LIMITE keys past it still echo.
    static constexpr int kMaxStored = 38;
    const int most = LIMITE > 0 ? std::min(LIMITE, kMaxStored) : kMaxStored;
    printc(x, y, prompt);
    backend::line_input(most);
    const int len = static_cast<int>(strnlen(prompt, 79));
    int cx = x + len * FONTXX, n = 0, k = 0;
    const int closing = CIERRE;
    while (k != 10) {
        k = xinkey();
        // A close request ends the line as Return does.
        if (k == 13 || k == 27 || CIERRE != closing) break;
        if (k == 0) continue;
        if (k == 8) {
            if (n > 0) {
                cx -= FONTXX;
                n--;
                impri(cx, y, ' ');
            }
            continue;
        }
        if (LIMITE > 0 && n >= most) continue;   // a full line takes no more keys
        impri(cx, y, k & 255);
        if (n < most) {
            cx += FONTXX;
            VARI[n++] = static_cast<char>(k);
        }
    }
    VARI[n] = 0;
    backend::line_input(0);
}

int inputn(int x, int y, const char *prompt) {
    inputc(x, y, prompt);
    return static_cast<int>(atol(VARI));
}

//-----------------------------------------------------------------------------
// [SECTION] Error messages
// error draws a Spanish message at (0, 0).
//-----------------------------------------------------------------------------

void error(int code) {
    const char *message = code == 2    ? "Fichero no encontrado"
                          : code == 8  ? "Memoria insuficiente"
                          : code == 13 ? "Dato invalido"
                                       : "Error desconocido";
    printc(0, 0, message);
}

//-----------------------------------------------------------------------------
// [SECTION] The library's messages in English
// IDIOMA.  The library says what it says in Spanish, where it says it; say
// gives the English of each text when IDIOMA asks for it (a printf format
// keeps its conversions in the same order).  A text missing here stays
// Spanish.
//-----------------------------------------------------------------------------

int IDIOMA = 0;

namespace {

struct Said {
    const char *spanish, *english;
};

constexpr Said kEnglish[] = {
    // recording and replay, on standard error
    {"graba: no se puede escribir en %s (%s): la partida sigue sin grabarse\n",
     "record: cannot write to %s (%s): the game goes on unrecorded\n"},
    {"graba: no se puede grabar en %s: %s\n", "record: cannot record into %s: %s\n"},
    {"repeticion: el programa se separa de la grabacion en el paso %llu (imagen %llu): %s; "
     "el programa ha cambiado, o la grabacion es de otra version\n",
     "replay: the program parts from the recording at step %llu (picture %llu): %s; "
     "the program has changed, or the recording is of another version\n"},
    {"repeticion: la grabacion espera %lld s en el paso %llu: las esperas de mas de 10 s se acortan a 10 s\n",
     "replay: the recording waits %lld s at step %llu: waits over 10 s are cut to 10 s\n"},
    {"repeticion: grabacion danada en el byte %llu: %s\n", "replay: damaged recording at byte %llu: %s\n"},
    {"repeticion: la grabacion es de una imagen de %dx%d, no de %dx%d\n",
     "replay: the recording is of a %dx%d picture, not %dx%d\n"},
    {"repeticion: la grabacion es de profundidad %d y esta pantalla de %d: no se comparan las imagenes\n",
     "replay: the recording is of depth %d and this screen of %d: the pictures are not compared\n"},
    {"repeticion: %s: %s\n", "replay: %s: %s\n"},
    {"repeticion: %s es una grabacion de %s, no de %s\n", "replay: %s is a recording of %s, not of %s\n"},
    {"repeticion: %s es de la version %s de %s; esta es la %s\n",
     "replay: %s is of version %s of %s; this is %s\n"},
    // the replay's account, on standard output
    {"repeticion: %llu pasos, %llu imagenes comparadas%s%s\n", "replay: %llu steps, %llu pictures compared%s%s\n"},
    {", con diferencias", ", with differences"},
    {", todas iguales", ", all equal"},
    {"; la grabacion esta danada", "; the recording is damaged"},
    // why a replay parts from its recording
    {"pide otra entrada", "asks for another input"},
    {"no muestra la imagen grabada", "does not show the recorded picture"},
    {"muestra una imagen que la grabacion no tiene", "shows a picture the recording does not have"},
    {"la imagen es otra", "the picture is another"},
    {"sus datos tienen otro tamano", "its data are of another size"},
    // why a file cannot be recorded into or replayed
    {"no existe", "does not exist"},
    {"sin permiso", "permission denied"},
    {"el disco esta lleno", "the disk is full"},
    {"el fichero no puede crecer mas", "the file cannot grow any more"},
    {"error del sistema", "system error"},
    {"no se puede leer", "cannot be read"},
    {"no es un fichero normal", "not a regular file"},
    {"es un enlace simbolico, que no se sigue", "a symbolic link, which is not followed"},
    {"ya existe y no es una grabacion: se deja como esta", "exists and is no recording: left as it is"},
    {"numero danado", "damaged number"},
    {"no es una grabacion de TALO", "not a TALO recording"},
    {"la grabacion es de una version posterior del formato (%ld); esta lee la %d",
     "the recording is of a later version of the format (%ld); this reads %d"},
    {"la cabecera de la grabacion esta cortada o danada", "the recording's header is cut short or damaged"},
    {"demasiados eventos", "too many events"},
    {"evento danado", "damaged event"},
    {"datos demasiado largos", "data too long"},
    {"registro desconocido", "unknown record"},
    // the sound and the page's storage
    {"Sin sonido: no se encuentra un dispositivo de sonido (%s)\n", "No sound: no sound device found (%s)\n"},
    {"no se puede crear el hilo de audio", "cannot create the audio thread"},
    {"El navegador no guarda datos: lo de esta visita se pierde al cerrarla\n",
     "The browser keeps no data: what this visit holds is lost when it closes\n"},
};

}  // namespace

const char *core::say_in(const char *spanish, int idioma) {
    if (idioma != 1 || !spanish) return spanish;
    for (const Said &s : kEnglish)
        if (strcmp(s.spanish, spanish) == 0) return s.english;
    return spanish;
}

const char *core::say(const char *spanish) { return say_in(spanish, IDIOMA); }
