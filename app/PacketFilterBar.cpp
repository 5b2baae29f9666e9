/*
 * Builds the filter row above the packet list and keeps it in step with the list. Edits to either
 * text field or the checkbox rebuild the list's filter at once. The list's RowsPublished and
 * modelReset signals refresh the count label and decide which save buttons are enabled. The save
 * buttons hand over to ListSaveActions through VeloxApplication::Guarded, with the enclosing
 * window as the owner of the dialogs.
 */
#include "app/PacketFilterBar.h"

#include "app/ListSaveActions.h"
#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "receiver/PacketFilter.h"
#include "receiver/ReceiverService.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QShortcut>

PacketFilterBar::PacketFilterBar(TReceiverService &Receiver, std::function<bool()> DataAsString,
                                 QWidget *parent)
    : QWidget(parent), FReceiver(Receiver), FDataAsString(std::move(DataAsString))
{
    setObjectName(QStringLiteral("FilterBar"));
    // Access keys on the labels, and Ctrl+F (the find key) into the sender field.
    lFilterSender = Named(new QLabel(QStringLiteral("&Sender:")), "lFilterSender");
    eFilterSender = Named(new QLineEdit, "eFilterSender");
    eFilterSender->setPlaceholderText(QStringLiteral("address, part of it, or MAC"));
    eFilterSender->setClearButtonEnabled(true);
    lFilterSender->setBuddy(eFilterSender);
    lFilterContains = Named(new QLabel(QStringLiteral("&Contains:")), "lFilterContains");
    eFilterContains = Named(new QLineEdit, "eFilterContains");
    eFilterContains->setPlaceholderText(QStringLiteral("text, or hex bytes such as 01 0A FF"));
    eFilterContains->setClearButtonEnabled(true);
    lFilterContains->setBuddy(eFilterContains);
    cbFilterBadCrc = Named(new QCheckBox(QStringLiteral("&Bad checksum only")), "cbFilterBadCrc");
    lFilterCount = Named(new QLabel, "lFilterCount");
    bSaveVisible =
        Named(new QPushButton(QStringLiteral("Save Visible Items to CSV File")), "bSaveVisible");
    // The pcap button shares its caption with the pcap dialog's title.
    bSavePcap = Named(new QPushButton(QString::fromUtf8(ListSaveActions::PcapTitle)), "bSavePcap");

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 2, 4, 2);
    row->addWidget(lFilterSender);
    // Stretch factors 2 and 3 split the spare width between the two fields, giving the contents
    // field the larger share.
    row->addWidget(eFilterSender, 2);
    row->addWidget(lFilterContains);
    row->addWidget(eFilterContains, 3);
    row->addWidget(cbFilterBadCrc);
    row->addWidget(lFilterCount);
    row->addStretch(1);
    row->addWidget(bSaveVisible);
    row->addWidget(bSavePcap);

    auto *findKey = Named(new QShortcut(QKeySequence::Find, this), "scFilter");
    connect(findKey, &QShortcut::activated, this, [this] {
        eFilterSender->setFocus(Qt::ShortcutFocusReason);
        eFilterSender->selectAll();
    });

    connect(eFilterSender, &QLineEdit::textChanged, this, &PacketFilterBar::ApplyFilter);
    connect(eFilterContains, &QLineEdit::textChanged, this, &PacketFilterBar::ApplyFilter);
    connect(cbFilterBadCrc, &QCheckBox::toggled, this, &PacketFilterBar::ApplyFilter);
    connect(bSaveVisible, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &PacketFilterBar::bSaveVisibleClick));
    connect(bSavePcap, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &PacketFilterBar::bSavePcapClick));

    const PacketListModel *list = &FReceiver.State().List;
    // Published rows count even when the filter hides them all and the view gains no row.
    connect(list, &PacketListModel::RowsPublished, this, &PacketFilterBar::ListChanged);
    connect(list, &QAbstractItemModel::modelReset, this, &PacketFilterBar::ListChanged);
    // Called once directly so the label and buttons match the rows already listed before any
    // signal arrives.
    ListChanged();
}

void PacketFilterBar::ApplyFilter()
{
    // Each change builds a whole new filter from all three controls, so the order of edits never
    // matters.
    FReceiver.State().List.SetFilter(PacketFilter(
        {eFilterSender->text(), eFilterContains->text(), cbFilterBadCrc->isChecked()}));
}

void PacketFilterBar::ListChanged()
{
    const PacketListModel &list = FReceiver.State().List;
    const int visible = list.rowCount();
    // With a filter the label reads visible against published rows, for example 12 of 340 shown;
    // without one it is blank.
    if (list.Filtering())
        lFilterCount->setText(
            QStringLiteral("%1 of %2 shown")
                .arg(locale().toString(visible), locale().toString(list.PublishedRows())));
    else if (!lFilterCount->text().isEmpty())
        lFilterCount->clear(); // clearing an empty label would still repaint the row
    // The CSV button depends on visible rows, while the pcap button depends on stored rows, which
    // a filter does not lower. A filter that hides all 50 rows therefore disables only the CSV
    // button.
    bSaveVisible->setEnabled(visible > 0);
    bSavePcap->setEnabled(list.StoredRows() > 0);
}

void PacketFilterBar::bSaveVisibleClick()
{
    // A missing DataAsString callback counts as false. Otherwise it is asked at click time, so the
    // setting in force at that moment is used.
    ListSaveActions::SaveCsv(window(), FReceiver, FDataAsString && FDataAsString(),
                             QStringLiteral("Save Visible Items to CSV File"), true);
}

void PacketFilterBar::bSavePcapClick()
{
    ListSaveActions::SavePcap(window(), FReceiver);
}
