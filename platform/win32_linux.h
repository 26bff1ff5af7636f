// The Windows subset of platform/ (see win32.h).
#pragma once

#include "platform/bcrypt.h"
#include "platform/gdiplus.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/user.h"

// The launcher names GDI+ types and flat calls unqualified, as a Windows
// program does after it includes GDI+.
using namespace Gdiplus;
using namespace Gdiplus::DllExports;

// Calling conventions mean nothing on this platform.
#define CALLBACK
#define THREAD_CALL
// A wide literal: UTF-16 here, as WCHAR is.
#define WTEXT(text) u##text
