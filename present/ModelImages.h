#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "run/ModelRule.h"
#include "run/RunPolicy.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

// One image named for one model, as the operator gave it (an option, a campaign file, the
// window's settings): texts and a path only, nothing read yet.
struct NamedModelImage {
    std::string model;   // as --model takes it
    std::string path;    // the image file
    std::string sha256;  // the digest it must have, lower case; empty: none given
    std::optional<std::string> expectVersion;  // none: the run's own

    friend bool operator==(const NamedModelImage&, const NamedModelImage&) = default;
};

// How a front end names, in its refusals, where the images come from ("--image", "the
// campaign file", "the campaign settings") and its block size setting ("--blksize", "block
// size").
struct ModelImageWording {
    std::string from;
    std::string blockSize;
};

// Why `image` cannot be sent with the run's transfer options (RefuseImage): the image's own
// problem, or "300000 bytes; with --blksize 8 a firmware image has at most 262136 bytes".
// None when it can be sent.
std::optional<std::string> ImageUnusableWords(const FirmwareImage& image,
                                              const TransferOptions& transfer,
                                              const std::string& blockSizeSetting);

// Why models named for images cannot be used, or none: a text that is no model
// ("FROM: a model is empty"), or two images named for one model ("FROM: two images for the
// model X"). Several entries naming one path are one image for several models.
std::optional<std::string> ModelImagesRefusal(const std::vector<NamedModelImage>& named,
                                              const std::string& from);

// The images by model a run takes: each model parsed, each file read and hashed once however
// many models it is for (or taken from `loaded`, by path, when a front end has read it
// already), each judged against the run's transfer options and its published digest, so no
// device is touched when one of them cannot be sent. None with `error` in words when any
// cannot be used; the whole campaign is refused then.
std::optional<std::vector<ImageForModel>> LoadModelImages(
    const std::vector<NamedModelImage>& named, const TransferOptions& transfer,
    const ModelImageWording& wording, std::string& error,
    std::map<std::string, std::shared_ptr<const FirmwareImage>> loaded = {});

// The models an image is for, as an opening line names them: " for A or B"; empty for none.
std::string ForModelsText(const std::vector<std::string>& models);

}  // namespace plinvar
