// Uploads one file with the project's TFTP client, the way the run does it for one device:
//   plinvar-tftp-put HOST LOCAL REMOTE [PORT]
// Used by tftp-compare.sh to set the client beside other TFTP clients.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "transfer/UploadSession.h"

int main(int argc, char** argv) {
    if (argc < 4 || argc > 5) {
        std::fprintf(stderr, "usage: %s HOST LOCAL REMOTE [PORT]\n", argv[0]);
        return 2;
    }
    plinvar::UploadSession session;
    if (argc == 5) {
        session.timing.port = static_cast<std::uint16_t>(std::atoi(argv[4]));
    }
    std::int32_t result = plinvar::PrepareUpload(session, argv[2]);
    if (result == plinvar::UPLOAD_OK) {
        result = plinvar::OpenUploadSocket(session, argv[1])
                     ? plinvar::SendWriteRequest(session, argv[3])
                     : plinvar::UPLOAD_NO_REPLY;
    }
    if (result == plinvar::UPLOAD_OK) {
        result = plinvar::SendImage(session);
    }
    plinvar::CloseUploadSocket(session);
    if (result != plinvar::UPLOAD_OK) {
        std::fprintf(stderr, "upload failed: %d %s\n", static_cast<int>(result),
                     session.errorText.c_str());
        return 1;
    }
    std::printf("%d blocks\n", static_cast<int>(session.blocksSent.load()));
    return 0;
}
