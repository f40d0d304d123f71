#pragma once

#include <cstdint>
#include <string>

namespace plinvar {

// The text a progress cell shows: the caption used as a format with the percent ("%d%%"
// when the caption is empty), and nothing at 0 percent or below. The caption can carry a
// device's own message, so only "%d" and "%%" are understood; every other "%" sequence is
// shown as it stands.
std::string FormatProgressText(const std::string& caption, std::int32_t percent);

// Writes every "%" of a device's message as "%%", so the message shows unchanged when it is
// used as a caption.
std::string EscapeForCaption(const std::string& message);

}  // namespace plinvar
