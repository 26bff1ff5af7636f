// Parking of terminated threads. Linux cannot kill one thread, so a thread
// ended by TerminateThread is stopped at its next call into the platform's
// thread, message-queue, window, wait, Sleep or critical-section functions:
// each of them calls parkIfTerminated() first, and a terminated thread
// blocks there for the rest of the process.
#pragma once

namespace platform {

// Returns at once for any thread that has not been terminated.
void parkIfTerminated();

}  // namespace platform
