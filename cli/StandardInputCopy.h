#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <utility>

namespace plinvar {

// Standard input copied whole into a private temporary file, for readers that take a path
// ("--devices -"). The file is removed when the object goes.
class StandardInputCopy {
public:
    // Reads `input` to its end. None when it cannot be read or the copy cannot be written;
    // `error` then says why.
    static std::optional<StandardInputCopy> Make(std::FILE* input, std::string& error);

    ~StandardInputCopy();
    StandardInputCopy(StandardInputCopy&& other) noexcept;
    StandardInputCopy& operator=(StandardInputCopy&& other) noexcept;
    StandardInputCopy(const StandardInputCopy&) = delete;
    StandardInputCopy& operator=(const StandardInputCopy&) = delete;

    const std::string& Path() const { return m_path; }

private:
    explicit StandardInputCopy(std::string path) : m_path(std::move(path)) {}
    void Remove();

    std::string m_path;
};

}  // namespace plinvar
