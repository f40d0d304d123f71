#pragma once

// The interrupt handling is shared with the device simulator and lives with the other
// operating system services.
#include "platform/Interrupt.h"
