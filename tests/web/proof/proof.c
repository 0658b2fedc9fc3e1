// A small program on the browser's canvas, written as the game is: a loop
// that draws into a 320x200 frame buffer of palette indexes, shows it
// through one JavaScript call, reads keys from a queue and sleeps between
// turns in one routine that a key wakes.
//
// It draws a square the arrows move 8 pixels at a time (the keypad's 4 and 6
// too, with Num Lock on or off), that space gives the next colour, and that
// Escape stops.  Each key it takes goes into a line of text on the console
// ("key 37"), so that a test can see what reached the program.
#include <emscripten.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

// proof_lib.js
extern void proof_present(const uint8_t *pixels, const uint8_t *palette);
extern int proof_next_key(void);
extern void proof_wait(int ms);

enum { WIDTH = 320, HEIGHT = 200, SIDE = 24 };

static uint8_t frame[WIDTH * HEIGHT];
// Palette: RGB triples of the 16 colours the frame's indexes name.
static const uint8_t palette[16 * 3] = {
    0, 0, 0,        0, 0, 170,      0, 170, 0,      0, 170, 170,
    170, 0, 0,      170, 0, 170,    170, 85, 0,     170, 170, 170,
    85, 85, 85,     85, 85, 255,    85, 255, 85,    85, 255, 255,
    255, 85, 85,    255, 85, 255,   255, 255, 85,   255, 255, 255,
};

static void draw(int x, int y, int colour) {
    memset(frame, 1, sizeof frame);
    for (int row = y; row < y + SIDE; row++) memset(frame + row * WIDTH + x, colour, SIDE);
    proof_present(frame, palette);
}

int main(void) {
    int x = (WIDTH - SIDE) / 2, y = (HEIGHT - SIDE) / 2, colour = 14;
    draw(x, y, colour);
    for (;;) {
        int key, changed = 0;
        while ((key = proof_next_key()) >= 0) {
            printf("key %d\n", key);
            switch (key) {
            case 37: case 100: if (x >= 8) x -= 8; changed = 1; break;           // Left, keypad 4
            case 39: case 102: if (x + SIDE + 8 <= WIDTH) x += 8; changed = 1; break;
            case 32: colour = colour == 15 ? 2 : colour + 1; changed = 1; break;
            case 27:
                printf("bye\n");
                return 0;
            }
        }
        if (changed) draw(x, y, colour);
        // A key wakes it at once; otherwise it looks again in a second.
        proof_wait(1000);
    }
}
