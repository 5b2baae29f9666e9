#pragma once

#include <QString>

// Compares two IPv4 texts by their classic dotted conversion. Returns -1 when a is greater,
// 1 when a is less and 0 when equal; the comparison is of signed 32-bit numbers, so the order of
// addresses above 128.0.0.0 is odd. Callers only test for 0. Invalid texts count as
// 255.255.255.255.
int CompareIPv4(const QString &a, const QString &b);

// Replaces Address by the hardware address of that IPv4 neighbour (00:1A:2B:3C:4D:5E) and returns
// true; on failure, 0.0.0.0 included, leaves Address unchanged and returns false. May block while
// the kernel resolves the neighbour (about 3 s at most).
bool LookupMacAddress(QString &Address);
