#include "app/VeloxApplication.h"

#include "platform/VeloxError.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>

VeloxApplication::VeloxApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The title goes on the standard error box. It is not made the display name, which Qt would
    // append to every window caption.
    setApplicationName(QStringLiteral("velox-communicator"));
}

bool VeloxApplication::notify(QObject *receiver, QEvent *event)
{
    try {
        return QApplication::notify(receiver, event);
    } catch (const VeloxError &e) {
        ShowException(e.Message());
    } catch (const std::exception &e) {
        ShowException(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        ShowException(QStringLiteral("Unknown error."));
    }
    return false;
}

void VeloxApplication::ShowException(const QString &Message)
{
    std::fprintf(stderr, "%s\n", Message.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(Title), Message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("StandardErrorBox"));
    box.exec();
}
