#include "update/WaitFrm.h"

#include "common/Named.h"
#include "update/BreakLongRuns.h"
#include "update/BusyAnimation.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QTimer>

namespace {

QPointer<TfrmWait> &Current()
{
    static QPointer<TfrmWait> window;
    return window;
}

// Eats every keyboard event while it is installed on the application.
class KeyboardSink : public QObject
{
public:
    bool eventFilter(QObject *, QEvent *e) override
    {
        switch (e->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
            return true;
        default:
            return false;
        }
    }
};

const QEvent::Type KeyboardEvents[] = {QEvent::KeyPress, QEvent::KeyRelease,
                                       QEvent::ShortcutOverride, QEvent::Shortcut,
                                       QEvent::InputMethod};

// Drops the key presses typed while the wait window was up: those Qt has queued for delivery
// and those the window system still holds. The wait window is still shown and modal here, so
// the other windows take no input while the pending events are taken.
void FlushKeyboard()
{
    KeyboardSink sink;
    qApp->installEventFilter(&sink);
    for (QEvent::Type t : KeyboardEvents)
        QCoreApplication::removePostedEvents(nullptr, t);
    QCoreApplication::processEvents();
    for (QEvent::Type t : KeyboardEvents)
        QCoreApplication::removePostedEvents(nullptr, t);
    qApp->removeEventFilter(&sink);
}

QString ShownText(const QString &Message)
{
    // The label breaks lines at line feeds; a CR before one would show as a second break.
    QString shown = Message;
    shown.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    return shown;
}

} // namespace

TfrmWait::TfrmWait(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("frmWait"));
    setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint | Qt::CustomizeWindowHint |
                   Qt::WindowTitleHint);
    setWindowModality(Qt::ApplicationModal);
    setFixedSize(ClientWidth, ClientHeight);
    QPalette white = palette();
    white.setColor(QPalette::Window, white.color(QPalette::Base));
    setPalette(white);
    setAutoFillBackground(true);

    Panel2 = Named(new QWidget(this), "Panel2");
    Panel2->setGeometry(0, 0, ClientWidth, 25);

    lMessage = Named(new QLabel(this), "lMessage");
    lMessage->setGeometry(DesignedMessage);
    lMessage->setAlignment(Qt::AlignCenter);
    lMessage->setWordWrap(true);
    lMessage->setTextFormat(Qt::PlainText);
    QFont bold = lMessage->font();
    bold.setBold(true);
    lMessage->setFont(bold);

    JvGIFAnimator = Named(new TBusyAnimation(this), "JvGIFAnimator");
    JvGIFAnimator->setGeometry(8, 113, 368, 20);

    Panel1 = Named(new QWidget(this), "Panel1");
    Panel1->setGeometry(0, ClientHeight - 41, ClientWidth, 41);
    lWait = Named(new QLabel(WaitTexts::PleaseWait, Panel1), "lWait");
    lWait->setGeometry(8, 13, 366, 16);
    lWait->setAlignment(Qt::AlignCenter);
    pb = Named(new QProgressBar(Panel1), "pb");
    pb->setGeometry(10, 15, 364, 14);
    pb->setRange(0, 100);
    pb->setVisible(false);

    SetMessage(BreakLongRuns(WaitTexts::OperationInProgress, WaitMessageWidth));
    JvGIFAnimator->SetAnimate(true);

    if (QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void TfrmWait::SetMessage(const QString &Text)
{
    FMessage = Text;
    lMessage->setText(ShownText(Text));
    LayoutMessage();
}

void TfrmWait::LayoutMessage()
{
    // The message keeps its designed place while it fits; a longer one (a download address
    // broken into lines) grows about the same centre into the free space rather than being cut,
    // down to the progress bar when the animation is hidden.
    const int top = 4;
    const int bottom = FShowProgress ? ClientHeight - 41 - 4 : 109;
    const int needed = lMessage->heightForWidth(DesignedMessage.width());
    const int height = qBound(DesignedMessage.height(), needed, bottom - top);
    const int y = qBound(top, DesignedMessage.center().y() - height / 2, bottom - height);
    lMessage->setGeometry(DesignedMessage.x(), y, DesignedMessage.width(), height);
}

void TfrmWait::SetShowProgress(bool Show)
{
    if (Show == FShowProgress)
        return;
    FShowProgress = Show;
    pb->setVisible(Show);
    lWait->setVisible(!Show);
    JvGIFAnimator->setVisible(!Show);
    JvGIFAnimator->SetAnimate(!Show);
    LayoutMessage();
}

void TfrmWait::FormDeactivate()
{
    // Only when the activation went to another window of the program: the user may still
    // switch to other programs.
    QWidget *active = QApplication::activeWindow();
    if (active == nullptr || active == this)
        return;
    try {
        raise();
        activateWindow();
    } catch (...) {
        // Taking the focus back is a courtesy; failing to is no error.
    }
}

bool TfrmWait::event(QEvent *e)
{
    if (e->type() == QEvent::WindowDeactivate && FDeactivateAttached) {
        // The window that takes the activation is known only once the change is complete.
        QTimer::singleShot(0, this, [this] {
            if (FDeactivateAttached)
                FormDeactivate();
        });
    }
    return QWidget::event(e);
}

void TfrmWait::closeEvent(QCloseEvent *e)
{
    // The user cannot close it; only HideWaitWindow ends it.
    if (e->spontaneous())
        e->ignore();
    else
        QWidget::closeEvent(e);
}

void TfrmWait::keyPressEvent(QKeyEvent *e)
{
    // The window sees key presses first and does nothing with them: no key aborts the operation.
    e->accept();
}

void TfrmWait::keyReleaseEvent(QKeyEvent *e)
{
    e->accept();
}

void ShowWaitWindow(const QString &Msg, bool ShowProgress, bool Transparent)
{
    TfrmWait *w = Current();
    if (w == nullptr) {
        w = new TfrmWait;
        w->SetOldMaxVal(0);
        Current() = w;
    }
    if (!Msg.isEmpty())
        w->SetMessage(BreakLongRuns(Msg, WaitMessageWidth));
    w->SetShowProgress(ShowProgress);
    w->JvGIFAnimator->SetTransparent(Transparent);
    w->show();
    w->raise();
    w->activateWindow();
    w->repaint();
}

void SetWaitProgressMax(int Max)
{
    TfrmWait *w = Current();
    if (w == nullptr || Max == w->OldMaxVal())
        return;
    w->pb->setMaximum(Max);
    w->SetOldMaxVal(Max);
}

void SetWaitProgress(int Position)
{
    TfrmWait *w = Current();
    if (w == nullptr)
        return;
    w->pb->setValue(Position);
    w->repaint();
}

void HideWaitWindow(bool FlushKeyboardFlag)
{
    QPointer<TfrmWait> w = Current();
    if (w != nullptr) {
        w->JvGIFAnimator->Stop();
        w->DetachDeactivate();
        if (FlushKeyboardFlag)
            FlushKeyboard();
        delete w.data(); // nothing when the flush's events already took it
    }
    Current() = nullptr;
}

TfrmWait *WaitWindow()
{
    return Current();
}
