#pragma once
// The local host's address, as the network test of the cloud chooser reads it.

#include <QString>

namespace qk {

// The first IPv4 address of an interface that is up and not the loopback, in dotted form; "127.0.0.1" when only
// the loopback is up; empty when the interfaces cannot be read.
QString GetLocalIpAddress();

} // namespace qk
