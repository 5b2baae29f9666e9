#pragma once

#include "modbus/CommanderMasterPage.h"

#include <QStringList>
#include <array>

// The master page's request groups as data: what sets each group apart from the others. The page
// builds, connects, shows and locks every group the same way from these rows.
namespace CommanderMasterGroups {

using Page = TCommanderMasterPage;

// A control of the page and the objectName it carries.
template <typename T> struct Part
{
    T *Page::*Member = nullptr;
    const char *Name = nullptr;
};

// A field of a request group under its label: a number field or a data text.
struct FieldSpec
{
    const char *Label = nullptr; // none: the group has no such field
    Part<QSpinBox> Number = {};
    Part<QLineEdit> Text = {};
    bool StaysUnlocked = false;
    // A number field that no setting feeds has its own range and first value.
    int Minimum = 0, Maximum = 0, Value = 0;
};

// What sets one request group apart from the others.
struct GroupSpec
{
    QWidget *Page::*Tab;
    const char *Caption;
    FieldSpec Fields[2] = {};
    Part<QPushButton> Button;
    const char *ButtonText;
    Part<QLabel> Picture;
    Part<QTimer> Timer;
    void (Page::*Click)();
    const char *Hint = nullptr; // shown while locked; none for the group the lock leaves alone
    // The result table of a read under its caption; none for a write.
    Part<QTableWidget> Table = {};
    const char *TableCaption = nullptr;
    QStringList Titles = {};
    int ColumnWidth = 0;
};

struct TabSpec
{
    Part<QWidget> Tab;
    const char *Caption;
};

// The nine groups in the order they stand on their tabs, and the five tabs in their order.
const std::array<GroupSpec, 9> &Groups();
const std::array<TabSpec, 5> &Tabs();

} // namespace CommanderMasterGroups
