/*
 * Fills an IFace from the kernel: the interface list through SIOCGIFCONF, one interface's flags,
 * addresses and other fields through ioctl requests, and its counters through readNetDevStats on
 * the node's net/dev file. Each socket method opens its own IPv4 datagram socket, which UniqueFd
 * closes on return, so the methods need no order and share no state beyond the object's fields.
 */
#include "sys/node/internal/IFace.h"

#include "common/internal/UniqueHandle.h"
#include "sys/internal/PlatformPaths.h"

#include <sys/ioctl.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

namespace {

const size_t kFirstEntries = 30;
const size_t kMoreEntries = 10;

// An IPv4 datagram socket for the interface requests, closed on every return.
kracommon_files::UniqueFd requestSocket()
{
    return kracommon_files::UniqueFd(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
}

} // namespace

IFace::IFace(const std::string& interfaceName) : name(interfaceName) {}

int IFace::get_list(std::vector<std::string>& names)
{
    kracommon_files::UniqueFd sock = requestSocket();
    if (sock.get() < 0)
        return -1;
    std::vector<struct ifreq> entries(kFirstEntries);
    struct ifconf conf = {};
    for (;;) {
        // Reset on each pass, since the ioctl overwrites it with the bytes it filled.
        conf.ifc_len = int(entries.size() * sizeof(struct ifreq));
        conf.ifc_req = entries.data();
        if (ioctl(sock.get(), SIOCGIFCONF, &conf) < 0)
            return -1;
        // A full buffer may have cut the list: ask again with more room.
        if (size_t(conf.ifc_len) < entries.size() * sizeof(struct ifreq))
            break;
        // From 30 entries to 40, then 50 and so on, until the kernel leaves room unused.
        entries.resize(entries.size() + kMoreEntries);
    }
    size_t count = size_t(conf.ifc_len) / sizeof(struct ifreq);
    for (size_t i = 0; i < count; ++i)
        names.emplace_back(entries[i].ifr_name, strnlen(entries[i].ifr_name, IFNAMSIZ));
    return 0;
}

int IFace::fetchInfo()
{
    kracommon_files::UniqueFd sock = requestSocket();
    if (sock.get() < 0)
        return -1;
    struct ifreq request = {};
    auto ask = [&](unsigned long command) {
        // Cleared for each request, since every answer overwrites the same union; the copied name
        // leaves room for its NUL.
        memset(&request, 0, sizeof(request));
        strncpy(request.ifr_name, name.c_str(), IFNAMSIZ - 1);
        request.ifr_addr.sa_family = AF_INET;
        return ioctl(sock.get(), command, &request) == 0;
    };
    if (!ask(SIOCGIFFLAGS))
        return -1;
    flags = uint16_t(request.ifr_flags);
    if (ask(SIOCGIFHWADDR)) {
        // hwaddr takes the first 8 bytes of the hardware address.
        memcpy(hwaddr, request.ifr_hwaddr.sa_data, 8);
        type = request.ifr_hwaddr.sa_family;
    }
    if (ask(SIOCGIFMETRIC))
        metric = request.ifr_metric;
    if (ask(SIOCGIFMTU))
        mtu = request.ifr_mtu;
    if (ask(SIOCGIFMAP))
        map = request.ifr_map;
    // Without an IPv4 address, has_ip stays 0 and the address fields stay zero.
    if (!ask(SIOCGIFADDR))
        return 0;
    addr = request.ifr_addr;
    has_ip = 1;
    if (ask(SIOCGIFDSTADDR))
        dstaddr = request.ifr_dstaddr;
    if (ask(SIOCGIFBRDADDR))
        broadaddr = request.ifr_broadaddr;
    if (ask(SIOCGIFNETMASK))
        netmask = request.ifr_netmask;
    return 0;
}

int IFace::fetchStats()
{
    std::ifstream in(krasys_paths::onNode(krasys_paths::kNetDev));
    if (!in)
        return -1;
    return krasys_node::readNetDevStats(in, name, stats);
}
