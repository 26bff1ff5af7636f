// The multipart upload of the failure log: what arrives at the server and
// which answers count as success.
#include <gtest/gtest.h>

#include <string>

#include "fixtures/HttpTestServer.h"
#include "fixtures/TempDir.h"
#include "fixtures/Watchdog.h"
#include "transfer/MultipartUpload.h"
#include "transfer/TransferLimits.h"

namespace {

using namespace std::chrono_literals;
using fixtures::HttpRequest;
using fixtures::HttpTestServer;

// Each test gets its own temporary folder and server. expectForm reads the requests of this
// fixture server.
class UploadTest : public ::testing::Test {
protected:
    // A fresh MultipartUpload per call, so no state carries over from one send to the next.
    bool upload(const std::string& url, const std::string& field, const std::string& path) {
        MultipartUpload upload;
        return upload.send(url, field, path);
    }

    // Checks the two parts of the one POST that arrived.
    void expectForm(const std::string& field, const std::string& fileName,
                    const std::string& content) {
        const std::vector<HttpRequest> requests = server.requests();
        // ASSERT stops the check before it indexes the parts of a request that never arrived.
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].method, "POST");
        ASSERT_EQ(requests[0].parts.size(), 2u);
        EXPECT_EQ(requests[0].parts[0].name, field);
        EXPECT_EQ(requests[0].parts[0].filename, fileName);
        EXPECT_EQ(requests[0].parts[0].content, content);
        EXPECT_EQ(requests[0].parts[1].name, "submit");
        EXPECT_EQ(requests[0].parts[1].filename, "");
        EXPECT_EQ(requests[0].parts[1].content, "send");
    }

    fixtures::Watchdog watchdog{60s, "UploadTest"};
    fixtures::TempDir dir;
    HttpTestServer server;
};

TEST_F(UploadTest, OnlyAStatusBelow300Succeeds) {
    // Bytes above 0x7F and CRLF line ends must arrive unchanged.
    const std::string log = "2024-01-02 03:04:05 \xCF\xC2\xD4\xD8 failed\r\nsecond line\r\n";
    dir.write("data/update.log", log);
    const struct {
        int status;
        bool result;
    } cases[] = {{200, true}, {299, true}, {300, false}, {302, false}, {500, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE("status " + std::to_string(c.status));
        // A server per case, so its requests hold only that case's POST. The file is sent even
        // when the answer means failure.
        HttpTestServer feedback;
        feedback.serve("/save_errlog.asp", "", {.postStatus = c.status});
        MultipartUpload upload;
        EXPECT_EQ(upload.send(feedback.url("/save_errlog.asp"), "errlog",
                              dir.path() + "\\data\\update.log"),
                  c.result);
        const std::vector<HttpRequest> requests = feedback.requests();
        ASSERT_EQ(requests.size(), 1u);
        ASSERT_EQ(requests[0].parts.size(), 2u);
        EXPECT_EQ(requests[0].parts[0].content, log);
    }
}

TEST_F(UploadTest, FormCarriesTheFileUnderTheFieldNameThenSubmit) {
    // The explicit length 13 keeps the NUL and the 0xFF in the string; the 70000 bytes after them
    // make the file part large.
    const std::string log = std::string("binary\0bytes\xFF", 13) + std::string(70000, 'z');
    dir.write("logs/update.log", log);
    server.serve("/feedback", "");
    EXPECT_TRUE(upload(server.url("/feedback"), "upfile", dir.file("logs/update.log")));
    // The part's filename is the base name only, without "logs".
    expectForm("upfile", "update.log", log);
}

TEST_F(UploadTest, EmptyFileIsSentAsAnEmptyFilePart) {
    dir.write("update.log", "");
    server.serve("/feedback", "");
    EXPECT_TRUE(upload(server.url("/feedback"), "errlog", dir.file("update.log")));
    expectForm("errlog", "update.log", "");
}

TEST_F(UploadTest, UnreachableAddressOrMissingFileFails) {
    dir.write("update.log", "x");
    // The server is destroyed at the end of the block, leaving a URL that no server answers.
    std::string gone;
    {
        HttpTestServer closed;
        gone = closed.url("/feedback");
    }
    EXPECT_FALSE(upload(gone, "errlog", dir.file("update.log")));

    server.serve("/feedback", "");
    EXPECT_FALSE(upload(server.url("/feedback"), "errlog", dir.file("missing.log")));
    // A missing file fails before anything is sent.
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
