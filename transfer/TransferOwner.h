// What a FileTransfer needs from the manager that created it. The Downloader
// implements it; the transfer layer knows nothing more about its owner.
#pragma once

#include <vector>

class DownloadRequest;
class FileTransfer;
struct TransferNotice;

class TransferOwner {
public:
    // Takes the transfer out of the manager's table of running transfers, so
    // that a later request for the same file makes a new transfer. Called on
    // the thread that ends the transfer, before its final status is
    // delivered, with no lock of the transfer held; it may take the manager's
    // own lock.
    virtual void removeTransfer(FileTransfer* transfer) = 0;

    // A loop-driven transfer's notification: delivered later, in the order
    // posted, to each of `requests` (one reference each, which the owner
    // releases once delivered or dropped). Any thread.
    virtual void postNotice(std::vector<DownloadRequest*> requests,
                            const TransferNotice& notice) = 0;

protected:
    ~TransferOwner() = default;
};
