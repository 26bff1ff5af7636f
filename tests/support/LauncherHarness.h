// Whole-program tests: a temporary installation with the built launcher.exe,
// a release served by the development update server, and the launcher run
// as the player would run it (headless: no DISPLAY).
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fixtures/NginxServer.h"
#include "fixtures/Subprocess.h"
#include "fixtures/TempDir.h"
#include "support/Cp936.h"

namespace apptest {

using cp936test::ansi;
using cp936test::utf8;

// The process exit status of a quit code (the low 8 bits on this system).
int exitStatusOf(int quitCode);

// Deterministic file content, different for each seed.
std::string sampleBytes(std::size_t n, unsigned seed);

bool contains(const std::string& haystack, const std::string& needle);
// The number of line ends ('\n') in a text.
int lineCount(const std::string& text);

// The update.files that make-file-list writes for `files` (relative path ->
// content) below the base address `base`, for tests that serve a release
// from a scripted server. Throws when the tool fails.
std::string fileListFor(const std::map<std::string, std::string>& files, const std::string& base);

// A release directory with its update.files, served by dev-update-server.
class Release {
public:
    // `files`: relative path ('/' separators) -> content.
    explicit Release(const std::map<std::string, std::string>& files,
                     const std::vector<std::string>& serverOptions = {});
    ~Release();

    int port() const { return port_; }
    std::string url(const std::string& path) const;
    const fixtures::TempDir& root() const { return root_; }
    // Rewrites update.files with make-file-list (base address of this server),
    // with `extra` options (for example --sign KEYFILE) before the folder.
    void writeFileList(const std::string& tipUtf8 = "", const std::vector<std::string>& extra = {});
    // Removes the lines of update.files whose key starts with
    // `keyPrefixUtf8` (a list as earlier tools wrote it, say).
    void dropListKeys(const std::string& keyPrefixUtf8);
    // Every line of the server's record so far.
    std::vector<std::string> record() const;
    // The report codes received, in order.
    std::vector<std::string> reports() const;
    // How many GETs of `path` (as it appears in the request target) arrived.
    int gets(const std::string& path) const;
    // The UPLOAD lines.
    std::vector<std::string> uploads() const;

private:
    fixtures::TempDir root_;
    fixtures::TempDir work_;
    std::unique_ptr<fixtures::Subprocess> server_;
    int port_ = 0;
};

class Installation;

// A release folder served by stock nginx (as operators serve one), with its
// list from make-file-list, and what nginx saw.
class NginxRelease {
public:
    explicit NginxRelease(const fixtures::NginxOptions& options = {});

    const fixtures::TempDir& root() const { return root_; }
    fixtures::NginxServer& nginx() { return nginx_; }
    std::string url(const std::string& path) const { return nginx_.url(path); }

    // Writes update.files for the folder, with `extra` options before it;
    // false (with the tool's message on stderr) when the tool fails.
    bool writeList(const std::vector<std::string>& extra = {});
    // Leaves out the hashes and lengths: a list of earlier tools.
    void dropStrongChecks();
    // update.hosts of `install` for this server (the list at
    // /update.files), with the public keys of a signed release if any.
    void writeHosts(Installation& install, const std::string& publicKeys = "");
    // The GETs of `target` that nginx saw, and every request it saw.
    std::vector<fixtures::NginxRequest> gets(const std::string& target);
    std::vector<fixtures::NginxRequest> requests() { return nginx_.entries(); }

private:
    fixtures::TempDir root_;
    fixtures::NginxServer nginx_;
};

// A key pair of make-signing-key: the secret key's file and the printed
// public key (base64). Throws when the tool fails.
struct SigningKey {
    std::string secretFile;
    std::string publicKey;
};
SigningKey makeSigningKey(const std::string& secretFile);

struct RunResult {
    std::optional<int> exitStatus;
    std::string err;  // stderr, as UTF-8 (the launcher prints message boxes there)
};

// An installation directory holding a copy of launcher.exe, an empty data
// folder and a varo.exe that records its start.
class Installation {
public:
    Installation();

    const fixtures::TempDir& dir() const { return dir_; }
    // update.hosts with these keys of section "设置" (UTF-8 names and values).
    void writeHosts(const std::vector<std::pair<std::string, std::string>>& keys);
    // update.hosts pointing at one server for the list, reports and feedback.
    void writeHostsFor(const Release& release);
    // Runs launcher.exe until it ends (bounded).
    RunResult run(std::chrono::seconds timeout = std::chrono::seconds(120)) const;
    // The same as a player without any privileges: when the test runs as
    // root, the installation is handed to the user nobody and the launcher
    // runs as nobody (so a file made unreadable is unreadable to it);
    // otherwise as the test's own user.
    RunResult runUnprivileged(std::chrono::seconds timeout = std::chrono::seconds(120)) const;
    // Starts launcher.exe without waiting, as runUnprivileged runs it.
    std::unique_ptr<fixtures::Subprocess> startUnprivileged() const;
    // Copies every file and folder of `other` into this installation (its
    // launcher.exe aside), replacing what is there.
    void copyFrom(const Installation& other);
    // Starts launcher.exe without waiting.
    std::unique_ptr<fixtures::Subprocess> start() const;
    // The arguments varo.exe was started with, one per line; nothing when it
    // was not started.
    std::optional<std::string> hallStart() const;
    std::string file(const std::string& relative) const { return dir_.read(relative); }
    bool exists(const std::string& relative) const { return dir_.exists(relative); }

private:
    fixtures::TempDir dir_;
};

}  // namespace apptest
