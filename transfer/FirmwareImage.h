#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace plinvar {

// What makes an image unfit to send, found before anything goes to a device.
enum class ImageProblem {
    Unreadable,  // missing, not a regular file, or a read failed
    TooShort,    // below one block of 512 bytes
    TooLarge,    // above 16,776,703 bytes: block numbers would pass 32,767
};

inline constexpr std::size_t kSmallestImage = 512;
inline constexpr std::size_t kLargestImage = 32767 * 512 - 1;  // 16,776,703

// The size rule alone, for a caller that knows the size but has not read the file.
std::optional<ImageProblem> CheckImageSize(std::size_t size);

using ImageBytes = std::shared_ptr<const std::vector<unsigned char>>;

struct LoadedImage {
    ImageBytes bytes;  // null when `problem` is set
    std::optional<ImageProblem> problem;
};

// Reads a whole image file and checks its size; a file over the limit is not read.
LoadedImage ReadFirmwareImage(const std::string& path);

}  // namespace plinvar
