/*
 * Runs the dialogs around saving the packet list. A save dialog asks for the file name, then CSV
 * asks for a delimiter, and pcapng asks whether to save visible or all rows when a filter hides
 * some. The chosen name gets its extension from CsvExport or PcapWriter, and the rows are taken
 * only after the dialogs close. The outcome is reported in a message box. Cancelling any dialog
 * ends the save without writing a file.
 */
#include "app/ListSaveActions.h"

#include "receiver/CsvExport.h"
#include "receiver/PacketListModel.h"
#include "receiver/PcapDestination.h"
#include "receiver/PcapWriter.h"
#include "receiver/ReceiverService.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>

namespace {

// Returns the chosen path, or an empty string when the dialog is cancelled or no file is selected;
// both callers treat empty as cancel. Name becomes the dialog's object name.
QString AskFileName(QWidget *Parent, const QString &Title, const char *Name, bool ConfirmOverwrite,
                    const QString &NameFilter = QString())
{
    QFileDialog dialog(Parent, Title);
    dialog.setObjectName(QString::fromLatin1(Name));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    // CSV saves pass false and skip the dialog's overwrite prompt; pcap saves pass true and keep
    // it.
    if (!ConfirmOverwrite)
        dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    if (!NameFilter.isEmpty())
        dialog.setNameFilters({NameFilter, QStringLiteral("All files (*)")});
    dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Save"));
    dialog.setLabelText(QFileDialog::FileName, QStringLiteral("Enter File Name:"));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return {};
    return dialog.selectedFiles().first();
}

} // namespace

void ListSaveActions::SaveCsv(QWidget *Parent, TReceiverService &Receiver, bool DataAsString,
                              const QString &Title, bool VisibleOnly)
{
    const QString chosen = AskFileName(Parent, Title, "SaveItemsDialog", false);
    if (chosen.isEmpty())
        return;
    const QString fileName = CsvExport::WithCsvExtension(chosen);

    TPacketReceiver &state = Receiver.State();
    QInputDialog ask(Parent);
    ask.setObjectName(QStringLiteral("CsvDelimiterBox"));
    ask.setWindowTitle(QStringLiteral("CSV Delimiter"));
    ask.setLabelText(QStringLiteral("Delimiter for CSV File"));
    // The prompt starts with the delimiter stored in the receiver state. It is written back only
    // when the prompt is accepted, so a cancel keeps the old one and writes nothing.
    ask.setTextValue(state.CSVDelimiter);
    if (ask.exec() != QDialog::Accepted)
        return;
    state.CSVDelimiter = ask.textValue();

    std::vector<int> rows;
    // Without VisibleOnly a null row list is passed and the whole list is saved.
    if (VisibleOnly)
        rows = state.List.VisibleRows();
    if (CsvExport::SaveListToCsv(state.List, fileName, state.CSVDelimiter, DataAsString,
                                 VisibleOnly ? &rows : nullptr))
        QMessageBox::information(Parent, QStringLiteral("Information"),
                                 QStringLiteral("Saved to file: \"%1\".").arg(fileName));
    else
        QMessageBox::critical(Parent, QStringLiteral("Error"),
                              QStringLiteral("File not saved! Please try again."));
}

void ListSaveActions::SavePcap(QWidget *Parent, TReceiverService &Receiver)
{
    const QString title = QString::fromUtf8(PcapTitle);
    bool visibleOnly = false;
    {
        const PacketListModel &list = Receiver.State().List;
        const int visible = list.rowCount();
        // The question comes only when a filter is on and actually hides rows. With no filter, or
        // with a filter that hides nothing, visibleOnly stays false and the whole list is saved.
        if (list.Filtering() && visible < list.StoredRows()) {
            QMessageBox ask(QMessageBox::Question, title,
                            QStringLiteral("Save the %1 visible datagrams, or all %2 of the list?")
                                .arg(Parent->locale().toString(visible),
                                     Parent->locale().toString(list.StoredRows())),
                            QMessageBox::Cancel, Parent);
            ask.setObjectName(QStringLiteral("PcapRowsQuestion"));
            QPushButton *visibleButton =
                ask.addButton(QStringLiteral("Visible"), QMessageBox::AcceptRole);
            QPushButton *allButton = ask.addButton(QStringLiteral("All"), QMessageBox::AcceptRole);
            visibleButton->setObjectName(QStringLiteral("bPcapVisible"));
            allButton->setObjectName(QStringLiteral("bPcapAll"));
            ask.setDefaultButton(visibleButton);
            ask.exec();
            // Cancel leaves clickedButton on neither choice, which ends the save before the file
            // dialog.
            if (ask.clickedButton() != visibleButton && ask.clickedButton() != allButton)
                return;
            visibleOnly = ask.clickedButton() == visibleButton;
        }
    }

    const QString chosen = AskFileName(Parent, title, "SavePcapDialog", true,
                                       QStringLiteral("pcapng captures (*.pcapng)"));
    if (chosen.isEmpty())
        return;
    const QString fileName = PcapWriter::WithPcapExtension(chosen);

    // The rows are taken now, after the dialogs: what the list holds at this moment.
    const PacketListModel &list = Receiver.State().List;
    std::vector<int> rows;
    if (visibleOnly)
        rows = list.VisibleRows();
    QString error;
    // On failure Save fills error, and the message shows that reason after the fixed text.
    if (PcapWriter::Save(list, fileName, PcapDestination::ListeningEnd(Receiver),
                         visibleOnly ? &rows : nullptr, &error))
        QMessageBox::information(Parent, QStringLiteral("Information"),
                                 QStringLiteral("Saved to file: \"%1\".").arg(fileName));
    else
        QMessageBox::critical(Parent, QStringLiteral("Error"),
                              QStringLiteral("File not saved! %1").arg(error));
}
