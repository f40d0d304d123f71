#include <gtest/gtest.h>

#include <optional>

#include "present/StageWords.h"
#include "run/RunCodes.h"

namespace plinvar {
namespace {

// Where a device is has one stable name (the JSON events' "stage") and one wording, both
// from its stage while its turn goes on and from its outcome once the turn has ended. The
// names are part of the event format: an ended turn keeps the name of its old final stage.
TEST(RunCodes, WhereADeviceIsIsNamedAndWordedFromItsStageOrItsOutcome) {
    struct Case {
        DeviceStage stage;
        std::optional<Outcome> outcome;
        const char* name;
        const char* words;
    };
    const Case cases[] = {
        {DeviceStage::ReadingVersion, {}, "reading_version", "Reading version ..."},
        {DeviceStage::Uploading, {}, "uploading", "Upload firmware"},
        {DeviceStage::Restarting, {}, "restarting", "Upgrade ..."},
        {DeviceStage::WaitingForResponse, {}, "waiting_for_response", "Wait for response ..."},
        // The stage a turn ended in says nothing once it has ended.
        {DeviceStage::WaitingForResponse, Outcome::Upgraded, "complete", "Upgrade complete"},
        {DeviceStage::Restarting, Outcome::Upgraded, "complete", "Upgrade complete"},
        {DeviceStage::WaitingForResponse, Outcome::Unchanged, "unchanged", "Version unchanged"},
        {DeviceStage::WaitingForResponse, Outcome::NotVerified, "not_verified",
         "Upgrade not verified"},
        {DeviceStage::ReadingVersion, Outcome::AlreadyCurrent, "already_current",
         "Already current"},
        {DeviceStage::ReadingVersion, Outcome::WrongModel, "wrong_model", "Wrong model"},
        {DeviceStage::Uploading, Outcome::Failed, "failed", "Failed"},
        // A turn stopped short has no ending of its own: it is where it was stopped.
        {DeviceStage::Restarting, Outcome::InterruptedAfterUpload, "restarting", "Upgrade ..."},
        {DeviceStage::Uploading, Outcome::Interrupted, "uploading", "Upload firmware"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(StageName(c.stage, c.outcome), c.name);
        EXPECT_STREQ(StageWords(c.stage, c.outcome), c.words);
        DeviceState device;
        device.stage = c.stage;
        device.outcome = c.outcome;
        EXPECT_STREQ(StageName(device), c.name);
        EXPECT_STREQ(StageWords(device), c.words);
    }
}

}  // namespace
}  // namespace plinvar
