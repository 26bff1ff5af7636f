// One requester's interest in one file, and the notification that tells its
// window how the download goes.
//
// The Downloader makes a request (one reference), fills in the address, the
// path, the window and the message, and attaches it to the FileTransfer that
// writes the file; from then on the transfer owns that reference. Before each
// notification the transfer writes the five value fields and then sends
// `message` to `window` with SendMessageA (wParam = the request, lParam = the
// DownloadStatus), from the thread that runs the transfer. A receiver may use
// the request, and its `transfer`, only while it handles that message.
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
                                        // hash or checksum; it was discarded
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
