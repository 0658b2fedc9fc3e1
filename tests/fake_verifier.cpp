// A stand-in for the verifier, for the server's tests of what no real
// recording can make happen on demand: a verifier that is slow, held until
// the test lets it go, looping, killed, or that answers any verdict at all.
// It takes the verifier's command line and limits; the "recording" it is
// given is a JSON object that says what to do:
//
//   {"falso": {"estado": 0,            the exit status (0, 1, 2 or any)
//              "salida": {...},        the object printed (a verdict of
//                                      status 0 with no rounds by default)
//              "marca": "PATH",        an empty file made once it has started
//              "espera": "PATH",       waits until that file exists
//              "duerme_ms": N,         sleeps N ms before it answers
//              "bucle": true,          spins the processor until killed
//              "limites": true},       adds its limits to the object: "cpu"
//                                      (s), "memoria" and "fichero" (bytes)
//    "relleno": "..."}                 anything, to make bodies differ
//
// Anything else is refused as the verifier refuses a file that is no
// recording: status 2 and {"error": "..."}.

#include <nlohmann/json.hpp>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

namespace {

[[noreturn]] void refuse(const std::string &why) {
    std::cout << nlohmann::json{{"error", why}}.dump() << "\n";
    exit(2);
}

}  // namespace

int main(int argc, char **argv) {
    long long max_bytes = 1 << 20;
    std::string file;
    for (int i = 1; i < argc; i++) {
        if (!strcmp(argv[i], "--limite-bytes") && i + 1 < argc)
            max_bytes = atoll(argv[++i]);
        else if (!strcmp(argv[i], "--limite-ms") && i + 1 < argc)
            ++i;
        else
            file = argv[i];
    }
    std::string bytes;
    if (file == "-") {
        bytes.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    } else {
        std::ifstream in(file, std::ios::binary);
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    if ((long long)bytes.size() > max_bytes) refuse("la grabacion es demasiado grande");
    const nlohmann::json body = nlohmann::json::parse(bytes, nullptr, false);
    if (!body.is_object() || !body.contains("falso") || !body["falso"].is_object()) refuse("no es una grabacion");
    const nlohmann::json &act = body["falso"];

    // Empty: a verifier may write no file (RLIMIT_FSIZE 0), but it may make one.
    if (act.contains("marca")) std::ofstream(act["marca"].get<std::string>());
    if (act.contains("espera")) {
        struct stat st;
        while (stat(act["espera"].get<std::string>().c_str(), &st) != 0) usleep(10000);
    }
    if (act.contains("duerme_ms")) usleep(useconds_t(act["duerme_ms"].get<int>()) * 1000);
    if (act.value("bucle", false)) {
        volatile unsigned long spin = 0;
        for (;;) spin = spin + 1;
    }
    const int status = act.value("estado", 0);
    // A line on standard error, as the verifier says where a replay parts.
    std::cerr << "falso: estado " << status << "\n";
    nlohmann::json out = act.contains("salida") ? act["salida"]
                                                : nlohmann::json{{"programa", "xzafi"},
                                                                 {"version", "1.0.0"},
                                                                 {"pasos", 1},
                                                                 {"imagenes", 1},
                                                                 {"iguales", status == 0},
                                                                 {"diferencia", nullptr},
                                                                 {"partidas", nlohmann::json::array()},
                                                                 {"duracion_ms", 0}};
    if (act.value("limites", false)) {
        rlimit cpu, memory, file;
        getrlimit(RLIMIT_CPU, &cpu);
        getrlimit(RLIMIT_AS, &memory);
        getrlimit(RLIMIT_FSIZE, &file);
        out["cpu"] = (long long)cpu.rlim_cur;
        out["memoria"] = (long long)memory.rlim_cur;
        out["fichero"] = (long long)file.rlim_cur;
    }
    std::cout << out.dump() << "\n";
    return status;
}
