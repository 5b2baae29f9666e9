#pragma once

#include <QString>

class QWidget;
class TReceiverService;

// How the main window saves its packet list: it asks where (and, for CSV, the delimiter),
// writes the file atomically and says how it went. The file formats are the core's
// (CsvExport, PcapWriter); this is the talk with the user around them.
class ListSaveActions
{
public:
    static constexpr const char *PcapTitle = "Save as pcap\u2026";

    // The CSV file of the whole list, or of the rows the view shows when VisibleOnly, under the
    // dialog title Title. DataAsString: the setting at the time of saving.
    static void SaveCsv(QWidget *Parent, TReceiverService &Receiver, bool DataAsString,
                        const QString &Title, bool VisibleOnly = false);

    // The datagrams as a pcapng capture. While a filter hides rows the user chooses between the
    // visible rows and the whole list.
    //
    // Both saves take their rows once the dialogs are answered: the file holds what the list
    // holds when it is written, rows listed meanwhile included.
    static void SavePcap(QWidget *Parent, TReceiverService &Receiver);
};
