// The up-to-date check of one listed file as a job on the download pool, so
// that checking a large installation uses every core while the window goes
// on painting and answering.
//
// The job compares the local file with the entry's checksum (reads of 256
// KB, a stop message looked for before each) and posts the outcome to the
// window as WM_FILE_CHECKED: wParam the entry's index, with FILE_UP_TO_DATE
// set when the file matches (or another process has it in use); lParam the
// file's size then. The window's thread counts it or schedules its
// download. A job stopped by its worker's stop message posts nothing.
#pragma once

#include <string>

#include "platform/win32.h"

// Window message of a finished check (the download notifications use
// WM_USER + 1).
constexpr UINT WM_FILE_CHECKED = WM_USER + 2;
constexpr WPARAM FILE_UP_TO_DATE = WPARAM{1} << 31;

struct FileCheck {
    HWND window = nullptr;
    int index = 0;
    std::string target;  // full path of the local file
    DWORD checksum = 0;  // the entry's
};

// Pool job (argument: a FileCheck made with new, freed here). Returns the
// stop code when a stop message ended it, 0 otherwise.
DWORD runFileCheck(void* check);
// Frees a check that never ran.
void discardFileCheck(void* check);
