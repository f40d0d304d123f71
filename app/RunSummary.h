#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "devices/DeviceList.h"
#include "present/ElapsedText.h"
#include "present/OutcomeWords.h"
#include "run/RunLedger.h"

namespace plinvar {

// While a run goes: "Upgrading device 2 of 5 ..."; with several devices at once, how many
// have been taken up: "Upgrading 2 at a time: 3 of 5 devices taken up ...".
std::string RunProgressLine(int taken, int total, int parallel = 1);

// After a run: "5 devices in 42 s: 3 upgraded, 1 failed, 1 not verified". After Stop:
// "5 devices, stopped after 12 s: 1 upgraded, 1 stopped, 3 not started".
std::string RunSummaryLine(const RunCounts& counts, std::chrono::milliseconds elapsed,
                           bool stopped);

// Added to the summary when the failure cap left devices untaken: "; stopped taking up
// devices after 5 failures".
std::string FailureCapNote(int cap);

// Added to the summary of a run over a list that lost lines: "; 1 line of the device list was
// skipped". Those lines may name devices the run never touched.
std::string SkippedLinesNote(std::size_t lines);
// Those lines one a line, by number and reason: "Line 4: no address"; the first forty and how
// many more.
std::string SkippedLinesList(const std::vector<SkippedLine>& lines);

// What "Retry failed devices" asks before it starts: "Retry 3 devices: 2 failed, 1 not
// verified?", the devices counted by their last outcome.
std::string RetryQuestion(const RunCounts& toRetry);

// What the status line says of an opened record: "Report wave1.json: 28 devices: 20 upgraded,
// 8 failed; 2 devices to retry are not in the device list", its listed devices counted by the
// outcome it gives them.
std::string OpenedRecordLine(const std::string& name, const RunCounts& listed,
                             std::size_t missingFromList);

// "3 upgraded, 1 stopped": the counts that are not 0, in the window's words.
std::string OutcomeCountsText(const RunCounts& counts);

}  // namespace plinvar
