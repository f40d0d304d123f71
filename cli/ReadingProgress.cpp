/*
 * Draws a count on one terminal line and wipes it by returning to the line's start and erasing to
 * its end.
 */
#include "cli/ReadingProgress.h"

namespace plinvar {

ReadingProgress::ReadingProgress(std::FILE* out, bool shown, int total)
    : m_out(out), m_shown(shown), m_total(total) {}

void ReadingProgress::Clear() {
    // Until Show has reported a device there is nothing to wipe.
    if (m_shown && m_read > 0) {
        std::fputs("\r\033[K", m_out);
    }
}

void ReadingProgress::Show(int read) {
    m_read = read;
    if (m_shown) {
        std::fprintf(m_out, "\r\033[Kreading versions %d/%d", read, m_total);
        std::fflush(m_out);
    }
}

}  // namespace plinvar
