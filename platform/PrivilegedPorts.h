#pragma once

#include <QString>

// Linux keeps ports below 1024 for privileged programs: an ordinary user's program may not bind
// them (EACCES). MODBUS/TCP's port 502 and the controllers' discovery port 23 are such ports.
bool IsPrivilegedPort(quint16 Port);

// Why such a port was refused and how to allow it, naming this program's executable:
// "ports below 1024 are reserved for privileged programs. Give the program the capability ...".
QString PrivilegedPortAdvice();
