#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "fakes/ChildProcess.h"
#include "fakes/RandomImage.h"
#include "fakes/ScriptedTftpPeer.h"
#include "fakes/TestAddress.h"
#include "platform/StopSignal.h"
#include "transfer/FirmwareImage.h"
#include "transfer/TftpPackets.h"
#include "transfer/Upload.h"

namespace plinvar {
namespace {

using namespace std::chrono_literals;
using test::PeerDatagram;
using test::ScriptedTftpPeer;
using Port = PeerDatagram::Port;

constexpr char kPeerAddress[] = "127.0.1.1";
constexpr char kForeignAddress[] = "127.0.1.9";

std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
}

// One device's upload against a scripted peer.
class UploadTest : public ::testing::Test {
protected:
    void StartPeer(ScriptedTftpPeer::Script script = ScriptedTftpPeer::AcknowledgeAll) {
        m_peer = std::make_unique<ScriptedTftpPeer>();
        ASSERT_TRUE(m_peer->Start(kPeerAddress, kForeignAddress, std::move(script)));
        // Waits long enough that a busy machine never runs one out by accident; tests about
        // waits that run out shorten them.
        m_timing.requestWait = 5s;
        m_timing.blockWait = 2s;
        m_timing.port = m_peer->ListenPort();
    }

    // Uploads an image of `size` bytes. The peer is stopped so its record is complete.
    UploadResult Upload(std::size_t size, const std::string& name = "admin_secret") {
        m_image = test::RandomImage(size);
        const std::vector<unsigned char> bytes = Bytes(m_image);
        m_progress.clear();
        m_wholeCalls = 0;
        m_outcome = plinvar::Upload(
            bytes, test::Address(kPeerAddress), name, m_timing,
            [this](std::int32_t begun, std::int32_t total, bool whole) {
                if (whole) {
                    ++m_wholeCalls;
                    return;
                }
                m_progress.emplace_back(begun, total);
            },
            m_stop);
        m_peer->Stop();
        return m_outcome.result;
    }

    std::vector<PeerDatagram> Sent(std::uint16_t opcode, std::uint16_t number) const {
        std::vector<PeerDatagram> found;
        for (const PeerDatagram& datagram : m_peer->Received()) {
            if (datagram.Opcode() == opcode && datagram.Number() == number) {
                found.push_back(datagram);
            }
        }
        return found;
    }

    std::vector<PeerDatagram> DataSent() const {
        std::vector<PeerDatagram> found;
        for (const PeerDatagram& datagram : m_peer->Received()) {
            if (datagram.Opcode() == tftp::kOpData) {
                found.push_back(datagram);
            }
        }
        return found;
    }

    std::int32_t BlocksBegun() const { return m_progress.empty() ? 0 : m_progress.back().first; }

    std::unique_ptr<ScriptedTftpPeer> m_peer;
    StopSignal m_stop;
    UploadTiming m_timing;
    std::string m_image;
    UploadOutcome m_outcome;
    std::vector<std::pair<std::int32_t, std::int32_t>> m_progress;
    int m_wholeCalls = 0;  // progress calls that said the device holds the whole image
};

TEST(UploadDefaults, AreTheProtocolsOwn) {
    const UploadTiming timing;
    EXPECT_EQ(timing.requestWait, 6s);
    EXPECT_EQ(timing.blockWait, 2s);
    EXPECT_EQ(timing.sendsPerBlock, 7);
    EXPECT_EQ(timing.port, 69);
}

TEST_F(UploadTest, ImagesArriveWholeWithTheirEndPacket) {
    struct Case {
        std::size_t size;
        std::vector<std::size_t> dataSizes;  // every DATA packet in order, the end packet too
    };
    const std::vector<Case> cases = {
        {512, {516, 4}},
        {1000, {516, 492, 4}},
        {1536, {516, 516, 516, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StartPeer();
        EXPECT_EQ(Upload(c.size), UploadResult::Ok);
        const std::vector<PeerDatagram> data = DataSent();
        ASSERT_EQ(data.size(), c.dataSizes.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].bytes.size(), c.dataSizes[i]);
            EXPECT_EQ(data[i].port, Port::Transfer);
            EXPECT_EQ(std::vector<unsigned char>(data[i].bytes.begin() + 4, data[i].bytes.end()),
                      Bytes(m_image.substr(std::min(i * 512, m_image.size()), 512)));
        }
        EXPECT_EQ(m_peer->Received().size(), 1 + data.size());
        const auto blocks = static_cast<std::int32_t>((c.size + 511) / 512);
        ASSERT_FALSE(m_progress.empty());
        EXPECT_EQ(m_progress.front(), std::make_pair(1, blocks));
        EXPECT_EQ(m_progress.back(), std::make_pair(blocks, blocks));
        EXPECT_EQ(m_wholeCalls, 1);
    }
}

TEST_F(UploadTest, RefusedInputSendsNothing) {
    const std::string longest = "admin_" + std::string(241, 'p');
    struct Case {
        std::size_t size;
        std::string name;
        UploadResult result;
    };
    for (const Case& c : {Case{0, "admin_x", UploadResult::ImageTooShort},
                          Case{511, "admin_x", UploadResult::ImageTooShort},
                          Case{512, longest + "x", UploadResult::NameTooLong}}) {
        SCOPED_TRACE(c.size);
        StartPeer();
        EXPECT_EQ(Upload(c.size, c.name), c.result);
        EXPECT_TRUE(m_peer->Received().empty());
    }
    StartPeer();
    ASSERT_EQ(Upload(512, longest), UploadResult::Ok);
    const auto requests = Sent(tftp::kOpWriteRequest, 0x6164);  // "ad" of "admin_"
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].port, Port::Listen);
    EXPECT_EQ(requests[0].bytes, Bytes(std::string("\0\2", 2) + longest + std::string("\0", 1) +
                                       std::string("octet\0", 6)));
}

TEST_F(UploadTest, DataGoesWhereTheAnswerCameFrom) {
    // The device may answer from its listen port instead of a new one.
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpWriteRequest) {
            replies.FromListenPort(ScriptedTftpPeer::Ack(0));
        } else {
            replies.FromListenPort(ScriptedTftpPeer::Ack(datagram.Number()));
        }
    });
    EXPECT_EQ(Upload(1000), UploadResult::Ok);
    const auto data = DataSent();
    ASSERT_EQ(data.size(), 3u);
    for (const PeerDatagram& datagram : data) {
        EXPECT_EQ(datagram.port, Port::Listen);
    }
}

TEST_F(UploadTest, ForeignHostIsNeitherAnswerNorAcknowledgement) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpWriteRequest) {
            replies.FromForeignHost(ScriptedTftpPeer::Ack(0));
            replies.FromTransferPort(ScriptedTftpPeer::Ack(0));
        } else if (datagram.Number() == 2 && datagram.seen == 1) {
            replies.FromForeignHost(ScriptedTftpPeer::Ack(2));  // and the device stays quiet
        } else {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(datagram.Number()));
        }
    });
    m_timing.blockWait = 200ms;  // the first send of block 2 goes unanswered
    EXPECT_EQ(Upload(1536), UploadResult::Ok);
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 2u);
    for (const PeerDatagram& datagram : DataSent()) {
        EXPECT_EQ(datagram.port, Port::Transfer);
    }
}

// A second transfer of the device's (its answer to a repeated write request) is told off
// with ERROR 5 and the upload goes on with the first.
TEST_F(UploadTest, SecondTransferPortIsToldOff) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpWriteRequest) {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(0));
            replies.FromListenPort(ScriptedTftpPeer::Ack(0));
        } else if (datagram.Opcode() == tftp::kOpData) {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(datagram.Number()));
        }
    });
    EXPECT_EQ(Upload(1536), UploadResult::Ok);
    const auto toldOff = Sent(tftp::kOpError, tftp::kErrorUnknownTransferId);
    ASSERT_EQ(toldOff.size(), 1u);
    EXPECT_EQ(toldOff[0].port, Port::Listen);
    EXPECT_EQ(toldOff[0].bytes, Bytes(std::string("\0\5\0\5Unknown transfer ID\0", 24)));
    for (const PeerDatagram& datagram : DataSent()) {
        EXPECT_EQ(datagram.port, Port::Transfer);
    }
}

TEST_F(UploadTest, LostWriteRequestIsSentAgain) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() != tftp::kOpWriteRequest || datagram.seen > 1) {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_timing.requestWait = 60s;
    m_timing.blockWait = 200ms;
    EXPECT_EQ(Upload(1000), UploadResult::Ok);
    const auto requests = Sent(tftp::kOpWriteRequest, 0x6164);
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GE(requests[1].when - requests[0].when, m_timing.blockWait / 2);
}

TEST_F(UploadTest, SilentBlockIsGivenUpAfterSevenSendsWithTheErrorAlone) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() != tftp::kOpData || datagram.Number() != 3) {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_timing.blockWait = 100ms;
    EXPECT_EQ(Upload(2560), UploadResult::TimedOut);
    EXPECT_EQ(BlocksBegun(), 3);
    EXPECT_EQ(m_progress.back().second, 5);
    EXPECT_EQ(m_wholeCalls, 0);

    const auto third = Sent(tftp::kOpData, 3);
    ASSERT_EQ(third.size(), 7u);
    // Each resend follows a wait that ran out. The times are taken where the peer reads the
    // datagrams, so they carry its scheduling jitter: allow half a wait.
    for (std::size_t i = 1; i < third.size(); ++i) {
        EXPECT_GE(third[i].when - third[i - 1].when, m_timing.blockWait / 2);
    }
    EXPECT_TRUE(Sent(tftp::kOpData, 4).empty());
    const auto all = m_peer->Received();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all.back().bytes, Bytes(std::string("\0\5\0\0timeout on receive\0", 23)));
    EXPECT_EQ(all.back().port, Port::Transfer);
    EXPECT_EQ(all[all.size() - 2].Opcode(), tftp::kOpData);
    EXPECT_EQ(all[all.size() - 2].Number(), 3);
}

// The device's own time-out resend of the previous ACK, long after the block went out, means
// the block was lost: it goes again at once instead of after the rest of the wait.
TEST_F(UploadTest, LateAcknowledgementResendsAtOnce) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 3 && datagram.seen == 1) {
            std::this_thread::sleep_for(3s);  // the block "was lost"; the device times out
            replies.FromTransferPort(ScriptedTftpPeer::Ack(2));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_timing.blockWait = 8s;  // an ACK of the block before counts as late from 2 s on
    EXPECT_EQ(Upload(2560), UploadResult::Ok);
    const auto third = Sent(tftp::kOpData, 3);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_LT(third[1].when - third[0].when, 7s);
}

// A link that duplicates every datagram: answering the duplicate acknowledgements with
// resends would breed more of them with every block.
TEST_F(UploadTest, DuplicateAcknowledgementsDrawNoResend) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
    });
    EXPECT_EQ(Upload(40 * 512), UploadResult::Ok);
    for (std::uint16_t block = 1; block <= 41; ++block) {
        EXPECT_EQ(Sent(tftp::kOpData, block).size(), 1u) << "block " << block;
    }
}

TEST_F(UploadTest, PeerErrorKeepsItsMessageAndEndsTheTransfer) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 7) {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(6));  // a duplicate before it
            replies.FromTransferPort(ScriptedTftpPeer::Error(3, "Disk full"));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    EXPECT_EQ(Upload(4000), UploadResult::PeerError);
    EXPECT_EQ(m_outcome.deviceMessage, "Disk full");
    EXPECT_EQ(BlocksBegun(), 7);
    const auto all = m_peer->Received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Opcode(), tftp::kOpData);  // block 7 is the last thing sent
    EXPECT_EQ(all.back().Number(), 7);
    EXPECT_EQ(all.back().seen, 1);
}

TEST_F(UploadTest, WriteRequestAnswers) {
    struct Case {
        std::string what;
        std::vector<unsigned char> answer;  // empty: no answer
        UploadResult result;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"refused", ScriptedTftpPeer::Error(1, "File not found"), UploadResult::Rejected,
         "File not found"},
        {"the request reflected", ScriptedTftpPeer::Packet(2, 0), UploadResult::NoReply, ""},
        {"DATA instead of ACK 0", ScriptedTftpPeer::Packet(3, 1), UploadResult::NoReply, ""},
        {"ACK of another block", ScriptedTftpPeer::Packet(4, 77), UploadResult::NoReply, ""},
        {"silence", {}, UploadResult::NoReply, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto answer = c.answer;
        StartPeer([answer](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
            if (datagram.Opcode() == tftp::kOpWriteRequest && !answer.empty()) {
                replies.FromTransferPort(answer);
            } else if (datagram.Opcode() == tftp::kOpData) {
                ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
            }
        });
        m_timing.requestWait = 50ms;
        EXPECT_EQ(Upload(512), c.result);
        EXPECT_EQ(m_outcome.deviceMessage, c.message);
        EXPECT_TRUE(DataSent().empty());
    }
}

TEST_F(UploadTest, StopEndsTheRequestWait) {
    StartPeer([this](const PeerDatagram&, ScriptedTftpPeer::Replies&) { m_stop.Raise(); });
    m_timing.requestWait = 60s;
    EXPECT_EQ(Upload(512), UploadResult::Stopped);
    EXPECT_EQ(m_peer->Received().size(), 1u);
}

TEST_F(UploadTest, StopEndsTheBlockWaitAndNothingMoreIsSent) {
    StartPeer([this](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 2) {
            m_stop.Raise();
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_timing.blockWait = 60s;
    EXPECT_EQ(Upload(2560), UploadResult::Stopped);
    const auto all = m_peer->Received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Opcode(), tftp::kOpData);
    EXPECT_EQ(all.back().Number(), 2);
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 1u);
}

// With options: the OACK sets the blocks and the window; a window goes out whole before the
// wait, progress counts the accepted blocks, and Stop in a window's wait sends nothing more.
TEST_F(UploadTest, WindowsOfAcceptedBlocksAndStopInTheirWait) {
    using namespace std::string_literals;
    for (const bool stop : {false, true}) {
        SCOPED_TRACE(stop ? "stopped" : "whole");
        StartPeer([this, stop](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
            if (datagram.Opcode() == tftp::kOpWriteRequest) {
                replies.FromTransferPort(
                    Bytes("\0\6blksize\0"
                          "1000\0windowsize\0"
                          "4\0"s));
            } else if (datagram.Opcode() == tftp::kOpData) {
                if (stop && datagram.Number() == 6) {
                    m_stop.Raise();
                } else if (datagram.Number() % 4 == 0 || datagram.bytes.size() < 1004) {
                    replies.FromTransferPort(ScriptedTftpPeer::Ack(datagram.Number()));
                }
            }
        });
        m_timing.options = TransferOptions{1000, 4, true};
        m_timing.blockWait = stop ? 60s : 2s;
        EXPECT_EQ(Upload(9500), stop ? UploadResult::Stopped : UploadResult::Ok);
        const std::vector<PeerDatagram> data = DataSent();
        // Blocks 1 to 10 (the last 500 bytes), then the empty end packet; stopped: up to 8.
        ASSERT_EQ(data.size(), stop ? 8u : 11u);
        for (std::size_t i = 0; i < data.size(); ++i) {
            const std::size_t offset = std::min(i * 1000, m_image.size());
            EXPECT_EQ(data[i].Number(), std::min<std::size_t>(i + 1, 10));
            EXPECT_EQ(std::vector<unsigned char>(data[i].bytes.begin() + 4, data[i].bytes.end()),
                      Bytes(i == 10 ? std::string() : m_image.substr(offset, 1000)));
        }
        ASSERT_FALSE(m_progress.empty());
        // Thinned out as in plain mode: a stopped upload's last report may lag behind.
        EXPECT_EQ(m_progress.back().second, 10) << "blocks of the accepted size";
        if (stop) {
            EXPECT_LE(m_progress.back().first, 8);
        } else {
            EXPECT_EQ(m_progress.back().first, 10);
        }
    }
}

// ERROR 8 to the options: the request goes again without them, from a new port.
TEST_F(UploadTest, RefusedOptionsAreAskedForAgainFromANewPort) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpWriteRequest && datagram.seen == 1) {
            replies.FromTransferPort(ScriptedTftpPeer::Error(8, "no options"));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_timing.options = TransferOptions{1428, 16, true};
    EXPECT_EQ(Upload(1000), UploadResult::Ok);
    const std::vector<PeerDatagram> requests = Sent(tftp::kOpWriteRequest, 0x6164);  // "ad"min_
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_GT(requests[0].bytes.size(), requests[1].bytes.size()) << "the second has no options";
    EXPECT_EQ(requests[1].bytes, Bytes(std::string("\0\2admin_secret\0octet\0", 21)));
    EXPECT_NE(requests[0].from.port, requests[1].from.port);
    EXPECT_EQ(DataSent().size(), 3u);
    EXPECT_EQ(DataSent().front().from.port, requests[1].from.port);
}

// A closed transfer port answers with ICMP port unreachable: each of the seven sends still
// waits out its attempt instead of all seven going within a millisecond.
TEST_F(UploadTest, UnreachablePortStillSpacesTheSends) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 1) {
            replies.RefuseOnTransferPort();
        }
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
    });
    m_timing.blockWait = 100ms;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(2560), UploadResult::TimedOut);
    // The refused sends never reach the peer's record; the time they took shows the pace:
    // seven attempts of a whole wait each (a busy machine only makes it longer).
    EXPECT_GE(std::chrono::steady_clock::now() - start, 7 * m_timing.blockWait);
    EXPECT_EQ(BlocksBegun(), 2);
}

TEST_F(UploadTest, LargestImageReachesBlock32767) {
    StartPeer();
    EXPECT_EQ(Upload(kLargestImage), UploadResult::Ok);
    EXPECT_EQ(BlocksBegun(), 32767);
    const auto data = DataSent();
    ASSERT_EQ(data.size(), 32768u);
    EXPECT_EQ(data[data.size() - 2].Number(), 32767);
    EXPECT_EQ(data[data.size() - 2].bytes.size(), 4u + 511u);
    EXPECT_EQ(data.back().Number(), 32767);
    EXPECT_EQ(data.back().bytes.size(), 4u);
}

// With every descriptor in use the upload cannot even begin: that is this machine's fault,
// said in the system's words, never the device's silence.
TEST(UploadWithoutDescriptors, IsALocalErrorWithTheSystemsReason) {
    const StopSignal stop;  // its own descriptor first
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    std::vector<int> held;
    rlimit low = saved;
    low.rlim_cur = 64;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    for (int fd = ::open("/dev/null", O_RDONLY); fd >= 0; fd = ::open("/dev/null", O_RDONLY)) {
        held.push_back(fd);
    }
    const std::vector<unsigned char> image(2048, 0x5a);
    const UploadOutcome outcome = plinvar::Upload(
        image, test::Address(kPeerAddress), "admin_pw", UploadTiming{},
        [](std::int32_t, std::int32_t, bool) {}, stop);
    for (const int fd : held) {
        ::close(fd);
    }
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(outcome.result, UploadResult::LocalError);
    EXPECT_EQ(outcome.localError, "Too many open files");
    EXPECT_EQ(outcome.deviceMessage, "");
}

TEST_F(UploadTest, ProgressOnlyGrowsAndIsThinnedOut) {
    StartPeer();
    EXPECT_EQ(Upload(400 * 512), UploadResult::Ok);
    ASSERT_FALSE(m_progress.empty());
    EXPECT_EQ(m_progress.front(), std::make_pair(1, 400));
    EXPECT_EQ(m_progress.back(), std::make_pair(400, 400));
    for (std::size_t i = 1; i < m_progress.size(); ++i) {
        EXPECT_GT(m_progress[i].first, m_progress[i - 1].first);
    }
}

}  // namespace
}  // namespace plinvar
