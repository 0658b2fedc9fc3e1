// The game's page, served beside the API so that both share one origin:
// the files of the browser build's folder, as a static host serves them —
// brotli or gzip as the request accepts, ETag and Last-Modified with 304
// answers, a year's caching for an address with a version (?v=...) and
// no-cache for the page, the service worker and the rest.  The page itself
// (index.html) gets the world table's script (game/web/mundial.js, built
// into the server) at the end of its body: served by a static host, the
// page has nothing of the table.
#pragma once

#include <httplib.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace servidor {

class Page {
public:
    // dir: the folder of the page; "" for none (every path then 404).
    explicit Page(const std::string &dir);
    const std::string &dir() const { return root_; }
    void serve(const httplib::Request &req, httplib::Response &res);

private:
    // A file as last read, with its compressed forms made as asked for.
    struct Cached {
        long long size = -1, mtime_ns = -1;
        std::shared_ptr<const std::string> plain, gzip, brotli;
    };
    std::shared_ptr<const std::string> body(const std::string &file, long long size, long long mtime_ns,
                                            const std::string &coding, bool page);

    std::string root_;   // its real path
    std::mutex mutex_;
    std::map<std::string, Cached> cache_;
};

}  // namespace servidor
