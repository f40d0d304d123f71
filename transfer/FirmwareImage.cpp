/*
 * Loads a firmware file into shared memory along with its digest, or returns the same struct with
 * a problem and its reason. The size is taken from the opened descriptor and checked before any
 * buffer is allocated. The bytes are attached only after a complete read and hashing, so each
 * early return leaves them null. The size rule stands apart so that the upload checks can apply it
 * as well.
 */
#include "transfer/FirmwareImage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/RegularFile.h"
#include "platform/UniqueFd.h"
#include "transfer/ImageDigest.h"

namespace plinvar {

namespace {

constexpr std::string_view kFileNamePrefix = "admin_";

// Takes the image by value, so the path and any size already recorded stay in the refused result.
FirmwareImage Unfit(FirmwareImage image, ImageProblem problem, std::string error) {
    image.problem = problem;
    image.error = std::move(error);
    return image;
}

std::string SizeError(std::size_t size, ImageProblem problem) {
    const std::string limit = problem == ImageProblem::TooLarge
                                  ? "at most " + std::to_string(kLargestImage)
                                  : "at least " + std::to_string(kSmallestImage);
    return (size == 0 ? std::string("empty") : std::to_string(size) + " bytes") +
           "; a firmware image has " + limit + " bytes";
}

}  // namespace

std::optional<ImageProblem> CheckImageSize(std::size_t size) {
    if (size < kSmallestImage) {
        // Offering it would leave the device waiting for a block that never comes.
        return ImageProblem::TooShort;
    }
    // At the limit, 16,776,703 bytes make 32,766 full blocks and a last one of 511, number 32,767.
    // One byte more would fill that block and need an empty block 32,768.
    if (size > kLargestImage) {
        return ImageProblem::TooLarge;
    }
    return std::nullopt;
}

// Length and zero bytes are not checked here but in BuildWriteRequest; the prefix leaves 241 of
// its 247 bytes for the password.
std::string UploadFileName(std::string_view password) {
    std::string name(kFileNamePrefix);
    name += password;
    return name;
}

FirmwareImage LoadFirmwareImage(const std::string& path) {
    FirmwareImage image;
    image.path = path;
    std::string error;
    const UniqueFd file = OpenRegularFile(path, error);
    if (!file.IsValid()) {
        return Unfit(std::move(image), ImageProblem::Unreadable, error);
    }
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) {
        return Unfit(std::move(image), ImageProblem::Unreadable, std::strerror(errno));
    }
    image.size = static_cast<std::size_t>(status.st_size);
    if (const auto problem = CheckImageSize(image.size)) {
        // The size is a plain integer and survives the move, so the order in which the arguments
        // are evaluated does not matter.
        return Unfit(std::move(image), *problem, SizeError(image.size, *problem));
    }
    auto bytes = std::make_shared<std::vector<unsigned char>>(image.size);
    std::size_t done = 0;
    // A read may return fewer bytes than asked, so each one continues at the offset reached. Bytes
    // added to the file after fstat are not read.
    while (done < image.size) {
        const ssize_t got = ::read(file.Get(), bytes->data() + done, image.size - done);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            return Unfit(std::move(image), ImageProblem::Unreadable, std::strerror(errno));
        }
        if (got == 0) {
            return Unfit(std::move(image), ImageProblem::Unreadable,
                         "shorter than its size (changed while being read)");
        }
        done += static_cast<std::size_t>(got);
    }
    image.sha256 = Sha256Hex(*bytes);
    image.bytes = std::move(bytes);
    return image;
}

std::optional<std::string> Sha256From(std::string_view text) {
    constexpr std::size_t kSha256Digits = 64;
    if (text.size() != kSha256Digits) {
        return std::nullopt;
    }
    std::string digest;
    for (const char c : text) {
        const bool digit = c >= '0' && c <= '9';
        // Setting bit 0x20 turns 'A' (0x41) into 'a' (0x61) and leaves lowercase letters as they
        // are.
        const char lower = static_cast<char>(c | 0x20);
        if (!digit && !(lower >= 'a' && lower <= 'f')) {
            return std::nullopt;
        }
        digest += digit ? c : lower;
    }
    return digest;
}

std::string ImageFileName(const std::string& path) {
    // Without a slash, rfind gives npos, and adding 1 wraps to 0, which keeps the whole path.
    return path.substr(path.rfind('/') + 1);
}

}  // namespace plinvar
