// The game's command line and start-up messages, with no X server: --help,
// --version and bad options (status, stream, text) from the game program
// started with no display to reach, and the report of the data files a
// directory lacks, from the game's own routine.

#include <gtest/gtest.h>

#include "files.h"
#include "xzafi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using talotest::TempDir;

// Byte-for-byte copy, so the exact comparisons in the tests also catch a missing newline or a
// stray NUL.
std::string text_of(const std::string &path) {
    const talotest::Bytes b = talotest::read_file(path);
    return std::string(b.begin(), b.end());
}

struct GameRun {
    // Stays -1 only until the child has been waited for.
    int status = -1;   // exit status; 128 + signal when killed
    // out stays empty when stdout was sent to a path the caller chose; err is always captured.
    std::string out, err;
};

// The game with args, no DISPLAY and no sound configuration: an option that
// opened the window would fail with status 1.  stdout goes to out_path when
// given (a device, say), else to a file that is read back.  The locale is
// LANG=lang alone.
GameRun run_game(const std::vector<std::string> &args, const std::string &out_path = "",
                 const std::string &binary = XZAFI_PATH, const char *lang = "C.UTF-8") {
    TempDir dir("options");
    const std::string out = out_path.empty() ? dir / "out" : out_path, err = dir / "err";
    std::vector<std::string> words = {binary};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char *> argv;
    for (std::string &w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        unsetenv("DISPLAY");
        unsetenv("LC_ALL");
        unsetenv("LC_MESSAGES");
        setenv("LANG", lang, 1);
        if (chdir(dir.path().c_str()) != 0) _exit(126);
        const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (o < 0 || e < 0) _exit(126);
        dup2(o, 1);
        dup2(e, 2);
        execv(argv[0], argv.data());
        _exit(127);
    }
    int st = 0;
    waitpid(pid, &st, 0);
    GameRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
    if (out_path.empty()) r.out = text_of(out);
    r.err = text_of(err);
    return r;
}

// ---- Options -------------------------------------------------------------------

TEST(Options, HelpPrintsTheUsageOfEveryOption) {
    const GameRun r = run_game({"--help"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // rfind limited to position 0 is a prefix test: it gives 0 when the text starts with the usage
    // line, npos otherwise.
    EXPECT_EQ(r.out.rfind("uso: xzafi", 0), 0u) << r.out;
    for (const char *option : {"--scale N", "--scale auto", "--fullscreen", "--level N", "--nivel N", "--mute", "--help",
                               "--version"})
        EXPECT_NE(r.out.find(option), std::string::npos) << option << " missing from\n" << r.out;
}

TEST(Options, VersionPrintsNameAndVersion) {
    const GameRun r = run_game({"--version"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "xzafi (ZAFIRUNA) " XZAFI_VERSION "\n");
    EXPECT_EQ(r.err, "");
}

TEST(Options, BadOptionsPrintWhatIsWrongAndTheUsageOnStderr) {
    // The reference text is what --help itself prints, so a change to the usage needs no edit
    // here.
    const std::string usage = run_game({"--help"}).out;
    // Values come both as a separate word and after "=". The numbers lie just outside the ranges,
    // 0 and 9 for the scale, 0 and 8 for the level, and 3x shows that a leading digit is not
    // enough.
    struct Case {
        std::vector<std::string> args;
        const char *first_line;
    } cases[] = {
        {{"--bogus"}, "xzafi: opcion desconocida: --bogus"},
        {{"-h"}, "xzafi: opcion desconocida: -h"},
        {{"--mute", "extra"}, "xzafi: opcion desconocida: extra"},
        {{"--help=yes"}, "xzafi: opcion desconocida: --help=yes"},
        {{"--scale"}, "xzafi: falta el valor: --scale"},
        {{"--scale", "9"}, "xzafi: --scale va de 1 a 8, o auto: 9"},
        {{"--scale=0"}, "xzafi: --scale va de 1 a 8, o auto: 0"},
        {{"--level", "0"}, "xzafi: --level va de 1 a 7: 0"},
        {{"--nivel=8"}, "xzafi: --nivel va de 1 a 7: 8"},
        {{"--level", "3x"}, "xzafi: --level va de 1 a 7: 3x"},
        {{"--nivel"}, "xzafi: falta el valor: --nivel"},
        {{"--fullscreen=si"}, "xzafi: opcion desconocida: --fullscreen=si"},
        // The first bad option ends the program, before a later --help.
        {{"--scale", "x", "--help"}, "xzafi: --scale va de 1 a 8, o auto: x"},
    };
    for (const Case &c : cases) {
        const GameRun r = run_game(c.args);
        SCOPED_TRACE(c.args[0]);
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.out, "");
        // The whole stream is compared: the message once, one newline, then the usage, with
        // nothing before or after.
        EXPECT_EQ(r.err, std::string(c.first_line) + "\n" + usage);
    }
}

// The player's game takes --idioma before the other options, so that what
// they say, and what the library says, is in its language, else the
// locale's; the game as built does not know it, and its library speaks
// Spanish.
TEST(Options, ThePlayersGameSaysItInTheLanguageAsked) {
    const struct {
        const char *what;
        std::vector<std::string> args;
        const char *binary, *lang;
        int status;
        const char *start;   // of stdout for status 0, of stderr for the others
    } cases[] = {
        {"--help in English", {"--idioma", "en", "--help"}, ZAFIRUNA_PATH, "C.UTF-8", 0, "usage: zafiruna [options]\n"},
        {"--idioma after --help", {"--help", "--idioma=en"}, ZAFIRUNA_PATH, "C.UTF-8", 0, "usage: zafiruna"},
        {"--help by an English locale", {"--help"}, ZAFIRUNA_PATH, "en_US.UTF-8", 0, "usage: zafiruna"},
        {"the option before the locale", {"--idioma", "es", "--help"}, ZAFIRUNA_PATH, "en_US.UTF-8", 0, "uso: zafiruna"},
        {"a bad option in English", {"--bogus", "--idioma", "en"}, ZAFIRUNA_PATH, "C.UTF-8", 2,
         "zafiruna: unknown option: --bogus\nusage: zafiruna"},
        {"an unknown language", {"--idioma", "fr"}, ZAFIRUNA_PATH, "C.UTF-8", 2, "zafiruna: --idioma es es o en: fr\nuso:"},
        {"no language", {"--idioma"}, ZAFIRUNA_PATH, "en_US.UTF-8", 2, "zafiruna: missing value: --idioma\n"},
        {"the value of another option", {"--record", "--idioma", "--help"}, ZAFIRUNA_PATH, "C.UTF-8", 0, "uso: zafiruna"},
        {"the game as built", {"--idioma", "en"}, XZAFI_PATH, "en_US.UTF-8", 2, "xzafi: opcion desconocida: --idioma\nuso:"},
        // the library's own messages follow the language too
        {"the library's refusal in English", {"--idioma", "en", "--replay", "/dev/null"}, ZAFIRUNA_PATH, "C.UTF-8", 2,
         "replay: /dev/null: not a TALO recording\n"},
        {"the library's refusal by the locale", {"--record", "/dev/null"}, ZAFIRUNA_PATH, "en_US.UTF-8", 2,
         "record: cannot record into /dev/null: not a regular file\n"},
        {"the library in Spanish", {"--replay", "/dev/null"}, ZAFIRUNA_PATH, "es_ES.UTF-8", 2,
         "repeticion: /dev/null: no es una grabacion de TALO\n"},
        {"the library in the game as built", {"--replay", "/dev/null"}, XZAFI_PATH, "en_US.UTF-8", 2,
         "repeticion: /dev/null: no es una grabacion de TALO\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const GameRun r = run_game(c.args, "", c.binary, c.lang);
        EXPECT_EQ(r.status, c.status);
        const std::string &text = c.status == 0 ? r.out : r.err;
        EXPECT_EQ(text.rfind(c.start, 0), 0u) << text;
    }
    const std::string english = run_game({"--help"}, "", ZAFIRUNA_PATH, "en_US.UTF-8").out;
    for (const char *option : {"--scale N", "--fullscreen", "--level N", "--mute", "--idioma L", "--record F", "--replay F"})
        EXPECT_NE(english.find(option), std::string::npos) << option << " missing from\n" << english;
}

// Options before --help or --version are taken; the output then fails
// only when stdout cannot take it.
TEST(Options, HelpAndVersionAfterOtherOptionsAndOnAFullDevice) {
    for (const std::vector<std::string> &args : {std::vector<std::string>{"--mute", "--scale", "3", "--version"},
                                                 std::vector<std::string>{"--scale=auto", "--help"}}) {
        const GameRun r = run_game(args);
        EXPECT_EQ(r.status, 0) << args.back();
        // Only presence is checked here; the exact version line and the usage have their own tests
        // above.
        EXPECT_FALSE(r.out.empty()) << args.back();
    }
    // Every write to /dev/full fails with ENOSPC. Buffered output may meet that error only when it
    // is flushed, so status 1 needs the failure noticed at that point too.
    for (const char *option : {"--help", "--version"})
        EXPECT_EQ(run_game({option}, "/dev/full").status, 1) << option << " on a full device";
}

// ---- Missing data files -----------------------------------------------------------

// What report_missing_files writes to stderr for dir.
std::string report_for(const std::string &dir) {
    TempDir scratch("report");
    const std::string path = scratch / "err";
    // Text still buffered from earlier would otherwise land in the captured file.
    fflush(stderr);
    // Keeps the real stderr open under another number, since the routine runs in this process and
    // descriptor 2 has to be put back.
    const int saved = dup(2);
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    // Descriptor 2 now holds the file open by itself.
    close(fd);
    report_missing_files(dir.c_str());
    // Must come before descriptor 2 is restored, or buffered report text would go to the real
    // stderr and be missing from the result.
    fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return text_of(path);
}

TEST(DataFiles, EachMissingFileNamedOnceWithTheAbsoluteDirectory) {
    TempDir root("datafiles");
    // Resolves symbolic links in the scratch path, since the expected messages name the resolved
    // directory.
    const std::string real = fs::canonical(root.path()).string();
    auto make = [&](const std::string &name, const std::vector<std::string> &files) {
        fs::create_directories(root / name);
        // One byte is no valid font or picture, so the empty report expected for "all" depends on
        // the files being there, not on their contents.
        for (const std::string &f : files) talotest::write_file(root / (name + "/" + f), std::string("x"));
    };
    make("all", {"topaz.fon", "zafi.pcx"});
    make("none", {});
    make("no_sheet", {"topaz.fon", "zafi.pun"});
    make("sheet_is_a_directory", {"topaz.fon"});
    fs::create_directory(root / "sheet_is_a_directory/zafi.pcx");
    make("sheet_is_a_fifo", {"topaz.fon"});
    // Mode 0600 lets the owner read it, so the "cannot read" message expected for it comes from
    // the file's type, not its permissions.
    ASSERT_EQ(mkfifo((root / "sheet_is_a_fifo/zafi.pcx").c_str(), 0600), 0);

    const auto missing = [](const std::string &file, const std::string &dir) {
        return "xzafi: no se encuentra \"" + file + "\" en " + dir + "\n";
    };
    const auto unreadable = [](const std::string &file, const std::string &dir) {
        return "xzafi: no se puede leer \"" + file + "\" en " + dir + "\n";
    };
    // Relative directories are taken from a working directory without the files.
    const fs::path saved_cwd = fs::current_path();
    // This changes the whole process, so "nowhere" and "." in the table resolve under none until
    // the directory is restored at the end.
    fs::current_path(root / "none");
    const std::string cwd = real + "/none";
    struct Case {
        const char *what;
        std::string dir, want;
    } cases[] = {
        {"both there (the score file is never asked for)", root / "all", ""},
        {"neither there", root / "none", missing("topaz.fon", real + "/none") + missing("zafi.pcx", real + "/none")},
        {"the sheet missing", root / "no_sheet", missing("zafi.pcx", real + "/no_sheet")},
        {"the sheet a directory", root / "sheet_is_a_directory",
         unreadable("zafi.pcx", real + "/sheet_is_a_directory")},
        {"the sheet a FIFO (the loader would not open it)", root / "sheet_is_a_fifo",
         unreadable("zafi.pcx", real + "/sheet_is_a_fifo")},
        {"a path with ..", root / "none/../all", ""},
        {"a relative directory that does not exist", "nowhere",
         missing("topaz.fon", cwd + "/nowhere") + missing("zafi.pcx", cwd + "/nowhere")},
        {"the working directory as .", ".", missing("topaz.fon", cwd) + missing("zafi.pcx", cwd)},
    };
    // EXPECT rather than ASSERT: a mismatch must not return before the working directory is
    // restored.
    for (const Case &c : cases) EXPECT_EQ(report_for(c.dir), c.want) << c.what;
    fs::current_path(saved_cwd);
}

}  // namespace
