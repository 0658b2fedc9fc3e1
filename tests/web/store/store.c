// A score kept in the browser's IndexedDB through the IDBFS file system, as
// the game keeps its table: the folder /data is loaded from the database at
// start (FS.syncfs(true)), each save writes the file, fsyncs it and copies
// the folder back (FS.syncfs(false)).  When the storage refuses, the program
// plays on with what it has for the session and says so once.
//
// Keys: S saves the next count, Escape ends.  window.storeState tells a test
// { count, persistent, saves, messages }.
#include <emscripten.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

EM_JS(void, store_mount, (void), {
    FS.mkdir('/data');
    FS.mount(IDBFS, {}, '/data');
    window.storeState = { count: -1, persistent: 0, saves: 0, messages: [] };
    window.storeKeys = [];
    window.addEventListener('keydown', function (e) { window.storeKeys.push(e.keyCode); });
});

// 0 when the folder and the database agree, else 1 (refused) or 2 (no answer
// in 5 s: an open that the browser keeps blocked).
EM_ASYNC_JS(int, store_sync, (int load), {
    return await new Promise(function (resolve) {
        var timer = setTimeout(function () { resolve(2); }, 5000);
        try {
            FS.syncfs(!!load, function (err) {
                clearTimeout(timer);
                if (err) console.log('store: ' + (load ? 'load' : 'save') + ': ' + err);
                resolve(err ? 1 : 0);
            });
        } catch (e) {
            clearTimeout(timer);
            console.log('store: ' + e);
            resolve(1);
        }
    });
});

EM_JS(int, store_next_key, (void), {
    return window.storeKeys.length ? window.storeKeys.shift() : -1;
});

EM_JS(void, store_report, (int count, int persistent, int saves, const char *message), {
    var s = window.storeState;
    s.count = count;
    s.persistent = persistent;
    s.saves = saves;
    if (message) s.messages.push(UTF8ToString(message));
});

static const char *const path = "/data/count";

static int read_count(void) {
    FILE *f = fopen(path, "r");
    int n = 0;
    if (!f) return 0;
    if (fscanf(f, "%d", &n) != 1) n = 0;
    fclose(f);
    return n;
}

static int write_count(int n) {
    FILE *f = fopen(path, "w");
    if (!f) return -1;
    int ok = fprintf(f, "%d\n", n) > 0 && fflush(f) == 0 && fsync(fileno(f)) == 0;
    return fclose(f) == 0 && ok ? 0 : -1;
}

int main(void) {
    store_mount();
    int persistent = store_sync(1) == 0;
    int count = read_count(), saves = 0;
    store_report(count, persistent, saves,
                 persistent ? NULL : "the scores are kept for this session only");
    for (;;) {
        int key;
        while ((key = store_next_key()) >= 0) {
            if (key == 27) return 0;
            if (key != 'S') continue;
            count++;
            saves++;
            const char *message = NULL;
            if (write_count(count) != 0) {
                message = "the score could not be written";
            } else if (persistent && store_sync(0) != 0) {
                persistent = 0;
                message = "the scores are kept for this session only";
            }
            store_report(count, persistent, saves, message);
        }
        emscripten_sleep(20);
    }
}
