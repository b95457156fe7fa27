#pragma once

#include "platform/dplay/discoverymessage.h"

#include <netinet/in.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

// The hosting side of discovery: the UDP socket on the discovery port, and the rule for which
// requests get an answer (the session's application, or any; full sessions only when asked
// for). Bound on the caller's thread when a session is created; answers on the network thread.
//
// Several hosts on one machine share the discovery port. A broadcast request reaches each of
// them, but one sent to the machine's own address reaches only one socket; that host answers
// and hands the request on to the others over loopback multicast (kRelayGroup, on 127.0.0.1
// only), each of which answers the searcher directly. A relayed request travels as
//   0  u32  magic 0x4C525746 ("FWRL"), little-endian
//   4  u8   version 1
//   5  8 bytes  the relaying host's own random id (it ignores its own relays)
//   13 4 bytes  the searcher's IPv4 address, 2 bytes its port (network order)
//   19 the request as it came
// and is taken only from 127.0.0.1, addressed to the group: nobody on the network can make a
// host answer an address of their choosing by it.
class DiscoveryResponder {
public:
    // The reply the session gives right now (with its current player count); nullopt while
    // there is no hosted session to advertise.
    using Advert = std::function<std::optional<DiscoveryMessage>()>;

    explicit DiscoveryResponder(Advert advert);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    bool Bind(std::uint16_t port);
    int Fd() const { return m_fd; }
    // Answers the requests waiting on the socket.
    void AnswerRequests();

    // Where requests sent to this machine are handed on to the other hosts on it.
    static constexpr const char* kRelayGroup = "239.255.70.87";

private:
    // Sends the reply to `request`, if it gets one, to `to`.
    void answer(const DiscoveryMessage& request, const sockaddr_in& to);
    // Hands a request that reached this host by its own address on to the other hosts here.
    void relay(const unsigned char* request, std::size_t size, const sockaddr_in& from);
    // A relayed request from another host here: its searcher gets this host's answer too.
    void takeRelayed(const unsigned char* data, std::size_t size, const sockaddr_in& from);

    const Advert m_advert;
    int m_fd = -1;
    std::uint16_t m_port = 0;
    bool m_relays = false; // joined the group: relays go out and come in
    std::array<unsigned char, 8> m_id{};
};
