#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "devices/DeviceAddress.h"
#include "probes/QueryFirmwareVersion.h"
#include "run/ModelRule.h"
#include "run/Outcome.h"

namespace plinvar {

// Where a device is while its turn goes on. How the turn ended is its `outcome`, never a
// stage: an ended device keeps the stage it ended in.
enum class DeviceStage {
    ReadingVersion,      // the version before the upload is being read
    Uploading,           // the image is being written; see DeviceState::percent
    Restarting,          // the image went through; the device is expected to restart
    WaitingForResponse,  // waiting for the device to answer with its new version
};

// Why a device's turn failed. Front ends name each in one switch of their own.
enum class DeviceFailure {
    FirmwareUnreadable,  // the image file could not be read
    FirmwareTooShort,    // below one block
    FirmwareTooLarge,    // more blocks than a device can count
    PasswordTooLong,     // the file name does not fit the write request
    NoReply,             // the write request went unanswered
    Rejected,            // the device refused the write request (deviceMessage may say why)
    DeviceError,         // the device ended the transfer with an ERROR (deviceMessage)
    UploadTimedOut,      // a block went unacknowledged after its last send
    BadOptionAnswer,     // the device's answer to the TFTP options could not be used
    NoResponse,          // no version after the upload, none known from before (not verified)
    NotBack,             // it answered before the upload and never again after it
    DeviceTimedOut,      // the device's turn ran over its time limit (DeviceState::timeLimit)
    UnexpectedVersion,   // it answered after the upload with another version than expected
    LocalError,          // this machine could not go on (DeviceState::localError says why)
    SnmpRefused,         // an SNMPv3 agent refused our credentials (DeviceState::snmpRefusal)
};

// The facts of one device's turn so far. Versions are none until read, and stay none when
// the device did not answer; `versionsRead` tells the two apart.
struct DeviceState {
    DeviceAddress address;
    std::string description;  // the device list's, as the operator wrote it
    DeviceStage stage = DeviceStage::ReadingVersion;
    std::int32_t percent = 0;  // of the upload: blocks begun of all blocks
    std::optional<std::string> oldVersion;
    std::optional<std::string> newVersion;
    bool oldVersionRead = false;
    bool newVersionRead = false;
    bool uploaded = false;  // the image went through whole
    std::optional<DeviceFailure> failure;
    std::string deviceMessage;  // the device's own ERROR text, raw: never use it as a format
    std::string localError;     // the system's reason for a LocalError, in its words
    SnmpRefusal snmpRefusal = SnmpRefusal::None;  // why, for SnmpRefused
    // How the turn ended (Failed: see `failure`); none while it goes on. Set once, with
    // `endedAt`, by the event that ends the turn.
    std::optional<Outcome> outcome;
    std::chrono::system_clock::time_point startedAt{};
    std::chrono::system_clock::time_point endedAt{};
    // The version the run expects after the upload, if it expects one.
    std::optional<std::string> expectedVersion;
    // The SHA-256 of the image sent to the device; empty until its upload begins.
    std::string imageSha256;
    // What the device said its model is, when the run asked (RunPolicy::imagesByModel).
    DeviceModel model;
    bool modelRead = false;
    // Why a device that ended as WrongModel got no image.
    ModelChoice::Result modelChoice = ModelChoice::Result::NoMatch;
    std::string matchingImages;  // for SeveralMatch: the images its model fits, by name
    // The file name (without its folder) of the image chosen for the device; empty until
    // one is.
    std::string imageName;
    // When the run took the device up, on the run's clock: what its time limit counts from.
    std::chrono::milliseconds takenAt{};
    // When the current stage began: how far into the run, on the run's clock (see RunEvent::at).
    std::chrono::milliseconds stageStartedAt{};
    // What the current stage has tried so far: echo attempts of the restart watch (its pauses
    // without echo), version queries of the response wait.
    std::int32_t waitAttempts = 0;
    // The time limit of the device's turn, if it has one.
    std::optional<std::chrono::milliseconds> timeLimit;
    // The wave the device was taken up in, from 1; 0 when the run has no waves.
    int wave = 0;
};

}  // namespace plinvar
