#pragma once

#include <QApplication>
#include <functional>

// The application object. An error that no handler catches ends up here and is shown in the
// standard error box, titled with the application's title; the program then goes on.
class VeloxApplication : public QApplication
{
    Q_OBJECT
public:
    VeloxApplication(int &argc, char **argv);

    static constexpr const char *Title = "Velox UDP Communicator";

    bool notify(QObject *receiver, QEvent *event) override;

    // Shows Message in the standard error box.
    static void ShowException(const QString &Message);

    // Runs a handler; what it throws goes to the standard error box. Handlers reached through
    // signals run this way, so that no error crosses Qt's own code.
    static void Guard(const std::function<void()> &Handler);

    // A slot that runs Object's Handler guarded: connect(button, &QPushButton::clicked, this,
    // VeloxApplication::Guarded(this, &Window::bStartClick)).
    template <typename T> static auto Guarded(T *Object, void (T::*Handler)())
    {
        return [Object, Handler] { Guard([Object, Handler] { (Object->*Handler)(); }); };
    }
};
