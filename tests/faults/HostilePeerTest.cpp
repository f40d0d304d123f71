// plinvar-cli against a broken or hostile TFTP device: a scripted peer on 127.0.7.1 (with a
// foreign host on 127.0.7.2) behind the real snmpd. Whatever the peer does, the run must end
// on its own, without a crash, and either with the image the peer received intact or with a
// failure text: never with the upload counted as sent over anything else.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "CliTestSupport.h"
#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/ScriptedTftpPeer.h"
#include "fakes/SnmpdFixture.h"

namespace plinvar {
namespace {

using test::PeerDatagram;
using test::ScriptedTftpPeer;
using Bytes = std::vector<unsigned char>;

constexpr const char* kDevice = "127.0.7.1";
constexpr const char* kForeign = "127.0.7.2";
constexpr std::size_t kImageSize = 40 * 512 + 300;  // 41 blocks, the last one partial

Bytes ErrorWithoutZero(std::uint16_t code, const std::string& message) {
    Bytes packet = ScriptedTftpPeer::Packet(5, code);
    packet.insert(packet.end(), message.begin(), message.end());
    return packet;
}

// What the device would have stored: each block's data as first received (later copies are
// duplicates to a device, also the client's empty end packet that repeats the number of a
// short last block), in block order, up to the first short block.
std::string Reassemble(const std::vector<PeerDatagram>& received) {
    std::map<std::uint16_t, std::string> blocks;
    for (const auto& datagram : received) {
        if (datagram.Opcode() == 3 && datagram.bytes.size() >= 4) {
            blocks.emplace(datagram.Number(),
                           std::string(datagram.bytes.begin() + 4, datagram.bytes.end()));
        }
    }
    std::string image;
    std::uint16_t expected = 1;
    for (const auto& [number, data] : blocks) {
        if (number != expected++) {
            break;
        }
        image += data;
        if (data.size() < 512) {
            break;
        }
    }
    return image;
}

// The device's normal answers, from the port a datagram came to.
void AcknowledgeFromArrivalPort(const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
    const auto answer = [&](const Bytes& bytes) {
        if (datagram.port == PeerDatagram::Port::Listen && datagram.Opcode() != 2) {
            replies.FromListenPort(bytes);
        } else {
            replies.FromTransferPort(bytes);
        }
    };
    if (datagram.Opcode() == 2) {
        answer(ScriptedTftpPeer::Ack(0));
    } else if (datagram.Opcode() == 3) {
        answer(ScriptedTftpPeer::Ack(datagram.Number()));
    }
}

struct HostileCase {
    const char* name;
    ScriptedTftpPeer::Script script;
    // What the run must end with: none means either an intact upload or a failure text is
    // fine; otherwise the device must fail with exactly this text ("*" any text).
    std::optional<std::string> failure;
};

std::vector<HostileCase> Cases() {
    using Replies = ScriptedTftpPeer::Replies;
    return {
        {"error without its zero byte refuses the write request",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 2) {
                 r.FromTransferPort(ErrorWithoutZero(2, std::string(300, 'x')));
             }
         },
         "*"},
        {"error without its zero byte in the data phase",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 3 && d.Number() == 5) {
                 r.FromTransferPort(ErrorWithoutZero(3, "Disk full"));
             } else {
                 AcknowledgeFromArrivalPort(d, r);
             }
         },
         "Disk full"},
        {"empty and oversized datagrams before some acknowledgements",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 3 && d.seen == 1 && d.Number() % 3 == 0) {
                 r.FromTransferPort({});
             }
             if (d.Opcode() == 3 && d.seen == 1 && d.Number() % 5 == 0) {
                 Bytes big(4000, 0xEE);
                 big[0] = 0;
                 big[1] = 4;
                 big[2] = 0;
                 big[3] = static_cast<unsigned char>(d.Number() - 1);
                 r.FromTransferPort(big);
             }
             AcknowledgeFromArrivalPort(d, r);
         },
         std::nullopt},
        {"foreign hosts and ports answer first in every phase",
         [](const PeerDatagram& d, Replies& r) {
             const std::uint16_t n = d.Opcode() == 3 ? d.Number() : 0;
             r.FromForeignHost(ScriptedTftpPeer::Ack(n));
             r.FromForeignHost(ScriptedTftpPeer::Ack(static_cast<std::uint16_t>(n + 1)));
             r.FromForeignHost(ScriptedTftpPeer::Error(0, "foreign host"));
             r.FromForeignHost({});
             if (d.Opcode() == 3) {
                 // The device's own address, but not its transfer port.
                 r.FromListenPort(ScriptedTftpPeer::Ack(static_cast<std::uint16_t>(n + 1)));
                 r.FromListenPort(ScriptedTftpPeer::Error(0, "foreign port"));
             }
             AcknowledgeFromArrivalPort(d, r);
         },
         std::nullopt},
        {"acknowledgements of future blocks, then the right one",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 3 && d.seen == 1) {
                 r.FromTransferPort(
                     ScriptedTftpPeer::Ack(static_cast<std::uint16_t>(d.Number() + 1)));
                 return;
             }
             AcknowledgeFromArrivalPort(d, r);
         },
         std::nullopt},
        {"only acknowledgements of future blocks",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 2) {
                 r.FromTransferPort(ScriptedTftpPeer::Ack(0));
             } else if (d.Opcode() == 3) {
                 r.FromTransferPort(
                     ScriptedTftpPeer::Ack(static_cast<std::uint16_t>(d.Number() + 1)));
                 r.FromTransferPort(ScriptedTftpPeer::Ack(41));
             }
         },
         "Upload timed out"},
        {"acknowledgement of the last block at the first",
         [](const PeerDatagram& d, Replies& r) {
             if (d.Opcode() == 3 && d.Number() == 1) {
                 r.FromTransferPort(ScriptedTftpPeer::Ack(41));
                 r.FromTransferPort(ScriptedTftpPeer::Ack(42));
                 return;
             }
             AcknowledgeFromArrivalPort(d, r);
         },
         "Upload timed out"},
    };
}

TEST(HostilePeer, NeverCrashesHangsOrClaimsAFalseSuccess) {
    if (!test::RunningAsRoot()) {
        GTEST_SKIP() << "needs root: snmpd binds port 161, the echo a raw socket";
    }
    test::SnmpdFixture agent;
    ASSERT_TRUE(agent.Start(kDevice, "lab", test::SnmpdValue::String("1.0"))) << agent.Error();
    test::TempDir dir;
    const std::string image = test::RandomImage(kImageSize, 11);
    ASSERT_TRUE(test::WriteFile(dir.File("firmware.bin"), image));
    ASSERT_TRUE(
        test::WriteFile(dir.File("devices.dlst"), std::string(kDevice) + ":hostile:lab:secret\n"));

    for (const HostileCase& hostile : Cases()) {
        SCOPED_TRACE(hostile.name);
        ScriptedTftpPeer peer;
        ASSERT_TRUE(peer.Start(kDevice, kForeign, hostile.script));
        std::vector<std::string> args = {"--json",
                                         "--firmware",
                                         dir.File("firmware.bin"),
                                         "--devices",
                                         dir.File("devices.dlst"),
                                         "--tftp-port",
                                         std::to_string(peer.ListenPort()),
                                         "--lab-echo-attempts",
                                         "3"};
        const auto waits = test::LabWaits();
        args.insert(args.end(), waits.begin(), waits.end());
        const test::CliResult result = test::RunCli(args, dir.Path());
        peer.Stop();

        // Ended by itself (RunCli kills it after a minute), and not by a signal.
        ASSERT_TRUE(result.status == 0 || result.status == 1) << "status " << result.status << "\n"
                                                              << result.out << result.err;
        std::optional<std::map<std::string, test::JsonValue>> done;
        bool uploaded = false;  // the run went on to the restart: the image counted as sent
        for (const auto& line : test::SplitLines(result.out)) {
            const auto object = test::ParseFlatJson(line);
            ASSERT_TRUE(object) << line;
            if (object->at("event").text == "done") {
                done = object;
            }
            if (object->at("event").text == "stage" && object->at("stage").text == "restarting") {
                uploaded = true;
            }
        }
        ASSERT_TRUE(done) << result.out;
        const std::string outcome = done->at("outcome").text;
        const std::string reason = done->at("reason").text;
        const std::string received = Reassemble(peer.Received());
        if (uploaded || outcome != "failed") {
            EXPECT_EQ(received.size(), image.size());
            EXPECT_TRUE(received == image) << "a success over an image the peer did not get";
        }
        if (outcome == "failed") {
            EXPECT_FALSE(reason.empty());
        }
        if (hostile.failure) {
            EXPECT_EQ(outcome, "failed") << result.out;
            if (*hostile.failure != "*") {
                EXPECT_EQ(reason, *hostile.failure);
            }
        } else {
            EXPECT_TRUE(uploaded) << result.out;
            // The agent keeps its version: an intact upload is still no upgrade.
            EXPECT_EQ(outcome, "unchanged") << result.out;
        }
        RecordProperty(hostile.name, outcome + (reason.empty() ? "" : ": " + reason));
    }
}

}  // namespace
}  // namespace plinvar
