#include "transfer/FirmwareImage.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/UniqueFd.h"

namespace plinvar {

std::optional<ImageProblem> CheckImageSize(std::size_t size) {
    if (size < kSmallestImage) {
        // Offering it would leave the device waiting for a block that never comes.
        return ImageProblem::TooShort;
    }
    if (size > kLargestImage) {
        return ImageProblem::TooLarge;
    }
    return std::nullopt;
}

LoadedImage ReadFirmwareImage(const std::string& path) {
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat status {};
    if (!file.IsValid() || ::fstat(file.Get(), &status) != 0 || !S_ISREG(status.st_mode)) {
        return {nullptr, ImageProblem::Unreadable};
    }
    const auto length = static_cast<std::size_t>(status.st_size);
    if (const auto problem = CheckImageSize(length)) {
        return {nullptr, problem};
    }
    auto image = std::make_shared<std::vector<unsigned char>>(length);
    std::size_t done = 0;
    while (done < length) {
        const ssize_t got = ::read(file.Get(), image->data() + done, length - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            return {nullptr, ImageProblem::Unreadable};  // unreadable, or shorter than it said
        }
        done += static_cast<std::size_t>(got);
    }
    return {std::move(image), std::nullopt};
}

}  // namespace plinvar
