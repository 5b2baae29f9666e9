#pragma once

#include <QRect>
#include <QString>
#include <QWidget>

class QLabel;
class QProgressBar;
class TBusyAnimation;

// A small window that tells the user a long operation runs: a bold message and, below it, a busy
// animation with "Please wait..." or a progress bar. At most one exists; it is driven through
// ShowWaitWindow, SetWaitProgressMax, SetWaitProgress and HideWaitWindow.
//
// While it is shown the program's other windows take no input: it is modal to the application
// (shown without blocking its caller), stays on top, takes the activation back from the
// program's other windows, and cannot be closed by the user.
class TfrmWait : public QWidget
{
    Q_OBJECT
public:
    explicit TfrmWait(QWidget *parent = nullptr);

    static constexpr int ClientWidth = 384;
    static constexpr int ClientHeight = 185;
    static constexpr QRect DesignedMessage{8, 33, 368, 64};

    // The message as given, CR LF line ends included.
    QString Message() const { return FMessage; }
    void SetMessage(const QString &Text);
    // The progress bar instead of the animation, or the other way round.
    void SetShowProgress(bool Show);
    bool ShowProgress() const { return FShowProgress; }
    int OldMaxVal() const { return FOldMaxVal; }
    void SetOldMaxVal(int Value) { FOldMaxVal = Value; }

    // Takes the activation back when another window of the program took it.
    void FormDeactivate();
    void DetachDeactivate() { FDeactivateAttached = false; }

    QLabel *lMessage;
    TBusyAnimation *JvGIFAnimator;
    QWidget *Panel1;
    QLabel *lWait;
    QProgressBar *pb;
    QWidget *Panel2;

protected:
    bool event(QEvent *e) override;
    void closeEvent(QCloseEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void keyReleaseEvent(QKeyEvent *e) override;

private:
    void LayoutMessage();

    QString FMessage;
    bool FShowProgress = false;
    int FOldMaxVal = 0;
    bool FDeactivateAttached = true;
};

namespace WaitTexts {
inline const QString OperationInProgress = QStringLiteral("Operation in progress...");
inline const QString PleaseWait = QStringLiteral("Please wait...");
} // namespace WaitTexts

// Width of the long-run breaking of the message: runs of more than 36 characters without a space
// are broken, so that a long address fits the label.
inline constexpr int WaitMessageWidth = 35;

// Shows the wait window, making it first when there is none. An empty Msg keeps the message
// shown before. Transparent draws the animation over the window's background.
void ShowWaitWindow(const QString &Msg, bool ShowProgress, bool Transparent);
void SetWaitProgressMax(int Max);
void SetWaitProgress(int Position);
// Destroys the wait window, if any. FlushKeyboard drops every key press the user typed while it
// was shown, so that none reaches the window below.
void HideWaitWindow(bool FlushKeyboard);
// The wait window, or none.
TfrmWait *WaitWindow();
