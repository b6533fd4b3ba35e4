/*
 * Walks the system's interface list once, stops at the first usable IPv4 address and falls back to
 * the loopback.
 */
#include "platform/NetworkAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

namespace qk {

QString GetLocalIpAddress() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    QString found;
    bool loopbackUp = false;
    for (ifaddrs* it = list; it && found.isEmpty(); it = it->ifa_next) {
        // ifa_addr may be null for an interface, so it is tested before the family is read.
        if (!it->ifa_addr || it->ifa_addr->sa_family != AF_INET || !(it->ifa_flags & IFF_UP))
            continue;
        if (it->ifa_flags & IFF_LOOPBACK) {
            // Only noted, so that an interface listed after lo can still win.
            loopbackUp = true;
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(it->ifa_addr);
        if (inet_ntop(AF_INET, &address->sin_addr, text, sizeof text))
            found = QString::fromLatin1(text);
    }
    freeifaddrs(list);
    if (found.isEmpty() && loopbackUp)
        return QStringLiteral("127.0.0.1");
    return found;
}

} // namespace qk
