#pragma once
// The bytes of an event log from its start to its write position.
#include <cstdint>
#include <vector>

#include "document/EventLog.h"

inline std::vector<uint8_t> logBytes(const TEventLog& log) {
    return std::vector<uint8_t>(log.FLog.Memory(), log.FLog.Memory() + log.FLog.WritePos());
}
