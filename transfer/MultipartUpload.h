// The multipart upload of one file: how the update log reaches the feedback
// address.
//
// One upload per object, on the caller's thread (the window's); it blocks
// until the request has completed or its time limit has passed.
#pragma once

#include <curl/curl.h>

#include <string>

class MultipartUpload {
public:
    MultipartUpload() = default;
    ~MultipartUpload();
    MultipartUpload(const MultipartUpload&) = delete;
    MultipartUpload& operator=(const MultipartUpload&) = delete;

    // Multipart POST: the file under `fieldName` with its own file name, then
    // "submit" = "send". Bounded by the whole-request limit of
    // transferTimings(); true when the request completed with a status below
    // 300. Only HTTP and HTTPS addresses are used.
    bool send(const std::string& url, const std::string& fieldName, const std::string& filePath);

private:
    CURL* curl = nullptr;
    curl_mime* form = nullptr;
};
