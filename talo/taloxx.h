/*
 * TALO: a small VGA-style graphics, input and timing library, for X11 and
 * for a browser's canvas (one backend per build).
 *
 * Flat, global-state interface: programs set INK, PAPER, SETBUFFER, FONTX,
 * FONTY and VARI directly, take the window's events with eventos,
 * miraevento and tomaevento, and keep the last key in INKEY.  SETBUFFER == 1
 * draws into the off-screen frame buffer (shown with redraw/redrawz); any
 * other value draws straight into the window.
 *
 * The window may be shown ESCALA times larger than the frame buffer.  Programs
 * draw and read the pointer in frame-buffer pixels (Wancho x Walto) in both
 * drawing targets; every logical pixel shows as an ESCALA x ESCALA square.
 * The window keeps its picture, so it repaints itself when uncovered without
 * the program reading events.
 *
 * TALO_X11 is 1 in the X11 build: the X-typed globals (Midisplay, Mievent...)
 * and the calls that read X events (do_KeyPress, mouse...) exist there only;
 * in the browser build the globals are not declared and using one of those
 * calls is a compile error.  A program that defines TALO_PORTABLE before
 * including this header sees only what every backend has, on X11 too.
 *
 * Sections, by concept, each where the core (core.cpp and the files beside
 * it) has its code:
 *   Globals shared with programs
 *   Display, window and frame buffer
 *   Window identity
 *   Palette and colour mapping
 *   Drawing primitives
 *   Image blocks and PCX loading
 *   Block blitting
 *   Text output and fonts
 *   Events
 *   Keyboard, mouse and line input
 *   Clock and waits
 *   Random numbers
 *   Sound
 *   Files
 *   Recording and replay
 *   Error messages and placeholder routines
 */
#ifndef TALOXX_H
#define TALOXX_H

#include <stdio.h>

#if defined(__EMSCRIPTEN__) || defined(TALO_PORTABLE)
#define TALO_X11 0
/* Marks the calls of the X11 build: using one elsewhere does not compile. */
#define TALO_SOLO_X11 __attribute__((unavailable("TALO: solo en X11")))
#else
#define TALO_X11 1
#define TALO_SOLO_X11
#include <X11/Xlib.h>
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Globals shared with programs ------------------------------------- */

#if TALO_X11
extern Display *Midisplay;          /* X connection, set by an opening mode */
extern int Mipantalla;              /* default screen number */
extern Window Miventana;            /* the library's window */
extern GC Migc;                     /* default GC of the screen */
extern Visual *Mivisual;            /* default visual of the screen */
extern XSetWindowAttributes Miattr; /* attributes given at window creation */
extern unsigned long Mimask;        /* value mask of Miattr */
extern XImage *offscreenBuffer;     /* XImage describing the frame buffer */
extern XColor Micolor;              /* scratch record of colour allocations */
extern XGCValues Migcv;             /* GC values passed by setcolor */
extern Font Mifont;                 /* loaded server font */
extern XEvent *Mievent;             /* event being handled; the last one taken */
#endif
extern int Midepth;                 /* screen depth: picks the pixel format (browser: 24) */
extern int Wancho;                  /* frame buffer width, pixels (the window: x scale) */
extern int Walto;                   /* frame buffer height, pixels (the window: x scale) */
extern int ESCALA;                  /* window scale asked of an opening mode: 1..8, or
                                       TALO_ESCALA_AUTO; any other value is 1 (start: 1) */
extern char *pixmapBuffer;          /* frame buffer memory as allocated */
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
extern unsigned int ICOLOR[256];    /* window pixel per index: allocated, or the
                                       nearest one a full colormap holds */
extern int I2COLOR[256];            /* frame buffer value per index */
extern unsigned char COLOR[16];     /* index / pixel showing each default colour */
extern unsigned char tabla[2040];   /* 8x8 font: 255 glyphs of 8 rows */
extern int FONTX;                   /* horizontal bitmap font scale (1) */
extern int FONTY;                   /* vertical bitmap font scale (2) */
extern int FONTXX;                  /* direct-mode font advance, pixels */
extern int FONTYY;                  /* direct-mode font height, pixels */
extern char VARI[80];               /* text scratch */
extern unsigned char *grafi[16];    /* block slots: image records */
extern unsigned char *grafip[16];   /* block slots: palette records */
extern int SETIM;                   /* putz transparency: >255 skips SETIM%256 */
extern int CX;                      /* loadpcx destination x */
extern int CY;                      /* loadpcx destination y */
extern FILE *pf;                    /* file handle shared with programs */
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
   makes the window ESCALA times that size (the frame buffer keeps it) and
   returns once it shows. */
void mode(int m);
/* 1 while the window fills the screen, the picture at the largest whole
   scale that fits, centred on black (the window manager's fullscreen state
   where it has one); an opening mode opens it so when set (start: 0) */
extern int COMPLETA;
void pantallacompleta(int on);  /* the window fills the screen (1) or takes its size again (0) */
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
/* The window's icon (_NET_WM_ICON, 16, 32 and 48 pixels square; the page's
   icon in the browser) from the w x h rectangle at (sx, sy) of block slot,
   in the block's palette: art that fits is scaled by a whole factor and
   centred, each pixel an exact square; larger art takes the nearest pixel.
   Transparent where a pixel equals the one at the same place of the
   background the art was drawn on, the w x h rectangle at (bx, by) of the
   block (none when bx or by is negative), and, when SETIM > 255, where it
   has colour SETIM % 256, as in putz.  Kept for windows opened later; a
   rectangle outside the block changes nothing. */
void icono(int slot, int sx, int sy, int w, int h, int bx, int by);
/* What the window shows now, in words (in the browser the canvas's label,
   which a screen reader reads out); nothing on X11. */
void rotulo(const char *texto);

/* ---- Palette and colour mapping ---------------------------------------- */

void paleta(void);          /* default colours into pal[0..15], allocate all 256 */
void paletapal(void);       /* allocate all 256 entries of pal */
void igetcolors(void);      /* fill ICOLOR and I2COLOR from pal */
void getcolors(void);       /* allocate the 16 default colours, fill COLOR */
int getcolorblock(int c);   /* lowest pal index equal to tleta[c], else 255 */
void setcolor(void);        /* INK/PAPER as direct mode's colours when either changed */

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
/* direct mode's font: a server font on X11 (8x16, 9x15, 6x10, 7x14, else a
   6-pixel one); the bitmap font, 8 x 8, in the browser */
void setfont(const char *name);

/* ---- Events ------------------------------------------------------------ */

/* What the window tells a program, on every backend: a key pressed (a held
   key's repeats come as further presses) or let go, the keyboard focus gone
   elsewhere or back, the window hidden (iconified, a hidden tab) or shown
   again, the window manager's request to close it.  eventos reads what has
   come, never waiting, and counts what waits; miraevento and tomaevento
   look at and take the n-th of those (0 the oldest), the others keeping
   their order.  Other events of the platform (pointer motion, exposures)
   are not reported: the window repaints itself.  A gamepad's buttons and
   directions come as events too (TALO_BOTON, below), from every pad
   connected, whichever window has the focus. */
typedef struct Evento {
    int tipo;    /* TALO_PULSA ... TALO_BOTON_SUELTA */
    int car;     /* a key's character, a Latin-1 byte 1..255; 0 when it gives none
                    (and for a pad's button) */
    int tecla;   /* for a key without text, which key: TALO_IZQUIERDA ..., TALO_F(n),
                    with TALO_KP on the keypad; 0 for others (Shift...); for a
                    pad's button, which button: TALO_MANDO_ARRIBA ... */
    int codigo;  /* the key's code, 1..255: the same key gives the same code; for
                    a pad's button, the pad's number (0 for the first connected) */
} Evento;

#define TALO_PULSA 1        /* a key pressed, or repeating while held */
#define TALO_SUELTA 2       /* a key let go */
#define TALO_FOCO_FUERA 3   /* the keyboard focus went to another window */
#define TALO_FOCO 4         /* the keyboard focus came back */
#define TALO_OCULTA 5       /* the window was hidden: iconified, a tab in the background */
#define TALO_VISIBLE 6      /* the window shows again */
#define TALO_CIERRE 7       /* the window manager asks the program to end (its close button) */
#define TALO_BOTON 8        /* a pad's button pressed, or a direction entered (no repeats) */
#define TALO_BOTON_SUELTA 9 /* a pad's button let go, or a direction left */

#define TALO_IZQUIERDA 1    /* the keys without text, by tecla */
#define TALO_DERECHA 2
#define TALO_ARRIBA 3
#define TALO_ABAJO 4
#define TALO_INICIO 5       /* Home */
#define TALO_FIN 6          /* End */
#define TALO_REPAG 7        /* Page Up (Prior) */
#define TALO_AVPAG 8        /* Page Down (Next) */
#define TALO_INSERTAR 9
#define TALO_SUPRIMIR 10
#define TALO_CENTRO 11      /* the keypad's 5 without Num Lock */
#define TALO_PAUSA 12
#define TALO_F(n) (0x40 + (n))  /* function key Fn, 1..24 */
#define TALO_KP 0x100       /* added to the keys of the keypad (with Num Lock off) */

/* A pad's buttons, by tecla, named by their place on the pad whatever
   their labels.  A direction comes from the pad's cross (D-pad) or its left
   stick, whichever enters it first, and is left once neither holds it.  The
   stick enters a direction past half its travel from the centre and leaves
   it once back within a quarter: a worn stick rests off centre, and one
   held near the edge of the dead zone does not flicker in and out. */
#define TALO_MANDO_ARRIBA 1
#define TALO_MANDO_ABAJO 2
#define TALO_MANDO_IZQUIERDA 3
#define TALO_MANDO_DERECHA 4
#define TALO_MANDO_SUR 5          /* the face buttons: the lowest */
#define TALO_MANDO_ESTE 6         /* the right one */
#define TALO_MANDO_OESTE 7        /* the left one */
#define TALO_MANDO_NORTE 8        /* the top one */
#define TALO_MANDO_HOMBRO_IZQ 9   /* the left shoulder button (the upper one) */
#define TALO_MANDO_HOMBRO_DER 10  /* the right shoulder button */
#define TALO_MANDO_SELECCION 11   /* Select, Back */
#define TALO_MANDO_INICIO 12      /* Start */

int eventos(void);                  /* read what came; how many events wait */
int miraevento(int n, Evento *e);   /* the n-th waiting event into e; 0 when fewer wait */
int tomaevento(int n, Evento *e);   /* the same, and takes it (e may be null) */
void borrateclas(void);             /* drops every key and pad button event that has come */
/* The pads connected now (0 when none); read in a recording and replayed.
   X11: the evdev devices (/dev/input/event*, group input on Debian) with a
   pad's buttons that the program can read, found at the opening mode and
   when plugged in; the browser: the Gamepad API's pads the page has seen
   (a pad shows once a button of it is pressed). */
int mandos(void);

/* ---- Keyboard, mouse and line input ------------------------------------ */

void do_KeyPress(void) TALO_SOLO_X11;   /* key press at Mievent into INKEY / INKEY2 */
void do_KeyRelease(void) TALO_SOLO_X11; /* key release at Mievent into NINKEY / NINKEY2 */
int inkey(void);            /* take the last pressed character */
int inkey2(void);           /* take the last pressed keycode */
int xinkey(void);           /* wait for one event, take it (keys, close request), inkey() */
void mouse(int type) TALO_SOLO_X11;     /* pointer state from the event at Mievent */
/* read a line into VARI, until Return, Escape, a line feed or a close request */
void inputc(int x, int y, const char *prompt);
/* the most characters inputc keeps: when set (1..38), keys past it are
   ignored, not echoed; 0 (start): up to 38, later keys echoed only */
extern int LIMITE;
int inputn(int x, int y, const char *prompt);   /* read a number */
/* 1 once the window manager has asked to close the window (its close button,
   WM_DELETE_WINDOW); 0 at start and at each opening mode */
extern int CIERRE;
void do_ClientMessage(void) TALO_SOLO_X11; /* client message at Mievent: a close request sets CIERRE */
/* A key's name, for a program to keep (a setting), and back.  nombretecla:
   the platform's name of the key whose events carry codigo (X11: its
   keysym's as XStringToKeysym reads it, "a", "Left", "KP_Left"; the
   browser: KeyboardEvent.code, "KeyA", "ArrowLeft", "Numpad4"); null for a
   code no key has, or before an opening mode.  teclanombre: what a press
   of the key named nombre gives without modifiers (the browser takes a US
   keyboard's characters) into e, tipo TALO_PULSA; 0 when the platform has
   no key of that name.  Neither is recorded: a program records what it
   takes from them.  Names differ between platforms. */
const char *nombretecla(int codigo);
int teclanombre(const char *nombre, Evento *e);
int cierre(void);           /* CIERRE, after taking a waiting close request; takes no other event */

/* ---- Clock and waits --------------------------------------------------- */

unsigned int Ctime(void);   /* centiseconds, wraps every 4096 s */
void waitx(int n);          /* wait n units of 4 cs (0..125) */
void espera(int n);         /* same as waitx */
/* the same, but ends as soon as a key is pressed (a reported event other
   than a key release waits, as esperatecla): the units left then, rounded
   up, or 0 once the whole time has passed; nothing is taken */
int esperax(int n);
void waits(int s);          /* wait s seconds (1..5) */
void waitm(int us);         /* sleep us microseconds */
/* sleep until an event of the platform is queued (X11: any X event) or ms
   milliseconds pass (ms < 0: no limit); 1 when one is queued, 0 on
   time-out; the event stays queued */
int esperaevento(int ms);
/* the same, waking only for a reported event other than a key's or a
   pad button's release (a key press, a button, a focus change, a close
   request...): a program's tick sleeps in it so that a key is answered at
   once; nothing is taken */
int esperatecla(int ms);

/* ---- Random numbers ---------------------------------------------------- */

/* The numbers of glibc's srandom and rand, 0..2^31-1, the same on every
   backend: semilla(seed) starts the sequence again (seed 0 as 1), azar gives
   its next number.  Before any semilla the sequence of seed 1. */
void semilla(unsigned int seed);
int azar(void);

/* ---- Sound ------------------------------------------------------------- */

/* 1 (start): Sbeep sounds, an opening mode opens the sound device; 0: every Sbeep silences */
extern int SETSONIDO;
/* square wave of frequency Hz (X11: through ALSA's default device; browser:
   WebAudio, from the first key on), 0 silences; never blocks */
void Sbeep(unsigned short frequency);

/* ---- Files ------------------------------------------------------------- */

#ifdef __EMSCRIPTEN__
/* The browser build's directory kept in the page's storage across visits,
   ready once an opening mode returns: a program keeps there the files that
   must last (and tells guardado when it has written one). */
#define TALO_ALMACEN "/almacen"
#endif

/* Tells the library that a program has written path and closed it, or
   removed it: in the browser, the page's storage (IndexedDB) takes it, to
   keep it across visits; on X11 nothing is left to do.  0 when the storage
   refused it (full): the file then lasts for this visit only. */
int guardado(const char *path);
/* Before a program reads path to save it again: waits until no other copy
   of the program (another tab) holds it, holds it, and reads path again as
   the storage keeps it; libera ends the hold (after guardado).  On X11 the
   files are the storage: nothing to do. */
void reserva(const char *path);
void libera(const char *path);

/* ---- Recording and replay ---------------------------------------------- */

/* Records the program's inputs into path from now on, as it takes them:
   its clock readings, the events it reads, how its waits for events end,
   what it hands to entrada, and a hash of the frame buffer at every picture
   shown; the file names the program and its version, and takes the frame
   buffer's size at the opening mode.  path is a new file, or one that holds
   a recording (or nothing), which is replaced; anything else is refused
   without being touched or blocked on: another file, a symbolic link (not
   followed), a FIFO, a device, a directory.  1, or 0 when path is refused
   or cannot be written (said on stderr).  A write that fails later (a full
   disk) is said once on stderr and ends the recording; the program plays
   on.  Called before mode, the recording holds the whole run; called while
   the window is open, it holds the run from then on (a part of a program to
   play as a demostracion). */
int graba(const char *path, const char *programa, const char *version);
/* Ends what graba records: its end written, the file closed (an exit
   without it does so too).  1 when the whole recording is in the file, or
   none was being made; 0 when a write or the close failed (said on stderr),
   for the program's exit status. */
int grabado(void);
/* Replays path, read as a stream (a recording of any length replays in
   bounded memory): the program's inputs come from it instead of the clock
   and the window, its waits last as they did (rapido: not at all), a wait
   recorded longer than 10 s lasting 10 s (said once on stderr), and stderr
   says at which step the program first parts from the recording (a changed
   program, another build).  Escape or a close request in the window ends
   the replay at once, and the end of the recording the program, with status
   0 (a record cut by the end of the file too, as a program killed leaves
   it; 2, with the damage's offset, for a recording damaged anywhere
   before).  1, or 0 with a message on stderr for a missing, foreign,
   damaged or newer file.  Call it before mode. */
int repite(const char *path, const char *programa, const char *version, int rapido);
/* 1 while repite replays, 2 without the waits; 0 otherwise */
extern int REPITE;
/* A demo: the recording at path of a part of programa (graba called with
   the window open), played inside the running program.  From the call on,
   the program's inputs come from it as in a replay, its waits lasting as
   they did and its pictures neither compared nor said; a recording being
   made (graba) takes nothing of it.  A key pressed, a pad's button or a
   close request in the window (left waiting for the program), or the
   recording's end, ends its inputs: from then on the clock stands, no event
   comes, waits end at once, until the program ends the demo with
   demostracion(0, 0), which gives it the platform's inputs again (and a
   recording being made goes on).  1 when it plays; 0 (nothing changed) for
   a file that is no recording of programa at the window's size, in a
   replay, or while another plays.  demostracion(0, 0): 2 when the demo
   played to its end, 1 when an event ended it, 0 when none was playing.
   A replay of a recording made meanwhile plays no demo. */
int demostracion(const char *path, const char *programa);
/* 1 while a demostracion's inputs play; 0 once an event or their end has
   ended them, and without one */
extern int DEMO;
/* n bytes of a program's own input (a file it read...), at most 1 MiB at
   a time: recorded as they are, or, in a replay, replaced by the recorded
   ones (more than 1 MiB ends the recording as a failed write does) */
void entrada(void *datos, int n);

/* ---- Error messages and placeholder routines --------------------------- */

/* The language of the library's own messages on standard error and output
   (those of graba, repite and the sound): 0 Spanish, as they always were
   (the start value), 1 English.  error's messages on screen stay Spanish. */
extern int IDIOMA;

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
