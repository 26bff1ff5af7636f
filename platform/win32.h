// The one header the launcher's own code includes for the Windows subset.
#pragma once

#include "platform/kernel.h"
#include "platform/shell.h"
#include "platform/user.h"
