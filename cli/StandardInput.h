#pragma once

#include <optional>
#include <string>

namespace plinvar {

class StopSignal;

// Reads the descriptor `input` to its end into memory ("--devices -"), at most the largest
// device list. The list it carries holds every credential, so it is never copied to a file,
// where a crash or a kill would leave it. None when it cannot be read, is larger than any list
// (`error` then says why), or `stop` was raised meanwhile.
std::optional<std::string> ReadStandardInput(int input, const StopSignal& stop, std::string& error);

}  // namespace plinvar
