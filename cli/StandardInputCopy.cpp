/*
 * Copies a stream into a temporary file and hands back an object that owns the file's path. A
 * non-empty path means the file is still to be removed, so a move empties its source and the file
 * is not unlinked under the new owner. The descriptor is used only while copying; later readers go
 * by the path.
 */
#include "cli/StandardInputCopy.h"

#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "platform/UniqueFd.h"

namespace plinvar {

namespace {

bool WriteAll(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        // write may take fewer bytes than asked: if 4096 of 65536 go out, the loop goes on with
        // the remaining 61440.
        const ssize_t written = ::write(fd, data, size);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

std::optional<StandardInputCopy> StandardInputCopy::Make(std::FILE* input, std::string& error) {
    std::error_code ignored;
    std::string path =
        (std::filesystem::temp_directory_path(ignored) / "plinvar-cli-stdin-XXXXXX").string();
    // mkstemp makes the file readable by its owner only: the list holds credentials.
    const UniqueFd file(::mkstemp(path.data()));
    if (!file.IsValid()) {
        error =
            std::string("cannot make a temporary file for standard input: ") + std::strerror(errno);
        return std::nullopt;
    }
    // Owns the path from here on, so each failure return below also unlinks the partial file.
    StandardInputCopy copy(std::move(path));
    std::array<char, 65536> buffer{};
    for (;;) {
        const std::size_t got = std::fread(buffer.data(), 1, buffer.size(), input);
        if (got > 0 && !WriteAll(file.Get(), buffer.data(), got)) {
            error = std::string("cannot copy standard input: ") + std::strerror(errno);
            return std::nullopt;
        }
        // A short count means end of input or an error; ferror below tells which.
        if (got < buffer.size()) {
            break;
        }
    }
    if (std::ferror(input) != 0) {
        error = std::string("cannot read standard input: ") + std::strerror(errno);
        return std::nullopt;
    }
    return copy;
}

StandardInputCopy::StandardInputCopy(StandardInputCopy&& other) noexcept
    : m_path(std::exchange(other.m_path, {})) {}

StandardInputCopy& StandardInputCopy::operator=(StandardInputCopy&& other) noexcept {
    if (this != &other) {
        // The file held so far goes first, or its path would be overwritten and the file left
        // behind.
        Remove();
        m_path = std::exchange(other.m_path, {});
    }
    return *this;
}

StandardInputCopy::~StandardInputCopy() {
    Remove();
}

void StandardInputCopy::Remove() {
    if (!m_path.empty()) {
        ::unlink(m_path.c_str());
        m_path.clear();
    }
}

}  // namespace plinvar
