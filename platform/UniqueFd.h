#pragma once

namespace plinvar {

// Owns one file descriptor and closes it when the holder goes or takes another. Move-only,
// so a descriptor has exactly one owner and is closed exactly once.
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : m_fd(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : m_fd(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return m_fd; }
    bool IsValid() const { return m_fd >= 0; }
    // Closes the descriptor held (if any) and holds `fd` instead; -1 holds nothing.
    void Reset(int fd = -1);
    // Gives the descriptor up without closing it.
    int Release();

private:
    int m_fd = -1;
};

}  // namespace plinvar
