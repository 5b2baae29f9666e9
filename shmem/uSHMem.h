#pragma once

#include "receiver/SHMemNotifications.h"
#include "shmem/SHMemCellDelegate.h"

#include <QList>
#include <QPixmap>
#include <QWidget>

class IReceiverAccess;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTabWidget;
class QTableView;
class SHMemGridModel;

// The shared memory window: a read table of typed variables decoded from the receiver's copy of
// a controller's shared memory, and a write table whose rows are sent to a controller one by
// one. The receiver tells it when the copy changed and when a new peer appeared.
class TfrmSHMem : public QWidget, public ISHMemNotifications
{
    Q_OBJECT
public:
    explicit TfrmSHMem(QWidget *parent = nullptr);
    ~TfrmSHMem() override;

    static constexpr const char *Caption = "Velox Shared Memory";
    static constexpr const char *KeyPath = "SOFTWARE\\Brindle\\Tallyport\\SHMem";
    static constexpr const char *WriteWarning = "IP address missing or UDP client not ready!";

    // What the main window does on every opening: records the window with the receiver for its
    // notifications, switches it to the active state, fills the receiver addresses and port,
    // selects "Read Data" and shows it.
    void OpenFor(IReceiverAccess &Receiver);

    void InitViewSHRead();
    void InitViewSHWrite();
    // Nonzero: active (the read table refreshes, cannot be edited); 0: stopped (editing).
    void UpdateState(int Status);
    bool Active() const { return FActive; }

    // Decodes the read rows wholly inside Start .. Start + Length - 1 and empties the others;
    // Length 0 decodes every row.
    void RefreshReadValues(quint16 Start, quint16 Length);
    // Encodes and sends one write row (0 is the first row under the titles).
    void WriteRow(int Row);

    // The notifications of the receiver.
    void WMImageRangeChanged(quint32 LParam) override;
    void WMPeerListGrew() override;

    SHMemGridModel *ReadTable() const { return FReadModel; }
    SHMemGridModel *WriteTable() const { return FWriteModel; }
    // The "Set" button of a write row, or nullptr.
    QPushButton *SetButton(int Row) const;

    QTabWidget *pcSharedMem;
    QWidget *TabSheet1;
    QGroupBox *gbSharedMem;
    QTableView *sgSHMemory;
    QLabel *lSHState;
    QLabel *imgSHState;
    QGroupBox *gbControl;
    QPushButton *bEdit;
    QPushButton *bAddRows;
    QPushButton *bDeleteRows;
    QPushButton *bDoneSettings;
    QGroupBox *gbSaveTable;
    QLineEdit *eFNameSave;
    QPushButton *bSaveTable;
    QGroupBox *gbLoadTable;
    QLineEdit *eFNameLoad;
    QPushButton *bLoadTable;

    QWidget *Write;
    QGroupBox *GroupBox1;
    QTableView *sgSHWrite;
    QLabel *Label1;
    QComboBox *cbIPReceiver;
    QLabel *Label2;
    QLineEdit *eRecvPort;
    QGroupBox *gbRemote;
    QPushButton *bWriteAll;
    QPushButton *bDiscard;
    QLabel *Label7;
    QLineEdit *AdvFileNameEdit1;
    QPushButton *Button5;
    QLabel *Label9;
    QLineEdit *AdvFileNameEdit2;
    QPushButton *Button6;

    QList<QPixmap> PNGImgListSHState;

protected:
    void showEvent(QShowEvent *event) override;
    void closeEvent(QCloseEvent *event) override;

private:
    class ModalScope;

    void BuildControls();
    QLineEdit *FileNameField(const char *Name, bool ForSaving);
    QWidget *BuildReadPage();
    QWidget *BuildWritePage();
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void FormClose();

    void bEditClick();
    void bDoneSettingsClick();
    void bAddRowsClick();
    void bDeleteRowsClick();
    void bSaveTableClick();
    void bLoadTableClick();
    void eFNameSaveChange();
    void eFNameLoadChange();
    void Button5Click();
    void Button6Click();
    void AdvFileNameEdit1Change();
    void AdvFileNameEdit2Change();
    void bWriteAllClick();
    void bDiscardClick();

    bool sgSHMemoryCanEditCell(int ARow, int ACol) const;
    SHMemCellDelegate::EditorType sgSHMemoryGetEditorType(int ACol) const;
    void sgSHMemorySetEditText(int ARow, int ACol, const QString &Value);
    void sgSHMemoryGetCellColor(int ARow, int ACol, QColor &Background, QColor &Text) const;
    bool sgSHWriteCanEditCell(int ARow, int ACol) const;
    SHMemCellDelegate::EditorType sgSHWriteGetEditorType(int ACol) const;
    void sgSHWriteSetEditText(int ARow, int ACol, const QString &Value);
    void sgSHWriteGetCellColor(int ARow, int ACol, QColor &Background, QColor &Text) const;
    void sgSHWriteButtonClick(int ARow);

    // Loads both stored tables that exist and refreshes every read value.
    void LoadStoredTables();
    // Saves both tables into their stored files; false when one could not be written.
    bool SaveStoredTables(QString *Error);
    bool SaveBeside(const QString &Path, const SHMemGridModel *Model, QString *Error);
    void SaveTable(SHMemGridModel *Table, const QString &FileName);
    void LoadTable(SHMemGridModel *Table, const QString &FileName);
    void UpdateFileButtons();
    void PlaceSetButton(int Row);
    void RemoveSetButton(int Row);
    void RemoveAllSetButtons();
    // The write warning: OK and Cancel, centred on the window.
    void ShowWriteWarning(const QString &Text);
    // The closing steps, run once however the window ends.
    void CloseOnce(bool Interactive);
    const QByteArray &Image() const;

    SHMemGridModel *FReadModel;
    SHMemGridModel *FWriteModel;
    bool FActive = false;
    bool FClosed = false;
    // Modal boxes of this window that are up; a close asked for meanwhile waits for them.
    int FModalDepth = 0;
    bool FCloseWanted = false;
    // Stored tables that exist but could not be read: kept as they are.
    QStringList FUnreadable;
};
