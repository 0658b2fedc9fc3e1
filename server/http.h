// The HTTP server: cpp-httplib's request parsing and routing, on
// connections that this file serves itself so that every limit of
// bounds.h holds from the first byte: a bounded queue of connections (503
// past it), the request line and headers within kMaxHeaderBytes (431), a
// whole request within kMaxRequestBytes and kRequestDeadlineS, no read or
// write stalled past kSocketTimeoutS, and the kept-alive connections bounded
// in time and requests.
#pragma once

#include <httplib.h>

#include <string>

namespace servidor {

// The content type of every JSON answer.
inline constexpr char kJsonType[] = "application/json; charset=utf-8";

// The one form of every error the server answers: the status, and the body
// {"error": message} in JSON.
void error_answer(httplib::Response &res, int status, const std::string &message);
// The same as the bytes of a whole response, for a connection answered
// before httplib has parsed a request (Connection: close).
std::string raw_error_answer(int status, const std::string &message);

class HttpServer : public httplib::Server {
public:
    HttpServer();
    // Makes the connection close once the response of the request being
    // served is written: its body was left unread.
    static void close_after_response(httplib::Response &res);
    // Once bound: the kernel's queue of connections to accept made
    // kListenBacklog long (httplib's is 5).
    void widen_backlog();

private:
    bool process_and_close_socket(socket_t sock) override;
};

}  // namespace servidor
