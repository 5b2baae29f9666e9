#pragma once

#include <QTest>

// Data rows for a table of cases (structs with a Name): one row per case, named after it, with
// the case's index in the column "row". The test function reads it with QFETCH(int, row).
template <typename Cases> void AddCaseRows(const Cases &Table)
{
    QTest::addColumn<int>("row");
    int i = 0;
    for (const auto &c : Table)
        QTest::newRow(c.Name) << i++;
}
