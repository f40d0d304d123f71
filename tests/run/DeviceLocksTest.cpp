#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "fakes/ChildProcess.h"
#include "platform/StopSignal.h"
#include "run/DeviceLocks.h"

namespace plinvar {
namespace {

Device At(const std::string& text) {
    Device device;
    device.address = *ParseDeviceAddress(text);
    return device;
}

// Another run's lock (another open file, as another process holds it) refuses the device and
// names the run; the pre-check names it before any device, and only it.
TEST(DeviceLocks, AnotherRunsDeviceIsRefusedAndNamed) {
    test::TempDir dir;
    const DeviceLocks locks(dir.Path());
    const Device held = At("192.0.2.10");
    const Device free = At("192.0.2.11");
    LockAttempt other = TryLockFile(locks.PathOf(held.address));
    ASSERT_TRUE(other.lock.has_value()) << other.error;

    const std::vector<HeldDevice> found = locks.HeldElsewhere({free, held});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].address.text, "192.0.2.10");
    EXPECT_EQ(found[0].holder, ::getpid());
    EXPECT_EQ(HeldDevicesMessage(found),
              "Another run on this machine is upgrading 1 of the listed devices: 192.0.2.10 "
              "(process " +
                  std::to_string(::getpid()) + "). Wait for it to end, or leave that device out.");

    StopSignal stop;
    const DeviceClaim refused = locks.Claim(held.address, stop);
    EXPECT_TRUE(refused.Refused());
    EXPECT_EQ(refused.Holder(), ::getpid());
    const DeviceClaim granted = locks.Claim(free.address, stop);
    EXPECT_FALSE(granted.Refused());
    // Held for the turn: now the other run would be refused this one.
    EXPECT_TRUE(TryLockFile(locks.PathOf(free.address)).held);

    other.lock.reset();
    EXPECT_TRUE(locks.HeldElsewhere({held}).empty());
    EXPECT_FALSE(locks.Claim(held.address, stop).Refused());
}

// A stopped run of this process still winding down holds its device a moment longer: the next
// run's lane waits for it instead of failing the device, and the pre-check does not count it.
TEST(DeviceLocks, ATurnOfThisProcessIsWaitedFor) {
    test::TempDir dir;
    const DeviceLocks locks(dir.Path());
    const Device device = At("192.0.2.20");
    StopSignal stop;
    auto winding = std::make_unique<DeviceClaim>(locks.Claim(device.address, stop));
    ASSERT_FALSE(winding->Refused());
    EXPECT_TRUE(locks.HeldElsewhere({device}).empty());

    std::thread ends([&winding] {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        winding.reset();
    });
    const DeviceClaim next = locks.Claim(device.address, stop);
    ends.join();
    EXPECT_FALSE(next.Refused());

    // A stop ends the wait.
    StopSignal stopped;
    stopped.Raise();
    EXPECT_TRUE(locks.Claim(device.address, stopped).Refused());
}

}  // namespace
}  // namespace plinvar
