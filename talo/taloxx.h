/*
 * TALO: a small VGA-style graphics, input and timing library for X11.
 *
 * Flat, global-state interface: programs set INK, PAPER, SETBUFFER, FONTX,
 * FONTY and VARI directly, poll X events on Midisplay themselves and hand key
 * events to the handlers through Mievent.  SETBUFFER == 1 draws into the
 * off-screen frame buffer (shown with redraw/redrawz); any other value draws
 * straight into the window.
 *
 * The window may be shown ESCALA times larger than the frame buffer.  Programs
 * draw and read the pointer in frame-buffer pixels (Wancho x Walto) in both
 * drawing targets; every logical pixel shows as an ESCALA x ESCALA square.
 * The window keeps its picture on the server, so it repaints itself when
 * uncovered without the program reading events.
 *
 * Sections, in the same order as in taloxx.cpp:
 *   Globals shared with programs
 *   Display, window and frame buffer
 *   Window identity
 *   Palette and colour mapping
 *   Drawing primitives
 *   Image blocks and PCX loading
 *   Block blitting
 *   Text output and fonts
 *   Keyboard, mouse and line input
 *   Clock and waits
 *   Sound
 *   Error messages and placeholder routines
 */
#ifndef TALOXX_H
#define TALOXX_H

#include <stdio.h>
#include <X11/Xlib.h>

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Globals shared with programs ------------------------------------- */

extern Display *Midisplay;          /* X connection, set by an opening mode */
extern int Mipantalla;              /* default screen number */
extern Window Miventana;            /* the library's window */
extern GC Migc;                     /* default GC of the screen */
extern Visual *Mivisual;            /* default visual of the screen */
extern int Midepth;                 /* root depth: picks the pixel format */
extern XSetWindowAttributes Miattr; /* attributes given at window creation */
extern unsigned long Mimask;        /* value mask of Miattr */
extern int Wancho;                  /* frame buffer width, pixels (the window: x scale) */
extern int Walto;                   /* frame buffer height, pixels (the window: x scale) */
extern int ESCALA;                  /* window scale asked of an opening mode: 1..8, or
                                       TALO_ESCALA_AUTO; any other value is 1 (start: 1) */
extern char *pixmapBuffer;          /* frame buffer memory as allocated */
extern XImage *offscreenBuffer;     /* XImage describing the frame buffer */
extern int tamaBuffer;              /* frame buffer size in bytes */
extern int nbscreen;                /* bytes per frame buffer pixel: 1, 2, 4 */
extern char *pvx;                   /* frame buffer base address */
extern unsigned char *pv, *pv1;     /* 1-byte pixel cursor and its end */
extern unsigned short *pvs, *pvs1;  /* 2-byte pixel cursor and its end */
extern unsigned int *pvi, *pvi1;    /* 4-byte pixel cursor and its end */
extern int SETBUFFER;               /* 1: buffer mode, else direct mode */
extern int INK;                     /* foreground colour index 0..255 */
extern int PAPER;                   /* background colour index 0..255 */
extern unsigned char pal[800];      /* palette: 256 6-bit RGB triples */
extern unsigned char tleta[48];     /* the 16 default colours */
extern unsigned int ICOLOR[256];    /* X pixel per index: allocated, or the
                                       nearest one a full colormap holds */
extern int I2COLOR[256];            /* frame buffer value per index */
extern unsigned char COLOR[16];     /* index / pixel showing each default colour */
extern XColor Micolor;              /* scratch record of colour allocations */
extern XGCValues Migcv;             /* GC values passed by setcolor */
extern unsigned char tabla[2040];   /* 8x8 font: 255 glyphs of 8 rows */
extern int FONTX;                   /* horizontal bitmap font scale (1) */
extern int FONTY;                   /* vertical bitmap font scale (2) */
extern int FONTXX;                  /* server font advance, pixels */
extern int FONTYY;                  /* server font height, pixels */
extern Font Mifont;                 /* loaded server font */
extern char VARI[80];               /* text scratch */
extern unsigned char *grafi[16];    /* block slots: image records */
extern unsigned char *grafip[16];   /* block slots: palette records */
extern int SETIM;                   /* putz transparency: >255 skips SETIM%256 */
extern int CX;                      /* loadpcx destination x */
extern int CY;                      /* loadpcx destination y */
extern FILE *pf;                    /* file handle shared with programs */
extern XEvent *Mievent;             /* event being handled */
extern char INKEY;                  /* character of last key pressed, 0 if taken */
extern int INKEY2;                  /* keycode of last key pressed, 0 if taken */
extern char NINKEY;                 /* character of last key released */
extern int NINKEY2;                 /* keycode of last key released */
extern int XMOUSE;                  /* pointer x, frame-buffer pixels */
extern int YMOUSE;                  /* pointer y, frame-buffer pixels */
extern int KMOUSE;                  /* pointer button state */
extern int CMOUSE;                  /* pointer state changed since last mouse() */
extern int IMOUSE;                  /* mouse setting (255), unused */
extern int PMOUSE;                  /* mouse setting (4), unused */
extern int MOUSE;                   /* mouse setting (1), unused */
extern int SPEED;                   /* unused */
extern char VARI0[4];               /* unused */

/* ESCALA value for the largest scale (at most 8) whose window fits within
   85 % of the screen's width and height; at least 1. */
#define TALO_ESCALA_AUTO 0

/* ---- Display, window and frame buffer ---------------------------------- */

/* 2, 3: close; 10: open 640x480; other: open 320x200.  An opening mode
   makes the window ESCALA times that size (the frame buffer keeps it). */
void mode(int m);
void redraw(void);      /* whole frame buffer to the window at (0, 0) */
/* rectangle w x h at (sx, sy) of the frame buffer to (dx, dy) of the window */
void redrawz(int dx, int dy, int sx, int sy, int w, int h);

/* ---- Window identity --------------------------------------------------- */

/* WM_CLASS of the window an opening mode makes, by which task bars and docks
   group and name it: the instance and class names (the game: "xzafi",
   "Zafiruna").  CLASE null (start): no WM_CLASS; INSTANCIA null: the
   program's name.  Every window also names its process and machine
   (_NET_WM_PID, WM_CLIENT_MACHINE). */
extern const char *CLASE;
extern const char *INSTANCIA;
/* The window's icon (_NET_WM_ICON, 16, 32 and 48 pixels square) from the
   w x h rectangle at (sx, sy) of block slot, in the block's palette: art that
   fits is scaled by a whole factor and centred, each pixel an exact square;
   larger art takes the nearest pixel.  Transparent where a pixel equals the
   one at the same place of the background the art was drawn on, the w x h
   rectangle at (bx, by) of the block (none when bx or by is negative), and,
   when SETIM > 255, where it has colour SETIM % 256, as in putz.  Kept for
   windows opened later; a rectangle outside the block changes nothing. */
void icono(int slot, int sx, int sy, int w, int h, int bx, int by);

/* ---- Palette and colour mapping ---------------------------------------- */

void paleta(void);          /* default colours into pal[0..15], allocate all 256 */
void paletapal(void);       /* allocate all 256 entries of pal */
void igetcolors(void);      /* fill ICOLOR and I2COLOR from pal */
void getcolors(void);       /* allocate the 16 default colours, fill COLOR */
int getcolorblock(int c);   /* lowest pal index equal to tleta[c], else 255 */
void setcolor(void);        /* INK/PAPER into Migc when either changed */

/* ---- Drawing primitives ------------------------------------------------ */

void plot(int x, int y);                        /* one pixel in INK */
void point(void);                               /* no effect */
void line(int x1, int y1, int x2, int y2);      /* line, both ends included */
void box(int x1, int y1, int x2, int y2);       /* rectangle outline */
void bar(int x1, int y1, int x2, int y2);       /* filled rectangle */
void clear(int c);                              /* whole target in colour c */

/* ---- Image blocks and PCX loading -------------------------------------- */

/* The PCX loaders read 8-bit single-plane pictures (error 13 for others),
   run-length encoded or raw; a file that is not a regular file or a
   character device counts as missing, as in loadfont. */
void loadblock(int slot, const char *path);     /* PCX file into a block slot */
void loadpcx(const char *path);                 /* PCX file into the frame buffer at (CX, CY) */
void paletablock(int slot);                     /* a block's palette becomes current */
/* Opens a file for reading ("rb") without blocking on it; null when it cannot
   be opened or is neither a regular file nor a character device (a FIFO, a
   directory, a socket).  The loaders open their files through it. */
FILE *open_data_file(const char *path);

/* ---- Block blitting ---------------------------------------------------- */

/* w x h rectangle at (sx, sy) of block slot to (x, y) of the frame buffer */
void putz(int slot, unsigned x, unsigned y, int sx, int sy, unsigned w, unsigned h);
void putblock(int slot, unsigned x, unsigned y); /* whole block, opaque */

/* ---- Text output and fonts --------------------------------------------- */

void loadfont(const char *path);            /* 2040-byte glyph table, optional "S" header */
void impri(int x, int y, int code);         /* one character cell at (x, y) */
void printc(int x, int y, const char *s);   /* a string */
void printn(int x, int y, int n);           /* a decimal number */
void setfont(const char *name);             /* server font for direct mode */

/* ---- Keyboard, mouse and line input ------------------------------------ */

void do_KeyPress(void);     /* key press at Mievent into INKEY / INKEY2 */
void do_KeyRelease(void);   /* key release at Mievent into NINKEY / NINKEY2 */
int inkey(void);            /* take the last pressed character */
int inkey2(void);           /* take the last pressed keycode */
int xinkey(void);           /* wait for one X event, dispatch it (keys, close request), inkey() */
void mouse(int type);       /* pointer state from the event at Mievent */
/* read a line into VARI, until Return, Escape, a line feed or a close request */
void inputc(int x, int y, const char *prompt);
int inputn(int x, int y, const char *prompt);   /* read a number */
/* 1 once the window manager has asked to close the window (its close button,
   WM_DELETE_WINDOW); 0 at start and at each opening mode */
extern int CIERRE;
void do_ClientMessage(void); /* client message at Mievent: a close request sets CIERRE */
int cierre(void);           /* CIERRE, after taking a queued close request; takes no other event */

/* ---- Clock and waits --------------------------------------------------- */

unsigned int Ctime(void);   /* centiseconds, wraps every 4096 s */
void waitx(int n);          /* wait n units of 4 cs (0..125) */
void espera(int n);         /* same as waitx */
void waits(int s);          /* wait s seconds (1..5) */
void waitm(int us);         /* sleep us microseconds */
/* sleep until an X event is queued or ms milliseconds pass (ms < 0: no
   limit); 1 when one is queued, 0 on time-out; the event stays queued */
int esperaevento(int ms);
/* the same, waking only for an event other than a key release or pointer
   motion (a key press, a focus change, a close request...): a program's tick
   sleeps in it so that a key is answered at once; nothing is taken */
int esperatecla(int ms);

/* ---- Sound ------------------------------------------------------------- */

/* 1 (start): Sbeep sounds, an opening mode opens the sound device; 0: every Sbeep silences */
extern int SETSONIDO;
/* square wave of frequency Hz through ALSA's default device, 0 silences; never blocks */
void Sbeep(unsigned short frequency);

/* ---- Error messages and placeholder routines --------------------------- */

void error(int code);       /* Spanish message for code at (0, 0) */
void fade(void);            /* nothing */
void sonido(void);          /* nothing */
void getz(void);            /* prints a not-implemented notice */
void getblock(void);        /* prints a not-implemented notice */
void mouses(void);          /* prints a not-implemented notice */

#ifdef __cplusplus
}
#endif

#endif /* TALOXX_H */
