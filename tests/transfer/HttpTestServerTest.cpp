// The scripted test server checked through plain libcurl, so that a fault of
// the fixture does not pass for a fault of the transfers tested against it.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/HttpTestServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"

namespace {

using fixtures::HttpTestServer;
using fixtures::RangeMode;
using fixtures::ServeOptions;
using namespace std::chrono_literals;

// Ten-byte body used by most cases. Each digit equals its own offset, so a range answer such as
// "456789" shows at once which byte it started from.
const std::string TEN = "0123456789";

// Everything one request left behind. fetch fills it even when the transfer fails, so a test can
// check the code and the partial body together.
struct Reply {
    CURLcode code = CURLE_OK;
    long status = 0;
    std::string body;
    std::string headers;
    // Starts at -2, which libcurl never reports, so a length that getinfo did not write matches no
    // expectation.
    curl_off_t length = -2;  // the Content-Length libcurl read; -1 when none was stated
};

// Where collect appends one stream. counter is null for the header stream, so only body bytes are
// ever counted.
struct Sink {
    std::string* text;
    std::atomic<std::size_t>* counter;
};

// Serves as both the body and the header callback of libcurl. Returning the full size*count tells
// libcurl every byte was taken; any smaller return would end the transfer with a write error. The
// atomic counter lets another thread watch the body grow while this one appends.
size_t collect(char* data, size_t size, size_t count, void* user) {
    auto* sink = static_cast<Sink*>(user);
    sink->text->append(data, size * count);
    if (sink->counter) sink->counter->fetch_add(size * count);
    return size * count;
}

enum class Method { Get, Head };

// One request on a fresh easy handle. `counter`, when given, follows the body
// bytes as they arrive, for a test on another thread.
Reply fetch(const std::string& url, Method method = Method::Get, const char* range = nullptr,
            std::atomic<std::size_t>* counter = nullptr, curl_slist* headers = nullptr) {
    Reply reply;
    Sink bodySink{&reply.body, counter};
    Sink headerSink{&reply.headers, nullptr};
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodySink);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collect);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerSink);
    // Following redirects lets the redirect test see the final body, while the server still
    // records both the 302 request and the one it points to.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // Bounds each request, so an answer that stalls for good ends the fetch instead of hanging the
    // thread that joins it.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
    // NOBODY makes libcurl send HEAD and read no body, so length then holds the Content-Length of
    // the HEAD answer alone.
    if (method == Method::Head) curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    // libcurl sends "4-" as the header "Range: bytes=4-", which is the form the range test expects
    // the server to record.
    if (range) curl_easy_setopt(curl, CURLOPT_RANGE, range);
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    reply.code = curl_easy_perform(curl);
    // Read after perform whatever its result; status stays 0 when no answer arrived. Both reads
    // need the handle, so cleanup comes last.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
    curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &reply.length);
    curl_easy_cleanup(curl);
    return reply;
}

class HttpTestServerTest : public ::testing::Test {
protected:
    // libcurl's global state is set up once before any easy handle of the suite exists, and torn
    // down after the last one.
    static void SetUpTestSuite() { curl_global_init(CURL_GLOBAL_DEFAULT); }
    static void TearDownTestSuite() { curl_global_cleanup(); }

    fixtures::Watchdog watchdog_{60s, "HttpTestServerTest"};
};

TEST_F(HttpTestServerTest, HeadAndGetFollowTheirScripts) {
    struct Case {
        const char* what;
        bool scripted;
        ServeOptions options;
        long headStatus;
        curl_off_t headLength;
        long getStatus;
        std::string getBody;
    } cases[] = {
        {"plain file", true, {}, 200, 10, 200, TEN},
        {"HEAD without length", true, {.headNoLength = true}, 200, -1, 200, TEN},
        {"HEAD shorter than the body", true, {.headLength = 4}, 200, 4, 200, TEN},
        {"HEAD 404, GET works", true, {.headStatus = 404}, 404, 0, 200, TEN},
        {"HEAD works, GET 500", true, {.getStatus = 500}, 200, 10, 500, ""},
        {"GET without length", true, {.getNoLength = true}, 200, 10, 200, TEN},
        {"unknown path", false, {}, 404, 0, 404, ""},
    };
    HttpTestServer server;
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A path of its own per case, such as "/file3.bin", keeps one case's options from
        // answering the next. The unscripted case asks for a path that is never served and so gets
        // 404.
        const std::string path = "/file" + std::to_string(n++) + ".bin";
        if (c.scripted) server.serve(path, TEN, c.options);

        const Reply head = fetch(server.url(path), Method::Head);
        EXPECT_EQ(head.code, CURLE_OK);
        EXPECT_EQ(head.status, c.headStatus);
        // A HEAD that states no length reads as -1; the 404 HEAD states a length of 0.
        EXPECT_EQ(head.length, c.headLength);

        const Reply get = fetch(server.url(path));
        EXPECT_EQ(get.code, CURLE_OK);
        EXPECT_EQ(get.status, c.getStatus);
        EXPECT_EQ(get.body, c.getBody);
        // Expected length is -1 when the GET states none, else the body size: 10 for TEN, 0 for
        // the empty 500 answer.
        EXPECT_EQ(get.length, c.options.getNoLength ? -1 : curl_off_t(c.getBody.size()));
    }
}

TEST_F(HttpTestServerTest, RangeIsHonouredIgnoredOrMisplacedAsScripted) {
    struct Case {
        const char* what;
        ServeOptions options;
        const char* range;
        long status;
        std::string body;
        const char* contentRange;  // nullptr: none expected
    } cases[] = {
        {"honoured", {}, "4-", 206, "456789", "Content-Range: bytes 4-9/10"},
        {"ignored", {.range = RangeMode::Ignore}, "4-", 200, TEN, nullptr},
        {"wrong offset",
         {.range = RangeMode::WrongOffset, .wrongOffset = 2},
         "4-",
         206,
         "23456789",
         "Content-Range: bytes 2-9/10"},
        {"beyond the end", {}, "10-", 416, "", "Content-Range: bytes */10"},
    };
    HttpTestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        server.serve("/r.bin", TEN, c.options);
        const Reply reply = fetch(server.url("/r.bin"), Method::Get, c.range);
        EXPECT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.status, c.status);
        EXPECT_EQ(reply.body, c.body);
        // A Content-Range header must be present exactly when one is expected, so the ignored case
        // also proves the header is absent.
        EXPECT_EQ(reply.headers.find("Content-Range") != std::string::npos,
                  c.contentRange != nullptr);
        if (c.contentRange) {
            EXPECT_NE(reply.headers.find(c.contentRange), std::string::npos);
        }
        ASSERT_FALSE(server.requests().empty());
        // The recorded range is the raw header value, so the request libcurl sent is checked and
        // not only the answer.
        EXPECT_EQ(server.requests().back().range, std::string("bytes=") + c.range);
    }
}

TEST_F(HttpTestServerTest, DroppedConnectionCutsTheBodyOnlyForTheFaultyGets) {
    HttpTestServer server;
    const std::string body(20000, 'x');
    // The first GET is cut after 5000 of the 20000 bytes; faultyGets 1 leaves the second GET
    // whole.
    server.serve("/drop.bin", body, {.dropAfter = 5000, .faultyGets = 1});

    const Reply first = fetch(server.url("/drop.bin"));
    // The full Content-Length was announced but fewer bytes came, which libcurl reports as
    // CURLE_PARTIAL_FILE. The length of 20000 shows the header went out before the cut.
    EXPECT_EQ(first.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(first.length, 20000);
    EXPECT_EQ(first.body.size(), 5000u);

    const Reply second = fetch(server.url("/drop.bin"));
    EXPECT_EQ(second.code, CURLE_OK);
    EXPECT_EQ(second.body, body);
}

TEST_F(HttpTestServerTest, StalledAnswersHoldEightConnectionsUntilReleased) {
    constexpr int CLIENTS = 8;
    HttpTestServer server;
    // Each answer sends three body bytes and then waits until releaseStalls.
    server.serve("/slow.bin", TEN, {.stallAfter = 3});
    std::atomic<std::size_t> received{0};
    std::atomic<int> finished{0};
    std::vector<Reply> replies(CLIENTS);
    std::vector<std::thread> clients;
    for (int i = 0; i < CLIENTS; ++i) {
        // Each thread writes only its own replies element; received and finished are the shared
        // atomics.
        clients.emplace_back([&, i] {
            replies[i] = fetch(server.url("/slow.bin"), Method::Get, nullptr, &received);
            ++finished;
        });
    }
    // Every client holds its first bytes while no answer has ended: the
    // server serves the eight connections side by side.
    EXPECT_TRUE(server.waitForRequests(CLIENTS, 10s));
    // 3 bytes times 8 clients is 24 bytes, which can only arrive while every answer is open at
    // once.
    EXPECT_TRUE(fixtures::waitUntil([&] { return received.load() == 3u * CLIENTS; }));
    EXPECT_EQ(finished.load(), 0);

    // Releasing lets each answer send its remaining 7 bytes. Joining before the checks ensures
    // every reply is complete.
    server.releaseStalls();
    for (auto& client : clients) client.join();
    for (const Reply& reply : replies) {
        EXPECT_EQ(reply.code, CURLE_OK);
        EXPECT_EQ(reply.body, TEN);
    }
}

TEST_F(HttpTestServerTest, StoppingTheServerEndsAStalledAnswer) {
    // Held through unique_ptr so it can be destroyed while the client is still waiting.
    auto server = std::make_unique<HttpTestServer>();
    server->serve("/slow.bin", TEN, {.stallAfter = 3});
    std::atomic<std::size_t> received{0};
    Reply reply;
    // The URL is copied into the lambda, so the client never touches the server after reset.
    std::thread client([&, url = server->url("/slow.bin")] {
        reply = fetch(url, Method::Get, nullptr, &received);
    });
    EXPECT_TRUE(fixtures::waitUntil([&] { return received.load() == 3; }));

    server.reset();  // must not wait for a release that never comes
    client.join();
    // Destroying the server closed the stalled connection. libcurl got 3 of the 10 announced
    // bytes, "012", and reports a partial file.
    EXPECT_EQ(reply.code, CURLE_PARTIAL_FILE);
    EXPECT_EQ(reply.body, "012");
}

TEST_F(HttpTestServerTest, MultipartPostIsParsedIntoItsParts) {
    // A large file makes libcurl ask for "100 Continue"; the delimiter-like
    // bytes and the NULs must not end the part early.
    std::string big;
    // Appends numbered lines until there are at least 1.5 MB. Each line carries a CRLF, a "--"
    // line and a NUL.
    for (int i = 0; big.size() < 1500000; ++i)
        big += "line " + std::to_string(i) + "\r\n--\r\n" + std::string(1, '\0');
    struct Case {
        const char* what;
        std::string content;
        int status;
    } cases[] = {
        {"large binary log", big, 299},
        {"empty log", "", 500},
    };
    fixtures::TempDir dir;
    HttpTestServer server;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Both cases write the same file, so the second case overwrites the first.
        dir.write("data/update.log", c.content);
        // The POST is answered with the scripted status, which the client must report unchanged.
        server.serve("/save_errlog.asp", "", {.postStatus = c.status});

        CURL* curl = curl_easy_init();
        // Parts go out in order: first the file part, which libcurl names after the file's base
        // name "update.log", then the "submit" field.
        curl_mime* form = curl_mime_init(curl);
        curl_mimepart* part = curl_mime_addpart(form);
        curl_mime_name(part, "file");
        curl_mime_filedata(part, dir.file("data/update.log").c_str());
        part = curl_mime_addpart(form);
        curl_mime_name(part, "submit");
        curl_mime_data(part, "send", CURL_ZERO_TERMINATED);
        curl_easy_setopt(curl, CURLOPT_URL, server.url("/save_errlog.asp").c_str());
        curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        const CURLcode code = curl_easy_perform(curl);
        long status = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_cleanup(curl);
        // The form is freed only after the easy handle that used it.
        curl_mime_free(form);

        // Without CURLOPT_FAILONERROR, libcurl counts a 500 answer as a completed transfer, so
        // code is CURLE_OK in both cases.
        EXPECT_EQ(code, CURLE_OK);
        EXPECT_EQ(status, c.status);
        const auto requests = server.requests();
        ASSERT_FALSE(requests.empty());
        const fixtures::HttpRequest& request = requests.back();
        EXPECT_EQ(request.method, "POST");
        // Header names are stored in lower case. A stated length equal to the body received shows
        // the whole body was read.
        EXPECT_EQ(request.headers.at("content-length"), std::to_string(request.body.size()));
        ASSERT_EQ(request.parts.size(), 2u);
        EXPECT_EQ(request.parts[0].name, "file");
        EXPECT_EQ(request.parts[0].filename, "update.log");
        // Compared inside EXPECT_TRUE so that a mismatch prints only the short message, not both
        // 1.5 MB strings.
        EXPECT_TRUE(request.parts[0].content == c.content) << "file part differs";
        EXPECT_EQ(request.parts[1].name, "submit");
        EXPECT_EQ(request.parts[1].filename, "");
        EXPECT_EQ(request.parts[1].content, "send");
    }
}

TEST_F(HttpTestServerTest, RecordsEveryRequestWithItsTargetAndHeaders) {
    HttpTestServer server;
    server.serve("/frmGameDownloadRecord.aspx", "ok");
    // /old answers 302 to a path with a query. With the followed redirect and the HEAD below,
    // three requests are expected in all.
    server.serve("/old", "", {.redirectTo = "/frmGameDownloadRecord.aspx?downCon=10043"});

    curl_slist* headers = curl_slist_append(nullptr, "X-Probe: one");
    // libcurl sends custom headers on the followed request too, so the second recorded request
    // carries X-Probe.
    const Reply reply = fetch(server.url("/old"), Method::Get, nullptr, nullptr, headers);
    // Freed only after fetch has cleaned up the handle that used it.
    curl_slist_free_all(headers);
    EXPECT_EQ(reply.code, CURLE_OK);
    EXPECT_EQ(reply.body, "ok");
    (void)fetch(server.url("/missing"), Method::Head);

    ASSERT_TRUE(server.waitForRequests(3, 10s));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    struct Expected {
        const char* method;
        const char* path;
        int status;
    } expected[] = {
        {"GET", "/old", 302},
        {"GET", "/frmGameDownloadRecord.aspx?downCon=10043", 200},
        {"HEAD", "/missing", 404},
    };
    for (std::size_t i = 0; i < requests.size(); ++i) {
        SCOPED_TRACE(expected[i].path);
        EXPECT_EQ(requests[i].method, expected[i].method);
        EXPECT_EQ(requests[i].path, expected[i].path);
        EXPECT_EQ(requests[i].status, expected[i].status);
        EXPECT_EQ(requests[i].range, "");
        EXPECT_EQ(requests[i].body, "");
    }
    EXPECT_EQ(requests[1].headers.at("x-probe"), "one");
    EXPECT_EQ(requests[1].headers.at("host"), "127.0.0.1:" + std::to_string(server.port()));
    // A short wait for a fourth request fails, showing that no extra request, such as a retry, was
    // made.
    EXPECT_FALSE(server.waitForRequests(4, 50ms));
}

}  // namespace
