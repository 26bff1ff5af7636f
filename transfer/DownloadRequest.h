// One requester's interest in one file, and the notification that tells its
// window how the download goes.
//
// The Downloader makes a request (one reference), fills in the address, the
// path, the window and the message, and attaches it to the FileTransfer that
// writes the file; from then on the transfer owns that reference. Each
// notification is sent as `message` to `window` with SendMessageA (wParam =
// the request, lParam = the DownloadStatus), the five value fields written
// just before. A receiver may use the request, and its `transfer`, only
// while it handles that message.
//
// Who sends it. A transfer the Downloader runs asynchronously never waits
// for the window's thread: the network thread that runs its request (and
// the pool thread that prepares it) post each notification with its values
// to the Downloader's notice queue, and one pool job at a time delivers them
// in the order they were posted, holding a reference to each request. The
// transfer is destroyed only after its last notification has been handled,
// so `transfer` is valid in every handler; what it reports there (the HTTP
// status, why a patch was given up) is final once the final status is
// delivered. The transfer has already left the Downloader's table when its
// final status is handled, so a retry made from inside the handler is a new
// transfer; it reaches the network thread through its queue. A handler
// should not run long work (a question, an upload) itself: deliveries wait
// behind it. A transfer run on the caller's thread (FileTransfer::run) sends
// from that thread.
//
// A transfer makes one GET per file (with a byte range and If-Range when it
// resumes). Its answer's head says how long the file is, and the request's
// notifications follow from it:
//   - DL_STARTED, once, when the head is accepted and before the first
//     DL_PROGRESS: bytesDone = the bytes of the file already present (a
//     resume's offset; 0 for a fresh start, also when the server sent the
//     whole file to a resume), fileSize = the expected size (the
//     Content-Length of a 200, the total of the Content-Range of a 206,
//     4294967295 when the answer states none; 1 for an answer kept in
//     memory), elapsedMs = 1.
//   - DL_PROGRESS: bytesDone = the bytes of the file present after the
//     chunks told (the data file's length), chunkBytes = the bytes since the
//     last DL_PROGRESS (notifications are merged: at most one every 50 ms,
//     the first 50 ms after DL_STARTED, so a file that arrives sooner gets
//     none), elapsedMs = time since the request started.
//   - DL_COMPLETED: bytesDone = the file's length as installed (the expected
//     size for an answer kept in memory).
//   - DL_ABORTED: bytesDone = the bytes present when the transfer stopped.
//   - DL_FAILED: bytesDone = fileSize = 0, elapsedMs = 1, errorCode = why:
//     the libcurl result of a failed connection or request, the HTTP status
//     of an answer of 400 or more (its body is not stored), or a DL_ERROR_
//     value below. A failure before the head was accepted (no connection,
//     an error status, a length the list or the size limit refuses) comes
//     without DL_STARTED.
// A patch (a large file built from the chunks the installation has and
// byte ranges of the new version; see FileTransfer::setPatchMap) tells the
// same notifications of the new file: DL_STARTED once its plan is made
// (bytesDone = 0, fileSize = the list's length), then bytesDone = the bytes
// of the new file in place, whether copied from the old file or fetched and
// checked (never a position in a file, never more than fileSize), and
// DL_COMPLETED with the whole length. A patch given up for the whole file
// within the same attempt is followed by that download's own DL_STARTED
// (bytesDone back to what it has, usually 0).
// A status's other values are 0. Every request receives at most one
// DL_STARTED (two when a patch gave way to the whole file), then any
// DL_PROGRESS, then exactly one final status.
#pragma once

#include <string>

#include "platform/win32.h"
#include "transfer/Messages.h"
#include "transfer/RefCounted.h"

class FileTransfer;

enum DownloadStatus : LONG {
    DL_STARTED = 1,    // side files ready, body request about to start
    DL_PROGRESS = 2,   // a chunk of the body was received and stored
    DL_COMPLETED = 3,  // the file is complete and in place
    DL_ABORTED = 4,    // stopped on request; the partial data stays for a resume
    DL_FAILED = 5,     // failed; errorCode says why
};

// errorCode values of DL_FAILED besides libcurl results and HTTP statuses.
constexpr LONG DL_ERROR_FILE = -1;      // the data file could not be opened or written
constexpr LONG DL_ERROR_CHECKSUM = -2;  // the complete body does not match the expected
                                        // hash or checksum (it was discarded), or the
                                        // answer states another length than the list
constexpr LONG DL_ERROR_SHORT = -3;     // the answer ended short of the announced size
constexpr LONG DL_ERROR_REPLACE = -4;   // the verified file could not replace the target (a
                                        // directory in its place, a file in use); it is
                                        // kept beside the target for a later attempt
constexpr LONG DL_ERROR_ANSWER = -5;    // an answer was refused (wrong range, longer than
                                        // stated or than the size limit)

class DownloadRequest : public RefCounted {
public:
    DownloadRequest() = default;
    explicit DownloadRequest(DWORD value) : userValue(value) {}

    FileTransfer* transfer = nullptr;  // the transfer serving this request; not owned
    DWORD userValue = 0;               // the requester's own value, carried unchanged
    DWORD bytesDone = 0;               // bytes of the file present (see DownloadStatus)
    DWORD fileSize = 0;                // expected size of the file
    DWORD chunkBytes = 0;              // bytes of this chunk; 0 except for DL_PROGRESS
    DWORD elapsedMs = 0;               // since the body request started
    std::string url;
    std::string path;    // target path of the file, as the Downloader filed it
    LONG errorCode = 0;  // why a DL_FAILED failed; 0 for every other status
    HWND window = nullptr;
    UINT message = 0;
};
