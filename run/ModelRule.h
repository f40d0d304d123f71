#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "probes/DeviceModel.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

// One model an image is for, as the operator names it. A text of digits and dots only
// (".1.3.6.1.4.1.32473.2", the leading dot optional) is an object id prefix: it matches a
// device whose sysObjectID.0 is that id or lies below it. Any other text is a pattern of
// sysDescr.0: it must match the whole description, `*` standing for any run of characters and
// `?` for one, letters A to Z matched without regard to case. A device that gave no value for
// the part a rule reads matches no rule of that kind.
struct ModelRule {
    enum class Kind { ObjectIdPrefix, DescriptionPattern };
    Kind kind = Kind::DescriptionPattern;
    std::string text;  // an object id in dotted form with its leading dot, or the pattern

    friend bool operator==(const ModelRule&, const ModelRule&) = default;
};

// The rule a text names, or none with the reason in `error` (an empty text, a control
// character, an object id with an empty or oversized part).
std::optional<ModelRule> ParseModelRule(std::string_view text, std::string& error);

bool ModelMatches(const ModelRule& rule, const DeviceModel& model);

// Whether two rules name the same model: the same object id, or patterns that differ in the
// case of letters at most (which match alike).
bool SameModel(const ModelRule& a, const ModelRule& b);

// An image of a campaign and the model it is for. Several entries may share one image (an
// image for several models).
struct ImageForModel {
    ModelRule model;
    std::shared_ptr<const FirmwareImage> image;
    // The version a device of this model reports after the upload; none: the run's own.
    std::optional<std::string> expectVersion;

    friend bool operator==(const ImageForModel&, const ImageForModel&) = default;
};

// Which image a device gets by its model.
struct ModelChoice {
    enum class Result {
        Chosen,       // `image` is the one image for the model
        NoModel,      // the device gave neither sysObjectID.0 nor sysDescr.0
        NoMatch,      // it matches none of the images' models
        SeveralMatch  // it matches models of different images: which one is meant is unclear
    };
    Result result = Result::NoMatch;
    const ImageForModel* image = nullptr;  // for Chosen; for SeveralMatch, the first match
    const ImageForModel* other = nullptr;  // for SeveralMatch, the second
};

ModelChoice ChooseImageForModel(const std::vector<ImageForModel>& images, const DeviceModel& model);

}  // namespace plinvar
