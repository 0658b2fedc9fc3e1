// zafiruna-servidor: the world score table of ZAFIRUNA.  Every score in it
// is the one that the server's own replay of the recording reaches; the
// server also serves the game's page, so that the page and the API share
// one origin.
//
// Index of this file
//   [SECTION] Command line
//   [SECTION] Where the page and the verifier are
//   [SECTION] Start

#include "api.h"
#include "http.h"
#include "bounds.h"
#include "page.h"
#include "store.h"
#include "verifier.h"

#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

using namespace servidor;

namespace {

// ============================================================================
// [SECTION] Command line
// ============================================================================
// Options as "--name value" or "--name=value"; --ayuda and --version print
// on stdout and end with status 0; anything else unknown prints the usage
// on stderr and ends with status 2.

const char kUsage[] =
    "uso: zafiruna-servidor [opciones]\n"
    "  --puerto N             escucha en el puerto N (8330; 0: uno libre)\n"
    "  --direccion A          escucha en la direccion A (0.0.0.0: en todas)\n"
    "  --base B               la base: un fichero SQLite (zafiruna.db, creado si falta)\n"
    "                         o una de PostgreSQL (postgresql://...)\n"
    "  --web DIR              sirve la pagina del juego desde DIR\n"
    "  --verificador P        el programa que verifica las grabaciones\n"
    "  --verificadores N      verificaciones a la vez (tantas como procesadores)\n"
    "  --envios-por-minuto N  envios por minuto de cada direccion (6; 0: sin limite)\n"
    "  --proxy A              detras del equilibrador de la direccion A, cuya cabecera\n"
    "                         X-Forwarded-For dice la del cliente\n"
    "  --ocultar ID           oculta de la tabla la partida ID y termina\n"
    "  --ayuda                muestra esta ayuda y termina\n"
    "  --version              muestra la version y termina\n";

struct Options {
    std::string address = "0.0.0.0";
    int port = 8330;
    std::string base = "zafiruna.db";
    std::string web, verifier;
    size_t verifiers = std::max(1u, std::thread::hardware_concurrency());
    int submissions_per_minute = kSubmissionsPerMinute;
    std::string proxy;
    long long hide = 0;
};

[[noreturn]] void usage_error(const std::string &what, const std::string &arg) {
    std::cerr << "zafiruna-servidor: " << what << ": " << arg << "\n" << kUsage;
    exit(2);
}

long long number(const std::string &name, const std::string &value, long long low, long long high) {
    char *end = nullptr;
    errno = 0;
    const long long v = strtoll(value.c_str(), &end, 10);
    if (value.empty() || *end || errno || v < low || v > high || !isdigit(static_cast<unsigned char>(value[0])))
        usage_error(name + " va de " + std::to_string(low) + " a " + std::to_string(high), value);
    return v;
}

Options parse(int argc, char **argv) {
    Options o;
    for (int i = 1; i < argc; i++) {
        std::string name = argv[i], value;
        const bool has_value = name.find('=') != std::string::npos;
        if (has_value) {
            value = name.substr(name.find('=') + 1);
            name.resize(name.find('='));
        }
        if (name == "--ayuda" && !has_value) {
            fputs(kUsage, stdout);
            exit(fclose(stdout) == 0 ? 0 : 1);
        }
        if (name == "--version" && !has_value) {
            fputs("zafiruna-servidor (ZAFIRUNA) " XZAFI_VERSION "\n", stdout);
            exit(fclose(stdout) == 0 ? 0 : 1);
        }
        static const char *const with_value[] = {"--puerto", "--direccion", "--base", "--web", "--verificador",
                                                 "--verificadores", "--envios-por-minuto", "--proxy", "--ocultar"};
        if (std::find(std::begin(with_value), std::end(with_value), name) == std::end(with_value))
            usage_error("opcion desconocida", argv[i]);
        if (!has_value) {
            if (i + 1 >= argc) usage_error("falta el valor", name);
            value = argv[++i];
        }
        if (name == "--puerto")
            o.port = int(number(name, value, 0, 65535));
        else if (name == "--direccion")
            o.address = value;
        else if (name == "--base")
            o.base = value;
        else if (name == "--web")
            o.web = value;
        else if (name == "--verificador")
            o.verifier = value;
        else if (name == "--verificadores")
            o.verifiers = size_t(number(name, value, 1, 256));
        else if (name == "--envios-por-minuto")
            o.submissions_per_minute = int(number(name, value, 0, 1000000));
        else if (name == "--proxy")
            o.proxy = value;
        else
            o.hide = number(name, value, 1, INT64_MAX);
        if (value.empty()) usage_error("falta el valor", name);
    }
    return o;
}

// ============================================================================
// [SECTION] Where the page and the verifier are
// ============================================================================
// Beside the program as built (build/run, with the page in build/web/run),
// or where the package installs them, relative to the program so that the
// tree may be unpacked anywhere.

std::string program_dir() {
    std::error_code failed;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failed);
    return failed ? "." : self.parent_path().string();
}

bool exists(const std::string &path, mode_t kind) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

std::string first_of(std::initializer_list<std::string> candidates, mode_t kind) {
    for (const std::string &c : candidates)
        if (exists(c, kind)) return c;
    return "";
}

}  // namespace

// ============================================================================
// [SECTION] Start
// ============================================================================
// SIGTERM or SIGINT stop the server: the connections being served finish,
// then the verifications; a signal thread takes them (the others block them).

int main(int argc, char **argv) {
    Options o = parse(argc, argv);
    try {
        if (o.hide) {
            const bool hidden = open_store(o.base)->hide(o.hide);
            std::cout << (hidden ? "oculta la partida " : "no hay partida ") << o.hide << std::endl;
            return hidden ? 0 : 1;
        }
        const std::string here = program_dir();
        if (o.verifier.empty())
            o.verifier = first_of({here + "/xzafi-verifica", here + "/../lib/zafiruna-servidor/xzafi-verifica"}, S_IFREG);
        if (o.verifier.empty() || access(o.verifier.c_str(), X_OK) != 0) {
            std::cerr << "zafiruna-servidor: no se encuentra el verificador"
                      << (o.verifier.empty() ? "" : " " + o.verifier) << " (--verificador)\n";
            return 1;
        }
        if (o.web.empty())
            o.web = first_of({here + "/../share/zafiruna-servidor/web", here + "/../web/run"}, S_IFDIR);
        else if (!exists(o.web, S_IFDIR)) {
            std::cerr << "zafiruna-servidor: no hay carpeta " << o.web << " (--web)\n";
            return 1;
        }

        sigset_t stops;
        sigemptyset(&stops);
        sigaddset(&stops, SIGTERM);
        sigaddset(&stops, SIGINT);
        pthread_sigmask(SIG_BLOCK, &stops, nullptr);
        signal(SIGPIPE, SIG_IGN);

        const std::unique_ptr<Store> store = open_store(o.base);
        Verifiers verifiers(o.verifier, o.verifiers);
        Page page(o.web);
        Api api(*store, verifiers, page, {o.submissions_per_minute, kTokensPerMinute, o.proxy});
        HttpServer server;
        api.install(server);
        const int port = o.port == 0 ? server.bind_to_any_port(o.address) : o.port;
        if (port < 0 || (o.port != 0 && !server.bind_to_port(o.address, o.port))) {
            std::cerr << "zafiruna-servidor: no se puede escuchar en " << o.address << ":" << o.port << "\n";
            return 1;
        }
        server.widen_backlog();
        std::thread stopper([&] {
            int signal = 0;
            sigwait(&stops, &signal);
            // httplib's stop does nothing before its accept loop runs: a
            // signal that comes as the server starts waits for it.
            while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            server.stop();
        });
        stopper.detach();
        std::cout << "zafiruna-servidor: escuchando en http://" << o.address << ":" << port << "/ (base "
                  << (o.base.rfind("postgres", 0) == 0 ? "PostgreSQL" : o.base) << ", pagina "
                  << (page.dir().empty() ? "ninguna" : page.dir()) << ")" << std::endl;
        return server.listen_after_bind() ? 0 : 1;
    } catch (const StoreError &e) {
        std::cerr << "zafiruna-servidor: " << e.what() << "\n";
        return 1;
    }
}
