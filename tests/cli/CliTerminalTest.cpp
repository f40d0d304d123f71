// The live lines on a terminal, drawn into memory.

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>

#include "cli/CliTexts.h"
#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"
#include "cli/RunView.h"
#include "fakes/TestAddress.h"

namespace plinvar::test {
namespace {

class MemoryFile {
public:
    MemoryFile() : m_file(::open_memstream(&m_data, &m_size)) {}
    ~MemoryFile() {
        std::fclose(m_file);
        std::free(m_data);
    }
    std::FILE* File() { return m_file; }
    std::string Text() {
        std::fflush(m_file);
        return std::string(m_data, m_size);
    }

private:
    char* m_data = nullptr;
    std::size_t m_size = 0;
    std::FILE* m_file;
};

// The devices 10.0.0.1, 10.0.0.2, ... as a list gives them, with these descriptions.
std::vector<Device> Devices(int count, const std::vector<std::string>& descriptions = {}) {
    std::vector<Device> devices;
    for (int row = 0; row < count; ++row) {
        Device device;
        device.address = Address("10.0.0." + std::to_string(row + 1));
        if (static_cast<std::size_t>(row) < descriptions.size()) {
            device.description = descriptions[static_cast<std::size_t>(row)];
        }
        devices.push_back(device);
    }
    return devices;
}

// A board over the devices, for a run that has begun.
RunView Board(const std::vector<Device>& devices) {
    RunView board(devices, CredentialMask());
    board.BeginRun(0);
    return board;
}

RunEvent EventAt(int row, RunEventKind kind) {
    RunEvent event;
    event.kind = kind;
    event.device.address = Address("10.0.0." + std::to_string(row + 1));
    return event;
}

RunEvent UploadAt(int row, int percent) {
    RunEvent event = EventAt(row, RunEventKind::UploadPercent);
    event.device.stage = DeviceStage::Uploading;
    event.device.percent = percent;
    return event;
}

TEST(CliTerminal, RedrawsEachDeviceLineInPlaceWithinTheWidth) {
    RunView board = Board(Devices(2, {"", std::string(80, 'd')}));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 60, 24);

    renderer->Begin(board);
    const std::size_t firstFrame = out.Text().size();
    renderer->OnEvents(board.Apply(UploadAt(0, 40)), board, std::chrono::milliseconds(1500));
    const std::string second = out.Text().substr(firstFrame);

    // Two device lines and the total line: the next frame goes back up over all three.
    EXPECT_EQ(second.rfind("\x1b[3A", 0), 0u) << second;
    EXPECT_NE(second.find("10.0.0.1        "), std::string::npos);
    EXPECT_NE(second.find("Upload firmware 40%"), std::string::npos) << second;
    EXPECT_NE(second.find("devices done 0/2, failed 0, elapsed 1.5 s"), std::string::npos);
    std::size_t lines = 0;
    for (std::size_t at = 0, end; (end = second.find('\n', at)) != std::string::npos;
         at = end + 1, ++lines) {
        const std::string line = second.substr(at, end - at);
        const std::size_t text = line.rfind("\x1b[2K");
        ASSERT_NE(text, std::string::npos) << "every line is cleared before it is drawn";
        // A wrapped line would throw the next frame's cursor movement off.
        EXPECT_LT(line.size() - text - 4, 60u) << line;
    }
    EXPECT_EQ(lines, 3u);
}

// Wide characters take two cells: the columns after a description still line up.
TEST(CliTerminal, WideDescriptionsKeepTheColumnsInLine) {
    // The first description is 3 characters, each 2 cells wide.
    RunView board = Board(Devices(2, {"\xe4\xba\xa4\xe6\x8d\xa2\xe6\x9c\xba", "switch"}));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 100, 24);
    renderer->Begin(board);
    renderer->OnEvents(board.Apply(UploadAt(0, 40)), board, std::chrono::milliseconds(0));
    renderer->OnEvents(board.Apply(UploadAt(1, 50)), board, std::chrono::milliseconds(0));
    const std::string text = out.Text();
    const std::size_t wide = text.rfind("10.0.0.1");
    const std::size_t narrow = text.rfind("10.0.0.2");
    ASSERT_NE(wide, std::string::npos);
    ASSERT_NE(narrow, std::string::npos);
    const std::string wideLine = text.substr(wide, text.find('\n', wide) - wide);
    const std::string narrowLine = text.substr(narrow, text.find('\n', narrow) - narrow);
    const std::size_t wideAt = wideLine.find("Upload");
    const std::size_t narrowAt = narrowLine.find("Upload");
    ASSERT_NE(wideAt, std::string::npos);
    // The same display column: the wide line spends 3 more bytes on its 6 cells.
    EXPECT_EQ(DisplayWidth(wideLine.substr(0, wideAt)),
              DisplayWidth(narrowLine.substr(0, narrowAt)));
}

TEST(CliTerminal, ShowsTheDevicesAroundTheCurrentOneWhenTheyDoNotFit) {
    RunView board = Board(Devices(30));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 8);
    renderer->Begin(board);
    const std::size_t before = out.Text().size();
    const RunEvent started = EventAt(20, RunEventKind::DeviceTaken);
    renderer->OnEvents(board.Apply(started), board, std::chrono::milliseconds(0));
    const std::string frame = out.Text().substr(before);
    EXPECT_NE(frame.find("10.0.0.21 "), std::string::npos) << frame;
    EXPECT_EQ(frame.find("10.0.0.1 "), std::string::npos) << frame;
    EXPECT_NE(frame.find("(rows 18-23 shown)"), std::string::npos) << frame;
}

// Devices in flight far apart in the list are all shown, with the totals.
TEST(CliTerminal, ShowsTheDevicesInFlightWhenTheyDoNotFit) {
    RunView board = Board(Devices(30));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 8);
    renderer->Begin(board);
    for (int row : {2, 17, 28}) {
        const RunEvent taken = EventAt(row, RunEventKind::DeviceTaken);
        renderer->OnEvents(board.Apply(taken), board, std::chrono::milliseconds(0));
    }
    RunEvent done = EventAt(2, RunEventKind::DeviceDone);
    done.device.outcome = Outcome::Upgraded;
    const std::size_t before = out.Text().size();
    renderer->OnEvents(board.Apply(done), board, std::chrono::milliseconds(0));
    std::string frame = out.Text().substr(before);
    EXPECT_NE(frame.find("10.0.0.18 "), std::string::npos) << frame;
    EXPECT_NE(frame.find("10.0.0.29 "), std::string::npos) << frame;
    EXPECT_EQ(frame.find("10.0.0.3 "), std::string::npos) << "no longer in flight: " << frame;
    EXPECT_NE(frame.find("devices done 1/30, in flight 2,"), std::string::npos) << frame;
    EXPECT_NE(frame.find("(in flight shown)"), std::string::npos) << frame;
}

RunEvent StageAt(int row, DeviceStage stage, std::chrono::milliseconds startedAt) {
    RunEvent event = EventAt(row, RunEventKind::StageChanged);
    event.device.stage = stage;
    event.device.percent = 100;
    event.device.stageStartedAt = startedAt;
    event.at = startedAt;
    return event;
}

// The last frame drawn since `from`.
std::string FrameAfter(MemoryFile& out, std::size_t from) {
    return out.Text().substr(from);
}

// A wait says how long it has lasted, by the run's time at each redraw; a stage that is no
// wait, or a device that is done, says nothing of time.
TEST(CliTerminal, WaitingStagesShowTheTimeSpent) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(1));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 24);
    renderer->Begin(board);
    renderer->OnEvents(board.Apply(EventAt(0, RunEventKind::DeviceTaken)), board, 0ms);
    renderer->OnEvents(board.Apply(StageAt(0, DeviceStage::Restarting, 5s)), board, 5s);
    EXPECT_NE(out.Text().find("Upgrade ... 0 s "), std::string::npos) << out.Text();

    std::size_t before = out.Text().size();
    renderer->Tick(board, 47'900ms);
    EXPECT_NE(FrameAfter(out, before).find("Upgrade ... 42 s "), std::string::npos)
        << FrameAfter(out, before);

    renderer->OnEvents(board.Apply(StageAt(0, DeviceStage::WaitingForResponse, 50s)), board, 50s);
    before = out.Text().size();
    renderer->Tick(board, 120s);
    EXPECT_NE(FrameAfter(out, before).find("Wait for response ... 1 min 10 s"), std::string::npos)
        << FrameAfter(out, before);

    RunEvent done = StageAt(0, DeviceStage::Complete, 121s);
    before = out.Text().size();
    renderer->OnEvents(board.Apply(done), board, 121s);
    renderer->Tick(board, 130s);
    const std::string frame = FrameAfter(out, before);
    EXPECT_NE(frame.find("Upgrade complete "), std::string::npos) << frame;
    EXPECT_FALSE(std::regex_search(frame, std::regex("Upgrade complete [0-9]"))) << frame;
}

TEST(CliTexts, WaitedTextCountsWholeSecondsPassed) {
    using namespace std::chrono_literals;
    EXPECT_EQ(WaitedText(0ms), "0 s");
    EXPECT_EQ(WaitedText(59'999ms), "59 s");
    EXPECT_EQ(WaitedText(60s), "1 min 0 s");
    EXPECT_EQ(WaitedText(3599s), "59 min 59 s");
    EXPECT_EQ(WaitedText(3h + 7min + 5s), "3 h 7 min");
    EXPECT_EQ(WaitedText(-5ms), "0 s");  // the run's clock began a moment after the command's
}

// Every 10 s of a wait the JSON output says what is waited for, how long and how often it
// was tried; the stage event stays as it was.
TEST(CliJson, WaitingEventGivesTheTimeAndTheAttempts) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(1));
    MemoryFile out;
    const auto renderer = MakeJsonRenderer(out.File());
    renderer->OnEvents(board.Apply(EventAt(0, RunEventKind::DeviceTaken)), board, 0ms);
    renderer->OnEvents(board.Apply(StageAt(0, DeviceStage::WaitingForResponse, 7s)), board, 7s);
    RunEvent waiting = StageAt(0, DeviceStage::WaitingForResponse, 7s);
    waiting.kind = RunEventKind::Waiting;
    waiting.at = 17'004ms;
    waiting.device.waitAttempts = 5;
    const std::size_t before = out.Text().size();
    renderer->OnEvents(board.Apply(waiting), board, 17'010ms);
    EXPECT_EQ(out.Text().substr(before),
              "{\"event\":\"waiting\",\"t_ms\":17010,\"row\":0,\"address\":\"10.0.0.1\","
              "\"stage\":\"waiting_for_response\",\"elapsed_ms\":10004,\"attempts\":5}\n");
    EXPECT_NE(out.Text().find("{\"event\":\"stage\",\"t_ms\":7000,\"row\":0,\"address\":"
                              "\"10.0.0.1\",\"stage\":\"waiting_for_response\"}\n"),
              std::string::npos)
        << out.Text();
}

}  // namespace
}  // namespace plinvar::test
