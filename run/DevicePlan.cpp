/*
 * Turns one device's version read into a dry-run plan through a fixed chain of checks, where the
 * first that applies decides. The image choice is kept beside the plan, so `ChosenImageName` can
 * name the image without choosing again.
 */
#include "run/DevicePlan.h"

#include "run/JudgeVersionAnswer.h"
#include "transfer/FirmwareImage.h"

namespace plinvar {

DevicePlan PlanFor(const VersionRead& read, const RunPolicy& policy) {
    DevicePlan planned;
    planned.expected = policy.expectVersion;
    // Judged before all else: after a local error, a missing version proves nothing about the
    // device.
    if (!read.localError.empty()) {
        planned.plan = Plan::LocalError;
        return planned;
    }
    if (read.refusal != SnmpRefusal::None) {
        planned.plan = Plan::Refused;
        return planned;
    }
    if (!policy.imagesByModel.empty()) {
        planned.choice = ChooseImageForModel(policy.imagesByModel, read.model);
        const bool chosen = planned.choice.result == ModelChoice::Result::Chosen;
        // The chosen image's own version replaces the policy's; an image without one leaves the
        // policy's in force.
        if (chosen && planned.choice.image->expectVersion) {
            planned.expected = planned.choice.image->expectVersion;
        }
        // A device that does not answer gives no model either: the run would not flash it.
        if (!chosen && read.version) {
            planned.plan = Plan::WrongModel;
            return planned;
        }
    }
    // When neither branch applies, the plan keeps its initial `WouldUpgrade`.
    if (!read.version) {
        planned.plan = Plan::Unreachable;
    } else if (SkipsAsCurrent(read.version, planned.expected, policy)) {
        planned.plan = Plan::Current;
    }
    return planned;
}

std::string ChosenImageName(const DevicePlan& planned) {
    // Checked before `image` is followed, which only a successful choice is sure to have.
    if (planned.choice.result != ModelChoice::Result::Chosen) {
        return {};
    }
    return ImageFileName(planned.choice.image->image->path);
}

const char* PlanCode(Plan plan) {
    switch (plan) {
        case Plan::WouldUpgrade:
            return "would_upgrade";
        case Plan::Current:
            return "current";
        case Plan::Unreachable:
            return "unreachable";
        case Plan::Refused:
            return "snmp_refused";
        case Plan::LocalError:
            return "local_error";
        case Plan::WrongModel:
            return "wrong_model";
    }
    // Reached only by a value outside the enum.
    return "";
}

}  // namespace plinvar
