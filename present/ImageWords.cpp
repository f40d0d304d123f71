/*
 * Builds the two texts that name a firmware image by its digest, one to present it and one to
 * refuse it.
 */
#include "present/ImageWords.h"

#include "text/SafeText.h"

namespace plinvar {

std::string ImageSizeAndDigest(std::size_t size, const std::string& sha256) {
    std::string text = std::to_string(size);
    text += " bytes, SHA-256 ";
    text += sha256;
    return text;
}

std::string ImageDigestMismatch(const std::string& path, const std::string& sha256,
                                const std::string& expected) {
    std::string text = "the firmware image ";
    // The path is the one part cleaned here; both digests are added just as they are passed in.
    text += CleanOwnField(path);
    text += " has SHA-256 ";
    text += sha256;
    text += ", expected ";
    text += expected;
    return text;
}

}  // namespace plinvar
