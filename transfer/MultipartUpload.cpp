#include "transfer/MultipartUpload.h"

#include "transfer/TransferLimits.h"

namespace {

std::size_t discardAnswer(char*, std::size_t size, std::size_t count, void*) {
    return size * count;
}

std::size_t readFormFile(char* buffer, std::size_t size, std::size_t count, void* file) {
    const std::size_t n = crt::fread(buffer, 1, size * count, static_cast<std::FILE*>(file));
    if (n == 0 && size * count > 0) return CURL_READFUNC_ABORT;  // shorter than its stated size
    return n;
}

int seekFormFile(void* file, curl_off_t offset, int origin) {
    return crt::fseek(static_cast<std::FILE*>(file), static_cast<long>(offset), origin) == 0
               ? CURL_SEEKFUNC_OK
               : CURL_SEEKFUNC_FAIL;
}

std::string baseName(const std::string& path) {
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

MultipartUpload::~MultipartUpload() {
    if (curl != nullptr) curl_easy_cleanup(curl);
    // The form is referenced by the handle until the handle is gone.
    if (form != nullptr) curl_mime_free(form);
}

bool MultipartUpload::send(const std::string& url, const std::string& fieldName,
                           const std::string& filePath) {
    if (curl == nullptr) curl = curl_easy_init();
    if (curl == nullptr) return false;
    const int fd = crt::_open(filePath.c_str(), _O_RDONLY | _O_BINARY);
    if (fd < 0) return false;  // nothing to send
    crt::_stat status{};
    const int statResult = crt::_fstat(fd, &status);
    crt::_close(fd);
    if (statResult != 0) return false;
    std::FILE* file = crt::fopen(filePath.c_str(), "rb");
    if (file == nullptr) return false;

    if (form != nullptr) curl_mime_free(form);
    form = curl_mime_init(curl);
    // The file is read through the runtime's own functions, which understand
    // the launcher's paths; libcurl gets only the bytes and the file's name.
    curl_mimepart* part = curl_mime_addpart(form);
    curl_mime_name(part, fieldName.c_str());
    curl_mime_filename(part, baseName(filePath).c_str());
    curl_mime_data_cb(part, status.st_size, readFormFile, seekFormFile, nullptr, file);
    part = curl_mime_addpart(form);
    curl_mime_name(part, "submit");
    curl_mime_data(part, "send", CURL_ZERO_TERMINATED);

    curl_easy_setopt(curl, CURLOPT_MIMEPOST, form);
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    if (!trustedCertificates().empty())
        curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCertificates().c_str());
    // A feedback server that accepts and never answers must not hold the
    // window's thread for ever.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT, transferTimings().requestSeconds);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, transferTimings().connectSeconds);
    // The answer is not read; without a write function libcurl would copy it
    // to the standard output.
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, discardAnswer);

    const CURLcode result = curl_easy_perform(curl);
    long httpStatus = 0;
    const CURLcode info = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &httpStatus);
    crt::fclose(file);
    return result == CURLE_OK && info == CURLE_OK && httpStatus < 300;
}
