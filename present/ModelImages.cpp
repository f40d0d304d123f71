/*
 * Turns images named for models into loaded and checked images for a run, or into one refusal in
 * words. LoadModelImages first has ModelImagesRefusal check the names, before a file is opened,
 * then takes the entries in order: expected version, file, fit with the transfer options, digest.
 * The first problem ends the work and no partial list is returned. Entries that name one path
 * share a single loaded image.
 */
#include "present/ModelImages.h"

#include "present/ImageWords.h"
#include "run/JudgeVersionAnswer.h"
#include "text/SafeText.h"
#include "transfer/TftpWriteMachine.h"

namespace plinvar {

namespace {

// "FROM: WHY", built in steps: an optimising build misreads one expression's copies as
// overlapping.
std::string FromWhy(const std::string& from, const std::string& why) {
    std::string words = from;
    words += ": ";
    words += why;
    return words;
}

}  // namespace

std::optional<std::string> ImageUnusableWords(const FirmwareImage& image,
                                              const TransferOptions& transfer,
                                              const std::string& blockSizeSetting) {
    const auto refusal = RefuseImage(image, transfer);
    if (!refusal) {
        return std::nullopt;
    }
    // The image's own problem is answered first; what follows is about size alone and dereferences
    // image.bytes.
    if (image.problem) {
        return image.error;
    }
    // Blocks smaller than 512 bytes lower the limit: block numbers stay within 32,767.
    std::string words = std::to_string(image.bytes->size());
    words += " bytes; with ";
    words += blockSizeSetting;
    words += ' ';
    // TFTP uses blocks of 512 bytes when no size is negotiated, so that number is shown when the
    // option is unset.
    words += std::to_string(transfer.blockSize.value_or(512));
    words += " a firmware image has at most ";
    words += std::to_string(refusal->limit);
    words += " bytes";
    return words;
}

std::optional<std::string> ModelImagesRefusal(const std::vector<NamedModelImage>& named,
                                              const std::string& from) {
    std::vector<std::pair<ModelRule, const NamedModelImage*>> seen;
    for (const NamedModelImage& entry : named) {
        std::string error;
        const auto rule = ParseModelRule(entry.model, error);
        if (!rule) {
            return FromWhy(from, CleanOwnField(error));
        }
        // Each entry is compared with all earlier ones. Paths are compared as text, so "fw.bin"
        // and "./fw.bin" named for one model count as two images and are refused.
        for (const auto& [earlier, image] : seen) {
            // One image may be named for a model twice; two images never.
            if (SameModel(earlier, *rule) && image->path != entry.path) {
                return FromWhy(from, "two images for the model " + CleanOwnField(entry.model));
            }
        }
        seen.emplace_back(*rule, &entry);
    }
    return std::nullopt;
}

std::optional<std::vector<ImageForModel>> LoadModelImages(
    const std::vector<NamedModelImage>& named, const TransferOptions& transfer,
    const ModelImageWording& wording, std::string& error,
    std::map<std::string, std::shared_ptr<const FirmwareImage>> loaded) {
    if (auto refusal = ModelImagesRefusal(named, wording.from)) {
        error = std::move(*refusal);
        return std::nullopt;
    }
    std::vector<ImageForModel> images;
    for (const NamedModelImage& entry : named) {
        if (entry.expectVersion) {
            if (const auto refusal = ExpectedVersionRefusal(*entry.expectVersion)) {
                error = FromWhy(wording.from, "expect_version " + CleanOwnField(*refusal));
                return std::nullopt;
            }
        }
        // A path met for the first time inserts an empty pointer, which the next test fills.
        // Because `image` is a reference into the map, a later entry with the same path finds the
        // file already read. The map is this function's own copy, so the caller's stays unchanged.
        auto& image = loaded[entry.path];
        if (!image) {
            image = std::make_shared<const FirmwareImage>(LoadFirmwareImage(entry.path));
        }
        if (const auto problem = ImageUnusableWords(*image, transfer, wording.blockSize)) {
            error = FromWhy("cannot use the firmware image " + CleanOwnField(entry.path), *problem);
            return std::nullopt;
        }
        // A published digest that does not match is a wrong or damaged download.
        if (!entry.sha256.empty() && image->sha256 != entry.sha256) {
            error = ImageDigestMismatch(entry.path, image->sha256, entry.sha256);
            return std::nullopt;
        }
        // ModelImagesRefusal has already parsed each model without error, so this second parse
        // yields a rule and its error text is not needed.
        std::string ignored;
        images.push_back({*ParseModelRule(entry.model, ignored), image, entry.expectVersion});
    }
    return images;
}

std::string ForModelsText(const std::vector<std::string>& models) {
    std::string text;
    for (std::size_t i = 0; i < models.size(); ++i) {
        // Three models read " for A or B or C"; the leading space lets the text follow other words
        // directly.
        text += i == 0 ? " for " : " or ";
        text += CleanOwnField(models[i]);
    }
    return text;
}

}  // namespace plinvar
