// Whole-program runs against stock nginx over TLS with HTTP/2: the
// launcher's https requests negotiate h2 by ALPN, the list and the files
// share one connection, the files arrive verified, and an interrupted
// download resumes with one ranged request there too.
// The launcher is launcher.exe with one test hook: it trusts the
// certificate nginx was given for the test (production keeps the system's
// store and full verification).
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/Watchdog.h"
#include "support/LauncherHarness.h"
#include "update/UpdateRun.h"

using apptest::exitStatusOf;
using apptest::Installation;
using apptest::NginxRelease;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An installation whose launcher trusts `release`'s certificate.
void trustRelease(Installation& install, NginxRelease& release) {
    fs::copy_file(TRUSTING_LAUNCHER_PATH, install.dir().file("launcher.exe"),
                  fs::copy_options::overwrite_existing);
    ::setenv("LAUNCHER_BENCH_CERTIFICATES", release.nginx().certificate().c_str(), 1);
    release.writeHosts(install);
}

TEST(Http2, FilesComeOverHttp2AndAResumeThereIsOneRangedRequest) {
    fixtures::Watchdog watchdog(240s, "http2");
    NginxRelease release({.serverDirectives = "location /slow/ { limit_rate 2m; }", .tls = true});
    std::map<std::string, std::string> files;
    for (int i = 0; i < 40; ++i)
        files["hall/f" + std::to_string(i) + ".dat"] = apptest::sampleBytes(20000 + i, i);
    const std::string pack = apptest::sampleBytes(8 << 20, 99);
    for (const auto& [path, content] : files) release.root().write(path, content);
    release.root().write("slow/pack.pak", pack);
    ASSERT_TRUE(release.writeList());
    Installation install;
    trustRelease(install, release);

    // The first run is stopped in the middle of the slow pack.
    {
        const auto launcher = install.start();
        ASSERT_TRUE(fixtures::waitUntil(
            [&] {
                std::error_code error;
                return install.exists("slow/pack.pak.~~s") &&
                       fs::file_size(install.dir().file("slow/pack.pak.~~i"), error) >=
                           (2u << 20) &&
                       !error;
            },
            90s));
        launcher->signal(SIGKILL);
        ASSERT_TRUE(launcher->wait(10s).has_value());
    }
    const auto result = install.run();
    ASSERT_TRUE(result.exitStatus.has_value());
    EXPECT_EQ(*result.exitStatus, exitStatusOf(QUIT_START_HALL)) << result.err;
    for (const auto& [path, content] : files) EXPECT_TRUE(install.file(path) == content) << path;
    EXPECT_TRUE(install.file("slow/pack.pak") == pack);

    std::set<long long> connections;
    long long listConnection = -1;
    for (const fixtures::NginxRequest& request : release.requests()) {
        EXPECT_EQ(request.protocol, "HTTP/2.0") << request.target;
        if (request.target.rfind("/hall/", 0) == 0) connections.insert(request.connection);
        if (listConnection < 0 && request.path == "/update.files")
            listConnection = request.connection;
    }
    // The first run's list and files all came over one connection.
    ASSERT_EQ(connections.size(), 1u);
    EXPECT_EQ(*connections.begin(), listConnection);
    const auto packGets = release.gets("/slow/pack.pak");
    ASSERT_EQ(packGets.size(), 2u);
    EXPECT_TRUE(packGets[0].range.empty());
    EXPECT_EQ(packGets[1].status, 206);
    EXPECT_EQ(packGets[1].range.rfind("bytes=", 0), 0u) << packGets[1].range;
    EXPECT_FALSE(packGets[1].ifRange.empty());
}

}  // namespace
