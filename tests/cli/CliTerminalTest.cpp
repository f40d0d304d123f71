// The live lines on a terminal, drawn into memory.

#include <gtest/gtest.h>

#include <cstdio>

#include "cli/DeviceBoard.h"
#include "cli/DisplayWidth.h"
#include "cli/Renderer.h"
#include "devices/DeviceTable.h"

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

RunEvent UploadAt(int row, int percent) {
    RunEvent event;
    event.kind = RunEventKind::UploadPercent;
    event.device.row = row;
    event.device.stage = DeviceStage::Uploading;
    event.device.percent = percent;
    return event;
}

TEST(CliTerminal, RedrawsEachDeviceLineInPlaceWithinTheWidth) {
    DeviceTable table;
    table.InsertDevice(0, "10.0.0.1");
    table.InsertDevice(1, "10.0.0.2");
    table.SetCellText(1, COLUMN_DESCRIPTION, std::string(80, 'd'));
    DeviceBoard board(table, CredentialMask());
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
    DeviceTable table;
    table.InsertDevice(0, "10.0.0.1");
    table.InsertDevice(1, "10.0.0.2");
    table.SetCellText(0, COLUMN_DESCRIPTION, "\xe4\xba\xa4\xe6\x8d\xa2\xe6\x9c\xba");  // 3 wide
    table.SetCellText(1, COLUMN_DESCRIPTION, "switch");
    DeviceBoard board(table, CredentialMask());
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
    DeviceTable table;
    for (int row = 0; row < 30; ++row) {
        table.InsertDevice(row, "10.0.0." + std::to_string(row + 1));
    }
    DeviceBoard board(table, CredentialMask());
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 8);
    renderer->Begin(board);
    const std::size_t before = out.Text().size();
    RunEvent started;
    started.kind = RunEventKind::DeviceTaken;
    started.device.row = 20;
    renderer->OnEvents(board.Apply(started), board, std::chrono::milliseconds(0));
    const std::string frame = out.Text().substr(before);
    EXPECT_NE(frame.find("10.0.0.21 "), std::string::npos) << frame;
    EXPECT_EQ(frame.find("10.0.0.1 "), std::string::npos) << frame;
    EXPECT_NE(frame.find("(rows 18-23 shown)"), std::string::npos) << frame;
}

// Devices in flight far apart in the list are all shown, with the totals.
TEST(CliTerminal, ShowsTheDevicesInFlightWhenTheyDoNotFit) {
    DeviceTable table;
    for (int row = 0; row < 30; ++row) {
        table.InsertDevice(row, "10.0.0." + std::to_string(row + 1));
    }
    DeviceBoard board(table, CredentialMask());
    MemoryFile out;
    const auto renderer = MakeTerminalRenderer(out.File(), 80, 8);
    renderer->Begin(board);
    for (int row : {2, 17, 28}) {
        RunEvent taken;
        taken.kind = RunEventKind::DeviceTaken;
        taken.device.row = row;
        renderer->OnEvents(board.Apply(taken), board, std::chrono::milliseconds(0));
    }
    RunEvent done;
    done.kind = RunEventKind::DeviceDone;
    done.device.row = 2;
    done.device.verdict = Verdict::Upgraded;
    const std::size_t before = out.Text().size();
    renderer->OnEvents(board.Apply(done), board, std::chrono::milliseconds(0));
    std::string frame = out.Text().substr(before);
    EXPECT_NE(frame.find("10.0.0.18 "), std::string::npos) << frame;
    EXPECT_NE(frame.find("10.0.0.29 "), std::string::npos) << frame;
    EXPECT_EQ(frame.find("10.0.0.3 "), std::string::npos) << "no longer in flight: " << frame;
    EXPECT_NE(frame.find("devices done 1/30, in flight 2,"), std::string::npos) << frame;
    EXPECT_NE(frame.find("(in flight shown)"), std::string::npos) << frame;
}

}  // namespace
}  // namespace plinvar::test
