#include <gtest/gtest.h>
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
#include "platform/StopSignal.h"
#include "transfer/TftpPackets.h"
#include "transfer/UploadSession.h"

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

// One device's upload against a scripted peer, in the order the run calls the operations.
class UploadTest : public ::testing::Test {
protected:
    void StartPeer(ScriptedTftpPeer::Script script = ScriptedTftpPeer::AcknowledgeAll) {
        // A fresh device each time; the session is reused, as the run reuses it.
        m_peer = std::make_unique<ScriptedTftpPeer>();
        ASSERT_TRUE(m_peer->Start(kPeerAddress, kForeignAddress, std::move(script)));
        // Waits long enough that a busy machine never runs one out by accident; tests about
        // waits that run out shorten them.
        m_session.timing.requestWait = 5s;
        m_session.timing.blockWait = 2s;
        m_session.timing.port = m_peer->ListenPort();
        m_session.stop = &m_stop;
    }

    // Prepares an image of `size` bytes, sends the write request and, when it is accepted,
    // the image. Returns the last result; the peer is stopped so its record is complete.
    std::int32_t Upload(std::size_t size, const std::string& name = "admin_secret") {
        m_image = test::RandomImage(size);
        const std::string path = m_dir.File("image.bin");
        EXPECT_TRUE(test::WriteFile(path, m_image));
        EXPECT_EQ(PrepareUpload(m_session, path), UPLOAD_OK);
        EXPECT_TRUE(OpenUploadSocket(m_session, kPeerAddress));
        m_requestResult = SendWriteRequest(m_session, name);
        std::int32_t result = m_requestResult;
        if (result == UPLOAD_OK) {
            result = SendImage(m_session);
        }
        CloseUploadSocket(m_session);
        m_peer->Stop();
        return result;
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

    test::TempDir m_dir;
    std::unique_ptr<ScriptedTftpPeer> m_peer;
    StopSignal m_stop;
    UploadSession m_session;
    std::string m_image;
    std::int32_t m_requestResult = 0;
};

TEST(UploadDefaults, TimingAndSessionStartValues) {
    const UploadTiming timing;
    EXPECT_EQ(timing.requestWait, 6s);
    EXPECT_EQ(timing.blockWait, 2s);
    EXPECT_EQ(timing.sendsPerBlock, 7);
    EXPECT_EQ(timing.port, 69);
    const UploadSession session;
    EXPECT_EQ(session.addressLength, 16);
    EXPECT_EQ(session.blockTotal.load(), 0);
    EXPECT_EQ(session.blocksSent.load(), 0);
    EXPECT_TRUE(session.errorText.empty());
    EXPECT_EQ(session.stop, nullptr);
}

TEST(PrepareUpload, CountsBlocksAndRefusesBadImages) {
    test::TempDir dir;
    struct Case {
        std::string file;  // written with `size` bytes unless empty
        std::size_t size;
        std::int32_t result;
        std::int32_t blocks;
    };
    const std::vector<Case> cases = {
        {"empty.bin", 0, UPLOAD_OK, 0},
        {"short.bin", 511, UPLOAD_OK, 1},
        {"one.bin", 512, UPLOAD_OK, 1},
        {"two.bin", 1000, UPLOAD_OK, 2},
        {"largest.bin", tftp::kMaxImageSize, UPLOAD_OK, 32767},
        {"too-large.bin", tftp::kMaxImageSize + 1, UPLOAD_TOO_LARGE, 0},
        {"", 0, UPLOAD_FILE_ERROR, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file + " " + std::to_string(c.size));
        const std::string path = c.file.empty() ? dir.File("missing.bin") : dir.File(c.file);
        if (!c.file.empty()) {
            ASSERT_TRUE(test::WriteFile(path, {}));
            ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(c.size)), 0);
        }
        UploadSession session;
        session.blocksSent = 9;
        session.blockTotal = 9;
        EXPECT_EQ(PrepareUpload(session, path), c.result);
        EXPECT_EQ(session.blockTotal.load(), c.blocks);
        EXPECT_EQ(session.blocksSent.load(), 0);
        EXPECT_EQ(session.image.size(), c.result == UPLOAD_OK ? c.size : 0u);
    }
    UploadSession session;
    EXPECT_EQ(PrepareUpload(session, dir.Path()), UPLOAD_FILE_ERROR);  // a folder
    const std::string image = test::RandomImage(1500);
    ASSERT_TRUE(test::WriteFile(dir.File("content.bin"), image));
    ASSERT_EQ(PrepareUpload(session, dir.File("content.bin")), UPLOAD_OK);
    EXPECT_EQ(session.image, Bytes(image));
}

TEST_F(UploadTest, ImageSizesGiveTheirBlocksAndEndPacket) {
    struct Case {
        std::size_t size;
        std::int32_t result;
        std::vector<std::size_t> dataSizes;  // every DATA packet in order, block 1 upwards
        std::uint16_t endBlock;              // 0: no end packet
    };
    const std::vector<Case> cases = {
        {512, UPLOAD_OK, {516}, 2},
        {1000, UPLOAD_OK, {516, 492}, 2},
        {1536, UPLOAD_OK, {516, 516, 516}, 4},
        {511, UPLOAD_TOO_SHORT, {}, 0},
        {0, UPLOAD_TOO_SHORT, {}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.size);
        StartPeer();
        EXPECT_EQ(Upload(c.size), c.result);
        EXPECT_EQ(m_requestResult, UPLOAD_OK);
        EXPECT_EQ(m_session.blocksSent.load(), static_cast<std::int32_t>(c.dataSizes.size()));

        std::vector<PeerDatagram> data = DataSent();
        if (c.endBlock != 0) {
            ASSERT_FALSE(data.empty());
            EXPECT_EQ(data.back().bytes.size(), 4u);
            EXPECT_EQ(data.back().Number(), c.endBlock);
            data.pop_back();
        }
        ASSERT_EQ(data.size(), c.dataSizes.size());
        for (std::size_t i = 0; i < data.size(); ++i) {
            EXPECT_EQ(data[i].Number(), i + 1);
            EXPECT_EQ(data[i].bytes.size(), c.dataSizes[i]);
            EXPECT_EQ(data[i].port, Port::Transfer);
            EXPECT_EQ(std::vector<unsigned char>(data[i].bytes.begin() + 4, data[i].bytes.end()),
                      Bytes(m_image.substr(i * 512, 512)));
        }
        EXPECT_EQ(m_peer->Received().size(), 1 + data.size() + (c.endBlock != 0 ? 1 : 0));
    }
}

TEST_F(UploadTest, WriteRequestBytesAndNameLimit) {
    StartPeer();
    const std::string longest = "admin_" + std::string(241, 'p');
    ASSERT_EQ(Upload(512, longest), UPLOAD_OK);
    const auto requests = Sent(tftp::kOpWriteRequest, 0x6164);  // "ad" of "admin_"
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].port, Port::Listen);
    EXPECT_EQ(requests[0].bytes, Bytes(std::string("\0\2", 2) + longest + std::string("\0", 1) +
                                       std::string("octet\0", 6)));

    ScriptedTftpPeer quiet;
    ASSERT_TRUE(quiet.Start(kPeerAddress, kForeignAddress, ScriptedTftpPeer::AcknowledgeAll));
    UploadSession session;
    session.timing.port = quiet.ListenPort();
    ASSERT_TRUE(OpenUploadSocket(session, kPeerAddress));
    EXPECT_EQ(SendWriteRequest(session, longest + "x"), UPLOAD_NAME_TOO_LONG);
    quiet.Stop();
    EXPECT_TRUE(quiet.Received().empty());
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
    EXPECT_EQ(Upload(1000), UPLOAD_OK);
    const auto data = DataSent();
    ASSERT_EQ(data.size(), 3u);
    for (const PeerDatagram& datagram : data) {
        EXPECT_EQ(datagram.port, Port::Listen);
    }
    EXPECT_EQ(m_session.peer.port, m_peer->ListenPort());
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
    m_session.timing.blockWait = 200ms;  // the first send of block 2 goes unanswered
    EXPECT_EQ(Upload(1536), UPLOAD_OK);
    EXPECT_EQ(m_session.peer, m_peer->TransferEndpoint());
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 2u);
    for (const PeerDatagram& datagram : DataSent()) {
        EXPECT_EQ(datagram.port, Port::Transfer);
    }
}

TEST_F(UploadTest, SilentBlockIsGivenUpAfterSevenSends) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() != tftp::kOpData || datagram.Number() != 3) {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_session.timing.blockWait = 100ms;
    EXPECT_EQ(Upload(2560), UPLOAD_TIMED_OUT);
    EXPECT_EQ(m_session.blocksSent.load(), 3);
    EXPECT_EQ(m_session.blockTotal.load(), 5);

    const auto third = Sent(tftp::kOpData, 3);
    ASSERT_EQ(third.size(), 7u);
    // Each resend follows a wait that ran out. The times are taken where the peer reads the
    // datagrams, so they carry its scheduling jitter: allow half a wait.
    for (std::size_t i = 1; i < third.size(); ++i) {
        EXPECT_GE(third[i].when - third[i - 1].when, m_session.timing.blockWait / 2);
    }
    EXPECT_TRUE(Sent(tftp::kOpData, 4).empty());
    EXPECT_TRUE(Sent(tftp::kOpData, 5).empty());

    const auto all = m_peer->Received();
    ASSERT_GE(all.size(), 2u);
    EXPECT_EQ(all[all.size() - 2].bytes, Bytes(std::string("\0\5\0\0timeout on receive\0", 23)));
    EXPECT_EQ(all.back().bytes, Bytes(std::string("\0\3\0\6", 4)));
    EXPECT_EQ(all.back().port, Port::Transfer);
}

TEST_F(UploadTest, DuplicateAcknowledgementResendsAtOnce) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 3 && datagram.seen == 1) {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(2));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_session.timing.blockWait = 30s;  // a resend that waited would show in the gap
    EXPECT_EQ(Upload(2560), UPLOAD_OK);
    const auto third = Sent(tftp::kOpData, 3);
    ASSERT_EQ(third.size(), 2u);
    EXPECT_LT(third[1].when - third[0].when, m_session.timing.blockWait);
    EXPECT_EQ(Sent(tftp::kOpData, 5).size(), 1u);
}

// Only the first late acknowledgement of a block sends it again at once; the later ones do
// not, so the block still gives up after its seven sends, the rest after waits that ran out.
TEST_F(UploadTest, DuplicatesUseUpTheAttempts) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 2) {
            replies.FromTransferPort(ScriptedTftpPeer::Ack(1));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    m_session.timing.blockWait = 100ms;
    EXPECT_EQ(Upload(1536), UPLOAD_TIMED_OUT);
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 7u);
    EXPECT_EQ(Sent(tftp::kOpError, 0).size(), 1u);
    EXPECT_EQ(Sent(tftp::kOpData, 3).size(), 0u);
    EXPECT_EQ(m_session.blocksSent.load(), 2);
}

// A link that duplicates every acknowledgement: answering each late one with a resend would
// draw more late ones with every block, until a block ran out of attempts on a link that
// loses nothing.
TEST_F(UploadTest, LinkDuplicatingEveryAcknowledgementStillDelivers) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
    });
    EXPECT_EQ(Upload(40 * 512), UPLOAD_OK);
    for (std::uint16_t block = 1; block <= 40; ++block) {
        EXPECT_LE(Sent(tftp::kOpData, block).size(), 2u) << "block " << block;
    }
}

TEST(DrainSocket, EmptiesTheQueueWithoutWaiting) {
    UdpSocket receiver;
    UdpSocket sender;
    ASSERT_TRUE(receiver.Open() && sender.Open());
    ASSERT_TRUE(receiver.Bind(*ParseIpv4Endpoint(kPeerAddress, 0)));
    const UdpEndpoint to = *receiver.LocalEndpoint();
    const std::vector<unsigned char> big(600, 1);
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(sender.SendTo(big.data(), big.size(), to));
    }
    DrainSocket(receiver);
    EXPECT_EQ(receiver.WaitReadable(0ms, nullptr), WaitOutcome::TimedOut);
    DrainSocket(receiver);  // nothing waiting: returns at once
}

TEST_F(UploadTest, RightBlockWithAnyOtherOpcodeIsAnAcknowledgement) {
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 2) {
            replies.FromTransferPort(ScriptedTftpPeer::Packet(9, 2));
        } else {
            ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
        }
    });
    EXPECT_EQ(Upload(1536), UPLOAD_OK);
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 1u);
    EXPECT_EQ(Sent(tftp::kOpData, 3).size(), 1u);
}

TEST_F(UploadTest, PeerErrorKeepsItsMessageAndEndsTheTransfer) {
    struct Case {
        std::string message;
        std::string kept;
    };
    const std::vector<Case> cases = {
        {std::string(120, 'x'), std::string(96, 'x')},  // only 100 bytes of an answer are read
        {"Disk 100% full: %s%n%d", "Disk 100% full: %s%n%d"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        const std::string message = c.message;
        StartPeer([message](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
            if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 7) {
                replies.FromTransferPort(ScriptedTftpPeer::Error(3, message));
            } else {
                ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
            }
        });
        m_session.errorText = "from an earlier device";
        EXPECT_EQ(Upload(4000), UPLOAD_PEER_ERROR);
        EXPECT_EQ(m_session.errorText, c.kept);
        EXPECT_EQ(m_session.blocksSent.load(), 7);
        const auto all = m_peer->Received();
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all.back().Opcode(), tftp::kOpData);  // block 7 is the last thing sent
        EXPECT_EQ(all.back().Number(), 7);
        EXPECT_EQ(all.back().seen, 1);
    }
}

TEST_F(UploadTest, WriteRequestAnswers) {
    struct Case {
        std::string what;
        std::vector<unsigned char> answer;  // empty: no answer
        std::int32_t result;
        std::string errorText;
    };
    const std::string longMessage(300, 'm');
    const std::vector<Case> cases = {
        {"refused", ScriptedTftpPeer::Error(1, "File not found"), UPLOAD_REJECTED,
         "File not found"},
        {"refused at length", ScriptedTftpPeer::Error(0, longMessage), UPLOAD_REJECTED,
         std::string(251, 'm')},  // 255 bytes are read
        {"opcode 2", ScriptedTftpPeer::Packet(2, 0), UPLOAD_NO_REPLY, ""},
        {"silence", {}, UPLOAD_NO_REPLY, ""},
        {"any other answer", ScriptedTftpPeer::Packet(4, 77), UPLOAD_OK, ""},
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
        m_session.timing.requestWait = 50ms;
        m_session.errorText.clear();
        Upload(512);
        EXPECT_EQ(m_requestResult, c.result);
        EXPECT_EQ(m_session.errorText, c.errorText);
        EXPECT_EQ(DataSent().empty(), c.result != UPLOAD_OK);
    }
}

TEST(OpenUploadSocket, RefusesAnythingButDottedDecimal) {
    for (const char* address : {"", "127.0.1", "127.0.1.256", "0x7f.0.1.1", "localhost"}) {
        SCOPED_TRACE(address);
        UploadSession session;
        EXPECT_FALSE(OpenUploadSocket(session, address));
        EXPECT_FALSE(session.socket.IsOpen());
        EXPECT_EQ(SendWriteRequest(session, "admin_x"), UPLOAD_NO_REPLY);
    }
    UploadSession session;
    session.timing.port = 6969;
    ASSERT_TRUE(OpenUploadSocket(session, "127.0.1.1"));
    EXPECT_EQ(session.peer, *ParseIpv4Endpoint("127.0.1.1", 6969));
    CloseUploadSocket(session);
    EXPECT_FALSE(session.socket.IsOpen());
}

TEST_F(UploadTest, StopEndsTheRequestWait) {
    StartPeer([this](const PeerDatagram&, ScriptedTftpPeer::Replies&) { m_stop.Raise(); });
    m_session.timing.requestWait = 60s;
    EXPECT_EQ(Upload(512), UPLOAD_STOPPED);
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
    m_session.timing.blockWait = 60s;
    EXPECT_EQ(Upload(2560), UPLOAD_STOPPED);
    const auto all = m_peer->Received();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back().Opcode(), tftp::kOpData);
    EXPECT_EQ(all.back().Number(), 2);
    EXPECT_EQ(Sent(tftp::kOpData, 2).size(), 1u);
}

TEST_F(UploadTest, FailedWaitCountsAsUnansweredAttempt) {
    // After the transfer port closes, each block sent draws an ICMP port unreachable, which
    // makes the next wait on the connected socket fail rather than time out.
    StartPeer([](const PeerDatagram& datagram, ScriptedTftpPeer::Replies& replies) {
        if (datagram.Opcode() == tftp::kOpData && datagram.Number() == 1) {
            replies.RefuseOnTransferPort();
        }
        ScriptedTftpPeer::AcknowledgeAll(datagram, replies);
    });
    m_session.timing.blockWait = 30s;  // each wait fails at once instead of running out
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Upload(2560), UPLOAD_TIMED_OUT);
    EXPECT_LT(std::chrono::steady_clock::now() - start, m_session.timing.blockWait);
    EXPECT_EQ(m_session.blocksSent.load(), 2);
}

TEST_F(UploadTest, LargestImageReachesBlock32767) {
    StartPeer();
    EXPECT_EQ(Upload(tftp::kMaxImageSize), UPLOAD_OK);
    EXPECT_EQ(m_session.blocksSent.load(), 32767);
    const auto data = DataSent();
    ASSERT_EQ(data.size(), 32768u);
    EXPECT_EQ(data[data.size() - 2].Number(), 32767);
    EXPECT_EQ(data[data.size() - 2].bytes.size(), 4u + 511u);
    EXPECT_EQ(data.back().Number(), 32767);
    EXPECT_EQ(data.back().bytes.size(), 4u);
}

TEST_F(UploadTest, CountersReadFromAnotherThreadOnlyGrow) {
    StartPeer();
    std::atomic<bool> done{false};
    std::int32_t highest = 0;
    bool fell = false;
    bool beyondTotal = false;
    std::thread monitor([&] {
        while (!done.load()) {
            const std::int32_t sent = m_session.blocksSent.load();
            const std::int32_t total = m_session.blockTotal.load();
            fell = fell || sent < highest;
            beyondTotal = beyondTotal || (total != 0 && sent > total);
            highest = std::max(highest, sent);
        }
    });
    const std::int32_t result = Upload(400 * 512);
    done = true;
    monitor.join();
    EXPECT_EQ(result, UPLOAD_OK);
    EXPECT_FALSE(fell);
    EXPECT_FALSE(beyondTotal);
    EXPECT_EQ(m_session.blocksSent.load(), 400);
}

}  // namespace
}  // namespace plinvar
