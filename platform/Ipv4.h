#pragma once

#include <QString>
#include <cstdint>

// Classic dotted IPv4 text conversion: shortened forms (127.1), octal (010) and hexadecimal
// (0x0A) parts are accepted. The result is in network byte order, as the socket layer takes it.
// A text that is no address gives InvalidIPv4, the same value that 255.255.255.255 gives.
constexpr std::uint32_t InvalidIPv4 = 0xFFFFFFFFU;

// The text is first narrowed to the 8-bit code page (ISO-8859-1, "?" for what it cannot hold).
std::uint32_t InetAddr(const QString &Text);

// Host byte order: first octet most significant.
std::uint32_t InetAddrHostOrder(const QString &Text);

// Strict dotted-quad parse for places that need a real address (binding, sending).
// Returns false for anything but four decimal parts.
bool ParseDottedQuad(const QString &Text, std::uint32_t &HostOrder);

QString FormatIPv4(std::uint32_t HostOrder);
