/*
 * Builds the program's error, warning and yes/no boxes through one helper. The helper shows an
 * application-modal box over the active window and returns the button that was pressed.
 */
#include "common/CommonDialogs.h"

#include <QApplication>
#include <QMessageBox>

namespace CommonDialogs {

const QString ErrorCaption = QStringLiteral("Chyba");
const QString WarningCaption = QStringLiteral("Upozornění");
const QString QuestionCaption = QStringLiteral("Dotaz");

} // namespace CommonDialogs

namespace {

// exec blocks until the box closes. The value it returns is the StandardButton code, which
// AskYesNo compares with Yes.
int ShowBox(QMessageBox::Icon icon, const QString &caption, const QString &msg,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton preselected)
{
    QMessageBox box(icon, caption, msg, buttons, QApplication::activeWindow());
    box.setDefaultButton(preselected);
    // Application modality blocks input to every window of the program while the box is open, not
    // only to its parent.
    box.setWindowModality(Qt::ApplicationModal);
    return box.exec();
}

} // namespace

void ShowErrorBox(const QString &Msg)
{
    ShowBox(QMessageBox::Critical, CommonDialogs::ErrorCaption, Msg, QMessageBox::Ok,
            QMessageBox::Ok);
}

void ShowWarningBox(const QString &Msg)
{
    ShowBox(QMessageBox::Warning, CommonDialogs::WarningCaption, Msg, QMessageBox::Ok,
            QMessageBox::Ok);
}

bool AskYesNo(const QString &Msg, bool DefaultYes)
{
    return ShowBox(QMessageBox::Question, CommonDialogs::QuestionCaption, Msg,
                   QMessageBox::Yes | QMessageBox::No,
                   DefaultYes ? QMessageBox::Yes : QMessageBox::No) == QMessageBox::Yes;
}
