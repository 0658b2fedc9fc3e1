// The game's page (see page.h).
//
// Index of this file
//   [SECTION] Types and codings
//   [SECTION] Compressed bodies
//   [SECTION] Serving a file

#include "page.h"

#include "http.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>

#include <fstream>
#include <sstream>

namespace servidor {

// The page's world table script, built in from game/web/mundial.js.
extern const char kWorldScript[];

// ============================================================================
// [SECTION] Types and codings
// ============================================================================

namespace {

// A year, the longest a browser is asked to keep a file.
constexpr int kYearS = 31536000;

struct Type {
    const char *extension, *mime;
    bool compresses;   // PNG is compressed already
};
const Type kTypes[] = {
    {".html", "text/html; charset=utf-8", true},
    {".js", "text/javascript; charset=utf-8", true},
    {".mjs", "text/javascript; charset=utf-8", true},
    {".wasm", "application/wasm", true},
    {".data", "application/octet-stream", true},
    {".json", "application/json", true},
    {".webmanifest", "application/manifest+json", true},
    {".css", "text/css; charset=utf-8", true},
    {".png", "image/png", false},
    {".ico", "image/x-icon", true},
    {".txt", "text/plain; charset=utf-8", true},
    {".rec", "application/octet-stream", true},
};
const Type kOtherType = {"", "application/octet-stream", true};

const Type &type_of(const std::string &file) {
    const size_t dot = file.find_last_of("./");
    if (dot != std::string::npos && file[dot] == '.') {
        std::string ext = file.substr(dot);
        for (char &c : ext) c = char(tolower(static_cast<unsigned char>(c)));
        for (const Type &t : kTypes)
            if (ext == t.extension) return t;
    }
    return kOtherType;
}

// The coding to send among br and gzip (brotli first) that Accept-Encoding
// allows: "*" allows both, q=0 refuses one; "" for none.
std::string chosen_coding(const std::string &header) {
    std::map<std::string, bool> allowed;
    std::istringstream parts(header);
    std::string part;
    while (std::getline(parts, part, ',')) {
        std::string name = part.substr(0, part.find(';'));
        name.erase(0, name.find_first_not_of(" \t"));
        name.erase(name.find_last_not_of(" \t") + 1);
        for (char &c : name) c = char(tolower(static_cast<unsigned char>(c)));
        const size_t q = part.find("q=");
        allowed[name] = !(q != std::string::npos && strtod(part.c_str() + q + 2, nullptr) == 0);
    }
    for (const char *coding : {"br", "gzip"}) {
        auto it = allowed.find(coding);
        if (it == allowed.end()) it = allowed.find("*");
        if (it != allowed.end() && it->second) return coding;
    }
    return "";
}

std::string http_date(time_t t) {
    tm g;
    gmtime_r(&t, &g);
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &g);
    return text;
}

// Whether the request's validators say its copy is the one at hand: any
// tag of If-None-Match (weakly compared), or without one, If-Modified-Since
// at or after the file's time.
bool unchanged(const httplib::Request &req, const std::string &etag, time_t mtime) {
    if (req.has_header("If-None-Match")) {
        std::istringstream tags(req.get_header_value("If-None-Match"));
        std::string t;
        while (std::getline(tags, t, ',')) {
            t.erase(0, t.find_first_not_of(" \t"));
            t.erase(t.find_last_not_of(" \t") + 1);
            if (t.rfind("W/", 0) == 0) t.erase(0, 2);
            if (t == "*" || t == etag) return true;
        }
        return false;
    }
    if (!req.has_header("If-Modified-Since")) return false;
    tm since{};
    const std::string text = req.get_header_value("If-Modified-Since");
    if (!strptime(text.c_str(), "%a, %d %b %Y %H:%M:%S GMT", &since)) return false;
    return mtime <= timegm(&since);
}

// ============================================================================
// [SECTION] Compressed bodies
// ============================================================================

std::string gzipped(const std::string &in) {
    z_stream z{};
    // 15 + 16: a gzip wrapper around the deflate stream.
    if (deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY) != Z_OK) return {};
    std::string out(deflateBound(&z, uLong(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(in.data()));
    z.avail_in = uInt(in.size());
    z.next_out = reinterpret_cast<Bytef *>(out.data());
    z.avail_out = uInt(out.size());
    const bool done = deflate(&z, Z_FINISH) == Z_STREAM_END;
    out.resize(z.total_out);
    deflateEnd(&z);
    return done ? out : std::string();
}

std::string brotlied(const std::string &in) {
    size_t size = BrotliEncoderMaxCompressedSize(in.size());
    std::string out(size, '\0');
    if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, in.size(),
                               reinterpret_cast<const uint8_t *>(in.data()), &size,
                               reinterpret_cast<uint8_t *>(out.data())))
        return {};
    out.resize(size);
    return out;
}

}  // namespace

namespace {

// The page with the world table's script at the end of its body.
std::string with_world_script(std::string page) {
    const std::string script = std::string("<script>\n") + kWorldScript + "</script>\n";
    const size_t end = page.rfind("</body>");
    page.insert(end == std::string::npos ? page.size() : end, script);
    return page;
}

// A short tag of the built-in script, in the page's ETag: a server with
// another script gives the same file another tag.
std::string world_script_tag() {
    uint32_t h = 2166136261u;   // FNV-1a
    for (const char *c = kWorldScript; *c; c++) h = (h ^ uint8_t(*c)) * 16777619u;
    char text[16];
    snprintf(text, sizeof text, "%08x", h);
    return text;
}

}  // namespace

// The file's body in the coding asked for (the page with the world table's
// script), read and compressed once while the file keeps its size and
// time; null when it cannot be read.
std::shared_ptr<const std::string> Page::body(const std::string &file, long long size, long long mtime_ns,
                                              const std::string &coding, bool page) {
    std::lock_guard<std::mutex> lock(mutex_);
    Cached &c = cache_[file];
    if (c.size != size || c.mtime_ns != mtime_ns || !c.plain) {
        std::ifstream in(file, std::ios::binary);
        if (!in.is_open()) return nullptr;
        std::ostringstream bytes;
        bytes << in.rdbuf();
        c = Cached{size, mtime_ns, std::make_shared<const std::string>(page ? with_world_script(bytes.str()) : bytes.str()),
                   nullptr, nullptr};
    }
    std::shared_ptr<const std::string> *made = coding == "gzip" ? &c.gzip : coding == "br" ? &c.brotli : nullptr;
    if (!made) return c.plain;
    if (!*made) {
        std::string packed = coding == "gzip" ? gzipped(*c.plain) : brotlied(*c.plain);
        if (packed.empty()) return nullptr;   // both make a header even of nothing
        *made = std::make_shared<const std::string>(std::move(packed));
    }
    return *made;
}

// ============================================================================
// [SECTION] Serving a file
// ============================================================================

Page::Page(const std::string &dir) {
    char real[PATH_MAX];
    if (!dir.empty() && realpath(dir.c_str(), real)) root_ = real;
}

void Page::serve(const httplib::Request &req, httplib::Response &res) {
    const std::string &path = req.path;   // decoded by httplib
    if (root_.empty()) return error_answer(res, 404, "este servidor no sirve la pagina del juego");
    // A path of the folder: no "..", no NUL, nothing that leaves it by a link.
    if (path.empty() || path[0] != '/' || path.find('\0') != std::string::npos ||
        ("/" + path + "/").find("/../") != std::string::npos)
        return error_answer(res, 400, "direccion no valida");
    std::string file = root_ + path;
    char real[PATH_MAX];
    struct stat st;
    if (!realpath(file.c_str(), real) || stat(real, &st) != 0) return error_answer(res, 404, "no encontrado: " + path);
    file = real;
    if (file != root_ && file.rfind(root_ + "/", 0) != 0) return error_answer(res, 404, "no encontrado: " + path);
    if (S_ISDIR(st.st_mode)) {
        file += "/index.html";
        if (stat(file.c_str(), &st) != 0) return error_answer(res, 404, "no encontrado: " + path);
    }
    if (!S_ISREG(st.st_mode)) return error_answer(res, 404, "no encontrado: " + path);

    const std::string name = file.substr(root_.size() + 1);
    const bool page = name == "index.html";
    const Type &type = type_of(name);
    const std::string coding = type.compresses ? chosen_coding(req.get_header_value("Accept-Encoding")) : "";
    const long long mtime_ns = (long long)st.st_mtim.tv_sec * 1000000000 + st.st_mtim.tv_nsec;
    // One tag a representation: the compressed ones differ from the file.
    std::ostringstream tag;
    static const std::string script_tag = world_script_tag();
    tag << '"' << std::hex << st.st_size << '-' << mtime_ns / 1000000 << (page ? "-" + script_tag : "")
        << (coding.empty() ? "" : "-") << coding << '"';
    const std::string etag = tag.str();
    const bool versioned = req.has_param("v") && type.extension != std::string(".html") && name != "sw.js";
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_header("Cache-Control", versioned ? "public, max-age=" + std::to_string(kYearS) + ", immutable" : "no-cache");
    res.set_header("ETag", etag);
    res.set_header("Last-Modified", http_date(st.st_mtim.tv_sec));
    if (type.compresses) res.set_header("Vary", "Accept-Encoding");
    if (unchanged(req, etag, st.st_mtim.tv_sec)) {
        res.status = 304;
        return;
    }
    const std::shared_ptr<const std::string> bytes = body(file, st.st_size, mtime_ns, coding, page);
    if (!bytes) return error_answer(res, 500, "no se pudo leer " + path);
    if (!coding.empty()) res.set_header("Content-Encoding", coding);
    res.status = 200;
    // Through a provider: httplib compresses a body it is given, and this one is.
    res.set_content_provider(bytes->size(), type.mime, [bytes](size_t at, size_t n, httplib::DataSink &sink) {
        return sink.write(bytes->data() + at, n);
    });
}

}  // namespace servidor
