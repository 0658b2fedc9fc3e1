// Whole-file reads and writes and scratch directories for the tests and
// drivers.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace talotest {

using Bytes = std::vector<uint8_t>;

// The bytes of a regular file; empty for anything else or a missing file.
Bytes read_file(const std::string &path);
// The same bytes as a string.
std::string read_text(const std::string &path);
// Replaces path with bytes; false when it cannot be written whole.
bool write_file(const std::string &path, const Bytes &bytes);
bool write_file(const std::string &path, std::string_view bytes);

// A shell command's exit status (-1 when it could not be run) and what it
// wrote on standard output and standard error together.
struct CommandResult {
    int status = -1;
    std::string output;
};
CommandResult run_command(const std::string &command);

// In a child just forked: standard output to out_fd and standard error to
// err_fd (each only when it is >= 0), then runs argv, looked for on PATH
// when search; ends the child with status 127 when it cannot be run.
[[noreturn]] void exec_with_output(const std::vector<std::string> &argv, int out_fd, int err_fd, bool search);

// The run directory of the build, with the game's data files (zafi.pcx,
// topaz.fon): TALO_DATA_DIR, which ctest sets, or the current directory.
std::string data_dir();
// Copies the data files from data_dir() into dir, replacing any there.
void copy_data_files(const std::string &dir);

// The player's game laid out under root as its package installs it, so that
// it finds its data from its own path: binary copied to installed_game(root)
// (root/tree/games/zafiruna), the files named taken from data into
// root/tree/share/games/zafiruna, and homes of its own (root/home,
// root/config, root/data/zafiruna).  The environment that gives it those
// homes and the locale; empty when a step failed.
std::vector<std::string> lay_out_installed(const std::string &root, const std::string &binary, const std::string &data,
                                           const std::vector<std::string> &files,
                                           const std::string &locale = "es_ES.UTF-8");
std::string installed_game(const std::string &root);

// The .deb file of that package among those in dir (as scripts/package.sh
// names them: package_version_arch.deb); "" when there is none.
std::string package_file(const std::string &dir, const std::string &package);

// A new directory, removed with everything in it when the object goes.
class TempDir {
public:
    // Made in parent (the system's temporary directory by default), named
    // prefix and six random characters.
    explicit TempDir(const std::string &prefix = "talo", const std::string &parent = "");
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    bool made() const { return !path_.empty(); }
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

}  // namespace talotest
