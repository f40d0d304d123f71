/*
 * Asks a yes-or-no question on the terminal and gathers the answer in a poll loop that a raised
 * stop can end.
 */
#include "cli/WaveQuestion.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

#include "platform/StopSignal.h"

namespace plinvar {

bool CanAskBetweenWaves(int input, std::FILE* err) {
    return ::isatty(input) == 1 && ::isatty(::fileno(err)) == 1;
}

std::optional<bool> AskForNextWave(const std::string& results, int nextWave, int input,
                                   std::FILE* err, const StopSignal& stop) {
    std::fprintf(err, "\n%s\nStart wave %d? [y/N] ", results.c_str(), nextWave);
    std::fflush(err);
    std::string line;
    while (true) {
        pollfd fds[2] = {{input, POLLIN, 0}, {stop.WakeDescriptor(), POLLIN, 0}};
        // With no wake descriptor only the input is polled, and the 200 ms timeout bounds how long
        // a stop goes unnoticed.
        if (::poll(fds, stop.WakeDescriptor() >= 0 ? 2 : 1, 200) < 0 && errno != EINTR) {
            return false;
        }
        if (stop.IsRaised()) {
            std::fputc('\n', err);
            return std::nullopt;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP)) == 0) {
            continue;
        }
        char c = 0;
        // One byte at a time, so input after the newline stays unread for the next question.
        const ssize_t got = ::read(input, &c, 1);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0 || c == '\n') {
            break;
        }
        line += c;
    }
    // "  Yes" gives first = 2 and means yes; a blank line gives npos and means no.
    const std::size_t first = line.find_first_not_of(" \t");
    return first != std::string::npos && (line[first] == 'y' || line[first] == 'Y');
}

}  // namespace plinvar
