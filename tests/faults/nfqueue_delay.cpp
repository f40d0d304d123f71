// nfqueue_delay: holds back every packet an nftables `queue` rule hands it for a random time,
// then lets it pass. Packets that are not queued overtake the held ones, so a rule that
// queues a share of the traffic both delays and reorders it; nothing is ever dropped.
//
//   nfqueue_delay --queue N [--min-ms A] [--max-ms B] [--seed S]
//
// Ends on SIGTERM or SIGINT, letting every held packet pass first, and prints how many
// packets it held.
#include <arpa/inet.h>
#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <queue>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

volatile sig_atomic_t g_quit = 0;

void OnSignal(int) {
    g_quit = 1;
}

struct Held {
    Clock::time_point release;
    std::uint32_t id;
    bool operator>(const Held& other) const { return release > other.release; }
};

struct State {
    std::mt19937 random;
    std::uniform_int_distribution<int> delayMs;
    std::priority_queue<Held, std::vector<Held>, std::greater<>> held;
    unsigned long total = 0;
};

int OnPacket(nfq_q_handle*, nfgenmsg*, nfq_data* data, void* opaque) {
    auto& state = *static_cast<State*>(opaque);
    const nfqnl_msg_packet_hdr* header = nfq_get_msg_packet_hdr(data);
    if (header == nullptr) {
        return 0;
    }
    const auto delay = std::chrono::milliseconds(state.delayMs(state.random));
    state.held.push({Clock::now() + delay, ntohl(header->packet_id)});
    ++state.total;
    return 0;
}

void ReleaseDue(nfq_q_handle* queue, State& state, bool all) {
    const auto now = Clock::now();
    while (!state.held.empty() && (all || state.held.top().release <= now)) {
        nfq_set_verdict(queue, state.held.top().id, NF_ACCEPT, 0, nullptr);
        state.held.pop();
    }
}

long NumberAfter(int& i, int argc, char** argv) {
    if (i + 1 >= argc) {
        std::fprintf(stderr, "nfqueue_delay: %s needs a value\n", argv[i]);
        std::exit(2);
    }
    return std::strtol(argv[++i], nullptr, 10);
}

}  // namespace

int main(int argc, char** argv) {
    long queueNumber = -1;
    long minMs = 20;
    long maxMs = 120;
    unsigned long seed = std::random_device{}();
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        if (name == "--queue") {
            queueNumber = NumberAfter(i, argc, argv);
        } else if (name == "--min-ms") {
            minMs = NumberAfter(i, argc, argv);
        } else if (name == "--max-ms") {
            maxMs = NumberAfter(i, argc, argv);
        } else if (name == "--seed") {
            seed = static_cast<unsigned long>(NumberAfter(i, argc, argv));
        } else {
            std::fprintf(stderr, "usage: nfqueue_delay --queue N [--min-ms A] [--max-ms B]\n");
            return 2;
        }
    }
    if (queueNumber < 0 || queueNumber > 65535 || minMs < 0 || maxMs < minMs) {
        std::fprintf(stderr, "nfqueue_delay: bad queue number or delay range\n");
        return 2;
    }

    State state{
        std::mt19937(static_cast<std::mt19937::result_type>(seed)),
        std::uniform_int_distribution<int>(static_cast<int>(minMs), static_cast<int>(maxMs)),
        {},
        0};
    nfq_handle* handle = nfq_open();
    if (handle == nullptr) {
        std::perror("nfqueue_delay: nfq_open");
        return 1;
    }
    nfq_q_handle* queue =
        nfq_create_queue(handle, static_cast<std::uint16_t>(queueNumber), &OnPacket, &state);
    if (queue == nullptr || nfq_set_mode(queue, NFQNL_COPY_META, 0) < 0) {
        std::perror("nfqueue_delay: binding the queue");
        nfq_close(handle);
        return 1;
    }
    // Held packets wait in the kernel; let it keep plenty of them.
    nfq_set_queue_maxlen(queue, 4096);
    // Should it fill up all the same, packets pass rather than being dropped: this helper
    // delays, it does not lose.
    nfq_set_queue_flags(queue, NFQA_CFG_F_FAIL_OPEN, NFQA_CFG_F_FAIL_OPEN);

    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigaction(SIGTERM, &action, nullptr);
    sigaction(SIGINT, &action, nullptr);

    const int fd = nfq_fd(handle);
    std::vector<char> buffer(65536);
    std::printf("nfqueue_delay: queue %ld, %ld-%ld ms, seed %lu\n", queueNumber, minMs, maxMs,
                seed);
    std::fflush(stdout);
    while (g_quit == 0) {
        int timeout = 100;
        if (!state.held.empty()) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                state.held.top().release - Clock::now());
            timeout =
                static_cast<int>(std::max<long long>(0, std::min<long long>(100, left.count())));
        }
        pollfd pfd{fd, POLLIN, 0};
        const int ready = ::poll(&pfd, 1, timeout);
        if (ready < 0 && errno != EINTR) {
            break;
        }
        if (ready > 0) {
            const ssize_t got = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (got > 0) {
                nfq_handle_packet(handle, buffer.data(), static_cast<int>(got));
            }
            // ENOBUFS: the kernel dropped queue messages; the packets stay queued until
            // the next verdicts, so going on is right.
        }
        ReleaseDue(queue, state, false);
    }
    ReleaseDue(queue, state, true);
    std::printf("nfqueue_delay: held %lu packets\n", state.total);
    nfq_destroy_queue(queue);
    nfq_close(handle);
    return 0;
}
