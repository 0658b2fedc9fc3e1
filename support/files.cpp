/*
 * Gives the tests whole-file reads and writes, shell commands with their output captured, a
 * throwaway installed tree and temporary directories. Most failures come back as values, such as
 * empty bytes, false or an empty list, which the caller has to look at; copy_data_files throws
 * instead. The environment returned for an installed tree keeps the game's home, configuration and
 * data under the same root.
 */
#include "files.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace talotest {

// Does not return: the process becomes argv[0] or ends. A negative descriptor leaves that stream
// as inherited, and argv must not be empty.
void exec_with_output(const std::vector<std::string> &argv, int out_fd, int err_fd, bool search) {
    if (out_fd >= 0) dup2(out_fd, 1);
    if (err_fd >= 0) dup2(err_fd, 2);
    std::vector<char *> args;
    for (const std::string &a : argv) args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    if (search)
        execvp(args[0], args.data());
    else
        execv(args[0], args.data());
    // _exit skips the exit handlers and the stdio flush, which in a forked child would write the
    // parent's buffered output a second time.
    _exit(127);
}

// A missing file and an empty one both give empty bytes.
Bytes read_file(const std::string &path) {
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {};
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

std::string read_text(const std::string &path) {
    const Bytes b = read_file(path);
    return std::string(b.begin(), b.end());
}

bool write_file(const std::string &path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes the buffer, so an error that shows only then still reaches the result.
    out.close();
    return bool(out);
}

bool write_file(const std::string &path, const Bytes &bytes) {
    return write_file(path, std::string_view(reinterpret_cast<const char *>(bytes.data()), bytes.size()));
}

CommandResult run_command(const std::string &command) {
    CommandResult r;
    FILE *p = popen((command + " 2>&1").c_str(), "r");
    if (!p) return r;
    char buf[4096];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) r.output.append(buf, n);
    const int st = pclose(p);
    // -1 stands for a failed pclose or a shell ended by a signal.
    r.status = st >= 0 && WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string data_dir() {
    const char *d = getenv("TALO_DATA_DIR");
    return d ? d : ".";
}

void copy_data_files(const std::string &dir) {
    for (const char *f : {"topaz.fon", "zafi.pcx"})
        fs::copy_file(data_dir() + "/" + f, fs::path(dir) / f, fs::copy_options::overwrite_existing);
}

std::string installed_game(const std::string &root) { return root + "/tree/games/zafiruna"; }

std::vector<std::string> lay_out_installed(const std::string &root, const std::string &binary, const std::string &data,
                                           const std::vector<std::string> &files, const std::string &locale) {
    std::error_code ec;
    const fs::path share = fs::path(root) / "tree/share/games/zafiruna";
    fs::create_directories(share, ec);
    fs::create_directories(fs::path(root) / "tree/games", ec);
    for (const char *d : {"home", "config", "data/zafiruna"}) fs::create_directories(fs::path(root) / d, ec);
    bool ok = !ec && fs::copy_file(binary, installed_game(root), fs::copy_options::overwrite_existing, ec);
    // After the first failed copy, ok keeps the rest from being tried.
    for (const std::string &f : files)
        ok = ok && fs::copy_file(data + "/" + f, share / f, fs::copy_options::overwrite_existing, ec);
    if (!ok) return {};
    return {"HOME=" + root + "/home", "XDG_CONFIG_HOME=" + root + "/config", "XDG_DATA_HOME=" + root + "/data",
            "LC_ALL=" + locale};
}

std::string package_file(const std::string &dir, const std::string &package) {
    std::error_code ec;
    for (const auto &e : fs::directory_iterator(dir, ec)) {
        const std::string name = e.path().filename().string();
        // The underscore keeps longer package names out: for zafiruna, zafiruna_1.deb matches and
        // zafiruna-data_1.deb does not.
        if (name.rfind(package + "_", 0) == 0 && e.path().extension() == ".deb") return e.path().string();
    }
    return "";
}

TempDir::TempDir(const std::string &prefix, const std::string &parent) {
    std::error_code ec;
    const fs::path where = parent.empty() ? fs::temp_directory_path(ec) : fs::path(parent);
    std::string tmpl = (where / (prefix + ".XXXXXX")).string();
    // mkdtemp fills in the X's in place; when it fails, path_ stays empty and the destructor
    // removes nothing.
    if (mkdtemp(tmpl.data())) path_ = tmpl;
}

TempDir::~TempDir() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
}

}  // namespace talotest
