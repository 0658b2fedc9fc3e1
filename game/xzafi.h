// The game's globals and routines, for xzafi.cpp itself and for the
// programs that call into the game from outside: the tests, the fuzz target
// of the score file and the start-up benchmark link the game's code with its
// main renamed.  xzafi.cpp includes this header, so the compiler checks every
// consumer's view against the definitions.
#pragma once

#include "taloxx.h"

#include <string>

// ---- Game state -------------------------------------------------------------

extern signed char cu[12][16];     // the board: cell (cx, cy) at byte 16 cx + cy
extern signed char cu1[12][16];    // match marks of the current pass
extern int x, y;                   // piece position; it covers cells (x+2, y+1..y+3)
extern int xx, yy;                 // where the piece stands in the board and on screen
// y at the start of the latest gravity step (300 after a spawn).  The game
// calls it y1, a name <math.h> gives a Bessel function, so code that sees
// <math.h> reaches the variable through this second name of the symbol.
extern int game_y1 __asm__("y1");
extern int pi, pi1, pi2;           // tile codes of the piece: middle, bottom, top
extern int zpi, zpi1, zpi2;        // the next piece: middle, bottom, top
extern unsigned int ti;            // clock reading of the latest gravity check
extern unsigned int ti1;           // clock reading after which the next step is due; 0: at once
extern int velo1;                  // gravity interval, centiseconds per row
extern int nivel;                  // the start level, 1-7
extern int pu;                     // score of the round
extern int puntos[6];              // best scores, best first; entry 5 is the swap slot
extern unsigned char nombres[48];  // names: byte 6 j + k is character j of entry k
extern int t;                      // key read in the latest tick (0: none)
extern int z;                      // scratch
extern int zz;                     // 1 when the piece was rotated in this tick

// ---- Board and drawing --------------------------------------------------------

void inicializar();
void repintar();
signed char gpieza(int px, int py);
void ipieza(int px, int py, signed char mid, signed char bottom, signed char top);
void ppieza(int px, int py, signed char mid, signed char bottom, signed char top);

// ---- Spawning, gravity and matching ---------------------------------------------

void npieza();
void avance();
void fxsound(int n);
void blinea();

// ---- Taking events ------------------------------------------------------------------

// Forgets the keys held: the play loop's event taking starts afresh.
void prepare_key_events();

// ---- Pause ------------------------------------------------------------------------

// Holds the round until P, Pause, or any key once the focus has come back;
// Escape or a close request end it with t = 27 or CIERRE set, the program
// to end.  On resume the well is drawn again.
void pause_round();
// Moves the gravity step's due time ti1 on by a pause from clock reading
// began to resumed (modulo the clock's range): the step keeps the time it
// had left; one due already stays due.
void shift_due_time(unsigned int began, unsigned int resumed);

// ---- High scores -------------------------------------------------------------------

void puntuar(int score);
// The score file dir/zafi.pun is shared by every game run there: these
// routines hold the exclusive lock of the directory that holds it (links
// followed) while they read, write or clean up.
//
// Puts score, named with the first 7 bytes typed, into the table as the file
// holds it now and writes the table; the table in memory is then the one
// written.  False when the file could not take it: the entry is then in the
// table in memory only.
bool save_score(const char *dir, int score, const char *typed);
// Replaces dir/zafi.pun whole with the table, or leaves it as it was; true
// when the new table is in place.  A file the process may not write, or one
// that is not a regular file, is left as it is; where no temporary can be
// made beside it, the table is written into the file in place.
bool write_score_file(const char *dir);
// Reads the table from path through the library's pf; a short file fills
// what it holds, a missing one, or one that is not a regular file or a
// character device, changes nothing (and shows error 2).
void load_score_file(const char *path);
// Removes the temporaries of killed saves from the directory that holds
// dir/zafi.pun.
void remove_stale_temp_files(const char *dir);

// ---- Data and score directories -------------------------------------------------

// Where the start-up reads the graphics sheet and the font, and where the
// table is read and saved: both "." as built; the installed program's data
// directory and the player's own score directory ("" when none is known).
extern std::string data_dir, score_dir;
void find_directories();

// ---- Start-up and the play loop -------------------------------------------------

// One tick of the play loop after the Escape test; false when the round is over.
bool play_tick();
void start_up();
// One line on stderr for each data file (the font, the graphics sheet) that
// dir lacks or cannot give, naming the file and dir as an absolute path.
// The score file is not among them: a first run has none.
void report_missing_files(const char *dir);
void title_sequence();
void play_screen();
