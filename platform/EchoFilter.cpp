#include "platform/EchoFilter.h"

#include <arpa/inet.h>
#include <linux/capability.h>
#include <nftables/libnftables.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace plinvar {

namespace {

std::string AddressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// The library's message is several lines (the command with a marker under the fault): the
// first line says it, without the "Error: " in front.
std::string FirstLine(std::string text) {
    text = text.substr(0, text.find('\n'));
    for (const std::string prefix : {"netlink: ", "Error: "}) {
        if (text.rfind(prefix, 0) == 0) {
            text.erase(0, prefix.size());
        }
    }
    return text.empty() ? "nftables refused the command" : text;
}

// Asked before the library is: without the capability it prints a note of its own on
// standard error besides failing.
bool MayAdministerNetwork() {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    if (::syscall(SYS_capget, &header, data) != 0) {
        return true;  // unknown: let nftables answer
    }
    return (data[CAP_NET_ADMIN / 32].effective & (1u << (CAP_NET_ADMIN % 32))) != 0;
}

}  // namespace

EchoFilter::~EchoFilter() {
    Close();
}

void EchoFilter::Close() {
    if (m_context != nullptr) {
        // Closing the context closes the socket that owns the table, which deletes it.
        nft_ctx_free(m_context);
        m_context = nullptr;
    }
}

bool EchoFilter::Open(const std::string& name, std::string& error) {
    Close();
    if (!MayAdministerNetwork()) {
        error = "nftables needs root or cap_net_admin";
        return false;
    }
    m_context = nft_ctx_new(NFT_CTX_DEFAULT);
    if (m_context == nullptr) {
        error = "cannot set up nftables";
        return false;
    }
    nft_ctx_buffer_output(m_context);
    nft_ctx_buffer_error(m_context);
    m_name = name;
    // "owner": the table lives as long as this context's netlink socket, and no other
    // program may change it. The hook's priority does not matter: a drop anywhere drops.
    const std::string table = "table ip " + name +
                              " { flags owner; set silent { type ipv4_addr; }; "
                              "chain input { type filter hook input priority 0; policy accept; "
                              "ip daddr @silent icmp type echo-request drop; }; }";
    if (!Run(table, error)) {
        Close();
        return false;
    }
    return true;
}

bool EchoFilter::Silence(const in_addr& address, std::string& error) {
    return Run("add element ip " + m_name + " silent { " + AddressText(address) + " }", error);
}

bool EchoFilter::Resume(const in_addr& address, std::string& error) {
    return Run("delete element ip " + m_name + " silent { " + AddressText(address) + " }", error);
}

bool EchoFilter::Run(const std::string& command, std::string& error) {
    if (m_context == nullptr) {
        error = "the echo filter is not open";
        return false;
    }
    if (nft_run_cmd_from_buffer(m_context, command.c_str()) != 0) {
        error = FirstLine(nft_ctx_get_error_buffer(m_context));
        return false;
    }
    // Read, so the buffers start empty for the next command.
    nft_ctx_get_output_buffer(m_context);
    nft_ctx_get_error_buffer(m_context);
    return true;
}

}  // namespace plinvar
