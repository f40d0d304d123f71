#pragma once

// The interrupt handling is shared with the device simulator and lives with the other
// operating system services; this header only keeps older includes working. New code
// includes platform/Interrupt.h.
#include "platform/Interrupt.h"
