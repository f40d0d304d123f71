// Uploads one file with the project's TFTP client, the way the run does it for one device:
//   plinvar-tftp-put HOST LOCAL REMOTE [PORT]
// Used by tftp-compare.sh to set the client beside other TFTP clients.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/StopSignal.h"
#include "transfer/FirmwareImage.h"
#include "transfer/Upload.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s HOST LOCAL REMOTE [PORT]\n", argv[0]);
        return 2;
    }
    plinvar::UploadTiming timing;
    if (argc == 5) {
        timing.port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    }
    const plinvar::LoadedImage image = plinvar::ReadFirmwareImage(argv[2]);
    const auto host = plinvar::ParseIpv4Endpoint(argv[1], timing.port);
    if (!image.bytes || !host) {
        std::fprintf(stderr, "cannot read %s, or %s is no IPv4 address\n", argv[2], argv[1]);
        return 1;
    }
    std::int32_t blocks = 0;
    const plinvar::StopSignal stop;
    const plinvar::UploadOutcome outcome = plinvar::Upload(
        *image.bytes, host->address, argv[3], timing,
        [&blocks](std::int32_t begun, std::int32_t) { blocks = begun; }, stop);
    if (outcome.result != plinvar::UploadResult::Ok) {
        std::fprintf(stderr, "upload failed: %d %s\n", static_cast<int>(outcome.result),
                     outcome.deviceMessage.c_str());
        return 1;
    }
    std::printf("%d blocks\n", static_cast<int>(blocks));
    return 0;
}
