#pragma once

#include "probes/QueryFirmwareVersion.h"

namespace plinvar {

// Reads the firmware version with one SNMPv3 GetRequest as `user` (RFC 3414's user-based
// security, built on OpenSSL; nothing of it is read from or written to files). The agent's
// engine is discovered before the first query to it and kept in memory; a notInTimeWindow or
// unknownEngineID report (an agent that restarted, say) makes the query learn the engine again
// once and ask again. Retries, waits and the stop signal work as in the SNMPv2c query, and an
// agent's other reports come back as the reading's refusal.
VersionReading ReadFirmwareVersionV3(const DeviceAddress& address, const SnmpV3User& user,
                                     const VersionQuerySettings& settings = {},
                                     const StopSignal* stop = nullptr);

}  // namespace plinvar
