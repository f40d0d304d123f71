#pragma once

#include <string>

namespace plinvar {

// A JSON string literal. Device texts are 8-bit: valid UTF-8 passes, any other byte is
// taken as Latin-1, so the output is always valid JSON.
std::string JsonQuote(const std::string& text);

}  // namespace plinvar
