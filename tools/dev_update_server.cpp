// dev-update-server: a development update server for the launcher.
//
// It serves a release directory the way the launcher expects an update
// server to, as nginx does (HEAD answered with the length, GET with "bytes=N-"
// ranges, ETag and Last-Modified, If-Range honoured), the
// update description at the address the launcher fetches it from, the
// statistics report address and the feedback upload. Every request becomes a
// line in the record file, so that scripts and tests can check what a
// launcher asked for; reports and uploads are also echoed on stdout.

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* REPORT_PATH = "/frmGameDownloadRecord.aspx";
constexpr const char* REPORT_PARAM = "downCon";
constexpr const char* FEEDBACK_PATH = "/update/hall/save_errlog.asp";
constexpr const char* DEFAULT_LIST_PATH = "/update/hall/update.asp";
constexpr const char* LIST_FILE = "update.files";
constexpr const char* BINARY_TYPE = "application/octet-stream";
constexpr std::size_t READ_BLOCK = 64 * 1024;

// Set by the signal handler and read by the stopper thread: a lock-free
// atomic is both safe in a handler and a proper hand-over between threads.
std::atomic<bool> stopRequested{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void onStopSignal(int) { stopRequested = true; }

struct Options {
    fs::path root;
    std::string host = "127.0.0.1";
    int port = 0;
    fs::path portFile;
    fs::path recordFile;
    fs::path uploadDir = "uploads";
    std::string listPath = DEFAULT_LIST_PATH;
    std::set<std::string> failPaths;
    int failStatus = 500;
    std::uint64_t bytesPerSecond = 0;  // 0: as fast as the connection goes
};

void printUsage(std::ostream& out) {
    out << "usage: dev-update-server --root DIR [options]\n"
           "  --root DIR         release directory to serve (required)\n"
           "  --host HOST        address to listen on (default 127.0.0.1)\n"
           "  --port N           port to listen on (default 0: any free port)\n"
           "  --port-file FILE   write the port in use to FILE once listening\n"
           "  --record FILE      append one line per request to FILE\n"
           "  --upload-dir DIR   where uploaded files are stored (default ./uploads)\n"
           "  --list-path PATH   address path of the update description, served from\n"
           "                     DIR/update.files (default /update/hall/update.asp)\n"
           "  --fail PATH        answer 500 to every GET of PATH (repeatable)\n"
           "  --fail-status N    answer N instead of 500 to those GETs (400..599)\n"
           "  --rate BYTES_PER_S send release file bodies at most this fast, per\n"
           "                     connection (the update description at full speed)\n"
           "Also answers GET /frmGameDownloadRecord.aspx?downCon=N (reports) and\n"
           "POST /update/hall/save_errlog.asp (feedback upload). Stops on SIGINT/SIGTERM.\n";
}

// A path as given on the command line, where `\` may separate folders as in
// the launcher's file list.
std::string normalisePath(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

// A request path (already percent-decoded by the parser) as stock servers
// take it: only '/' separates, and `\` is an ordinary character of a name.
std::string requestPath(std::string path) {
    if (path.empty() || path.front() != '/') path.insert(path.begin(), '/');
    return path;
}

bool isUtf8(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        const std::size_t length = c < 0x80         ? 1
                                   : (c >> 5) == 6  ? 2
                                   : (c >> 4) == 14 ? 3
                                   : (c >> 3) == 30 ? 4
                                                    : 0;
        if (length == 0 || i + length > text.size()) return false;
        for (std::size_t k = 1; k < length; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += length;
    }
    return true;
}

// A decimal number of 1 to `maxDigits` digits, nothing else.
bool isNumber(const std::string& text, std::size_t maxDigits) {
    return !text.empty() && text.size() <= maxDigits &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool parsePort(const std::string& text, int& port) {
    if (!isNumber(text, 5)) return false;
    port = std::stoi(text);
    return port <= 65535;
}

bool parseOptions(int argc, char** argv, Options& options, std::string& error) {
    bool haveRoot = false;
    for (int i = 1; i < argc; ++i) {
        std::string name = argv[i];
        std::string value;
        bool inlineValue = false;
        if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
            value = name.substr(eq + 1);
            name.resize(eq);
            inlineValue = true;
        }
        if (name == "--help" || name == "-h") {
            error.clear();
            return false;
        }
        static const std::set<std::string> known = {
            "--root",       "--host",      "--port", "--port-file",   "--record",
            "--upload-dir", "--list-path", "--fail", "--fail-status", "--rate"};
        if (!known.count(name)) {
            error = "unknown option '" + name + "'";
            return false;
        }
        if (!inlineValue) {
            if (i + 1 >= argc) {
                error = "option " + name + " needs a value";
                return false;
            }
            value = argv[++i];
        }
        if (name == "--root") {
            options.root = value;
            haveRoot = true;
        } else if (name == "--host") {
            options.host = value;
        } else if (name == "--port") {
            if (!parsePort(value, options.port)) {
                error = "invalid port '" + value + "'";
                return false;
            }
        } else if (name == "--port-file") {
            options.portFile = value;
        } else if (name == "--record") {
            options.recordFile = value;
        } else if (name == "--upload-dir") {
            options.uploadDir = value;
        } else if (name == "--list-path") {
            options.listPath = normalisePath(value);
        } else if (name == "--fail") {
            options.failPaths.insert(normalisePath(value));
        } else if (name == "--fail-status") {
            if (value.size() != 3 || !isNumber(value, 3) || value < "400" || value > "599") {
                error = "invalid status '" + value + "'";
                return false;
            }
            options.failStatus = std::stoi(value);
        } else if (name == "--rate") {
            if (!isNumber(value, 12) || std::stoull(value) == 0) {
                error = "invalid rate '" + value + "'";
                return false;
            }
            options.bytesPerSecond = std::stoull(value);
        }
    }
    if (!haveRoot) {
        error = "--root is required";
        return false;
    }
    return true;
}

// One line per event, flushed at once so that a script can read the record
// while the server runs. Handler threads record concurrently.
class Recorder {
public:
    bool open(const fs::path& file) {
        if (file.empty()) return true;
        file_.open(file, std::ios::app | std::ios::binary);
        return file_.is_open();
    }

    void record(const std::string& line, bool echo) {
        std::lock_guard<std::mutex> guard(mutex_);
        if (file_.is_open()) {
            file_ << line << '\n';
            file_.flush();
        }
        if (echo) std::cout << line << std::endl;
    }

private:
    std::mutex mutex_;
    std::ofstream file_;
};

// Keeps a recorded value on its line.
std::string oneLine(std::string text, std::size_t limit = 200) {
    if (text.size() > limit) text = text.substr(0, limit) + "...";
    std::replace_if(
        text.begin(), text.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    return text;
}

// The file below `root` that a request path names. Nothing for a path with
// a ".." component, which could leave the release directory, one that is
// not UTF-8 (stock servers name files in UTF-8, so a launcher that sends
// other bytes must fail here too) or one that names no regular file.
std::optional<fs::path> resolveFile(const fs::path& root, const std::string& path) {
    std::string relative;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (part == "..") return std::nullopt;
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    if (relative.empty()) return std::nullopt;

    if (!isUtf8(relative)) return std::nullopt;
    const fs::path file = root / fs::path(relative);
    std::error_code ec;
    if (fs::is_regular_file(file, ec)) return file;
    return std::nullopt;
}

// The validators of a file as nginx makes them: the ETag from its
// modification time and length (both in hexadecimal), and its modification
// time as an HTTP date.
struct Validators {
    std::string etag;
    std::string lastModified;
};

std::optional<Validators> validatorsOf(const fs::path& file) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (ec) return std::nullopt;
    const auto written = fs::last_write_time(file, ec);
    if (ec) return std::nullopt;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::file_clock::to_sys(written).time_since_epoch())
                             .count();
    char etag[64];
    std::snprintf(etag, sizeof etag, "\"%llx-%llx\"", static_cast<unsigned long long>(seconds),
                  static_cast<unsigned long long>(size));
    const std::time_t time = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&time, &utc);
    static const char* const DAYS[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const MONTHS[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    char date[64];
    std::snprintf(date, sizeof date, "%s, %02d %s %04d %02d:%02d:%02d GMT", DAYS[utc.tm_wday],
                  utc.tm_mday, MONTHS[utc.tm_mon], utc.tm_year + 1900, utc.tm_hour, utc.tm_min,
                  utc.tm_sec);
    return Validators{etag, date};
}

// Whether a request's If-Range still names the file, as nginx decides it: a
// value ending in '"' is compared with the ETag, any other with the
// Last-Modified date. Without If-Range a range always applies.
bool ifRangeHolds(const httplib::Request& req, const Validators& validators) {
    if (!req.has_header("If-Range")) return true;
    const std::string value = req.get_header_value("If-Range");
    if (value.size() >= 2 && value.back() == '"') return value == validators.etag;
    return value == validators.lastModified;
}

// The body is streamed from the file, so large releases are not held in
// memory; the library answers HEAD with the length and applies the range.
// A range whose If-Range no longer names the file is dropped before that:
// the whole file goes out with 200, as a client resuming an older version
// must get it.
// With a rate, each block is at most a tenth of a second's worth and is
// followed by the pause it stands for.
void serveFile(const fs::path& file, const httplib::Request& req, httplib::Response& res,
               std::uint64_t bytesPerSecond) {
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    auto stream = std::make_shared<std::ifstream>(file, std::ios::binary);
    const std::optional<Validators> validators = validatorsOf(file);
    if (ec || !*stream || !validators) {
        res.status = 404;
        return;
    }
    res.set_header("ETag", validators->etag);
    res.set_header("Last-Modified", validators->lastModified);
    // The library applies req.ranges after the handler whatever the status,
    // and hands the handler a const view of a request it owns; dropping the
    // ranges there is the one way to send the whole file.
    if (!ifRangeHolds(req, *validators)) const_cast<httplib::Request&>(req).ranges.clear();
    // The library would compute a negative length for a range that starts
    // past the end; such a range is refused here as unsatisfiable.
    if (req.ranges.size() == 1 && req.ranges[0].first >= 0 &&
        static_cast<std::uintmax_t>(req.ranges[0].first) >= size) {
        res.status = 416;
        res.set_header("Content-Range", "bytes */" + std::to_string(size));
        return;
    }
    if (size == 0) {
        // An empty body still states "Content-Length: 0".
        res.set_content("", BINARY_TYPE);
        return;
    }
    res.set_content_provider(
        static_cast<std::size_t>(size), BINARY_TYPE,
        [stream, bytesPerSecond](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::size_t block = std::min(length, READ_BLOCK);
            if (bytesPerSecond != 0)
                block =
                    std::min<std::uint64_t>(block, std::max<std::uint64_t>(1, bytesPerSecond / 10));
            std::vector<char> buffer(block);
            stream->clear();
            stream->seekg(static_cast<std::streamoff>(offset));
            stream->read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
            const auto got = stream->gcount();
            // A file that shrank under us ends the connection rather than the
            // promised length being padded with anything.
            if (got <= 0) return false;
            if (!sink.write(buffer.data(), static_cast<std::size_t>(got))) return false;
            if (bytesPerSecond != 0)
                std::this_thread::sleep_for(std::chrono::microseconds(
                    static_cast<std::uint64_t>(got) * 1000000 / bytesPerSecond));
            return true;
        });
}

// Part names come from the client: keep only a plain file name.
std::string safeFileName(const std::string& name) {
    const auto slash = name.find_last_of("/\\");
    std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
    for (char& c : base) {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '.' || c == '-' || c == '_';
        if (!plain) c = '_';
    }
    if (base.empty() || base == "." || base == "..") base = "upload";
    return base;
}

class DevUpdateServer {
public:
    DevUpdateServer(const Options& options, Recorder& recorder)
        : options_(options), recorder_(recorder) {}

    void install(httplib::Server& server) {
        server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handleGet(req, res);
        });
        server.Post(".*", [this](const httplib::Request& req, httplib::Response& res) {
            handlePost(req, res);
        });
        server.set_logger([this](const httplib::Request& req, const httplib::Response& res) {
            const std::string range = req.has_header("Range") ? req.get_header_value("Range") : "-";
            recorder_.record(req.method + " " + oneLine(req.target, 2048) + " range=" +
                                 oneLine(range) + " status=" + std::to_string(res.status),
                             false);
        });
    }

private:
    // Serves GET and HEAD alike.
    void handleGet(const httplib::Request& req, httplib::Response& res) {
        const std::string path = requestPath(req.path);
        if (req.method == "GET" && options_.failPaths.count(path)) {
            res.status = options_.failStatus;
            return;
        }
        if (path == REPORT_PATH) {
            handleReport(req, res);
            return;
        }
        const bool isList = path == options_.listPath;
        const auto file =
            isList ? resolveFile(options_.root, LIST_FILE) : resolveFile(options_.root, path);
        if (!file) {
            res.status = 404;
            return;
        }
        // The description comes at full speed: the rate is for showing a
        // download in progress.
        serveFile(*file, req, res, isList ? 0 : options_.bytesPerSecond);
    }

    void handleReport(const httplib::Request& req, httplib::Response& res) {
        if (!req.has_param(REPORT_PARAM)) {
            recorder_.record("REPORT missing " + std::string(REPORT_PARAM), true);
            res.status = 400;
            return;
        }
        recorder_.record("REPORT " + std::string(REPORT_PARAM) + "=" +
                             oneLine(req.get_param_value(REPORT_PARAM)),
                         true);
        res.set_content("OK", BINARY_TYPE);
    }

    void handlePost(const httplib::Request& req, httplib::Response& res) {
        if (requestPath(req.path) != FEEDBACK_PATH) {
            res.status = 404;
            return;
        }
        if (!req.is_multipart_form_data()) {
            recorder_.record("UPLOAD refused: not a multipart form", true);
            res.status = 400;
            return;
        }
        bool stored = true;
        for (const auto& [name, part] : req.files) {
            if (part.filename.empty()) {
                recorder_.record(
                    "UPLOAD field=" + oneLine(name) + " value=" + oneLine(part.content), true);
                continue;
            }
            const fs::path target =
                options_.uploadDir /
                ("upload-" + std::to_string(++uploadCount_) + "-" + safeFileName(part.filename));
            std::error_code ec;
            fs::create_directories(options_.uploadDir, ec);
            std::ofstream out(target, std::ios::binary | std::ios::trunc);
            out.write(part.content.data(), static_cast<std::streamsize>(part.content.size()));
            out.close();
            const bool ok = !out.fail();
            stored = stored && ok;
            recorder_.record("UPLOAD field=" + oneLine(name) +
                                 " filename=" + oneLine(part.filename) +
                                 " size=" + std::to_string(part.content.size()) +
                                 (ok ? " stored=" + target.string() : " stored=FAILED"),
                             true);
        }
        if (!stored) {
            res.status = 500;
            return;
        }
        res.set_content("OK", BINARY_TYPE);
    }

    const Options& options_;
    Recorder& recorder_;
    std::atomic<unsigned> uploadCount_{0};
};

// Written whole under a temporary name and renamed, so that a script polling
// for the file never reads half a number.
bool writePortFile(const fs::path& file, int port) {
    fs::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::trunc);
        out << port << '\n';
        out.close();
        if (out.fail()) return false;
    }
    std::error_code ec;
    fs::rename(temporary, file, ec);
    return !ec;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    std::string error;
    if (!parseOptions(argc, argv, options, error)) {
        if (error.empty()) {
            printUsage(std::cout);
            return 0;
        }
        std::cerr << "dev-update-server: " << error << "\n";
        printUsage(std::cerr);
        return 2;
    }
    std::error_code ec;
    if (!fs::is_directory(options.root, ec)) {
        std::cerr << "dev-update-server: release directory '" << options.root.string()
                  << "' does not exist or is not a directory\n";
        return 1;
    }
    Recorder recorder;
    if (!recorder.open(options.recordFile)) {
        std::cerr << "dev-update-server: cannot open record file '" << options.recordFile.string()
                  << "'\n";
        return 1;
    }

    std::signal(SIGINT, onStopSignal);
    std::signal(SIGTERM, onStopSignal);

    httplib::Server server;
    // A stop waits for open connections; a short keep-alive bounds that wait.
    server.set_keep_alive_timeout(1);
    DevUpdateServer handlers(options, recorder);
    handlers.install(server);

    int port = options.port;
    if (port == 0) {
        port = server.bind_to_any_port(options.host);
    } else if (!server.bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port <= 0) {
        std::cerr << "dev-update-server: cannot listen on " << options.host << ":" << options.port
                  << "\n";
        return 1;
    }
    if (!options.portFile.empty() && !writePortFile(options.portFile, port)) {
        std::cerr << "dev-update-server: cannot write port file '" << options.portFile.string()
                  << "'\n";
        return 1;
    }
    std::cout << "serving " << options.root.string() << " at http://" << options.host << ":" << port
              << "/" << std::endl;

    // A signal handler may only set a flag; this thread turns it into a stop.
    // The stop is repeated because a signal can arrive before the listening
    // loop has started, when a single stop would be lost.
    std::atomic<bool> finished{false};
    std::thread stopper([&] {
        while (!finished) {
            if (stopRequested) server.stop();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    const bool listened = server.listen_after_bind();
    finished = true;
    stopper.join();
    if (!listened && !stopRequested) {
        std::cerr << "dev-update-server: listening failed\n";
        return 1;
    }
    return 0;
}
