/*
 * Sets up and drives whole-program launcher tests from temporary folders and child processes. A
 * Release writes its files, starts dev-update-server, learns the port from a file the server
 * writes, and only then runs make-file-list, because the list's base address contains that port.
 * The server logs each request as a line in a record file, and the query methods filter those
 * lines by prefix. An Installation holds a copy of the launcher and a script standing in for
 * varo.exe, runs the launcher with stdout and stderr sent to files, and reads those files back
 * afterwards.
 */
#include "support/LauncherHarness.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "fixtures/Watchdog.h"
#include "platform/win32.h"
#include "update/Texts.h"

namespace apptest {

namespace fs = std::filesystem;

namespace {

// Splits on '\n' with getline, so a last line without a line end still counts and any '\r' stays
// at the end of its line.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Reads raw bytes; a file that does not exist reads as an empty string.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

// Keeps the low byte, as the system does: 258 gives 2 and -1 gives 255.
int exitStatusOf(int quitCode) { return quitCode & 0xFF; }

bool contains(const std::string& haystack, const std::string& needle) {
    return haystack.find(needle) != std::string::npos;
}

// Counts line ends rather than lines, so "a\nb" gives 1.
int lineCount(const std::string& text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

// make-file-list writes update.files into the folder it is given, so the list is read back from
// the temporary release.
std::string fileListFor(const std::map<std::string, std::string>& files, const std::string& base) {
    fixtures::TempDir release;
    for (const auto& [path, content] : files) release.write(path, content);
    const auto made =
        fixtures::runSubprocess({MAKE_FILE_LIST_PATH, "--base", base, release.path()});
    if (made.exitCode != 0) throw std::runtime_error("make-file-list failed: " + made.err);
    return release.read("update.files");
}

// The tool prints the public key on stdout; trailing CR and LF are cut so the key can go straight
// into an update.hosts value.
SigningKey makeSigningKey(const std::string& secretFile) {
    const auto made = fixtures::runSubprocess({MAKE_SIGNING_KEY_PATH, "--output", secretFile});
    if (made.exitCode != 0) throw std::runtime_error("make-signing-key failed: " + made.err);
    std::string publicKey = made.out;
    while (!publicKey.empty() && (publicKey.back() == '\n' || publicKey.back() == '\r'))
        publicKey.pop_back();
    return {secretFile, publicKey};
}

// A linear congruential sequence that wraps modulo 2^32; the seed is spread and offset by 1 so
// seed 0 does not start from 0. Each byte is taken from state bits 23 to 30.
std::string sampleBytes(std::size_t n, unsigned seed) {
    std::string s(n, '\0');
    unsigned x = seed * 2654435761u + 1;
    for (auto& c : s) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 23);
    }
    return s;
}

// The root files must exist before the server starts. The extra options follow the fixed ones, and
// the list is written last because its base needs port_.
Release::Release(const std::map<std::string, std::string>& files,
                 const std::vector<std::string>& serverOptions) {
    for (const auto& [path, content] : files) root_.write(path, content);
    std::vector<std::string> argv = {
        DEV_UPDATE_SERVER_PATH, "--root",           root_.path(),
        "--port-file",          work_.file("port"), "--record",
        work_.file("record"),   "--upload-dir",     work_.file("uploads")};
    argv.insert(argv.end(), serverOptions.begin(), serverOptions.end());
    server_ = std::make_unique<fixtures::Subprocess>(argv, work_.file("server.out"),
                                                     work_.file("server.err"));
    if (!server_->started()) throw std::runtime_error("dev-update-server did not start");
    // Polls until the port file is not empty; if it stays empty, the error includes the server's
    // stderr.
    if (!fixtures::waitUntil([&] { return !work_.read("port").empty(); }))
        throw std::runtime_error("dev-update-server wrote no port: " + work_.read("server.err"));
    port_ = std::stoi(work_.read("port"));
    writeFileList();
}

// Asks the server to stop and waits up to ten seconds; the exit result is ignored.
Release::~Release() {
    server_->signal(SIGTERM);
    (void)server_->wait(std::chrono::seconds(10));
}

std::string Release::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

// --tip is passed only for a non-empty tip. The folder goes last, after every option.
void Release::writeFileList(const std::string& tipUtf8, const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {MAKE_FILE_LIST_PATH, "--base", url("/")};
    if (!tipUtf8.empty()) {
        argv.push_back("--tip");
        argv.push_back(tipUtf8);
    }
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(root_.path());
    const auto result = fixtures::runSubprocess(argv);
    if (result.exitCode != 0) throw std::runtime_error("make-file-list failed: " + result.err);
}

// The list is in CP936, so the prefix is converted before comparing. Each kept piece includes its
// '\n', and a last line without one runs to the end. A line shorter than the prefix fails the
// compare and is kept; an empty prefix drops every line.
void Release::dropListKeys(const std::string& keyPrefixUtf8) {
    const std::string prefix = ansi(keyPrefixUtf8);
    const std::string list = root_.read("update.files");
    std::string kept;
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        end = end == std::string::npos ? list.size() : end + 1;
        if (list.compare(start, prefix.size(), prefix) != 0)
            kept += list.substr(start, end - start);
        start = end;
    }
    root_.write("update.files", kept);
}

std::vector<std::string> Release::record() const { return linesOf(work_.read("record")); }

// Each code is whatever follows the prefix on its line, in record order.
std::vector<std::string> Release::reports() const {
    std::vector<std::string> codes;
    const std::string prefix = "REPORT downCon=";
    for (const auto& line : record())
        if (line.rfind(prefix, 0) == 0) codes.push_back(line.substr(prefix.size()));
    return codes;
}

// The space after the path makes the match exact: "GET /a " does not match a request for "/ab".
int Release::gets(const std::string& path) const {
    int n = 0;
    const std::string prefix = "GET " + path + " ";
    for (const auto& line : record())
        if (line.rfind(prefix, 0) == 0) ++n;
    return n;
}

std::vector<std::string> Release::uploads() const {
    std::vector<std::string> lines;
    for (const auto& line : record())
        if (line.rfind("UPLOAD", 0) == 0) lines.push_back(line);
    return lines;
}

// root_ is declared before nginx_, so the folder exists before nginx is given its path.
NginxRelease::NginxRelease(const fixtures::NginxOptions& options) : nginx_(root_.path(), options) {}

// Failure is returned rather than thrown, with the tool's message printed to stderr.
bool NginxRelease::writeList(const std::vector<std::string>& extra) {
    std::vector<std::string> argv = {MAKE_FILE_LIST_PATH, "--base", nginx_.url("/")};
    argv.insert(argv.end(), extra.begin(), extra.end());
    argv.push_back(root_.path());
    const auto made = fixtures::runSubprocess(argv);
    if (made.exitCode != 0) std::fprintf(stderr, "make-file-list: %s\n", made.err.c_str());
    return made.exitCode == 0;
}

void NginxRelease::dropStrongChecks() {
    std::string kept;
    const std::string list = root_.read("update.files");
    std::size_t start = 0;
    while (start < list.size()) {
        std::size_t end = list.find('\n', start);
        end = end == std::string::npos ? list.size() : end + 1;
        const std::string line = list.substr(start, end - start);
        // The key prefixes are converted to CP936 to match the bytes in the list; every other line
        // is kept with its line end.
        if (line.rfind(ansi("哈希_"), 0) != 0 && line.rfind(ansi("长度_"), 0) != 0) kept += line;
        start = end;
    }
    root_.write("update.files", kept);
}

// Names and addresses are UTF-8 here; Installation::writeHosts converts them. The public-key entry
// is added only when keys are given.
void NginxRelease::writeHosts(Installation& install, const std::string& publicKeys) {
    std::vector<std::pair<std::string, std::string>> keys = {
        {"服务器_0", nginx_.url("/update.files")},
        {"报表地址", nginx_.url("/report?code=%d")},
        {"反馈地址", nginx_.url("/feedback")}};
    if (!publicKeys.empty()) keys.emplace_back("签名公钥", publicKeys);
    install.writeHosts(keys);
}

std::vector<fixtures::NginxRequest> NginxRelease::gets(const std::string& target) {
    std::vector<fixtures::NginxRequest> found;
    for (const auto& entry : nginx_.entries())
        if (entry.method == "GET" && entry.target == target) found.push_back(entry);
    return found;
}

Installation::Installation() {
    fs::copy_file(LAUNCHER_EXE_PATH, dir_.file("launcher.exe"));
    fs::create_directories(dir_.file("data"));
    // varo.exe is a shell script that writes its arguments, one per line, to varo-started.txt next
    // to itself; owner_all makes it executable.
    dir_.write("varo.exe",
               "#!/bin/sh\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/varo-started.txt\"\n");
    fs::permissions(dir_.file("varo.exe"), fs::perms::owner_all);
}

// Uses CRLF line ends, and both names and values are written in CP936.
void Installation::writeHosts(const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string text = "[" + texts::sectionSettings() + "]\r\n";
    for (const auto& [key, value] : keys) text += ansi(key) + "=" + ansi(value) + "\r\n";
    dir_.write("update.hosts", text);
}

void Installation::writeHostsFor(const Release& release) {
    writeHosts({{"数量", "1"},
                {"服务器_0", release.url("/update/hall/update.asp")},
                {"反馈地址", release.url("/update/hall/save_errlog.asp")},
                {"报表地址", release.url("/frmGameDownloadRecord.aspx?downCon=%d")}});
}

std::unique_ptr<fixtures::Subprocess> Installation::start() const {
    return std::make_unique<fixtures::Subprocess>(
        std::vector<std::string>{dir_.file("launcher.exe")}, dir_.file("launcher.out"),
        dir_.file("launcher.err"));
}

// stderr is read only after the wait, once the launcher has finished writing to it.
RunResult Installation::run(std::chrono::seconds timeout) const {
    auto process = start();
    RunResult result;
    result.exitStatus = process->wait(timeout);
    result.err = readFile(dir_.file("launcher.err"));
    return result;
}

// Without root, the test cannot change owners, so the launcher runs as the test's user. With root,
// the folder becomes 0755, and everything is handed to uid and gid 65534 with lchown, which
// changes links themselves and ignores errors. setpriv then drops the user, group and extra groups
// before starting the launcher.
std::unique_ptr<fixtures::Subprocess> Installation::startUnprivileged() const {
    if (::geteuid() != 0) return start();
    // The installation becomes the player's: nobody's.
    constexpr int NOBODY = 65534;
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    for (const auto& entry : fs::recursive_directory_iterator(dir_.path()))
        (void)::lchown(entry.path().c_str(), NOBODY, NOBODY);
    (void)::lchown(dir_.path().c_str(), NOBODY, NOBODY);
    return std::make_unique<fixtures::Subprocess>(
        std::vector<std::string>{"/usr/bin/setpriv", "--reuid=" + std::to_string(NOBODY),
                                 "--regid=" + std::to_string(NOBODY), "--clear-groups", "--",
                                 dir_.file("launcher.exe")},
        dir_.file("launcher.out"), dir_.file("launcher.err"));
}

RunResult Installation::runUnprivileged(std::chrono::seconds timeout) const {
    auto process = startUnprivileged();
    RunResult result;
    result.exitStatus = process->wait(timeout);
    result.err = readFile(dir_.file("launcher.err"));
    return result;
}

// launcher.exe is skipped so each installation keeps its own copy; other entries are copied
// recursively, replacing what is there.
void Installation::copyFrom(const Installation& other) {
    for (const auto& entry : fs::directory_iterator(other.dir_.path())) {
        if (entry.path().filename() == "launcher.exe") continue;
        fs::copy(entry.path(), fs::path(dir_.path()) / entry.path().filename(),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing);
    }
}

std::optional<std::string> Installation::hallStart() const {
    // The hall is started without waiting for it: give the script its time.
    // The script writes its line after the shell has made the file: wait for
    // the line, not for the file.
    const bool written = fixtures::waitUntil(
        [&] {
            const std::string text = dir_.read("varo-started.txt");
            return !text.empty() && text.back() == '\n';
        },
        std::chrono::milliseconds(3000));
    // After the three seconds, a file that exists is still returned even if its line is
    // unfinished; nullopt means the script never created the file.
    if (!written && !dir_.exists("varo-started.txt")) return std::nullopt;
    return dir_.read("varo-started.txt");
}

}  // namespace apptest
