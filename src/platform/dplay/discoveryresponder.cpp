#include "platform/dplay/discoveryresponder.h"

#include "platform/dplay/socketutil.h"
#include "platform/logging.h"

#include <QRandomGenerator>
#include <QtEndian>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstring>

namespace {

constexpr int kMaxDatagramsPerRound = 64;
constexpr std::uint32_t kRelayMagic = 0x4C525746; // "FWRL"
constexpr std::uint8_t kRelayVersion = 1;
constexpr std::size_t kRelayHead = 19;

in_addr relayGroup()
{
    in_addr group{};
    ::inet_pton(AF_INET, DiscoveryResponder::kRelayGroup, &group);
    return group;
}

bool isLoopback(in_addr address)
{
    return (ntohl(address.s_addr) >> 24) == 127;
}

// Whether `address`, where a datagram was sent, is one of this machine's own: a request
// sent there reached one host's socket only. A broadcast (to everyone, the loopback's or an
// interface's) reached every host already.
bool ownAddress(in_addr address)
{
    if (address.s_addr == htonl(INADDR_BROADCAST) || address.s_addr == htonl(0x7FFFFFFF))
        return false;
    if (isLoopback(address))
        return true;
    for (const InterfaceAddress& entry : InterfaceAddresses())
        if (entry.address.s_addr == address.s_addr)
            return true;
    return false;
}

} // namespace

DiscoveryResponder::DiscoveryResponder(Advert advert) : m_advert(std::move(advert))
{
    const quint64 id = QRandomGenerator::global()->generate64();
    std::memcpy(m_id.data(), &id, m_id.size());
}

DiscoveryResponder::~DiscoveryResponder()
{
    CloseFd(m_fd);
}

bool DiscoveryResponder::Bind(std::uint16_t port)
{
    CloseFd(m_fd);
    m_fd = OpenUdp(port, true);
    m_port = port;
    m_relays = false;
    if (m_fd < 0)
        return false;
    // Where each request was sent (a broadcast, or this machine's address), and the other
    // hosts' relays over loopback. Without them this host still answers what reaches it.
    const int one = 1;
    const ip_mreq membership{relayGroup(), {htonl(INADDR_LOOPBACK)}};
    const in_addr loopback{htonl(INADDR_LOOPBACK)};
    m_relays = ::setsockopt(m_fd, IPPROTO_IP, IP_PKTINFO, &one, sizeof one) == 0
               && ::setsockopt(m_fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) == 0
               && ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback) == 0
               && ::setsockopt(m_fd, IPPROTO_IP, IP_MULTICAST_LOOP, &one, sizeof one) == 0;
    if (!m_relays)
        qCDebug(lcDplay, "discovery: requests to this machine are not handed on to other hosts here");
    return true;
}

void DiscoveryResponder::AnswerRequests()
{
    unsigned char buf[2048];
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(in_pktinfo))];
    for (int i = 0; i < kMaxDatagramsPerRound; ++i) {
        sockaddr_in from{};
        iovec data{buf, sizeof buf};
        msghdr message{};
        message.msg_name = &from;
        message.msg_namelen = sizeof from;
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        const ssize_t n = ::recvmsg(m_fd, &message, MSG_TRUNC);
        if (n < 0)
            return;
        if (std::size_t(n) > sizeof buf || (message.msg_flags & MSG_TRUNC) || message.msg_namelen != sizeof from
            || from.sin_family != AF_INET)
            continue;
        std::optional<in_addr> sentTo;
        for (cmsghdr* c = CMSG_FIRSTHDR(&message); c; c = CMSG_NXTHDR(&message, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info{};
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                sentTo = info.ipi_addr;
            }
        }
        if (std::size_t(n) >= 4 && qFromLittleEndian<std::uint32_t>(buf) == kRelayMagic) {
            if (m_relays && sentTo && sentTo->s_addr == relayGroup().s_addr
                && from.sin_addr.s_addr == htonl(INADDR_LOOPBACK))
                takeRelayed(buf, std::size_t(n), from);
            continue;
        }
        const auto request = DiscoveryMessage::Decode(buf, std::size_t(n));
        if (!request || request->kind != DiscoveryMessage::Kind::Request) {
            qCDebug(lcDplay, "%s: datagram ignored: not a discovery request", AddressText(from).c_str());
            continue;
        }
        answer(*request, from);
        if (m_relays && sentTo && ownAddress(*sentTo))
            relay(buf, std::size_t(n), from);
    }
}

void DiscoveryResponder::answer(const DiscoveryMessage& request, const sockaddr_in& to)
{
    auto reply = m_advert();
    if (!reply)
        return;
    if (request.application != GUID_NULL && request.application != reply->application)
        return;
    const bool full = reply->maxPlayers != 0 && reply->currentPlayers >= reply->maxPlayers;
    if (full && !(request.requestFlags & DiscoveryMessage::kIncludeFull))
        return;
    // Only a searcher that asks for the user fields gets them: an older one takes a reply of
    // any other size for no reply at all.
    if (!(request.requestFlags & DiscoveryMessage::kWantUserData))
        reply->user.reset();
    const auto bytes = reply->Encode();
    ::sendto(m_fd, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

void DiscoveryResponder::relay(const unsigned char* request, std::size_t size, const sockaddr_in& from)
{
    unsigned char out[kRelayHead + 2048];
    if (size > sizeof out - kRelayHead)
        return;
    qToLittleEndian(kRelayMagic, out);
    out[4] = kRelayVersion;
    std::memcpy(out + 5, m_id.data(), m_id.size());
    std::memcpy(out + 13, &from.sin_addr.s_addr, 4);
    std::memcpy(out + 17, &from.sin_port, 2);
    std::memcpy(out + kRelayHead, request, size);
    sockaddr_in group{};
    group.sin_family = AF_INET;
    group.sin_addr = relayGroup();
    group.sin_port = htons(m_port);
    ::sendto(m_fd, out, kRelayHead + size, 0, reinterpret_cast<const sockaddr*>(&group), sizeof group);
}

void DiscoveryResponder::takeRelayed(const unsigned char* data, std::size_t size, const sockaddr_in& from)
{
    if (size <= kRelayHead || data[4] != kRelayVersion || std::memcmp(data + 5, m_id.data(), m_id.size()) == 0)
        return; // short, unknown, or this host's own
    sockaddr_in searcher{};
    searcher.sin_family = AF_INET;
    std::memcpy(&searcher.sin_addr.s_addr, data + 13, 4);
    std::memcpy(&searcher.sin_port, data + 17, 2);
    const auto request = DiscoveryMessage::Decode(data + kRelayHead, size - kRelayHead);
    if (!request || request->kind != DiscoveryMessage::Kind::Request || searcher.sin_port == 0) {
        qCDebug(lcDplay, "%s: relay ignored: not a discovery request", AddressText(from).c_str());
        return;
    }
    answer(*request, searcher);
}
