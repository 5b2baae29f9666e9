#pragma once

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <functional>

// What a test saw of a modal message box it answered.
struct SeenBox
{
    bool Shown = false;
    QString Title;
    QString Text;
    QMessageBox::Icon Icon = QMessageBox::NoIcon;
    QString DefaultButton;
};

// Waits for the next modal window of type T and lets Act deal with it.
template <typename T> void AnswerNextModal(std::function<void(T *)> Act)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, Act] {
        auto *w = qobject_cast<T *>(QApplication::activeModalWidget());
        if (w == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        Act(w);
    });
    poll->start(10);
}

// Waits for the next modal message box, records it and lets Act answer it.
inline void AnswerNextBox(SeenBox &Seen, std::function<void(QMessageBox *)> Act)
{
    AnswerNextModal<QMessageBox>([&Seen, Act](QMessageBox *box) {
        Seen.Shown = true;
        Seen.Title = box->windowTitle();
        Seen.Text = box->text();
        Seen.Icon = box->icon();
        Seen.DefaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        Act(box);
    });
}

// Closes whatever modal window is still open after Ms, saying what it was, so that a dialog the
// test did not expect fails the test instead of hanging it. Stops with the test function.
class ModalWatchdog
{
public:
    explicit ModalWatchdog(int Ms = 20000)
    {
        QObject::connect(&FTimer, &QTimer::timeout, [] {
            while (QWidget *w = QApplication::activeModalWidget()) {
                qWarning("closing a modal %s titled \"%s\"", w->metaObject()->className(),
                         qPrintable(w->windowTitle()));
                w->close();
            }
        });
        FTimer.setSingleShot(true);
        FTimer.start(Ms);
    }

private:
    QTimer FTimer;
};
