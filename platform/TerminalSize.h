#pragma once

#include <optional>

namespace plinvar {

struct TerminalSize {
    int columns = 0;
    int rows = 0;
};

// The size of the terminal `fd` is open on; none when it is no terminal or gives no width.
std::optional<TerminalSize> ReadTerminalSize(int fd);

// Notes each change of the terminal's size (SIGWINCH). The handler only sets a flag and
// writes one byte to `wakeDescriptor` (a non-blocking pipe the main loop polls), both safe in
// a signal handler; the loop then reads the size anew on its own thread. One object per
// process, made on the main thread.
class TerminalResizeWatch {
public:
    explicit TerminalResizeWatch(int wakeDescriptor);
    ~TerminalResizeWatch();
    TerminalResizeWatch(const TerminalResizeWatch&) = delete;
    TerminalResizeWatch& operator=(const TerminalResizeWatch&) = delete;

    // Whether the size changed since the last call.
    bool TakeChange();
};

}  // namespace plinvar
