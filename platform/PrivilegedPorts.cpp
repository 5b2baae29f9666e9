/*
 * Tells which ports need privilege to bind, and words the advice shown when binding one is
 * refused.
 */
#include "platform/PrivilegedPorts.h"

#include <QCoreApplication>
#include <QFileInfo>

bool IsPrivilegedPort(quint16 Port)
{
    // Port 0 is excluded, since binding it asks the system for any free port.
    return Port != 0 && Port < 1024;
}

QString PrivilegedPortAdvice()
{
    QString exe = QCoreApplication::instance() != nullptr ? QCoreApplication::applicationFilePath()
                                                          : QString();
    exe = exe.isEmpty() ? QStringLiteral("<the program>") : QFileInfo(exe).absoluteFilePath();
    return QStringLiteral("ports below 1024 are reserved for privileged programs.\nGive the "
                          "program the capability to use them:\n  sudo setcap "
                          "cap_net_bind_service=+ep %1")
        .arg(exe);
}
