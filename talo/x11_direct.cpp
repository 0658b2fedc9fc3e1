// TALO's X11 backend: direct mode.  Drawing into the window's picture
// through Migc, and text in a server font.
//
// Index of this file
//   [SECTION] Direct mode and server fonts

#include "x11.h"

#include <X11/Xlib-xcb.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

using core::corners_box;
using core::wire_coord;
using core::wire_size;
using namespace x11;

//-----------------------------------------------------------------------------
// [SECTION] Direct mode and server fonts
// Direct-mode drawing goes to the window's picture through Migc, and the
// picture shows what changed; text is drawn in the server font setfont
// chose (Mifont, FONTXX x FONTYY).
//-----------------------------------------------------------------------------

namespace backend {

void direct_colours(unsigned long ink, unsigned long paper) {
    Migcv.foreground = ink;
    Migcv.background = paper;
    XChangeGC(Midisplay, Migc, GCForeground | GCBackground, &Migcv);
}

void direct_point(int x, int y) {
    XDrawPoint(Midisplay, picture_drawable(), Migc, x, y);
    show_drawn({x, y, 1, 1});
}

void direct_line(int x1, int y1, int x2, int y2) {
    XDrawLine(Midisplay, picture_drawable(), Migc, x1, y1, x2, y2);
    show_drawn(corners_box(wire_coord(x1), wire_coord(y1), wire_coord(x2), wire_coord(y2)));
}

void direct_fill(int x, int y, unsigned w, unsigned h) {
    XFillRectangle(Midisplay, picture_drawable(), Migc, x, y, w, h);
    show_drawn({wire_coord(x), wire_coord(y), wire_size(w), wire_size(h)});
}

void direct_clear(bool set_colour, unsigned long pixel) { clear_picture(set_colour, pixel); }

}  // namespace backend

// The cell of the server font in pixels, from the font's own extents:
// advance, ink left and right of the origin, ascent and descent.
struct ServerCell {
    int width = 6, left = 0, right = 6, ascent = 8, descent = 2;
};
static ServerCell server_cell;

// Draws count characters of the server font at (x, y) in the picture and
// shows the box they may cover: the image-text cells, and any ink beyond.
void backend::direct_text(int x, int y, const char *s, int count) {
    XDrawImageString(Midisplay, picture_drawable(), Migc, x, y + FONTYY, s, count);
    if (count <= 0) return;
    const ServerCell &c = server_cell;
    const int64_t left = wire_coord(x), base = wire_coord(y + FONTYY);
    const int64_t x1 = left + std::min(0, c.left), x2 = left + int64_t(count - 1) * c.width + std::max(c.width, c.right);
    show_drawn({x1, base - c.ascent, x2 - x1, int64_t(c.ascent) + c.descent});
}

// Loads a server font and checks synchronously that it exists: a missing
// font must not reach Xlib's default error handler, which would exit.  A
// checked OpenFont takes one round trip; XLoadQueryFont would take two (an
// extension query first) and fetch every glyph's metrics.  The extents of
// one wide glyph come back in the same round trip and give server_cell.
static Font load_font(const char *name) {
    xcb_connection_t *c = XGetXCBConnection(Midisplay);
    const uint32_t f = xcb_generate_id(c);
    const xcb_void_cookie_t opened = xcb_open_font_checked(c, f, static_cast<uint16_t>(strlen(name)), name);
    const xcb_char2b_t wide = {0, 'M'};
    const xcb_query_text_extents_cookie_t asked = xcb_query_text_extents(c, f, 1, &wide);
    xcb_generic_error_t *err = xcb_request_check(c, opened);
    xcb_generic_error_t *extents_err = nullptr;
    xcb_query_text_extents_reply_t *e = xcb_query_text_extents_reply(c, asked, &extents_err);
    if (e && !err)
        server_cell = {e->overall_width, e->overall_left, e->overall_right, std::max(e->font_ascent, e->overall_ascent),
                       std::max(e->font_descent, e->overall_descent)};
    free(e);
    free(extents_err);
    if (err) {
        free(err);
        return 0;
    }
    return f;
}

void backend::select_font(const char *name) {
    struct Known {
        const char *name;
        int xx, yy;
    };
    static constexpr Known known[] = {{"8x16", 8, 16}, {"9x15", 9, 15}, {"6x10", 6, 10}, {"7x14", 7, 14}};
    for (const Known &k : known) {
        if (strcmp(name, k.name) != 0) continue;
        if (const Font f = load_font(k.name)) {
            Mifont = f;
            XSetFont(Midisplay, Migc, Mifont);
            FONTXX = k.xx;
            FONTYY = k.yy;
            FONTX = 1;
            FONTY = 2;
            return;
        }
        break;
    }
    Mifont = load_font("6x*");
    if (Mifont) XSetFont(Midisplay, Migc, Mifont);
    FONTXX = 6;
    FONTYY = 8;
    FONTX = 1;
    FONTY = 1;
}

