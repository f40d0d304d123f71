// Uploads one file with the project's TFTP client, the way the run does it for one device:
//   plinvar-tftp-put [--blksize N] [--windowsize N] [--tsize] HOST LOCAL REMOTE [PORT]
// Used by tftp-compare.sh to set the client beside other TFTP clients.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/StopSignal.h"
#include "transfer/FirmwareImage.h"
#include "transfer/Upload.h"

// Options may stand anywhere; what is not an option is gathered in order as HOST, LOCAL, REMOTE
// and PORT. The exit status is 2 for wrong usage, 1 for bad input or a failed upload, and 0 when
// the file is sent.
int main(int argc, char** argv) {
    plinvar::UploadTiming timing;
    std::vector<std::string> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // The i + 1 test keeps the read of the value inside argv.
        if ((arg == "--blksize" || arg == "--windowsize") && i + 1 < argc) {
            const int value = std::atoi(argv[++i]);
            (arg == "--blksize" ? timing.options.blockSize : timing.options.windowSize) = value;
        } else if (arg == "--tsize") {
            timing.options.sendSize = true;
        } else {
            rest.push_back(arg);
        }
    }
    if (rest.size() < 3 || rest.size() > 4) {
        std::fprintf(
            stderr, "usage: %s [--blksize N] [--windowsize N] [--tsize] HOST LOCAL REMOTE [PORT]\n",
            argv[0]);
        return 2;
    }
    // Without PORT, the port that UploadTiming starts with stays in force.
    if (rest.size() == 4) {
        timing.port = static_cast<std::uint16_t>(std::atoi(rest[3].c_str()));
    }
    const plinvar::FirmwareImage image = plinvar::LoadFirmwareImage(rest[1]);
    const auto host = plinvar::ParseDeviceAddress(rest[0]);
    if (!image.bytes || !host) {
        std::fprintf(stderr, "cannot read %s, or %s is no IPv4 address\n", rest[1].c_str(),
                     rest[0].c_str());
        return 1;
    }
    // Keeps the last block number the upload reported, which is printed after a success.
    std::int32_t blocks = 0;
    // Nothing here raises this signal, so the upload ends only by its own success or failure.
    const plinvar::StopSignal stop;
    const plinvar::UploadOutcome outcome = plinvar::Upload(
        *image.bytes, *host, rest[2], timing,
        [&blocks](std::int32_t begun, std::int32_t, bool) { blocks = begun; }, stop);
    if (outcome.result != plinvar::UploadResult::Ok) {
        // The result is printed as the number of its enum value, followed by the message kept in
        // the outcome.
        std::fprintf(stderr, "upload failed: %d %s\n", static_cast<int>(outcome.result),
                     outcome.deviceMessage.c_str());
        return 1;
    }
    std::printf("%d blocks\n", static_cast<int>(blocks));
    return 0;
}
