#include "cli/StandardInput.h"

#include <array>
#include <cerrno>
#include <cstring>

namespace plinvar {

std::optional<std::string> ReadStandardInput(std::FILE* input, std::string& error) {
    std::string text;
    std::array<char, 65536> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input);
        text.append(buffer.data(), got);
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(input) != 0) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return std::nullopt;
    }
    return text;
}

}  // namespace plinvar
