#include "common/VeloxApplication.h"

#include "platform/VeloxError.h"

#include <QMessageBox>
#include <cstdio>
#include <exception>
#include <optional>

VeloxApplication::VeloxApplication(int &argc, char **argv) : QApplication(argc, argv)
{
    // The title goes on the standard error box. It is not made the display name, which Qt would
    // append to every window caption.
    setApplicationName(QStringLiteral("velox-communicator"));
}

namespace {

// Runs f; returns the text of what it threw, or nothing.
template <typename F> std::optional<QString> Catch(F &&f)
{
    try {
        f();
    } catch (const VeloxError &e) {
        return e.Message();
    } catch (const std::exception &e) {
        return QString::fromLocal8Bit(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error.");
    }
    return std::nullopt;
}

} // namespace

bool VeloxApplication::notify(QObject *receiver, QEvent *event)
{
    bool result = false;
    if (const auto error = Catch([&] { result = QApplication::notify(receiver, event); }))
        ShowException(*error);
    return result;
}

void VeloxApplication::Guard(const std::function<void()> &Handler)
{
    if (const auto error = Catch(Handler))
        ShowException(*error);
}

void VeloxApplication::ShowException(const QString &Message)
{
    std::fprintf(stderr, "%s\n", Message.toLocal8Bit().constData());
    QMessageBox box(QMessageBox::Critical, QString::fromLatin1(Title), Message, QMessageBox::Ok,
                    QApplication::activeWindow());
    box.setObjectName(QStringLiteral("StandardErrorBox"));
    box.exec();
}
