// A patch: the new version of a file built from the chunks of the version
// on disk that the release's chunk map names, and the other chunks fetched
// by byte ranges of the file's own address. Every fetched chunk is checked
// against the map, the whole result against the list's SHA-256, and only
// then does it replace the target, as a download does: until that rename
// the old file is untouched.
#include <algorithm>
#include <cstring>
#include <unordered_map>
#include <vector>

#include "transfer/ChunkMap.h"
#include "transfer/FileTransfer.h"
#include "transfer/HttpHeaders.h"

namespace {

// Missing chunks this close to each other are fetched in one request (the
// bytes between cost less than a request's round trip).
constexpr std::uint64_t MERGE_GAP = 64 * 1024;
// A request is cut at a chunk end once it reaches this length, so that
// large changes are fetched by several requests at once.
constexpr std::uint64_t LARGEST_RANGE = 8 * 1024 * 1024;
constexpr int RANGES_AT_ONCE = 4;
constexpr std::size_t READ_BLOCK = 1024 * 1024;

struct ChunkHashKey {
    std::size_t operator()(const chunks::ChunkHash& hash) const {
        std::size_t value = 0;
        std::memcpy(&value, hash.data(), sizeof value);
        return value;
    }
};

}  // namespace

// One patch of one file, on the transfer's thread.
class PatchRun {
public:
    explicit PatchRun(FileTransfer& transfer) : t(transfer) {}
    ~PatchRun() {
        if (out != nullptr) crt::fclose(out);
    }
    PatchRun(const PatchRun&) = delete;
    PatchRun& operator=(const PatchRun&) = delete;

    std::optional<DownloadStatus> run(DWORD* abortCodeOut);

private:
    // The new file's chunks [first, last), fetched by one request.
    struct Range {
        std::size_t first = 0;
        std::size_t last = 0;
    };
    struct Fetch {
        PatchRun* run = nullptr;
        CURL* easy = nullptr;
        curl_slist* headers = nullptr;
        Range range;
        std::size_t next = 0;  // the chunk the next bytes belong to
        std::string pending;   // bytes of that chunk so far
        long status = 0;
        bool location = false;
        bool accepted = false;  // the head of the range's answer was accepted
        std::string contentRange;
        std::string etag;
        std::string lastModified;
    };
    enum class Outcome { DONE, FAILED, STOPPED, FALL_BACK };

    bool fetchMap(std::string& bytes);
    bool scanTarget(std::vector<chunks::Chunk>& local);
    Outcome copyLocal(const std::vector<std::uint64_t>& localOffset);
    Outcome fetchRanges(const std::vector<Range>& ranges);
    bool startFetch(CURLM* multi, Fetch& fetch);
    bool acceptRange(Fetch& fetch);
    bool storeChunks(Fetch& fetch);
    bool writeAt(std::uint64_t offset, const char* data, std::size_t length);
    // Whether the patch file is the list's file; nothing when told to stop
    // meanwhile.
    std::optional<bool> resultMatches();
    void counted(std::uint64_t bytes);
    std::optional<DownloadStatus> fallBack(PatchFallback why);

    static std::size_t mapBody(char* data, std::size_t size, std::size_t count, void* state);
    static std::size_t rangeHead(char* data, std::size_t size, std::size_t count, void* state);
    static std::size_t rangeBody(char* data, std::size_t size, std::size_t count, void* state);
    static int tick(void* run, curl_off_t, curl_off_t, curl_off_t, curl_off_t);

    FileTransfer& t;
    std::vector<chunks::Chunk> wanted;  // the new file's chunks, from the map
    std::FILE* out = nullptr;           // the patch file
    std::uint64_t done = 0;             // bytes of the new file in place
    std::string validator;              // of the server's file, from the first range
    bool named = false;                 // the first range's answer was accepted
    std::string mapBytes;
    std::size_t mapLimit = 0;
    bool stopped = false;
    LONG failure = 0;  // why an attempt failed (a libcurl code or a status)
    PatchFallback fallback = PatchFallback::NONE;
};

std::optional<DownloadStatus> FileTransfer::runPatch(DWORD* abortCodeOut) {
    patchFallbackReason = PatchFallback::NONE;
    if (!patchMapHash || !content.expectedHash() || !expectedSize || *expectedSize == 0 ||
        *expectedSize > sizeLimit)
        return std::nullopt;
    // Only a plain file is patched: a link or a folder in its place is
    // replaced by a whole download.
    WIN32_FILE_ATTRIBUTE_DATA target{};
    if (!GetFileAttributesExA(targetPath.c_str(), GetFileExInfoStandard, &target) ||
        (target.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) !=
            0 ||
        (target.nFileSizeHigh == 0 && target.nFileSizeLow == 0))
        return std::nullopt;
    // Something far larger than the new file (4 GiB and more, or more than
    // twice its size) is no older version of it: not worth a scan.
    if (target.nFileSizeHigh != 0 ||
        std::uint64_t{target.nFileSizeLow} > 2 * std::uint64_t{*expectedSize} + chunks::MAX_LENGTH)
        return std::nullopt;
    PatchRun patch(*this);
    return patch.run(abortCodeOut);
}

std::optional<DownloadStatus> PatchRun::fallBack(PatchFallback why) {
    if (out != nullptr) crt::fclose(out);
    out = nullptr;
    t.side.removePatch();
    t.patchFallbackReason = why;
    return std::nullopt;
}

std::optional<DownloadStatus> PatchRun::run(DWORD* abortCodeOut) {
    const DWORD length = *t.expectedSize;
    // The map: fetched whole, checked against the list, read.
    if (!fetchMap(mapBytes)) {
        if (stopped) {
            if (abortCodeOut != nullptr) *abortCodeOut = t.takenStopCode();
            return t.broadcast({.status = DL_ABORTED, .fileSize = length, .elapsedMs = 1});
        }
        return fallBack(PatchFallback::MAP_UNUSABLE);
    }
    if (Sha256::of(mapBytes.data(), mapBytes.size()) != *t.patchMapHash)
        return fallBack(PatchFallback::MAP_UNUSABLE);
    std::optional<std::vector<chunks::Chunk>> mapped = chunks::readMap(mapBytes, length);
    mapBytes.clear();
    mapBytes.shrink_to_fit();
    if (!mapped) return fallBack(PatchFallback::MAP_UNUSABLE);
    wanted = std::move(*mapped);

    // What the file on disk has of it.
    std::vector<chunks::Chunk> local;
    if (!scanTarget(local)) {
        if (stopped) {
            if (abortCodeOut != nullptr) *abortCodeOut = t.takenStopCode();
            return t.broadcast({.status = DL_ABORTED, .fileSize = length, .elapsedMs = 1});
        }
        return fallBack(PatchFallback::NOTHING_IN_COMMON);
    }
    std::unordered_map<chunks::ChunkHash, std::uint64_t, ChunkHashKey> found;
    found.reserve(local.size());
    for (const chunks::Chunk& chunk : local) found.emplace(chunk.hash, chunk.offset);
    local.clear();
    local.shrink_to_fit();

    // Each chunk comes from the old file or from a range; a chunk the old
    // file has between two missing ones close together comes with them.
    constexpr std::uint64_t FETCHED = ~std::uint64_t{0};
    std::vector<std::uint64_t> localOffset(wanted.size(), FETCHED);
    bool common = false;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (const auto it = found.find(wanted[i].hash); it != found.end()) {
            localOffset[i] = it->second;
            common = true;
        }
    }
    found.clear();
    if (!common) return fallBack(PatchFallback::NOTHING_IN_COMMON);
    std::vector<Range> ranges;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (localOffset[i] != FETCHED) continue;
        if (!ranges.empty()) {
            Range& previous = ranges.back();
            const std::uint64_t gap = wanted[i].offset - wanted[previous.last].offset;
            const std::uint64_t size =
                wanted[i].offset + wanted[i].length - wanted[previous.first].offset;
            if (gap <= MERGE_GAP && size <= LARGEST_RANGE) {
                for (std::size_t j = previous.last; j < i; ++j) localOffset[j] = FETCHED;
                previous.last = i + 1;
                continue;
            }
        }
        ranges.push_back({i, i + 1});
    }

    // The patch file: its own name, so a whole download never takes it up.
    t.side.removeSize();
    out = t.side.openPatch();
    if (out == nullptr) return t.fail(DL_ERROR_FILE);
    t.totalSize = length;
    t.startTick = GetTickCount();
    t.progressDone = 0;
    t.pendingChunk = 0;
    t.broadcast({.status = DL_STARTED, .bytesDone = 0, .fileSize = length, .elapsedMs = 1});
    t.lastProgressTick = GetTickCount();

    const auto stop = [&]() -> std::optional<DownloadStatus> {
        if (out != nullptr) crt::fclose(out);
        out = nullptr;
        t.side.removePatch();
        if (abortCodeOut != nullptr) *abortCodeOut = t.takenStopCode();
        return t.broadcast(
            {.status = DL_ABORTED, .fileSize = length, .elapsedMs = GetTickCount() - t.startTick});
    };
    const auto failWith = [&](LONG error) -> std::optional<DownloadStatus> {
        if (out != nullptr) crt::fclose(out);
        out = nullptr;
        t.side.removePatch();
        return t.fail(error);
    };
    // The ranges first: a server that cannot serve them shows it before the
    // old file's chunks are copied for nothing.
    const Outcome fetched = fetchRanges(ranges);
    if (fetched == Outcome::STOPPED) return stop();
    if (fetched == Outcome::FALL_BACK) return fallBack(fallback);
    if (fetched == Outcome::FAILED) return failWith(failure);
    const Outcome copied = copyLocal(localOffset);
    if (copied == Outcome::STOPPED) return stop();
    if (copied == Outcome::FALL_BACK) return fallBack(fallback);
    if (copied == Outcome::FAILED) return failWith(failure);
    t.tellProgress();

    const bool written = crt::fclose(out) == 0;
    out = nullptr;
    if (!written) return failWith(DL_ERROR_FILE);
    const std::optional<bool> matches = resultMatches();
    if (!matches) return stop();
    if (!*matches) return fallBack(PatchFallback::RESULT_MISMATCH);
    // From here on it is a verified download like any other.
    if (!t.side.patchToData()) {
        t.side.removePatch();
        return t.fail(DL_ERROR_FILE);
    }
    if (!t.side.replaceTarget()) {
        t.side.writeSize(length, t.identity(), validator, t.address);
        return t.fail(DL_ERROR_REPLACE);
    }
    return t.broadcast({.status = DL_COMPLETED,
                        .bytesDone = length,
                        .fileSize = length,
                        .elapsedMs = GetTickCount() - t.startTick});
}

std::size_t PatchRun::mapBody(char* data, std::size_t size, std::size_t count, void* state) {
    auto* self = static_cast<PatchRun*>(state);
    const std::size_t length = size * count;
    if (self->mapBytes.size() + length > self->mapLimit) return 0;
    self->mapBytes.append(data, length);
    return length;
}

int PatchRun::tick(void* run, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* self = static_cast<PatchRun*>(run);
    if (self->t.stopRequested()) self->stopped = true;
    return self->stopped ? 1 : 0;
}

bool PatchRun::fetchMap(std::string& bytes) {
    // The largest map a file of this length can have.
    mapLimit = 32 + 20 * (std::size_t{*t.expectedSize} / chunks::MIN_LENGTH + 2);
    CURL* easy = curl_easy_init();
    if (easy == nullptr) return false;
    CURLcode option = t.configureHandle(easy, t.patchMapUrl);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &mapBody);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &tick);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (option == CURLE_OK) option = curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    const CURLcode result = option == CURLE_OK ? curl_easy_perform(easy) : option;
    long status = 0;
    (void)curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(easy);
    return result == CURLE_OK && status == 200 && !bytes.empty();
}

bool PatchRun::scanTarget(std::vector<chunks::Chunk>& local) {
    std::FILE* in = crt::fopen(t.targetPath.c_str(), "rb");
    if (in == nullptr) return false;
    chunks::ChunkList list;
    std::vector<char> block(READ_BLOCK);
    bool complete = false;
    for (;;) {
        const std::size_t count = crt::fread(block.data(), 1, block.size(), in);
        list.add(block.data(), count);
        if (t.stopRequested()) {
            stopped = true;
            break;
        }
        if (count < block.size()) {
            complete = true;
            break;
        }
    }
    crt::fclose(in);
    local = list.finish();
    return complete && !local.empty();
}

void PatchRun::counted(std::uint64_t bytes) {
    done += bytes;
    t.progressDone = static_cast<DWORD>(done);
    t.pendingChunk += static_cast<DWORD>(bytes);
    if (GetTickCount() - t.lastProgressTick >= FileTransfer::PROGRESS_INTERVAL_MS) t.tellProgress();
}

bool PatchRun::writeAt(std::uint64_t offset, const char* data, std::size_t length) {
    if (crt::_fseeki64(out, static_cast<std::int64_t>(offset), SEEK_SET) != 0 ||
        crt::fwrite(data, 1, length, out) != length)
        return false;
    return true;
}

PatchRun::Outcome PatchRun::copyLocal(const std::vector<std::uint64_t>& localOffset) {
    std::FILE* in = crt::fopen(t.targetPath.c_str(), "rb");
    // The old file went since it was scanned.
    if (in == nullptr) {
        fallback = PatchFallback::NOTHING_IN_COMMON;
        return Outcome::FALL_BACK;
    }
    std::vector<char> chunk(chunks::MAX_LENGTH);
    Outcome outcome = Outcome::DONE;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
        if (localOffset[i] == ~std::uint64_t{0}) continue;
        const std::uint32_t length = wanted[i].length;
        if (crt::_fseeki64(in, static_cast<std::int64_t>(localOffset[i]), SEEK_SET) != 0 ||
            crt::fread(chunk.data(), 1, length, in) != length) {
            // The old file changed since it was scanned (the result's hash
            // would catch a change that keeps its length).
            fallback = PatchFallback::NOTHING_IN_COMMON;
            outcome = Outcome::FALL_BACK;
            break;
        }
        if (!writeAt(wanted[i].offset, chunk.data(), length)) {
            failure = DL_ERROR_FILE;
            outcome = Outcome::FAILED;
            break;
        }
        counted(length);
        if (t.stopRequested()) {
            stopped = true;
            outcome = Outcome::STOPPED;
            break;
        }
    }
    crt::fclose(in);
    return outcome;
}

bool PatchRun::startFetch(CURLM* multi, Fetch& fetch) {
    fetch.run = this;
    fetch.next = fetch.range.first;
    fetch.easy = curl_easy_init();
    if (fetch.easy == nullptr) return false;
    const std::uint64_t first = wanted[fetch.range.first].offset;
    const std::uint64_t last =
        wanted[fetch.range.last - 1].offset + wanted[fetch.range.last - 1].length - 1;
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    CURLcode option = t.configureHandle(fetch.easy, t.address);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_RANGE, range.c_str());
    if (option == CURLE_OK)
        option = curl_easy_setopt(fetch.easy, CURLOPT_WRITEFUNCTION, &rangeBody);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_WRITEDATA, &fetch);
    if (option == CURLE_OK)
        option = curl_easy_setopt(fetch.easy, CURLOPT_HEADERFUNCTION, &rangeHead);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_HEADERDATA, &fetch);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_NOPROGRESS, 0L);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_XFERINFOFUNCTION, &tick);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_XFERINFODATA, this);
    if (option == CURLE_OK) option = curl_easy_setopt(fetch.easy, CURLOPT_PRIVATE, &fetch);
    // Once the server named its file, every range must come from that
    // file: a server whose file changed answers with the whole new file.
    if (option == CURLE_OK && !validator.empty()) {
        fetch.headers = curl_slist_append(nullptr, ("If-Range: " + validator).c_str());
        option = fetch.headers != nullptr
                     ? curl_easy_setopt(fetch.easy, CURLOPT_HTTPHEADER, fetch.headers)
                     : CURLE_OUT_OF_MEMORY;
    }
    if (option != CURLE_OK) return false;
    return curl_multi_add_handle(multi, fetch.easy) == CURLM_OK;
}

std::size_t PatchRun::rangeHead(char* data, std::size_t size, std::size_t count, void* state) {
    auto* fetch = static_cast<Fetch*>(state);
    const std::size_t length = size * count;
    const std::string line(data, length);
    if (http::startsWithNoCase(line, "HTTP/")) {
        fetch->status = http::statusOf(line);
        fetch->location = false;
        fetch->accepted = false;
        fetch->contentRange.clear();
        fetch->etag.clear();
        fetch->lastModified.clear();
    } else if (http::startsWithNoCase(line, "Content-Range:")) {
        fetch->contentRange = http::headerValue(line);
    } else if (http::startsWithNoCase(line, "Location:")) {
        fetch->location = true;
    } else if (http::startsWithNoCase(line, "ETag:")) {
        const std::string value = http::headerValue(line);
        if (!value.empty() && value.front() == '"') fetch->etag = value;
    } else if (http::startsWithNoCase(line, "Last-Modified:")) {
        fetch->lastModified = http::headerValue(line);
    } else if (line == "\r\n" || line == "\n") {
        const long status = fetch->status;
        if (status < 200 || (status >= 300 && status < 400 && fetch->location)) return length;
        if (!fetch->run->acceptRange(*fetch)) return 0;
    }
    return length;
}

bool PatchRun::acceptRange(Fetch& fetch) {
    // What the retry rules read, as for any request.
    t.httpStatus = fetch.status;
    // A server that refuses ranges as such (403) or holds a shorter file
    // (416) may still serve the whole file.
    if (fetch.status == 403 || fetch.status == 416) {
        fallback = PatchFallback::RANGE_REFUSED;
        return false;
    }
    if (fetch.status >= 400) {
        failure = fetch.status;
        return false;
    }
    long long first = 0;
    long long last = 0;
    long long total = 0;
    const std::uint64_t wantFirst = wanted[fetch.range.first].offset;
    const std::uint64_t wantLast =
        wanted[fetch.range.last - 1].offset + wanted[fetch.range.last - 1].length - 1;
    // Anything but exactly the bytes asked for, of a file of the listed
    // length (a 200 with the whole file, another range, several ranges) is
    // a server this patch cannot use.
    if (fetch.status != 206 || !http::contentRange(fetch.contentRange, first, last, total) ||
        static_cast<std::uint64_t>(first) != wantFirst ||
        static_cast<std::uint64_t>(last) != wantLast ||
        static_cast<std::uint64_t>(total) != *t.expectedSize) {
        fallback = PatchFallback::RANGE_REFUSED;
        return false;
    }
    const std::string answerValidator = fetch.etag.empty() ? fetch.lastModified : fetch.etag;
    if (!named) {
        named = true;
        validator = answerValidator;
    } else if (answerValidator != validator) {
        // The server's file changed between two ranges.
        fallback = PatchFallback::RANGE_REFUSED;
        return false;
    }
    fetch.accepted = true;
    return true;
}

std::size_t PatchRun::rangeBody(char* data, std::size_t size, std::size_t count, void* state) {
    auto* fetch = static_cast<Fetch*>(state);
    const std::size_t length = size * count;
    // A body before the range's answer (a redirect's) is not the file's.
    if (!fetch->accepted) return length;
    fetch->pending.append(data, length);
    return fetch->run->storeChunks(*fetch) ? length : 0;
}

bool PatchRun::storeChunks(Fetch& fetch) {
    std::size_t used = 0;
    while (fetch.next < fetch.range.last) {
        const chunks::Chunk& chunk = wanted[fetch.next];
        if (fetch.pending.size() - used < chunk.length) break;
        const char* bytes = fetch.pending.data() + used;
        if (chunks::chunkHash(Sha256::of(bytes, chunk.length)) != chunk.hash) {
            // The server sends other bytes than its map describes.
            fallback = PatchFallback::RANGE_MISMATCH;
            return false;
        }
        if (!writeAt(chunk.offset, bytes, chunk.length)) {
            failure = DL_ERROR_FILE;
            return false;
        }
        used += chunk.length;
        ++fetch.next;
        counted(chunk.length);
    }
    fetch.pending.erase(0, used);
    // More than the range asked for.
    if (fetch.next == fetch.range.last && !fetch.pending.empty()) {
        fallback = PatchFallback::RANGE_REFUSED;
        return false;
    }
    return true;
}

PatchRun::Outcome PatchRun::fetchRanges(const std::vector<Range>& ranges) {
    if (ranges.empty()) return Outcome::DONE;
    CURLM* multi = curl_multi_init();
    if (multi == nullptr) {
        failure = CURLE_OUT_OF_MEMORY;
        return Outcome::FAILED;
    }
    std::vector<Fetch> fetches(ranges.size());
    for (std::size_t i = 0; i < ranges.size(); ++i) fetches[i].range = ranges[i];
    std::size_t started = 0;
    int active = 0;
    bool ended = false;
    while (!ended) {
        // The first range alone, until its answer names the server's file;
        // then several at once, each asking for that file.
        const int allowed = named ? RANGES_AT_ONCE : 1;
        while (active < allowed && started < fetches.size()) {
            if (!startFetch(multi, fetches[started])) {
                failure = CURLE_OUT_OF_MEMORY;
                ended = true;
                break;
            }
            ++started;
            ++active;
        }
        if (ended) break;
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            failure = CURLE_OUT_OF_MEMORY;
            break;
        }
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi, &queued)) {
            if (message->msg != CURLMSG_DONE) continue;
            // The message is gone once its handle leaves the multi handle.
            CURL* easy = message->easy_handle;
            const CURLcode result = message->data.result;
            Fetch* fetch = nullptr;
            (void)curl_easy_getinfo(easy, CURLINFO_PRIVATE, &fetch);
            (void)curl_multi_remove_handle(multi, easy);
            curl_easy_cleanup(easy);
            fetch->easy = nullptr;
            // A range's buffer goes with it: a patch of many small changes
            // makes hundreds of requests.
            std::string().swap(fetch->pending);
            --active;
            if (fallback != PatchFallback::NONE || stopped || failure != 0) {
                ended = true;
            } else if (result == CURLE_PARTIAL_FILE) {
                // The server cut the range short of what it announced.
                fallback = PatchFallback::RANGE_REFUSED;
                ended = true;
            } else if (result != CURLE_OK) {
                failure = result;
                ended = true;
            } else if (!fetch->accepted || fetch->next != fetch->range.last) {
                // Ended short of the range: a server that cuts answers.
                fallback = PatchFallback::RANGE_REFUSED;
                ended = true;
            }
        }
        if (ended) break;
        if (active == 0 && started == fetches.size()) break;
        if (t.stopRequested()) {
            stopped = true;
            break;
        }
        if (GetTickCount() - t.lastProgressTick >= FileTransfer::PROGRESS_INTERVAL_MS)
            t.tellProgress();
        (void)curl_multi_poll(multi, nullptr, 0, 100, nullptr);
    }
    for (Fetch& fetch : fetches) {
        if (fetch.easy != nullptr) {
            (void)curl_multi_remove_handle(multi, fetch.easy);
            curl_easy_cleanup(fetch.easy);
        }
        if (fetch.headers != nullptr) curl_slist_free_all(fetch.headers);
    }
    curl_multi_cleanup(multi);
    if (stopped) return Outcome::STOPPED;
    if (fallback != PatchFallback::NONE) return Outcome::FALL_BACK;
    if (failure != 0) return Outcome::FAILED;
    return Outcome::DONE;
}

std::optional<bool> PatchRun::resultMatches() {
    std::FILE* in = crt::fopen(t.side.patchPath().c_str(), "rb");
    if (in == nullptr) return false;
    Sha256 hash;
    std::vector<char> block(READ_BLOCK);
    std::uint64_t read = 0;
    for (;;) {
        const std::size_t count = crt::fread(block.data(), 1, block.size(), in);
        hash.add(block.data(), count);
        read += count;
        if (t.stopRequested()) {
            crt::fclose(in);
            return std::nullopt;
        }
        if (count < block.size()) break;
    }
    crt::fclose(in);
    return read == *t.expectedSize && hash.finish() == *t.content.expectedHash();
}
