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

// Waits for the next modal message box, records it and lets Act answer it.
inline void AnswerNextBox(SeenBox &Seen, std::function<void(QMessageBox *)> Act)
{
    auto *poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, &Seen, Act] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        poll->stop();
        poll->deleteLater();
        Seen.Shown = true;
        Seen.Title = box->windowTitle();
        Seen.Text = box->text();
        Seen.Icon = box->icon();
        Seen.DefaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
        Act(box);
    });
    poll->start(10);
}
