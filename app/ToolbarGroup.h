#pragma once

#include <QFrame>

class QHBoxLayout;
class QLabel;

// One group of the main window's ribbon-like toolbar: its controls in a row, its caption below.
class ToolbarGroup : public QFrame
{
    Q_OBJECT
public:
    ToolbarGroup(const QString &Name, const QString &Caption, QWidget *parent = nullptr);

    void AddWidget(QWidget *Widget);
    QHBoxLayout *Row() const { return FRow; }
    QString Caption() const;

private:
    QHBoxLayout *FRow;
    QLabel *FCaption;
};
