#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace plinvar {

// Reads `input` to its end into memory ("--devices -"). The list it carries holds every
// credential, so it is never copied to a file, where a crash or a kill would leave it.
// None when it cannot be read; `error` then says why.
std::optional<std::string> ReadStandardInput(std::FILE* input, std::string& error);

}  // namespace plinvar
