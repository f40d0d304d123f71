#pragma once

#include <cstdint>

namespace plinvar {

// When this process may open fewer than `wanted` descriptors, raises its soft limit to the
// hard limit (which needs no privilege). Returns the soft limit in force afterwards.
std::uint64_t RaiseDescriptorLimit(std::uint64_t wanted);

}  // namespace plinvar
