#pragma once

#include <netinet/in.h>

#include <string>

struct nft_ctx;

namespace plinvar {

// Keeps the kernel from answering ICMP echo requests to chosen addresses of this machine, so
// that a simulated host can go silent as a real one does while it restarts.
//
// Works through an nftables table of its own ("table ip NAME": a set of silenced addresses and
// an input rule that drops echo requests to them; nothing else is touched). The table is owned
// by this process's netlink socket: the kernel deletes it when the filter closes or the process
// ends, however it ends, so no rule outlives its program. Needs root or CAP_NET_ADMIN in the
// network namespace.
class EchoFilter {
public:
    EchoFilter() = default;
    ~EchoFilter();
    EchoFilter(const EchoFilter&) = delete;
    EchoFilter& operator=(const EchoFilter&) = delete;

    // Makes the table `name` (letters, digits, '-'); false with `error` saying why.
    bool Open(const std::string& name, std::string& error);
    bool IsOpen() const { return m_context != nullptr; }
    const std::string& Name() const { return m_name; }

    // Echo requests to `address` are dropped from now on (Silence), or answered again (Resume).
    bool Silence(const in_addr& address, std::string& error);
    bool Resume(const in_addr& address, std::string& error);

private:
    bool Run(const std::string& command, std::string& error);
    void Close();

    nft_ctx* m_context = nullptr;
    std::string m_name;
};

}  // namespace plinvar
