/* A first TALO program: opens the 320x200 window, draws a frame, a picture
   and a line of text into the frame buffer, shows it and waits for a key.

   Build it with the CMakeLists.txt beside it, or with pkg-config:
       cc first.c $(pkg-config --cflags --libs talo) -o first
   Run it with an 8-bit PCX picture and an 8x8 font file, for instance the
   game's own:
       ./first /usr/share/games/zafiruna/zafi.pcx /usr/share/games/zafiruna/topaz.fon */
#include <stdio.h>
#include <string.h>

#include "taloxx.h"

/* The loaders draw nothing, silently, from a file they cannot open: check
   each one first, opened as they open it, and name it when it fails. */
static int can_open(const char *path)
{
    FILE *f = open_data_file(path);
    if (f == NULL) {
        fprintf(stderr, "first: no se puede abrir \"%s\"\n", path);
        return 0;
    }
    fclose(f);
    return 1;
}

int main(int argc, char **argv)
{
    if (argc != 3) {
        fputs("uso: first <imagen.pcx> <fuente.fon>\n", stderr);
        return 2;
    }
    const char *picture = argv[1];
    const char *font = argv[2];
    int missing = !can_open(picture);
    missing += !can_open(font);   /* both named when both are missing */
    if (missing)
        return 1;

    strcpy(VARI, "TALO");   /* mode takes the window title from VARI */
    mode(13);               /* the window and its frame buffer */
    SETBUFFER = 1;          /* draw into the frame buffer; redraw shows it */

    loadblock(1, picture);  /* the picture into block slot 1, its colours into pal */
    loadfont(font);         /* the glyphs of the text */
    paleta();               /* the 16 default colours over pal[0..15]; all 256 allocated */

    clear(0);
    INK = 5;
    box(4, 4, 315, 195);                  /* a frame in default colour 5, yellow */
    putz(1, 10, 10, 0, 0, 300, 150);      /* the picture's top left corner */
    INK = 1;
    PAPER = 4;
    printc(10, 172, "Pulsa una tecla");   /* 8x8 cells, white on blue */
    redraw();

    while (xinkey() == 0) {  /* X events until a key with a character */
    }
    mode(2);                /* close the window */
    return 0;
}
