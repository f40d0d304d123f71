#pragma once

#include <cstdio>

namespace plinvar {

// On a terminal, a line below the results that counts the devices read ("reading versions
// 37/400"), redrawn in place; elsewhere nothing.
class ReadingProgress {
public:
    ReadingProgress(std::FILE* out, bool shown, int total);
    // Clears the line, so that a result can be printed where it stood.
    void Clear();
    // Draws the line anew.
    void Show(int read);

private:
    std::FILE* m_out;
    bool m_shown;
    int m_total;
    int m_read = 0;
};

}  // namespace plinvar
