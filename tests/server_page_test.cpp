// The game's page as the server serves it, from a folder of the test's
// own: brotli or gzip as asked, validators and 304, caching by version,
// the types the browser checks, and nothing outside the folder.  And the
// server's command line.

#include "files.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fs = std::filesystem;
using servertest::json_of;

namespace {

class Page : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.made());
        const std::string web = dir_ / "web";
        fs::create_directories(web + "/sub");
        for (int k = 0; k < 200; k++) page_ += "<p>ZAFIRUNA " + std::to_string(k) + "</p>\n";
        ASSERT_TRUE(talotest::write_file(web + "/index.html", page_));
        ASSERT_TRUE(talotest::write_file(web + "/zafiruna.wasm", std::string(5000, '\0')));
        ASSERT_TRUE(talotest::write_file(web + "/icono.png", std::string(3000, 'p')));
        ASSERT_TRUE(talotest::write_file(web + "/sub/index.html", "sub"));
        ASSERT_TRUE(talotest::write_file(dir_ / "secreto.txt", "secreto"));
        fs::create_symlink(dir_ / "secreto.txt", web + "/enlace.txt");
        server_ = std::make_unique<servertest::Server>(
            SERVIDOR_PATH, std::vector<std::string>{"--base", dir_ / "t.db", "--verificador", FAKE_VERIFIER_PATH,
                                                    "--web", web});
        ASSERT_TRUE(server_->started()) << server_->errors();
        client_ = std::make_unique<httplib::Client>(server_->url());
    }

    httplib::Result get(const std::string &path, httplib::Headers headers = {}) {
        return client_->Get(path.c_str(), headers);
    }

    talotest::TempDir dir_{"zafi-page"};
    std::string page_;
    std::unique_ptr<servertest::Server> server_;
    std::unique_ptr<httplib::Client> client_;
};

// The coding the request allows, brotli first; none for PNG or when none
// is accepted; the body the file's (the client decodes it).
TEST_F(Page, CompressesAsTheRequestAccepts) {
    const struct {
        const char *path, *accept, *coding;
    } cases[] = {
        {"/", "gzip, deflate, br", "br"},
        {"/index.html", "gzip", "gzip"},
        {"/index.html", "br;q=0, gzip", "gzip"},
        {"/index.html", "*", "br"},
        {"/index.html", "identity", ""},
        {"/icono.png", "br, gzip", ""},
    };
    for (const auto &c : cases) {
        const httplib::Result r = get(c.path, {{"Accept-Encoding", c.accept}});
        ASSERT_TRUE(r) << c.path;
        EXPECT_EQ(r->status, 200) << c.path;
        EXPECT_EQ(r->get_header_value("Content-Encoding"), c.coding) << c.path << " " << c.accept;
        if (std::string(c.path) != "/icono.png") {
            EXPECT_EQ(r->body.substr(0, page_.size()), page_) << c.path << " " << c.accept;
        }
    }
    // The page, and it alone, ends with the world table's script.
    const std::string page = get("/")->body;
    EXPECT_NE(page.find("<script>", page_.size()), std::string::npos);
    EXPECT_NE(page.find("Enviar a la tabla mundial", page_.size()), std::string::npos);
    const httplib::Result wasm = get("/zafiruna.wasm");
    EXPECT_EQ(wasm->get_header_value("Content-Type"), "application/wasm");
    EXPECT_EQ(wasm->body, std::string(5000, '\0'));
    EXPECT_EQ(get("/sub/")->body, "sub");
}

// An ETag a representation, 304 while it matches; a year's caching only
// for an address with a version, and never for the page.
TEST_F(Page, ValidatesAndCachesByVersion) {
    const httplib::Result first = get("/index.html", {{"Accept-Encoding", "gzip"}});
    const std::string etag = first->get_header_value("ETag");
    EXPECT_FALSE(etag.empty());
    EXPECT_NE(etag, get("/index.html", {{"Accept-Encoding", "br"}})->get_header_value("ETag"));
    EXPECT_EQ(get("/index.html", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "W/" + etag}})->status, 304);
    EXPECT_EQ(get("/index.html", {{"If-Modified-Since", first->get_header_value("Last-Modified")}})->status, 304);
    EXPECT_EQ(get("/index.html", {{"Accept-Encoding", "gzip"}, {"If-None-Match", "\"otra\""}})->status, 200);

    EXPECT_EQ(first->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(get("/index.html?v=3")->get_header_value("Cache-Control"), "no-cache");
    EXPECT_EQ(get("/zafiruna.wasm?v=3")->get_header_value("Cache-Control"), "public, max-age=31536000, immutable");
    EXPECT_EQ(get("/zafiruna.wasm")->get_header_value("Cache-Control"), "no-cache");

    // A changed file is another representation.
    fs::last_write_time(dir_ / "web/index.html", fs::file_time_type::clock::now() + std::chrono::hours(1));
    const httplib::Result changed = get("/index.html", {{"Accept-Encoding", "gzip"}, {"If-None-Match", etag}});
    EXPECT_EQ(changed->status, 200);
    EXPECT_NE(changed->get_header_value("ETag"), etag);
}

TEST_F(Page, ServesNothingOutsideItsFolder) {
    for (const char *path : {"/../secreto.txt", "/%2e%2e/secreto.txt", "/sub/../../secreto.txt", "/enlace.txt",
                             "/no-hay.html", "/sub/%00"}) {
        const httplib::Result r = get(path);
        ASSERT_TRUE(r) << path;
        EXPECT_TRUE(r->status == 400 || r->status == 404) << path << ": " << r->status;
        EXPECT_EQ(r->body.find("secreto"), std::string::npos) << path;
        EXPECT_TRUE(json_of(r).contains("error")) << path << ": " << r->body;
    }
}

// The command line: help and version on stdout with status 0; a bad
// option or value, the usage with status 2; a server that cannot start,
// the reason with status 1.
TEST(CommandLine, StatusesAndMessages) {
    talotest::TempDir dir("zafi-options");
    const std::string server = "'" SERVIDOR_PATH "' ";
    const struct {
        std::string args;
        int status;
        const char *says;
    } cases[] = {
        {"--ayuda", 0, "uso: zafiruna-servidor"},
        {"--version", 0, "zafiruna-servidor (ZAFIRUNA) "},
        {"--help", 2, "opcion desconocida"},
        {"--puerto", 2, "falta el valor"},
        {"--puerto 70000", 2, "--puerto va de 0 a 65535"},
        {"--puerto=-1", 2, "--puerto va de 0 a 65535"},
        {"--verificadores 0", 2, "--verificadores va de 1"},
        {"--ocultar x", 2, "--ocultar va de 1"},
        {"--base " + dir / "t.db" + " --verificador " + dir / "no-hay", 1, "no se encuentra el verificador"},
        {"--base " + dir / "no/hay/t.db" + " --verificador " FAKE_VERIFIER_PATH, 1, "SQLite"},
        {"--base " + dir / "t.db" + " --verificador " FAKE_VERIFIER_PATH " --web " + dir / "no-hay", 1, "--web"},
        {"--base postgresql:///nada?host=" + dir / "sin-servidor" + " --verificador " FAKE_VERIFIER_PATH, 1,
         "PostgreSQL"},
    };
    for (const auto &c : cases) {
        const talotest::CommandResult r = talotest::run_command(server + c.args + " < /dev/null");
        EXPECT_EQ(r.status, c.status) << c.args << ": " << r.output;
        EXPECT_NE(r.output.find(c.says), std::string::npos) << c.args << ": " << r.output;
    }
}

}  // namespace

namespace {

// SIGTERM as soon as the server says where it listens (before its accept
// loop may have started) stops it, with status 0.
TEST(CommandLine, StopsOnSigtermFromItsFirstLine) {
    talotest::TempDir dir("zafi-stop");
    for (int k = 0; k < 20; k++) {   // the moment is short: a few tries to meet it
        servertest::Server server(SERVIDOR_PATH, {"--base", dir / "t.db", "--verificador", FAKE_VERIFIER_PATH});
        ASSERT_TRUE(server.started()) << server.errors();
        EXPECT_EQ(server.stop(), 0) << "run " << k << ": " << server.errors();
    }
}

}  // namespace
