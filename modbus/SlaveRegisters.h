#pragma once

#include "modbus/SlaveRequestHandler.h"

#include <QList>
#include <QObject>
#include <QSet>
#include <mutex>
#include <vector>

// The slave's register values, shared by the server's thread and the window.
//
// One lock guards the values. Changes made by remote masters are collected, and the window is
// told once per batch (Changed, delivered on its own thread); it then takes the changed register
// numbers, so a burst of writes neither floods the window nor gets lost. Changed is raised only
// when the collection goes from empty to not empty: whoever hears it must call TakeChanged every
// time, also when it has nothing to show, or no later write raises it again.
//
// Only the owner of a value writes it here: remote masters through WriteRegisters, the user's
// hand edits and the fill at start through SetSlaveRegister. A window that only shows values
// reads them and never stores them back, or it would undo a write landing in between.
class TSlaveRegisters : public QObject, public ISlaveRegisterAccess
{
    Q_OBJECT
public:
    explicit TSlaveRegisters(QObject *parent = nullptr);

    // Also forgets the changes collected for the previous bounds.
    void SetBounds(int First, int Last);
    int First() const;
    int Last() const;

    // Stores v for register r; nothing outside the bounds. The array grows to 2 i + 2 elements
    // when register r lies beyond its end. True when stored.
    bool SetSlaveRegister(int r, quint16 v);
    // 0 outside the bounds or beyond the array.
    quint16 GetSlaveRegister(int r) const;

    // Registers written by remote masters since the last call, ascending.
    QList<int> TakeChanged();

    void ReadHoldingRegisters(int First, int Count, quint16 *Values) override;
    void WriteRegisters(int First, int Count, const quint16 *Values) override;

signals:
    void Changed();

private:
    bool Store(int r, quint16 v);
    quint16 Load(int r) const;

    mutable std::mutex FLock;
    int FFirst = 0;
    int FLast = 0;
    std::vector<qint32> FRegisterValues;
    QSet<int> FChanged;
};
