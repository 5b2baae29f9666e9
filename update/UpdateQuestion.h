#pragma once

#include <QDialog>

class QCommandLinkButton;
class QLabel;

// The question whether to install the update found: a title, a main instruction, a content
// line, the shield of an action that changes the installed program, and two command links.
// exec() answers UpdateNowResult, NoThanksResult, or Rejected when the user pressed Escape or
// closed the dialog.
class TUpdateQuestion : public QDialog
{
    Q_OBJECT
public:
    explicit TUpdateQuestion(QWidget *parent = nullptr);

    static constexpr int UpdateNowResult = 100;
    static constexpr int NoThanksResult = 101;

    static const QString Title;
    static const QString Instruction;
    static const QString Content;

    QLabel *imgShield;
    QLabel *lInstruction;
    QLabel *lContent;
    QCommandLinkButton *bUpdateNow;
    QCommandLinkButton *bNoThanks;

    // The shield picture, drawn (no image files to ship).
    static QPixmap ShieldPicture(int Size);
};
