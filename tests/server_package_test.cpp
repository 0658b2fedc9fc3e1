// zafiruna-servidor's package as scripts/package.sh makes it, unpacked into
// a scratch root (dpkg -x): the server, its verifier, the game's page, the
// manual page and the systemd unit where the package puts them; the unit
// starts that server on its table; and the server run from the unpacked
// tree, far from /usr, finds its verifier and page beside it, serves the
// page with the world table's script and keeps the real recording that
// replay.record made, with the score the game showed.

#include "files.h"
#include "servers.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace fs = std::filesystem;
using servertest::json_of;

namespace {


// The value of key= in the unit's text; "" when it has none.
std::string unit_value(const std::string &unit, const std::string &key) {
    std::istringstream lines(unit);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

TEST(ServerPackage, RunsFromWhereItIsUnpacked) {
    talotest::TempDir work("zafi-server-package");
    ASSERT_TRUE(work.made());
    const std::string deb = talotest::package_file(PACKAGE_DIR, "zafiruna-servidor");
    ASSERT_FALSE(deb.empty()) << "no zafiruna-servidor package in " << PACKAGE_DIR;
    const std::string root = work / "root";
    const talotest::CommandResult unpacked = talotest::run_command("dpkg -x '" + deb + "' '" + root + "'");
    ASSERT_EQ(unpacked.status, 0) << unpacked.output;
    for (const char *file : {"usr/bin/zafiruna-servidor", "usr/lib/zafiruna-servidor/xzafi-verifica",
                             "usr/share/zafiruna-servidor/web/index.html", "usr/share/zafiruna-servidor/web/zafiruna.wasm",
                             "usr/share/man/man1/zafiruna-servidor.1.gz", "lib/systemd/system/zafiruna-servidor.service"})
        EXPECT_TRUE(fs::is_regular_file(root + "/" + file)) << file << " is not in the package";

    const std::string unit = talotest::read_text(root + "/lib/systemd/system/zafiruna-servidor.service");
    EXPECT_EQ(unit_value(unit, "ExecStart"),
              "/usr/bin/zafiruna-servidor --puerto 8330 --base /var/lib/zafiruna-servidor/zafiruna.db");
    EXPECT_EQ(unit_value(unit, "StateDirectory"), "zafiruna-servidor");
    EXPECT_EQ(unit_value(unit, "DynamicUser"), "yes");

    servertest::Server server(root + "/usr/bin/zafiruna-servidor", {"--base", work / "tabla.db"});
    ASSERT_TRUE(server.started()) << server.errors();
    httplib::Client client(server.url());
    const httplib::Result page = client.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_NE(page->body.find("Enviar a la tabla mundial"), std::string::npos) << "the page without the world table";
    EXPECT_EQ(client.Get("/api/salud")->status, 200);

    const servertest::RecordedRound round = servertest::recorded_round(REPLAY_DIR);
    ASSERT_FALSE(round.bytes.empty()) << "no recording in " << round.dir << ": run replay.record first";
    const httplib::Result kept = servertest::post_recording(client, round.bytes);
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->status, 201) << kept->body;
    EXPECT_EQ(json_of(kept)["partidas"][0]["puntos"], round.score);
    EXPECT_EQ(server.stop(), 0) << server.errors();
}

}  // namespace
