#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TReceiverService;

// The row over the packet list that narrows what it shows: sender, contents, bad checksums. It
// sets the list's filter as the user types; the list keeps its numbering and filters the rows
// that arrive later by the same criteria. Its buttons save the visible rows as CSV and the
// datagrams as a pcapng capture.
class PacketFilterBar : public QWidget
{
    Q_OBJECT
public:
    // DataAsString: the main window's setting at the moment of a CSV save.
    PacketFilterBar(TReceiverService &Receiver, std::function<bool()> DataAsString,
                    QWidget *parent = nullptr);

    QLabel *lFilterSender;
    QLineEdit *eFilterSender;
    QLabel *lFilterContains;
    QLineEdit *eFilterContains;
    QCheckBox *cbFilterBadCrc;
    QLabel *lFilterCount;
    QPushButton *bSaveVisible;
    QPushButton *bSavePcap;

    void ApplyFilter();
    void bSaveVisibleClick();
    void bSavePcapClick();

private:
    void ListChanged();

    TReceiverService &FReceiver;
    std::function<bool()> FDataAsString;
};
