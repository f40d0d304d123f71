/*
 * Expands a progress caption into the text a cell draws, and doubles percent signs in foreign text
 * so that, above 0 percent, the expansion gives that text back unchanged.
 */
#include "devices/ProgressText.h"

namespace plinvar {

std::string FormatProgressText(const std::string& caption, std::int32_t percent) {
    if (percent <= 0) {
        return {};
    }
    // The conditional yields a temporary string, which the const reference keeps alive until the
    // function returns.
    const std::string& format = caption.empty() ? std::string("%d%%") : caption;
    const std::string number = std::to_string(percent);
    std::string text;
    text.reserve(format.size() + number.size());
    for (std::size_t i = 0; i < format.size(); ++i) {
        // A "%" as the last character has no partner and is copied; "%d%%" with 45 gives "45%".
        if (format[i] == '%' && i + 1 < format.size()) {
            if (format[i + 1] == 'd') {
                text += number;
                ++i;
                continue;
            }
            if (format[i + 1] == '%') {
                text += '%';
                ++i;
                continue;
            }
        }
        text += format[i];
    }
    return text;
}

std::string EscapeForCaption(const std::string& message) {
    std::string caption;
    caption.reserve(message.size());
    for (char c : message) {
        caption += c;
        if (c == '%') {
            caption += '%';
        }
    }
    return caption;
}

}  // namespace plinvar
