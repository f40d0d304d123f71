#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace plinvar {

// What makes an image unfit to send, found before anything goes to a device.
enum class ImageProblem {
    Unreadable,  // missing, not a regular file, or a read failed
    TooShort,    // below one block of 512 bytes
    TooLarge,    // above 16,776,703 bytes: block numbers would pass 32,767
};

// Block numbers never pass this, whatever the block size: devices count them in 15 bits.
inline constexpr std::uint32_t kHighestBlock = 32767;
inline constexpr std::size_t kSmallestImage = 512;
inline constexpr std::size_t kLargestImage = kHighestBlock * 512 - 1;  // 16,776,703

// The size rule alone, for a caller that knows the size but has not read the file.
std::optional<ImageProblem> CheckImageSize(std::size_t size);

// The name a device is asked to store the image under: it carries the upload password.
std::string UploadFileName(std::string_view password);

using ImageBytes = std::shared_ptr<const std::vector<unsigned char>>;

// One chosen firmware file, read and hashed once: every device of a run gets these bytes,
// and every report names their digest.
struct FirmwareImage {
    std::string path;
    ImageBytes bytes;  // null when `problem` is set
    std::string sha256;
    std::optional<ImageProblem> problem;
    // Why it cannot be used, in the system's words for an unreadable file ("No such file or
    // directory"), else the size against its limit; empty when usable.
    std::string error;
    std::size_t size = 0;  // as the file system tells it, also for an unfit image
};

// An image file's name without its folder, as reports and screens name an image.
std::string ImageFileName(const std::string& path);

// A SHA-256 as an operator gives it, 64 hexadecimal digits in either case, in lower case as an
// image's digest is; none for anything else.
std::optional<std::string> Sha256From(std::string_view text);

// Reads a whole image file, checks its size and hashes it; a file over the limit is not
// read, and anything but a regular file (a FIFO, a device, a folder) is refused unopened.
FirmwareImage LoadFirmwareImage(const std::string& path);

}  // namespace plinvar
