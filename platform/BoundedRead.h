#pragma once

#include <cstddef>
#include <string>

namespace plinvar {

class StopSignal;

enum class BoundedRead {
    Whole,     // the descriptor's end was reached within the limit
    TooLarge,  // it holds more than the limit: nothing is kept
    Stopped,   // the stop signal was raised first
    Failed,    // a read failed; the error says why in the system's words
};

// Reads `fd` to its end into `text`, refusing more than `limit` bytes, and returns as soon as
// `stop` (may be null) is raised, even while a pipe or a terminal has nothing to give. An
// endless or huge source (/dev/zero, /dev/urandom, a wrong file) costs at most `limit` bytes.
BoundedRead ReadBounded(int fd, std::size_t limit, const StopSignal* stop, std::string& text,
                        std::string& error);

}  // namespace plinvar
