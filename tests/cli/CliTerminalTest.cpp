// The live lines on a terminal, drawn into memory.

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <map>
#include <regex>

#include "CliTestSupport.h"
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

// The address of the device at `row`: 10.0.0.1, 10.0.0.2, ..., 10.0.0.250, 10.0.1.1, ...
DeviceAddress AddressAt(int row) {
    return Address("10.0." + std::to_string(row / 250) + "." + std::to_string(row % 250 + 1));
}

// The devices at rows 0, 1, ... as a list gives them, with these descriptions.
std::vector<Device> Devices(int count, const std::vector<std::string>& descriptions = {}) {
    std::vector<Device> devices;
    for (int row = 0; row < count; ++row) {
        Device device;
        device.address = AddressAt(row);
        if (static_cast<std::size_t>(row) < descriptions.size()) {
            device.description = descriptions[static_cast<std::size_t>(row)];
        }
        devices.push_back(device);
    }
    return devices;
}

// Elapsed times a frame apart, so that every call of a test is drawn.
class FrameTimes {
public:
    std::chrono::milliseconds Next() { return m_at += std::chrono::milliseconds(100); }

private:
    std::chrono::milliseconds m_at{0};
};

// A board over the devices, for a run that has begun.
RunView Board(const std::vector<Device>& devices) {
    RunView board(devices, CredentialMask());
    board.BeginRun(0);
    return board;
}

RunEvent EventAt(int row, RunEventKind kind) {
    RunEvent event;
    event.kind = kind;
    event.device.address = AddressAt(row);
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
    FrameTimes times;
    renderer->OnEvents(board.Apply(UploadAt(0, 40)), board, times.Next());
    renderer->OnEvents(board.Apply(UploadAt(1, 50)), board, times.Next());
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
    renderer->OnEvents(board.Apply(started), board, std::chrono::milliseconds(100));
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
    FrameTimes times;
    for (int row : {2, 17, 28}) {
        const RunEvent taken = EventAt(row, RunEventKind::DeviceTaken);
        renderer->OnEvents(board.Apply(taken), board, times.Next());
    }
    RunEvent done = EventAt(2, RunEventKind::DeviceDone);
    done.device.outcome = Outcome::Upgraded;
    const std::size_t before = out.Text().size();
    renderer->OnEvents(board.Apply(done), board, times.Next());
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

    RunEvent done = StageAt(0, DeviceStage::WaitingForResponse, 121s);
    done.device.outcome = Outcome::Upgraded;
    before = out.Text().size();
    renderer->OnEvents(board.Apply(done), board, 121s);
    renderer->Tick(board, 130s);
    const std::string frame = FrameAfter(out, before);
    EXPECT_NE(frame.find("Upgrade complete "), std::string::npos) << frame;
    EXPECT_FALSE(std::regex_search(frame, std::regex("Upgrade complete [0-9]"))) << frame;
}

// The plain lines: one per stage change that has words. The version read that opens a turn
// has none and makes no line; an ended turn says how it ended, not the stage it ended in.
TEST(CliPlain, EachStageWithWordsMakesALine) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(1));
    MemoryFile out;
    const auto renderer = MakePlainRenderer(out.File());
    renderer->Begin(board);
    renderer->OnEvents(board.Apply(EventAt(0, RunEventKind::DeviceTaken)), board, 0ms);
    renderer->OnEvents(board.Apply(StageAt(0, DeviceStage::Restarting, 1s)), board, 1s);
    RunEvent ended = StageAt(0, DeviceStage::Restarting, 2s);
    ended.device.outcome = Outcome::Upgraded;
    renderer->OnEvents(board.Apply(ended), board, 2s);
    EXPECT_EQ(out.Text(),
              "   0.0 s  10.0.0.1  taken up\n"
              "   1.0 s  10.0.0.1  Upgrade ...\n"
              "   2.0 s  10.0.0.1  Upgrade complete\n");
}

RunEvent DoneAt(int row, Outcome outcome, std::optional<DeviceFailure> failure = std::nullopt) {
    RunEvent event = EventAt(row, RunEventKind::DeviceDone);
    event.device.outcome = outcome;
    event.device.failure = failure;
    return event;
}

// A line as the terminal shows it: its cursor and erase controls and colour codes taken out.
std::string Shown(const std::string& line) {
    static const std::regex controls("\r|\x1b\\[[0-9;]*[AKJm]");
    return std::regex_replace(line, controls, "");
}

// The frames drawn since `from`, each as the lines it shows: a frame begins where the cursor
// goes back up over the last one.
std::vector<std::vector<std::string>> Frames(const std::string& text) {
    std::vector<std::vector<std::string>> frames;
    static const std::regex up("\x1b\\[[0-9]+A");
    std::sregex_token_iterator it(text.begin(), text.end(), up, -1);
    for (; it != std::sregex_token_iterator(); ++it) {
        std::vector<std::string> lines;
        const std::string part = *it;
        for (std::size_t at = 0, end; (end = part.find('\n', at)) != std::string::npos;
             at = end + 1) {
            lines.push_back(Shown(part.substr(at, end - at)));
        }
        if (!lines.empty()) {
            frames.push_back(std::move(lines));
        }
    }
    return frames;
}

bool Shows(const std::vector<std::string>& frame, const std::string& text) {
    return std::any_of(frame.begin(), frame.end(), [&text](const std::string& line) {
        return line.find(text) != std::string::npos;
    });
}

// With more devices than fit, a device that ended without success stays in view above the
// devices in flight while others pass, newest first; the devices in flight keep their lines
// and the rest of the failures are counted in one line.
TEST(CliTerminal, DevicesThatEndedWithoutSuccessStayInViewAboveTheDevicesInFlight) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(40));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 8);  // 6 device lines
    renderer->Begin(board);
    FrameTimes times;
    auto apply = [&](const RunEvent& event) {
        renderer->OnEvents(board.Apply(event), board, times.Next());
    };
    for (int row : {0, 1, 2}) {
        apply(EventAt(row, RunEventKind::DeviceTaken));
    }
    apply(DoneAt(1, Outcome::Failed, DeviceFailure::NotBack));
    apply(EventAt(3, RunEventKind::DeviceTaken));
    // Twenty devices pass on the first line.
    for (int row = 4; row < 24; ++row) {
        apply(DoneAt(row - 4 == 0 ? 0 : row - 1, Outcome::Upgraded));
        apply(EventAt(row, RunEventKind::DeviceTaken));
    }
    auto frames = Frames(out.Text());
    std::vector<std::string> last = frames.back();
    ASSERT_EQ(last.size(), 5u) << out.Text();
    EXPECT_NE(last[0].find("10.0.0.2 "), std::string::npos) << last[0];
    EXPECT_NE(last[0].find("failed: Device not back after the upload: check it"), std::string::npos)
        << last[0];
    // 10.0.0.4 took the line 10.0.0.2 left, 10.0.0.24 the one 10.0.0.1 and the twenty after it
    // left; 10.0.0.3 kept its own.
    EXPECT_EQ(last[1].rfind("10.0.0.24 ", 0), 0u) << last[1];
    EXPECT_EQ(last[2].rfind("10.0.0.4 ", 0), 0u) << last[2];
    EXPECT_EQ(last[3].rfind("10.0.0.3 ", 0), 0u) << last[3];
    EXPECT_EQ(last[4].rfind("devices done 21/40, in flight 3, failed 1,", 0), 0u) << last[4];

    // More failures than the three lines left: the newest first, then one line for the rest.
    apply(DoneAt(2, Outcome::Unchanged));
    apply(DoneAt(3, Outcome::NotVerified, DeviceFailure::NoResponse));
    apply(DoneAt(23, Outcome::Failed, DeviceFailure::UploadTimedOut));
    for (int row : {24, 25, 26}) {
        apply(EventAt(row, RunEventKind::DeviceTaken));
    }
    last = Frames(out.Text()).back();
    ASSERT_EQ(last.size(), 7u) << out.Text();
    EXPECT_EQ(last[0].rfind("10.0.0.24 ", 0), 0u) << last[0];
    EXPECT_EQ(last[1].rfind("10.0.0.4 ", 0), 0u) << last[1];
    EXPECT_EQ(last[2], "... and 2 more: 1 failed, 1 unchanged") << last[2];
    for (int i = 3; i < 6; ++i) {
        EXPECT_EQ(last[static_cast<std::size_t>(i)].rfind("10.0.0.2", 0), 0u) << "in flight";
    }
}

// However fast devices end, the board draws about ten frames a second; what the last events
// changed is drawn at the next tick, and the totals come out right.
TEST(CliTerminal, DrawsAtMostTenFramesASecondFromWhatItKept) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(1000));
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 24);
    EXPECT_EQ(renderer->TickInterval(), 100ms);
    renderer->Begin(board);
    // A thousand devices failing in one second, one event per millisecond and call.
    for (int row = 0; row < 1000; ++row) {
        const std::chrono::milliseconds at(row + 1);
        renderer->OnEvents(board.Apply(EventAt(row, RunEventKind::DeviceTaken)), board, at);
        renderer->OnEvents(board.Apply(DoneAt(row, Outcome::Failed, DeviceFailure::NoReply)), board,
                           at);
    }
    auto frames = Frames(out.Text());
    EXPECT_GE(frames.size(), 10u);
    EXPECT_LE(frames.size(), 11u) << "the first frame and one per 100 ms";
    EXPECT_FALSE(Shows(frames.back(), "devices done 1000/1000")) << "not drawn yet";

    const std::size_t before = out.Text().size();
    renderer->Tick(board, 1050ms);
    EXPECT_EQ(out.Text().size(), before) << "a frame was drawn 50 ms ago";
    renderer->Tick(board, 1100ms);
    frames = Frames(out.Text().substr(before));
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_TRUE(Shows(frames.back(), "devices done 1000/1000, failed 1000")) << out.Text();
    // The failures out of view are counted from what the board kept as they ended.
    EXPECT_TRUE(Shows(frames.back(), "... and 979 more: 979 failed")) << out.Text();
}

// A resize is drawn at the new size at once: no line wider than the new width (in cells, the
// colour codes not counted), no frame taller than the screen, and the cursor goes back over
// the old frame as a terminal that reflows its lines has broken them.
TEST(CliTerminal, AResizeRedrawsWithinTheNewSize) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(12, {std::string(30, 'd')}));
    MemoryFile out;
    OutputLooks looks;
    looks.colour = true;
    const auto renderer = MakeTerminalRenderer(out.File(), 120, 30, looks);
    renderer->Begin(board);
    FrameTimes times;
    for (int row : {0, 1}) {
        renderer->OnEvents(board.Apply(EventAt(row, RunEventKind::DeviceTaken)), board,
                           times.Next());
    }
    // Asked to take the image, nothing acknowledged yet: the stage is said all the same.
    RunEvent upload = EventAt(1, RunEventKind::StageChanged);
    upload.device.stage = DeviceStage::Uploading;
    renderer->OnEvents(board.Apply(upload), board, times.Next());
    EXPECT_TRUE(Shows(Frames(out.Text()).back(), "Upload firmware ")) << out.Text();
    renderer->OnEvents(board.Apply(DoneAt(0, Outcome::Failed, DeviceFailure::DeviceTimedOut)),
                       board, times.Next());
    std::size_t widest = 0;
    const auto wide = Frames(out.Text()).back();
    for (const auto& line : wide) {
        widest = std::max(widest, DisplayWidth(line));
    }
    ASSERT_GT(widest, 60u) << "the wide frame has lines the narrow one must break";

    const std::size_t before = out.Text().size();
    renderer->Resize(40, 8, board, 1s);
    const std::string redraw = out.Text().substr(before);
    // 13 lines drawn at 120 columns; those wider than 40 now take two rows or more.
    std::size_t rows = 0;
    for (const auto& line : wide) {
        rows += std::max<std::size_t>((DisplayWidth(line) + 39) / 40, 1);
    }
    EXPECT_EQ(redraw.rfind("\x1b[" + std::to_string(rows) + "A", 0), 0u) << redraw;
    const auto frame = Frames(redraw).back();
    EXPECT_LE(frame.size(), 7u);
    for (const auto& line : frame) {
        EXPECT_LE(DisplayWidth(line), 39u) << line;
    }
    EXPECT_TRUE(Shows(frame, "10.0.0.1 ")) << "the failed device";
    EXPECT_NE(redraw.find("\x1b[31mfailed"), std::string::npos) << redraw;

    // Wider again: every line drawn is one row, and the next frame uses the whole width.
    const std::size_t narrow = out.Text().size();
    renderer->Resize(200, 40, board, 1s);
    EXPECT_EQ(out.Text().substr(narrow).rfind("\x1b[" + std::to_string(frame.size()) + "A", 0), 0u);
    const auto wider = Frames(out.Text().substr(narrow)).back();
    EXPECT_TRUE(std::any_of(wider.begin(), wider.end(),
                            [](const std::string& line) { return DisplayWidth(line) > 60; }));
}

// Colour marks outcomes only when asked; its codes never count towards the width.
TEST(CliTerminal, ColourMarksOutcomesOnlyWhenAsked) {
    using namespace std::chrono_literals;
    for (const bool colour : {false, true}) {
        RunView board = Board(Devices(3));
        MemoryFile out;
        OutputLooks looks;
        looks.colour = colour;
        const auto renderer = MakeTerminalRenderer(out.File(), 60, 24, looks);
        renderer->Begin(board);
        const std::pair<int, Outcome> ends[] = {
            {0, Outcome::Upgraded}, {1, Outcome::Unchanged}, {2, Outcome::Failed}};
        for (const auto& [row, outcome] : ends) {
            renderer->OnEvents(board.Apply(EventAt(row, RunEventKind::DeviceTaken)), board, 0ms);
            renderer->OnEvents(board.Apply(DoneAt(row, outcome)), board, 0ms);
        }
        renderer->Finish(board, 1s, 0, 1);
        const std::string text = out.Text();
        for (const char* code : {"\x1b[32m", "\x1b[33m", "\x1b[31m", "\x1b[1m"}) {
            EXPECT_EQ(text.find(code) != std::string::npos, colour) << colour << " " << code;
        }
        for (const auto& frame : Frames(text)) {
            for (const auto& line : frame) {
                EXPECT_LE(DisplayWidth(line), 59u) << line;
            }
        }
    }
}

// Beyond 20 devices the summary is a recap: the counts, then only the devices that need
// attention, grouped by outcome (the worst first, list order within); `--summary all` and
// smaller runs list every device. On a terminal every line fits its width: a long reason goes
// on under its column.
TEST(CliSummary, RecapsLargeRunsAndFitsTheWidth) {
    using namespace std::chrono_literals;
    struct Case {
        int devices;
        SummaryDetail detail;
        std::size_t width;
        bool recap;
    };
    const Case cases[] = {
        {25, SummaryDetail::Recap, 0, true},  {25, SummaryDetail::All, 0, false},
        {20, SummaryDetail::Recap, 0, false}, {25, SummaryDetail::Recap, 59, true},
        {25, SummaryDetail::All, 59, false},  {25, SummaryDetail::Recap, 39, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.devices) + " devices, width " + std::to_string(c.width) +
                     (c.detail == SummaryDetail::All ? ", all" : ", recap"));
        RunView board = Board(Devices(c.devices));
        // Every device upgraded but these; the last three never started.
        const std::map<int, std::pair<Outcome, std::optional<DeviceFailure>>> unsuccessful = {
            {3, {Outcome::NotVerified, DeviceFailure::NoResponse}},
            {5, {Outcome::Failed, DeviceFailure::NotBack}},
            {9, {Outcome::Unchanged, std::nullopt}},
            {12, {Outcome::Failed, DeviceFailure::UploadTimedOut}},
        };
        for (int row = 0; row < c.devices - 3; ++row) {
            board.Apply(EventAt(row, RunEventKind::DeviceTaken));
            const auto it = unsuccessful.find(row);
            board.Apply(it == unsuccessful.end()
                            ? DoneAt(row, Outcome::Upgraded)
                            : DoneAt(row, it->second.first, it->second.second));
        }
        MemoryFile out;
        OutputLooks looks;
        looks.summary = c.detail;
        WriteSummary(out.File(), board, 2s, 0, c.width, looks);
        const auto lines = SplitLines(out.Text());
        std::vector<std::string> listed;  // the addresses of the table's rows, in order
        for (const auto& line : lines) {
            static const std::regex row("^  (10\\.0\\.0\\.[0-9]+) ");
            std::smatch match;
            if (std::regex_search(line, match, row)) {
                listed.push_back(match[1]);
            }
            if (c.width > 0) {
                EXPECT_LE(DisplayWidth(line), c.width) << line;
            }
        }
        const std::string counts =
            std::to_string(c.devices) + " devices: " + std::to_string(c.devices - 7) +
            " upgraded, 1 unchanged, 1 not verified, 2 failed, 3 not started in 2.0 s";
        const std::string text = out.Text();
        if (c.width == 0 || c.width > counts.size()) {
            EXPECT_NE(text.find(counts), std::string::npos) << text;
        }
        if (!c.recap) {
            EXPECT_EQ(listed.size(), static_cast<std::size_t>(c.devices)) << text;
            EXPECT_LT(text.find("10.0.0.1 "), text.find(" devices: ")) << "the counts close it";
            continue;
        }
        const int n = c.devices;
        const std::vector<std::string> attention = {"10.0.0.6",
                                                    "10.0.0.13",
                                                    "10.0.0.4",
                                                    "10.0.0.10",
                                                    "10.0.0." + std::to_string(n - 2),
                                                    "10.0.0." + std::to_string(n - 1),
                                                    "10.0.0." + std::to_string(n)};
        EXPECT_EQ(listed, attention) << text;
        EXPECT_NE(text.find("Needing attention: 7 of 25 devices"), std::string::npos) << text;
        EXPECT_LT(text.find(" devices: "), text.find("Needing attention")) << "counts first";
        // The whole reason is there, cut into lines if need be.
        std::string joined;
        for (const auto& line : lines) {
            joined += line.substr(line.find_first_not_of(' ') == std::string::npos
                                      ? line.size()
                                      : line.find_first_not_of(' ')) +
                      " ";
        }
        EXPECT_NE(joined.find("Device not back after the upload: check it"), std::string::npos)
            << text;
    }
}

// The rest of a list that was never taken up (the failure cap) is counted, not listed, when
// there is more of it than a few devices.
TEST(CliSummary, ARecapCountsManyDevicesNeverTakenUp) {
    using namespace std::chrono_literals;
    for (const int notStarted : {10, 11}) {
        SCOPED_TRACE(notStarted);
        RunView board = Board(Devices(30));
        for (int row = 0; row < 30 - notStarted; ++row) {
            board.Apply(EventAt(row, RunEventKind::DeviceTaken));
            board.Apply(row == 2 ? DoneAt(row, Outcome::Failed, DeviceFailure::NotBack)
                                 : DoneAt(row, Outcome::Upgraded));
        }
        MemoryFile out;
        WriteSummary(out.File(), board, 1s, 0, 0, OutputLooks{});
        const std::string text = out.Text();
        EXPECT_NE(text.find("Needing attention: " + std::to_string(notStarted + 1) + " of 30"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("  10.0.0.3 "), std::string::npos) << text;
        const bool listed = notStarted <= 10;
        EXPECT_EQ(text.find("  10.0.0.30 ") != std::string::npos, listed) << text;
        EXPECT_EQ(text.find("\n  and 11 not started\n") != std::string::npos, !listed) << text;
    }
}

// Without a width the table is as it always was, for logs and pipes.
TEST(CliSummary, WithoutAWidthTheTableKeepsItsColumns) {
    using namespace std::chrono_literals;
    RunView board = Board(Devices(2, {"core switch"}));
    board.Apply(EventAt(0, RunEventKind::DeviceTaken));
    RunEvent done = DoneAt(0, Outcome::Failed, DeviceFailure::NotBack);
    board.Apply(done);
    MemoryFile out;
    WriteSummary(out.File(), board, 1500ms, SIGINT, 0, OutputLooks{});
    EXPECT_EQ(out.Text(),
              "\nSummary\n"
              "  IP address  Description  Old          New          Outcome\n"
              "  10.0.0.1    core switch  -            -            failed: Device not back "
              "after the upload: check it\n"
              "  10.0.0.2                 -            -            not started\n"
              "2 devices: 0 upgraded, 0 unchanged, 0 not verified, 1 failed, 1 not started in "
              "1.5 s (interrupted)\n");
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
