#pragma once

#include "link/ControllerAnswers.h"

#include <QAbstractTableModel>
#include <QList>
#include <QStringList>

// One discovered controller with the counts read from it.
struct FoundController
{
    ControllerAnswers::DiscoveryEntry Entry;
    bool CountsRead = false;
    int Modules = -1;     // -1: the controller did not answer
    QStringList Channels; // the base unit's count, then each module's ("-1": no answer)
    int Total = -1;
};

// The controllers a discovery found, a row each: address, hardware address, type (the third
// word of the information text), information text, expansion modules and channels.
class ControllerListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        ColIP,
        ColMAC,
        ColType,
        ColInfo,
        ColModules,
        ColChannels,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation,
                        int role = Qt::DisplayRole) const override;

    // The result of a discovery replaces the list.
    void SetEntries(const QList<ControllerAnswers::DiscoveryEntry> &Entries);
    void SetCounts(const QString &IP, int Modules, const QStringList &Channels, int Total);
    const FoundController &Controller(int Row) const { return FRows.at(Row); }

    // "6 + 8 = 14"; a module that did not answer shows "?" and so does the sum.
    static QString ChannelsText(const QStringList &Channels, int Total);

private:
    QList<FoundController> FRows;
};
