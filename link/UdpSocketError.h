#pragma once

#include <QString>

// Raises the socket layer's error as the user sees it: "Socket Error # 98" and the system's text.
[[noreturn]] void RaiseSocketError(int ErrorCode);
[[noreturn]] void RaiseSocketError(const QString &Message);

// Resolves a dotted address or a host name to an IPv4 address in host byte order; raises when
// the name has no IPv4 address.
quint32 ResolveIPv4(const QString &Host);
