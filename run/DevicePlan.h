#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <string>

#include "run/ModelRule.h"
#include "run/ReadVersions.h"
#include "run/RunPolicy.h"

namespace plinvar {

// What a run would do to one device, judged from its version read as the run judges its first
// read: the dry run's rule, the same for every front end.
enum class Plan {
    WouldUpgrade,
    Current,      // skip-current and it reports the expected version: left untouched
    Unreachable,  // no answer to the version query
    Refused,      // an SNMPv3 agent refused our credentials: a run fails it before any upload
    LocalError,   // this machine could not ask it: nothing is known of the device
    WrongModel,   // its model is none of the images': it would get nothing (stays last)
};
inline constexpr std::size_t kPlanCount = static_cast<std::size_t>(Plan::WrongModel) + 1;

// The plan for a device and, with images by model, the image its model chose.
struct DevicePlan {
    Plan plan = Plan::WouldUpgrade;
    ModelChoice choice;
    std::optional<std::string> expected;  // the version expected after its image
};

DevicePlan PlanFor(const VersionRead& read, const RunPolicy& policy);

// The file name of the image the device's model chose; empty when none was chosen.
std::string ChosenImageName(const DevicePlan& planned);

// The stable names of a plan, as JSON events give them; never rename one.
const char* PlanCode(Plan plan);

// How many devices have each plan.
struct PlanCounts {
    std::array<int, kPlanCount> byPlan{};

    void Add(Plan plan) { ++byPlan[static_cast<std::size_t>(plan)]; }
    int Of(Plan plan) const { return byPlan[static_cast<std::size_t>(plan)]; }
    // Every device would get what the operator wants: upgraded, or left as already current.
    bool AllGood() const {
        return Of(Plan::Unreachable) == 0 && Of(Plan::Refused) == 0 && Of(Plan::LocalError) == 0 &&
               Of(Plan::WrongModel) == 0;
    }
};

// How many devices an inventory found in each state.
struct InventoryCounts {
    std::array<int, kVersionStateCount> byState{};

    void Add(VersionState state) { ++byState[static_cast<std::size_t>(state)]; }
    int Of(VersionState state) const { return byState[static_cast<std::size_t>(state)]; }
    // The devices that answered with a version.
    int Read() const {
        return Of(VersionState::Current) + Of(VersionState::OtherVersion) +
               Of(VersionState::Answered);
    }
    // Every device answered, and with the expected version if one was named.
    bool AllGood() const {
        return Of(VersionState::Unreachable) == 0 && Of(VersionState::Refused) == 0 &&
               Of(VersionState::OtherVersion) == 0 && Of(VersionState::LocalError) == 0;
    }
};

}  // namespace plinvar
