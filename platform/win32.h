// The one header the launcher's own code includes for the Windows subset.
#pragma once

#include "platform/gdiplus.h"
#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/user.h"

// The launcher names GDI+ types and flat calls unqualified, as a Windows
// program does after it includes GDI+.
using namespace Gdiplus;
using namespace Gdiplus::DllExports;
