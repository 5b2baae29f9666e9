/*
 * Runs a window with two tabbed tables of shared-memory variables. The read table's value column
 * is refreshed from the receiver's shared memory image. Each row of the write table is encoded and
 * sent as a datagram to the receiver address the user chose. Both tables are loaded from stored
 * CSV files at creation and at each programmatic show, and are saved back when the window closes
 * or is destroyed; the user can also save and load them through named files. ModalScope counts the
 * boxes that are up, so that a close asked for meanwhile waits until the handler that raised the
 * box has returned. OpenFor attaches the window to a receiver and starts it in the Active state;
 * image-range messages refresh values only while the window is Active.
 */
#include "shmem/uSHMem.h"

#include "common/AddressHelpers.h"
#include "common/CommonDialogs.h"
#include "common/Named.h"
#include "common/RestoredRect.h"
#include "common/StatusPicture.h"
#include "common/StoredBounds.h"
#include "common/UserNumbers.h"
#include "common/VeloxApplication.h"
#include "link/BRUDPConnector.h"
#include "platform/RegistryKey.h"
#include "receiver/ReceiverAccess.h"
#include "shmem/SHMemCodec.h"
#include "shmem/SHMemGridModel.h"
#include "shmem/SHMemRules.h"
#include "shmem/SHMemTableFile.h"

#include <QAction>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPersistentModelIndex>
#include <QPushButton>
#include <QShowEvent>
#include <QStyle>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

using namespace SHMem;

namespace {

// The size the window asks for at first; BuildControls passes it to resize() after setting the
// minimum width.
constexpr int DesignedWidth = 799;
constexpr int DesignedHeight = 537;
constexpr int SmallestWidth = 800;

// The state colours serve both the state label's text and the two state pictures built in
// BuildReadPage.
const QColor ActiveGreen(0, 128, 0);
const QColor StoppedRed(255, 0, 0);
// Background colours of the value column only, one for each table.
const QColor ReadValueBackground(0xFD, 0xFC, 0x88);
const QColor WriteValueBackground(0xFF, 0x79, 0x4A);

// Pixel widths indexed by column, six for the read table and seven for the write table. Both sum
// to 540, the width FitColumns then finds in the header.
const int ReadWidths[] = {140, 60, 80, 50, 70, 140};
const int WriteWidths[] = {120, 60, 70, 50, 60, 130, 50};

// The filter only narrows what the dialog lists; SaveTable and LoadTable pick the format from the
// name through FormatFor.
const QString FileFilter = QStringLiteral("CSV Files(*.csv);;TXT Files(*.txt)");

// Six titles; the read table's column count and ReadWidths follow the same order.
QStringList ReadTitles()
{
    return {"Variable Name", "Address", "Data Type", "Size", "Endian", "Read Value"};
}

// The seventh column has no title.
QStringList WriteTitles()
{
    return {"Variable Name", "Address", "Data Type", "Size", "Endian", "Value to Write", ""};
}

// QLabel draws its text in the WindowText role, so only that role is changed.
void SetTextColour(QWidget *w, const QColor &colour)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, colour);
    w->setPalette(p);
}

// UpdateState switches the read table between these triggers and none, so stopping restores
// exactly this set.
constexpr QAbstractItemView::EditTriggers GridEditTriggers =
    QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked;

// The row height is the font height plus 8 pixels, so a 13-pixel font gives 21-pixel rows.
QTableView *Grid(const char *Name, SHMemGridModel *Model, QAbstractItemDelegate *Delegate)
{
    auto *view = Named(new QTableView, Name);
    view->setModel(Model);
    view->setItemDelegate(Delegate);
    view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    view->setSelectionBehavior(QAbstractItemView::SelectItems);
    view->setEditTriggers(GridEditTriggers);
    view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 8);
    // No row numbers: the columns alone fill the table's width at the window's designed size.
    view->verticalHeader()->hide();
    return view;
}

// The side controls take what the tables leave of the designed width.
QWidget *SidePanel(QLayout *Layout)
{
    // 200 pixels beside the 540 of the columns keeps both pages within the designed width.
    constexpr int Width = 200;
    auto *panel = new QWidget;
    Layout->setContentsMargins(0, 0, 0, 0);
    panel->setLayout(Layout);
    panel->setFixedWidth(Width);
    return panel;
}

// A table is at least as wide as its columns, so that no column is cut at the designed size.
void FitColumns(QTableView *View)
{
    // length() is the sum of the section widths. With 540 pixels of columns, a 1-pixel frame and a
    // 17-pixel scroll bar, the minimum becomes 540 + 2 + 17 = 559.
    const int columns = View->horizontalHeader()->length();
    const int scrollBar = View->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, View);
    View->setMinimumWidth(columns + 2 * View->frameWidth() + scrollBar);
}

// Message for a failed save, naming the file or folder and the reason.
QString SaveProblem(const QString &FileName, const QString &Reason)
{
    return QStringLiteral("The table could not be saved to %1: %2").arg(FileName, Reason);
}

// Message for a failed load, naming the file and the reason.
QString LoadProblem(const QString &FileName, const QString &Reason)
{
    return QStringLiteral("The table could not be loaded from %1: %2").arg(FileName, Reason);
}

} // namespace

// Counts a modal box or dialog of the window while it is up. A close asked for meanwhile waits
// until the last one is gone and its handler has returned, so that no handler finds its window
// deleted under it.
class TfrmSHMem::ModalScope
{
public:
    // Each scope raises the window's depth by one; closeEvent refuses to close while the depth is
    // above zero.
    explicit ModalScope(TfrmSHMem *Window) : FWindow(Window) { ++FWindow->FModalDepth; }
    // The close is queued, so it runs from the event loop only after the handler that held the
    // last scope has unwound.
    ~ModalScope()
    {
        if (--FWindow->FModalDepth == 0 && FWindow->FCloseWanted)
            QMetaObject::invokeMethod(FWindow, &QWidget::close, Qt::QueuedConnection);
    }
    // Not copyable: a copy would lower the depth twice for one raise.
    ModalScope(const ModalScope &) = delete;
    ModalScope &operator=(const ModalScope &) = delete;

private:
    TfrmSHMem *FWindow;
};

// The models exist before BuildControls, because the pages wire their callbacks into them.
// FormCreate runs last, because it loads tables into the views and sizes the columns.
TfrmSHMem::TfrmSHMem(QWidget *parent) : QWidget(parent, Qt::Window)
{
    setObjectName(QStringLiteral("frmSHMem"));
    setAttribute(Qt::WA_DeleteOnClose);
    FReadModel = new SHMemGridModel(ReadTitles(), this);
    FWriteModel = new SHMemGridModel(WriteTitles(), this);
    // Both tables start as empty rows until LoadStoredTables replaces them.
    FReadModel->SetTable({}, NewTableRows);
    FWriteModel->SetTable({}, NewTableRows);
    BuildControls();
    FormCreate();
}

// After an interactive close, CloseOnce finds FClosed set and saves nothing a second time.
TfrmSHMem::~TfrmSHMem()
{
    // Destroyed with its owner without being closed: the tables and bounds are kept all the same.
    CloseOnce(false);
    // The views ask this window about their cells until they go; they go while it is whole.
    delete pcSharedMem;
}

// Builds the read tab. The model asks this window whether a cell is editable and what colour it
// has; the delegate asks which editor a column uses. Finished edits come back through CellEdited.
QWidget *TfrmSHMem::BuildReadPage()
{
    TabSheet1 = Named(new QWidget, "TabSheet1");
    gbSharedMem = Named(new QGroupBox(QStringLiteral(" Velox Shared Memory ")), "gbSharedMem");

    FReadModel->CanEditCell = [this](int r, int c) { return sgSHMemoryCanEditCell(r, c); };
    FReadModel->GetCellColor = [this](int r, int c, QColor &b, QColor &t) {
        sgSHMemoryGetCellColor(r, c, b, t);
    };
    auto *delegate =
        new SHMemCellDelegate([this](int c) { return sgSHMemoryGetEditorType(c); }, this);
    sgSHMemory = Grid("sgSHMemory", FReadModel, delegate);

    lSHState = Named(new QLabel(QStringLiteral("state")), "lSHState");
    QFont bold = lSHState->font();
    bold.setBold(true);
    lSHState->setFont(bold);
    imgSHState = Named(new QLabel, "imgSHState");
    imgSHState->setFixedSize(32, 32);
    // Index 0 is the stopped picture and index 1 the active one, matching UpdateState's
    // value(FActive ? 1 : 0).
    PNGImgListSHState = {StatusPicture(StoppedRed, 32), StatusPicture(ActiveGreen, 32)};

    gbControl = Named(new QGroupBox(QStringLiteral(" Control ")), "gbControl");
    bEdit = Named(new QPushButton(QStringLiteral("STOP / Edit Table")), "bEdit");
    bAddRows = Named(new QPushButton(QStringLiteral("Add Row")), "bAddRows");
    bDeleteRows = Named(new QPushButton(QStringLiteral("Delete Row")), "bDeleteRows");
    bDoneSettings = Named(new QPushButton(QStringLiteral("START / Done editing")), "bDoneSettings");
    auto *control = new QVBoxLayout(gbControl);
    // UpdateState shows bEdit only while Active and the other three only while stopped.
    for (QPushButton *b : {bEdit, bAddRows, bDeleteRows, bDoneSettings})
        control->addWidget(b);

    gbSaveTable = Named(new QGroupBox(QStringLiteral(" Save Table to File ")), "gbSaveTable");
    eFNameSave = FileNameField("eFNameSave", true);
    bSaveTable = Named(new QPushButton(QStringLiteral("Save")), "bSaveTable");
    auto *save = new QHBoxLayout(gbSaveTable);
    save->addWidget(eFNameSave, 1);
    save->addWidget(bSaveTable);

    gbLoadTable = Named(new QGroupBox(QStringLiteral(" Load Table from File ")), "gbLoadTable");
    eFNameLoad = FileNameField("eFNameLoad", false);
    bLoadTable = Named(new QPushButton(QStringLiteral("Load")), "bLoadTable");
    auto *load = new QHBoxLayout(gbLoadTable);
    load->addWidget(eFNameLoad, 1);
    load->addWidget(bLoadTable);

    auto *state = new QHBoxLayout;
    state->addWidget(imgSHState);
    state->addWidget(lSHState, 1);
    auto *side = new QVBoxLayout;
    side->addLayout(state);
    side->addWidget(gbControl);
    side->addWidget(gbSaveTable);
    side->addWidget(gbLoadTable);
    side->addStretch(1);
    auto *inner = new QHBoxLayout(gbSharedMem);
    inner->addWidget(sgSHMemory, 1);
    inner->addWidget(SidePanel(side));
    (new QVBoxLayout(TabSheet1))->addWidget(gbSharedMem);

    connect(bEdit, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bEditClick));
    connect(bDoneSettings, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bDoneSettingsClick));
    connect(bAddRows, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bAddRowsClick));
    connect(bDeleteRows, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bDeleteRowsClick));
    connect(bSaveTable, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bSaveTableClick));
    connect(bLoadTable, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bLoadTableClick));
    connect(eFNameSave, &QLineEdit::textChanged, this, &TfrmSHMem::eFNameSaveChange);
    connect(eFNameLoad, &QLineEdit::textChanged, this, &TfrmSHMem::eFNameLoadChange);
    // Edits go through sgSHMemorySetEditText rather than straight into the cell, so that ApplyEdit
    // can adjust the rest of the row.
    connect(FReadModel, &SHMemGridModel::CellEdited, this, [this](int r, int c, const QString &t) {
        VeloxApplication::Guard([&] { sgSHMemorySetEditText(r, c, t); });
    });
    return TabSheet1;
}

// Builds the write tab. It has no Active or stopped state; its rows are sent through the Set
// buttons or Write All.
QWidget *TfrmSHMem::BuildWritePage()
{
    Write = Named(new QWidget, "Write");
    GroupBox1 = Named(new QGroupBox(QStringLiteral(" Velox Shared Memory ")), "GroupBox1");

    FWriteModel->CanEditCell = [this](int r, int c) { return sgSHWriteCanEditCell(r, c); };
    FWriteModel->GetCellColor = [this](int r, int c, QColor &b, QColor &t) {
        sgSHWriteGetCellColor(r, c, b, t);
    };
    auto *delegate =
        new SHMemCellDelegate([this](int c) { return sgSHWriteGetEditorType(c); }, this);
    sgSHWrite = Grid("sgSHWrite", FWriteModel, delegate);

    Label1 = Named(new QLabel(QStringLiteral("Receiver IP Address:")), "Label1");
    cbIPReceiver = Named(new QComboBox, "cbIPReceiver");
    // The field is editable, yet typed text is never added to the list: the list holds only the
    // receiver's peers, and WMPeerListGrew puts typed text back after refilling it.
    cbIPReceiver->setEditable(true);
    cbIPReceiver->setInsertPolicy(QComboBox::NoInsert);
    Label2 = Named(new QLabel(QStringLiteral("Receiver Port:")), "Label2");
    eRecvPort = Named(new QLineEdit, "eRecvPort");
    // Only WriteRow fills the port; the user cannot change it.
    eRecvPort->setReadOnly(true);
    eRecvPort->setEnabled(false);

    gbRemote = Named(new QGroupBox(QStringLiteral(" Remote Access   ")), "gbRemote");
    bWriteAll = Named(new QPushButton(QStringLiteral("Write All")), "bWriteAll");
    bDiscard = Named(new QPushButton(QStringLiteral("Discard Changes")), "bDiscard");
    auto *remote = new QVBoxLayout(gbRemote);
    remote->addWidget(bWriteAll);
    remote->addWidget(bDiscard);

    Label7 = Named(new QLabel(QStringLiteral("Save Table to File")), "Label7");
    AdvFileNameEdit1 = FileNameField("AdvFileNameEdit1", true);
    Button5 = Named(new QPushButton(QStringLiteral("Save")), "Button5");
    Label9 = Named(new QLabel(QStringLiteral("Load Table from File")), "Label9");
    AdvFileNameEdit2 = FileNameField("AdvFileNameEdit2", false);
    Button6 = Named(new QPushButton(QStringLiteral("Load")), "Button6");

    auto *side = new QGridLayout;
    int row = 0;
    // Labels span both columns; each file field takes column 0 with its button in column 1.
    side->addWidget(Label1, row++, 0, 1, 2);
    side->addWidget(cbIPReceiver, row++, 0, 1, 2);
    side->addWidget(Label2, row++, 0, 1, 2);
    side->addWidget(eRecvPort, row++, 0, 1, 2);
    side->addWidget(gbRemote, row++, 0, 1, 2);
    side->addWidget(Label7, row++, 0, 1, 2);
    side->addWidget(AdvFileNameEdit1, row, 0);
    side->addWidget(Button5, row++, 1);
    side->addWidget(Label9, row++, 0, 1, 2);
    side->addWidget(AdvFileNameEdit2, row, 0);
    side->addWidget(Button6, row++, 1);
    side->setRowStretch(row, 1);
    auto *inner = new QHBoxLayout(GroupBox1);
    inner->addWidget(sgSHWrite, 1);
    inner->addWidget(SidePanel(side));
    (new QVBoxLayout(Write))->addWidget(GroupBox1);

    connect(bWriteAll, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bWriteAllClick));
    connect(bDiscard, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::bDiscardClick));
    connect(Button5, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::Button5Click));
    connect(Button6, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmSHMem::Button6Click));
    connect(AdvFileNameEdit1, &QLineEdit::textChanged, this, &TfrmSHMem::AdvFileNameEdit1Change);
    connect(AdvFileNameEdit2, &QLineEdit::textChanged, this, &TfrmSHMem::AdvFileNameEdit2Change);
    connect(FWriteModel, &SHMemGridModel::CellEdited, this, [this](int r, int c, const QString &t) {
        VeloxApplication::Guard([&] { sgSHWriteSetEditText(r, c, t); });
    });
    return Write;
}

// The browse dialog opens under a ModalScope and starts at the field's current text. A cancelled
// dialog returns an empty name and leaves the field as it was. Setting the text emits textChanged,
// which enables the matching button.
QLineEdit *TfrmSHMem::FileNameField(const char *Name, bool ForSaving)
{
    // The dialog sits behind a button at the field's end, as the user expects of such a field.
    auto *field = Named(new QLineEdit, Name);
    QAction *browse = field->addAction(style()->standardIcon(QStyle::SP_DirOpenIcon),
                                       QLineEdit::TrailingPosition);
    browse->setObjectName(QString::fromLatin1(Name) + QStringLiteral("Browse"));
    connect(browse, &QAction::triggered, this, [this, field, ForSaving] {
        ModalScope modal(this);
        const QString chosen =
            ForSaving ? QFileDialog::getSaveFileName(this, QString(), field->text(), FileFilter)
                      : QFileDialog::getOpenFileName(this, QString(), field->text(), FileFilter);
        if (!chosen.isEmpty())
            field->setText(chosen);
    });
    return field;
}

// The read page is tab 0, the tab OpenFor brings to the front.
void TfrmSHMem::BuildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    pcSharedMem = Named(new QTabWidget, "pcSharedMem");
    pcSharedMem->addTab(BuildReadPage(), QStringLiteral("Read Data"));
    pcSharedMem->addTab(BuildWritePage(), QStringLiteral("Write Data"));
    (new QVBoxLayout(this))->addWidget(pcSharedMem);
    setMinimumWidth(SmallestWidth);
    resize(DesignedWidth, DesignedHeight);
}

// ---- creation, showing, closing -----------------------------------------------------------------

void TfrmSHMem::FormCreate()
{
    // Without a readable key, default bounds are applied to the current geometry.
    RegistryKey registry;
    StoredBounds bounds;
    if (registry.OpenKeyReadOnly(QString::fromLatin1(KeyPath))) {
        bounds = StoredBounds::Read(registry);
        registry.CloseKey();
    }
    setGeometry(bounds.AppliedTo(geometry()));
    // Loads tables before UpdateFileButtons, the same order FormShow uses.
    LoadStoredTables();
    UpdateFileButtons();
}

// Reloads the stored files on every programmatic show. A file found unreadable earlier is reported
// again only if its path is not yet in FUnreadable.
void TfrmSHMem::FormShow()
{
    LoadStoredTables();
    UpdateFileButtons();
}

void TfrmSHMem::showEvent(QShowEvent *event)
{
    // Spontaneous show events come from the window system, such as a restore; show() itself
    // produces a non-spontaneous one.
    QWidget::showEvent(event);
    // Only the window coming up, not a restore from the task bar.
    if (!event->spontaneous())
        VeloxApplication::Guard([this] { FormShow(); });
}

// Stores the restored rectangle, not the maximised or minimised one. It returns true in every
// case, even when the key cannot be opened.
bool TfrmSHMem::FormCloseQuery()
{
    RegistryKey registry;
    if (registry.OpenKey(QString::fromLatin1(KeyPath), true)) {
        StoredBounds::From(RestoredRect(this)).Write(registry);
        registry.CloseKey();
    }
    return true;
}

// Reports only the last error that SaveStoredTables left in error.
void TfrmSHMem::FormClose()
{
    // Interactive closes report a table that could not be saved; the window closes either way.
    QString error;
    if (!SaveStoredTables(&error)) {
        ModalScope modal(this);
        ShowErrorBox(error);
    }
}

// FClosed makes every call after the first do nothing, whether the first came from closeEvent or
// from the destructor. Bounds are written before the tables. A non-interactive close shows no box,
// since the window may be going away with its owner.
void TfrmSHMem::CloseOnce(bool Interactive)
{
    if (FClosed)
        return;
    FClosed = true;
    // What is typed into a cell whose editor is still open belongs to the table that is saved.
    for (QTableView *view : {sgSHMemory, sgSHWrite})
        view->setCurrentIndex(QModelIndex());
    FormCloseQuery();
    if (Interactive) {
        FormClose();
    } else {
        QString ignored;
        SaveStoredTables(&ignored);
    }
}

// Accepting lets Qt::WA_DeleteOnClose delete the window once the close is done.
void TfrmSHMem::closeEvent(QCloseEvent *event)
{
    if (FModalDepth > 0) {
        // A box of this window is up and its handler still runs: close once it has returned.
        FCloseWanted = true;
        event->ignore();
        return;
    }
    CloseOnce(true);
    event->accept();
}

// ---- stored tables and files --------------------------------------------------------------------

const QByteArray &TfrmSHMem::Image() const
{
    // A zero-filled image of ImageSize bytes stands in when no receiver is reachable, so
    // RefreshReadValues always gets an image of the full size. Being static, the reference stays
    // valid after the call.
    static const QByteArray none(ImageSize, '\0');
    const IReceiverAccess *receiver = IReceiverAccess::For(this);
    return receiver ? receiver->SharedMemoryImage() : none;
}

// Each stored file that exists replaces its table. A file that cannot be read is noted in
// FUnreadable, which keeps SaveStoredTables from overwriting it, and is reported once per path for
// the life of the window.
void TfrmSHMem::LoadStoredTables()
{
    const QDir folder(SHMemTableFile::StoredTablesFolder());
    const std::pair<SHMemGridModel *, const char *> tables[] = {
        {FReadModel, SHMemTableFile::ReadTableFile}, {FWriteModel, SHMemTableFile::WriteTableFile}};
    for (const auto &[model, name] : tables) {
        const QString path = folder.filePath(QString::fromLatin1(name));
        if (!QFile::exists(path))
            continue; // a missing table keeps its empty rows
        QString error;
        const std::optional<SHMemTableFile::Rows> rows =
            SHMemTableFile::Load(path, SHMemTableFile::Format::Csv, &error);
        if (!rows) {
            // Said once; the file is not replaced at closing, so nothing in it is lost.
            if (!FUnreadable.contains(path)) {
                FUnreadable << path;
                ModalScope modal(this);
                ShowErrorBox(LoadProblem(path, error));
            }
            continue;
        }
        // Set buttons belong to rows of the old write table and would sit over unrelated rows
        // after the replacement.
        if (model == FWriteModel)
            RemoveAllSetButtons();
        model->SetTable(*rows, NewTableRows);
    }
    // Column widths are applied again and the value column is filled from the current image, as
    // LoadTable does for the read table.
    InitViewSHRead();
    InitViewSHWrite();
    RefreshReadValues(0, 0);
}

// Returns false when anything was not saved, with *Error holding the last failure only. If the
// folder cannot be made, neither table is written.
bool TfrmSHMem::SaveStoredTables(QString *Error)
{
    const QString folder = SHMemTableFile::StoredTablesFolder();
    if (!QDir().mkpath(folder)) {
        *Error = SaveProblem(folder, QStringLiteral("the folder cannot be created"));
        return false;
    }
    bool all = true;
    const std::pair<SHMemGridModel *, const char *> tables[] = {
        {FReadModel, SHMemTableFile::ReadTableFile}, {FWriteModel, SHMemTableFile::WriteTableFile}};
    for (const auto &[model, name] : tables) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(name));
        if (FUnreadable.contains(path)) {
            // The stored file could not be read and is kept as it is; a table the user has filled
            // meanwhile goes beside it rather than nowhere.
            if (!SHMemTableFile::IsEmpty(model->Table()))
                all = SaveBeside(path, model, Error) && all;
            continue;
        }
        QString reason;
        if (!SHMemTableFile::Save(path, SHMemTableFile::Format::Csv, model->Table(), &reason)) {
            all = false;
            *Error = SaveProblem(path, reason);
        }
    }
    return all;
}

// Writes the table next to Path under the base name, the local time as yyyyMMdd-hhmmss and the
// same suffix, for example SHMemTable-yyyyMMdd-hhmmss.CSV. It returns false even when that save
// succeeds, so the caller reports where the table went.
bool TfrmSHMem::SaveBeside(const QString &Path, const SHMemGridModel *Model, QString *Error)
{
    const QFileInfo stored(Path);
    const QString beside = stored.dir().filePath(
        QStringLiteral("%1-%2.%3")
            .arg(stored.completeBaseName(),
                 QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")),
                 stored.suffix()));
    QString reason;
    if (!SHMemTableFile::Save(beside, SHMemTableFile::Format::Csv, Model->Table(), &reason)) {
        *Error = SaveProblem(beside, reason);
        return false;
    }
    *Error = QStringLiteral("%1 could not be read when the window opened and was kept as it is; "
                            "the table was saved to %2.")
                 .arg(Path, beside);
    return false;
}

// An empty name does nothing. A failure is shown in a box and leaves the file as it was.
void TfrmSHMem::SaveTable(SHMemGridModel *Table, const QString &FileName)
{
    if (FileName.isEmpty())
        return;
    QString error;
    if (SHMemTableFile::Save(FileName, SHMemTableFile::FormatFor(FileName), Table->Table(), &error))
        return;
    ModalScope modal(this);
    ShowErrorBox(SaveProblem(FileName, error));
}

// A file that cannot be loaded leaves the table as it was and is shown in a box.
void TfrmSHMem::LoadTable(SHMemGridModel *Table, const QString &FileName)
{
    if (FileName.isEmpty())
        return;
    QString error;
    const std::optional<SHMemTableFile::Rows> rows =
        SHMemTableFile::Load(FileName, SHMemTableFile::FormatFor(FileName), &error);
    if (!rows) {
        ModalScope modal(this);
        ShowErrorBox(LoadProblem(FileName, error));
        return;
    }
    if (Table == FWriteModel)
        RemoveAllSetButtons();
    Table->SetTable(*rows, NewTableRows);
    // The values stored with the table are old: what the image holds now is shown instead.
    if (Table == FReadModel)
        RefreshReadValues(0, 0);
}

// The read tab's Save and Load act on the read table.
void TfrmSHMem::bSaveTableClick()
{
    SaveTable(FReadModel, eFNameSave->text());
}

void TfrmSHMem::bLoadTableClick()
{
    LoadTable(FReadModel, eFNameLoad->text());
}

// Button5 and Button6 are the write tab's Save and Load, acting on the write table.
void TfrmSHMem::Button5Click()
{
    SaveTable(FWriteModel, AdvFileNameEdit1->text());
}

void TfrmSHMem::Button6Click()
{
    LoadTable(FWriteModel, AdvFileNameEdit2->text());
}

// Each button is enabled only while its field holds text; textChanged calls these on every change.
void TfrmSHMem::eFNameSaveChange()
{
    bSaveTable->setEnabled(!eFNameSave->text().isEmpty());
}

void TfrmSHMem::eFNameLoadChange()
{
    bLoadTable->setEnabled(!eFNameLoad->text().isEmpty());
}

void TfrmSHMem::AdvFileNameEdit1Change()
{
    Button5->setEnabled(!AdvFileNameEdit1->text().isEmpty());
}

void TfrmSHMem::AdvFileNameEdit2Change()
{
    Button6->setEnabled(!AdvFileNameEdit2->text().isEmpty());
}

// Sets the starting state of all four buttons, since textChanged has not fired for fields that are
// still empty.
void TfrmSHMem::UpdateFileButtons()
{
    eFNameSaveChange();
    eFNameLoadChange();
    AdvFileNameEdit1Change();
    AdvFileNameEdit2Change();
}

// ---- the tables
// -----------------------------------------------------------------------------------

void TfrmSHMem::InitViewSHRead()
{
    // ReadColumnCount indexes ReadWidths, so it must not exceed the array's six entries.
    for (int c = 0; c < ReadColumnCount; ++c)
        sgSHMemory->setColumnWidth(c, ReadWidths[c]);
    FitColumns(sgSHMemory);
}

void TfrmSHMem::InitViewSHWrite()
{
    // WriteColumnCount likewise must not exceed WriteWidths' seven entries.
    for (int c = 0; c < WriteColumnCount; ++c)
        sgSHWrite->setColumnWidth(c, WriteWidths[c]);
    FitColumns(sgSHWrite);
}

// Any non-zero Status means Active. Only the read table is locked; the write table stays editable
// in both states. The hidden buttons are also disabled, so a shortcut cannot reach them.
void TfrmSHMem::UpdateState(int Status)
{
    FActive = Status != 0;
    lSHState->setText(FActive ? QStringLiteral("Active") : QStringLiteral("Stopped"));
    SetTextColour(lSHState, FActive ? ActiveGreen : StoppedRed);
    imgSHState->setPixmap(PNGImgListSHState.value(FActive ? 1 : 0));
    // Active: nothing can be edited or selected, but the table still scrolls, so that every value
    // it shows can be read.
    if (FActive) {
        sgSHMemory->setCurrentIndex(QModelIndex()); // closes an editor left open, keeping its text
        sgSHMemory->clearSelection();
    }
    sgSHMemory->setEditTriggers(FActive ? QAbstractItemView::NoEditTriggers : GridEditTriggers);
    sgSHMemory->setSelectionMode(FActive ? QAbstractItemView::NoSelection
                                         : QAbstractItemView::ExtendedSelection);
    bEdit->setVisible(FActive);
    for (QPushButton *b : {bAddRows, bDeleteRows, bDoneSettings}) {
        b->setVisible(!FActive);
        b->setEnabled(!FActive);
    }
}

// Stopping lets the read table be edited; starting locks it again.
void TfrmSHMem::bEditClick()
{
    UpdateState(0);
}

void TfrmSHMem::bDoneSettingsClick()
{
    UpdateState(1);
}

// Adds a row to the read table only.
void TfrmSHMem::bAddRowsClick()
{
    FReadModel->AppendRow();
}

// Collects each row once from the selected cells. For example, three cells in rows 2 and 5 give
// rows {2, 5} and the question about 2 rows. Without a selection it falls back to the current
// cell's row. Rows are removed only if the user agrees and no close was asked for while the
// question was up.
void TfrmSHMem::bDeleteRowsClick()
{
    QList<int> rows;
    for (const QModelIndex &i : sgSHMemory->selectionModel()->selectedIndexes())
        if (!rows.contains(i.row()))
            rows << i.row();
    if (rows.isEmpty() && sgSHMemory->currentIndex().isValid())
        rows << sgSHMemory->currentIndex().row();
    if (rows.isEmpty())
        return;
    const QString question =
        rows.size() > 1
            ? QStringLiteral("Do you really want to delete %1 selected rows?").arg(rows.size())
            : QStringLiteral("Do you really want to delete selected row?");
    ModalScope modal(this);
    if (AskYesNo(question, false) && !FCloseWanted)
        FReadModel->RemoveRows(rows);
}

// Whether a cell can be edited is decided from the whole row, so a cell can become editable once
// another column of its row is filled.
bool TfrmSHMem::sgSHMemoryCanEditCell(int ARow, int ACol) const
{
    return ReadCellEditable(FReadModel->Row(ARow), ACol);
}

bool TfrmSHMem::sgSHWriteCanEditCell(int ARow, int ACol) const
{
    return WriteCellEditable(FWriteModel->Row(ARow), ACol);
}

// Address and size take numbers, type and endian take a list, and every other column takes text.
SHMemCellDelegate::EditorType TfrmSHMem::sgSHMemoryGetEditorType(int ACol) const
{
    switch (ACol) {
    case ColAddress:
    case ColSize:
        return SHMemCellDelegate::EditorType::Spin;
    case ColType:
        return SHMemCellDelegate::EditorType::TypeList;
    case ColEndian:
        return SHMemCellDelegate::EditorType::EndianList;
    default:
        return SHMemCellDelegate::EditorType::Text;
    }
}

SHMemCellDelegate::EditorType TfrmSHMem::sgSHWriteGetEditorType(int ACol) const
{
    return sgSHMemoryGetEditorType(ACol); // the same editors in both tables
}

// Works on a copy of the row, because ApplyEdit may change columns besides ACol. Every column is
// written back; row.value(c) gives an empty text for a column the row lacks.
void TfrmSHMem::sgSHMemorySetEditText(int ARow, int ACol, const QString &Value)
{
    QStringList row = FReadModel->Row(ARow);
    ApplyEdit(row, ACol, Value);
    for (int c = 0; c < ReadColumnCount; ++c)
        FReadModel->SetCell(ARow, c, row.value(c));
}

// A row that becomes complete gets a Set button. Placing one twice is a no-op, and a row that is
// no longer complete keeps its button.
void TfrmSHMem::sgSHWriteSetEditText(int ARow, int ACol, const QString &Value)
{
    QStringList row = FWriteModel->Row(ARow);
    ApplyEdit(row, ACol, Value);
    for (int c = 0; c < WriteColumnCount; ++c)
        FWriteModel->SetCell(ARow, c, row.value(c));
    if (WriteRowComplete(row))
        PlaceSetButton(ARow);
}

// Only the value column is tinted, and its text colour is left as the model gave it.
void TfrmSHMem::sgSHMemoryGetCellColor(int, int ACol, QColor &Background, QColor &) const
{
    if (ACol == ColValue)
        Background = ReadValueBackground;
}

void TfrmSHMem::sgSHWriteGetCellColor(int, int ACol, QColor &Background, QColor &Text) const
{
    if (ACol == ColValue) {
        Background = WriteValueBackground;
        Text = Qt::white;
    }
}

// ---- the "Set" buttons
// ----------------------------------------------------------------------------

QPushButton *TfrmSHMem::SetButton(int Row) const
{
    // Null when the Set cell of that row holds no widget, or a widget that is not a button.
    return qobject_cast<QPushButton *>(sgSHWrite->indexWidget(FWriteModel->index(Row, ColSet)));
}

// A row has at most one Set button. The persistent index follows its row through insertions and
// removals, so a click writes the row the button now sits on. Once that row is gone the index is
// invalid and the click does nothing.
void TfrmSHMem::PlaceSetButton(int Row)
{
    if (SetButton(Row) != nullptr)
        return;
    auto *button = Named(new QPushButton(QStringLiteral("Set")), "bSet");
    const QPersistentModelIndex cell(FWriteModel->index(Row, ColSet));
    connect(button, &QPushButton::clicked, this, [this, cell] {
        VeloxApplication::Guard([&] {
            if (cell.isValid())
                sgSHWriteButtonClick(cell.row());
        });
    });
    sgSHWrite->setIndexWidget(cell, button);
}

// Does nothing for a row without a button.
void TfrmSHMem::RemoveSetButton(int Row)
{
    if (QPushButton *button = SetButton(Row)) {
        // The view deletes the button later: it may be the one whose click runs now.
        button->hide();
        sgSHWrite->setIndexWidget(FWriteModel->index(Row, ColSet), nullptr);
    }
}

void TfrmSHMem::RemoveAllSetButtons()
{
    for (int r = 0; r < FWriteModel->rowCount(); ++r)
        RemoveSetButton(r);
}

// Attempts the write first, then removes the button whatever the outcome; a failed write leaves
// the row with no button until it is edited complete again.
void TfrmSHMem::sgSHWriteButtonClick(int ARow)
{
    WriteRow(ARow);
    RemoveSetButton(ARow); // sent or not
}

// Write All leaves the Set buttons in place. Each failing row shows its own warning: with no
// active connection, ten rows give ten boxes unless the user closes the window meanwhile, which
// ends the loop.
void TfrmSHMem::bWriteAllClick()
{
    for (int r = 0; r < FWriteModel->rowCount() && !FCloseWanted; ++r)
        WriteRow(r);
}

// Only the pending Set buttons go; the typed values stay in the table.
void TfrmSHMem::bDiscardClick()
{
    RemoveAllSetButtons();
}

// ---- the exchange
// ---------------------------------------------------------------------------------

void TfrmSHMem::OpenFor(IReceiverAccess &Receiver)
{
    // Registers this window with the receiver, then fills the peer list and port before showing.
    // The first peer is selected, or none when the list is empty.
    Receiver.SetSHMemWindow(this, this);
    UpdateState(1);
    const QStringList peers = Receiver.PeerAddresses();
    cbIPReceiver->clear();
    cbIPReceiver->addItems(peers);
    cbIPReceiver->setCurrentIndex(peers.isEmpty() ? -1 : 0);
    eRecvPort->setText(QString::number(Receiver.ListeningPort()));
    pcSharedMem->setCurrentIndex(0);
    show();
    raise();
    activateWindow();
}

// Rebuilding the list would lose what the user typed, so the text is read first and put back
// afterwards.
void TfrmSHMem::WMPeerListGrew()
{
    const IReceiverAccess *receiver = IReceiverAccess::For(this);
    if (receiver == nullptr)
        return;
    const QString typed = cbIPReceiver->currentText();
    cbIPReceiver->clear();
    cbIPReceiver->addItems(receiver->PeerAddresses());
    cbIPReceiver->setEditText(typed);
}

// The low 16 bits carry the start and the high 16 bits the length. For example, 0x00100020 gives
// start 32 and length 16. While stopped, nothing is refreshed, so rows being edited are left
// alone.
void TfrmSHMem::WMImageRangeChanged(quint32 LParam)
{
    if (FActive)
        RefreshReadValues(static_cast<quint16>(LParam & 0xFFFF),
                          static_cast<quint16>(LParam >> 16));
}

// The callback leaves a cell as it is whenever RefreshedReadValue yields nothing for that row and
// range.
void TfrmSHMem::RefreshReadValues(quint16 Start, quint16 Length)
{
    const QByteArray &image = Image();
    const QLocale user = locale();
    FReadModel->UpdateColumn(ColValue, [&](const QStringList &row, QString &text) {
        std::optional<QString> value = RefreshedReadValue(row, image, Start, Length, user);
        if (!value)
            return false;
        text = std::move(*value);
        return true;
    });
}

// The box offers OK and Cancel, but either answer only closes it.
void TfrmSHMem::ShowWriteWarning(const QString &Text)
{
    ModalScope modal(this);
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), Text,
                    QMessageBox::Ok | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("SHMemWriteWarning"));
    box.exec();
}

// Checks the connection, the receiver address and the row before reading the row. A negative row
// gets the warning, while a row beyond the table returns silently. A negative address or size ends
// the write without a message. Range problems are reported with the row numbered from 1.
void TfrmSHMem::WriteRow(int Row)
{
    IReceiverAccess *receiver = IReceiverAccess::For(this);
    TUDPConnection *gateway = receiver ? receiver->Connection() : nullptr;
    if (gateway == nullptr || !gateway->UDPConnActive() || cbIPReceiver->currentText().isEmpty() ||
        Row < 0) {
        ShowWriteWarning(QString::fromLatin1(WriteWarning));
        return;
    }
    if (Row >= FWriteModel->rowCount())
        return;
    const QStringList row = FWriteModel->Row(Row);
    const QLocale user = locale();
    const qint64 a = WholeNumber(row[ColAddress], user);
    const qint64 s = WholeNumber(row[ColSize], user);
    if (a < 0 || s < 0)
        return;
    const QString &type = row[ColType];
    const QString &text = row[ColValue];
    const QString problem = WriteRangeError(Row + 1, type, a, s, text);
    if (!problem.isEmpty()) {
        ShowWriteWarning(problem);
        return;
    }
    const QByteArray value = EncodeValue(type, s, text, IsBigEndian(row[ColEndian]), user);
    try {
        // The adapter of the address the receiver listens on names this computer.
        QString mac = receiver->LocalIP();
        const QByteArray hardware =
            LookupMacAddress(mac) ? HardwareAddressBytes(mac) : QByteArray(6, '\0');
        const QByteArray datagram = WriteDatagram(hardware, static_cast<quint16>(a), value);
        // Writes go to the port the receiver listens on now, which the field then shows.
        eRecvPort->setText(QString::number(receiver->ListeningPort()));
        // The port is read back from the field with the field's own locale, and anything outside 0
        // to 65535 stops the send.
        const std::optional<qlonglong> port =
            UserNumbers::ToInteger(eRecvPort->text(), eRecvPort->locale());
        if (!port || *port < 0 || *port > 65535)
            return;
        gateway->SendBuffer(cbIPReceiver->currentText(), static_cast<quint16>(*port), datagram);
    } catch (...) {
        // A failed look-up or send is not reported, as with every other datagram the tools send.
    }
}
