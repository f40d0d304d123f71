#include "devsim/Simulator.h"

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>

#include "devsim/SnmpAgentCodec.h"
#include "platform/DescriptorLimit.h"
#include "platform/PrivateFiles.h"
#include "platform/StopSignal.h"

namespace plinvar {

namespace {

// Standard streams, the stop signal's descriptors, the SNMP library's and a socket for a
// refused request, with room to spare.
constexpr std::uint64_t kOwnDescriptors = 32;

// The list holds the devices' credentials: it is written to a new file under a name of its
// own, open to its owner only from its creation and never through a name planted beforehand
// (a link or another file), and then renamed over the list, so a reader sees all of it.
bool WriteWhole(const std::string& path, const std::string& text, std::string& error) {
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.part", static_cast<unsigned>(random()));
        const std::string partial = path + suffix;
        std::string failure;
        switch (WriteNewPrivateFile(partial, text, failure)) {
            case NewFileResult::Exists:
                continue;
            case NewFileResult::Failed:
                error = "cannot write the device list " + path + ": " + failure;
                return false;
            case NewFileResult::Written:
                break;
        }
        if (::rename(partial.c_str(), path.c_str()) != 0) {
            error = "cannot write the device list " + path + ": " + std::strerror(errno);
            ::unlink(partial.c_str());
            return false;
        }
        return true;
    }
    error = "cannot write the device list " + path + ": no free temporary name beside it";
    return false;
}

// A table name of this simulator's own: other simulators, in this process or others, keep
// theirs.
std::string EchoTableName() {
    static std::atomic<int> made{0};
    const int number = made.fetch_add(1);
    std::string name = "plinvar-devsim-";
    name += std::to_string(::getpid());
    if (number != 0) {
        name += '-';
        name += std::to_string(number);
    }
    return name;
}

}  // namespace

Simulator::Simulator(const SimulatorOptions& options, EventSink sink)
    : m_options(options), m_sink(std::move(sink)), m_configs(MakeDeviceConfigs(options)) {}

bool Simulator::Open(std::string& error) {
    PrepareSnmpCodec();
    if (!m_options.storeDir.empty()) {
        std::error_code failure;
        std::filesystem::create_directories(m_options.storeDir, failure);
        if (failure) {
            error = "cannot create " + m_options.storeDir + ": " + failure.message();
            return false;
        }
    }
    // Two sockets per device all the time and a third during its upload: a thousand devices
    // need more than the usual soft limit of 1,024.
    const std::uint64_t devices = m_configs.size();
    const std::uint64_t limit = RaiseDescriptorLimit(3 * devices + kOwnDescriptors);
    if (limit < 2 * devices + kOwnDescriptors) {
        error = std::to_string(devices) + " devices need at least " +
                std::to_string(2 * devices + kOwnDescriptors) +
                " open files, but this process may open only " + std::to_string(limit) +
                " (see ulimit -Hn)";
        return false;
    }
    // The kernel answers echo for every address it has, so a restarting device would never
    // seem to go away; a table of the simulator's own drops echo requests to the devices that
    // restart. Without permission the devices still work, and the line says what is missing.
    std::string echoError;
    if (m_echo.Open(EchoTableName(), echoError)) {
        m_sink("ICMP echo: restarting devices do not answer (nftables table ip " + m_echo.Name() +
               ", removed on exit)");
    } else {
        m_sink("ICMP echo: the kernel answers for every device, restarting ones too (" + echoError +
               ")");
    }
    EchoFilter* echo = m_echo.IsOpen() ? &m_echo : nullptr;
    for (const auto& config : m_configs) {
        auto device = std::make_unique<SimulatedDevice>(config, m_options.timings,
                                                        m_options.storeDir, m_sink, echo);
        if (config.v3) {
            Bytes engineId = SimulatedEngineId(ntohl(config.address.s_addr));
            UsmLocalKeys keys = m_keys.KeysFor(*config.v3, engineId);
            device->UseSnmpV3(SnmpV3Agent(std::move(engineId), config.v3->name, std::move(keys),
                                          SimClock::now()));
        }
        if (!device->Open(m_options.tftpPort, m_options.snmpPort, error)) {
            return false;
        }
        m_devices.push_back(std::move(device));
    }
    if (!m_options.listPath.empty() &&
        !WriteWhole(m_options.listPath, FormatDeviceList(m_configs), error)) {
        return false;
    }
    return true;
}

bool Simulator::Run(const StopSignal& stop) {
    std::vector<pollfd> fds;
    std::vector<SimulatedDevice*> owners;
    std::vector<int> deviceFds;
    while (!stop.IsRaised()) {
        fds.clear();
        owners.clear();
        if (stop.WakeDescriptor() >= 0) {
            fds.push_back({stop.WakeDescriptor(), POLLIN, 0});
            owners.push_back(nullptr);
        }
        std::optional<SimClock::time_point> next;
        for (const auto& device : m_devices) {
            deviceFds.clear();
            device->AddDescriptors(deviceFds);
            for (const int fd : deviceFds) {
                fds.push_back({fd, POLLIN, 0});
                owners.push_back(device.get());
            }
            const auto deadline = device->NextDeadline();
            if (deadline && (!next || *deadline < *next)) {
                next = deadline;
            }
        }
        // Without a wake descriptor, the stop signal is looked at every 100 ms.
        int timeoutMs = stop.WakeDescriptor() >= 0 ? -1 : 100;
        if (next) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - SimClock::now());
            const int wait = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 60000));
            timeoutMs = timeoutMs < 0 ? wait : std::min(timeoutMs, wait);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            return false;
        }
        const auto now = SimClock::now();
        for (std::size_t i = 0; ready > 0 && i < fds.size(); ++i) {
            if (owners[i] != nullptr && (fds[i].revents & (POLLIN | POLLERR)) != 0) {
                owners[i]->OnReadable(fds[i].fd, now);
            }
        }
        for (const auto& device : m_devices) {
            device->OnTime(now);
        }
    }
    return true;
}

}  // namespace plinvar
