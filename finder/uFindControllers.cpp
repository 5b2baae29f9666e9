/*
 * This window runs a controller search and channel reads, and shows the results. A Find click
 * clears the table and starts a discovery from the chosen local address. The finder's Discovered,
 * CountsRead and FindFinished signals then fill the table and the status line. A Read Value click
 * asks for one channel of the selected row's controller, and its answer is added to the log.
 * FSearching and the finder's Busy state decide which buttons are enabled. Each selection or model
 * change sets the module spin box's maximum to that controller's module count.
 */
#include "finder/uFindControllers.h"

#include "common/Named.h"
#include "common/ProgramFormats.h"
#include "common/UserNumbers.h"
#include "common/VeloxApplication.h"
#include "finder/ControllerListModel.h"
#include "link/BRUDPConnector.h"
#include "receiver/ReceiverAccess.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Starting size in pixels; resize only sets it, so the user can still change it.
constexpr int DesignedWidth = 760;
constexpr int DesignedHeight = 420;

// A spin box's number as the user sees it, in its locale or in ASCII digits.
int FieldValue(const QSpinBox *Field)
{
    // Parses cleanText, the text without prefix or suffix, in the field's locale, and falls back
    // to value() when that fails. A typed number outside the range is clamped, for example 9 with
    // a range of 0..4 gives 4. The clamp works on qlonglong, so a long typed number is reduced
    // before it is cut to int.
    const auto typed = UserNumbers::ToInteger(Field->cleanText(), Field->locale());
    if (!typed)
        return Field->value();
    return static_cast<int>(std::clamp<qlonglong>(*typed, Field->minimum(), Field->maximum()));
}

} // namespace

// FControllers has this as its Qt parent and is deleted with the window; FFinder is owned by the
// unique_ptr.
TfrmFindControllers::TfrmFindControllers(QWidget *parent)
    : QWidget(parent, Qt::Window), FControllers(new ControllerListModel(this)),
      FFinder(std::make_unique<ControllerFinder>())
{
    setObjectName(QStringLiteral("frmFindControllers"));
    // Closing the window deletes it, which runs the destructor and so ends the finder's queries.
    setAttribute(Qt::WA_DeleteOnClose);
    // BuildControls must come first: FillLocalAddresses needs cbLocalAddr, and UpdateButtons needs
    // the buttons and the table's selection model.
    BuildControls();
    FillLocalAddresses();
    UpdateButtons();
}

// The finder goes first: it ends its queries before the controls its signals reach are gone.
TfrmFindControllers::~TfrmFindControllers()
{
    FFinder.reset();
}

void TfrmFindControllers::BuildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    resize(DesignedWidth, DesignedHeight);

    lLocalIP = Named(new QLabel(QStringLiteral("Local IP Address:")), "lLocalIP");
    cbLocalAddr = Named(new QComboBox, "cbLocalAddr");
    // Editable so that an address not in the list can be typed; NoInsert keeps typed text out of
    // the item list.
    cbLocalAddr->setEditable(true);
    cbLocalAddr->setInsertPolicy(QComboBox::NoInsert);
    cbLocalAddr->setMinimumWidth(140);
    lLocalIP->setBuddy(cbLocalAddr);
    bFind = Named(new QPushButton(QStringLiteral("Find Controllers")), "bFind");

    lvControllers = Named(new QTableView, "lvControllers");
    // The model is set here because the table creates its selection model when its model is set,
    // and that selection model is connected below.
    lvControllers->setModel(FControllers);
    lvControllers->setSelectionBehavior(QAbstractItemView::SelectRows);
    lvControllers->setSelectionMode(QAbstractItemView::SingleSelection);
    lvControllers->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lvControllers->verticalHeader()->setVisible(false);
    lvControllers->horizontalHeader()->setStretchLastSection(true);
    lvControllers->setColumnWidth(ControllerListModel::ColIP, 110);
    lvControllers->setColumnWidth(ControllerListModel::ColMAC, 130);
    lvControllers->setColumnWidth(ControllerListModel::ColType, 90);
    lvControllers->setColumnWidth(ControllerListModel::ColInfo, 220);
    lvControllers->setColumnWidth(ControllerListModel::ColModules, 70);

    lModule = Named(new QLabel(QStringLiteral("Module:")), "lModule");
    eModule = Named(new QSpinBox, "eModule");
    // Only module 0 is allowed until a controller is selected; lvControllersSelectionChange then
    // raises the maximum to that controller's module count.
    eModule->setRange(0, 0);
    lModule->setBuddy(eModule);
    lChannel = Named(new QLabel(QStringLiteral("Channel:")), "lChannel");
    eChannel = Named(new QSpinBox, "eChannel");
    eChannel->setRange(0, ControllerFinder::MaxChannel);
    eChannel->setValue(1);
    lChannel->setBuddy(eChannel);
    bReadChannel = Named(new QPushButton(QStringLiteral("Read Value")), "bReadChannel");
    mValues = Named(new QPlainTextEdit, "mValues");
    mValues->setReadOnly(true);
    // Keeps at most 10000 lines; the oldest are dropped as new readings arrive.
    mValues->setMaximumBlockCount(10000);
    lStatus = Named(new QLabel, "lStatus");
    lStatus->setWordWrap(true);
    lStatus->setTextInteractionFlags(Qt::TextSelectableByMouse); // the fix can be copied

    auto *top = new QHBoxLayout;
    top->addWidget(lLocalIP);
    top->addWidget(cbLocalAddr);
    top->addWidget(bFind);
    top->addStretch(1);
    auto *channelRow = new QHBoxLayout;
    channelRow->addWidget(lModule);
    channelRow->addWidget(eModule);
    channelRow->addWidget(lChannel);
    channelRow->addWidget(eChannel);
    channelRow->addWidget(bReadChannel);
    channelRow->addStretch(1);
    auto *main = new QVBoxLayout(this);
    main->addLayout(top);
    main->addWidget(lvControllers, 3);
    main->addLayout(channelRow);
    main->addWidget(mValues, 2);
    main->addWidget(lStatus);

    connect(bFind, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmFindControllers::bFindClick));
    connect(bReadChannel, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmFindControllers::bReadChannelClick));
    connect(lvControllers->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmFindControllers::lvControllersSelectionChange);
    // A model reset or a data change also recomputes the module maximum, so counts that arrive
    // after a row was selected still reach the spin box.
    connect(FControllers, &QAbstractItemModel::modelReset, this,
            &TfrmFindControllers::lvControllersSelectionChange);
    connect(FControllers, &QAbstractItemModel::dataChanged, this,
            &TfrmFindControllers::lvControllersSelectionChange);
    connect(FFinder.get(), &ControllerFinder::Discovered, this,
            &TfrmFindControllers::FinderDiscovered);
    connect(FFinder.get(), &ControllerFinder::CountsRead, this,
            &TfrmFindControllers::FinderCountsRead);
    connect(FFinder.get(), &ControllerFinder::FindFinished, this,
            &TfrmFindControllers::FinderFindFinished);
    connect(FFinder.get(), &ControllerFinder::ChannelRead, this,
            &TfrmFindControllers::FinderChannelRead);
}

void TfrmFindControllers::FillLocalAddresses()
{
    QStringList addresses;
    // The combo box lists the machine's local addresses, and its first entry stays current unless
    // the receiver gives one.
    TUDPConnection::GetLocalIPList(addresses);
    cbLocalAddr->addItems(addresses);
    // The receiver's address is where the user works; start from it.
    if (IReceiverAccess *receiver = IReceiverAccess::Current()) {
        // A blank receiver address leaves the current entry as it is.
        const QString chosen = receiver->LocalIP().trimmed();
        if (!chosen.isEmpty())
            cbLocalAddr->setCurrentText(chosen);
    }
}

void TfrmFindControllers::bFindClick()
{
    if (FSearching)
        return; // one discovery at a time; the running one reports to this list
    FSearching = true;
    // Rows from an earlier search are cleared first, so only this discovery's entries are shown.
    FControllers->SetEntries({});
    const QString local = cbLocalAddr->currentText().trimmed();
    ShowStatus(QStringLiteral("Searching for controllers from %1...").arg(local));
    // FSearching is already true here, so this disables Find until FinderFindFinished clears it.
    UpdateButtons();
    FFinder->Find(local);
}

void TfrmFindControllers::bReadChannelClick()
{
    const int row = SelectedRow();
    // Nothing is sent without a selected controller or while the finder is still busy.
    if (row < 0 || FFinder->Busy())
        return;
    const QString ip = FControllers->Controller(row).Entry.IP;
    const int module = FieldValue(eModule);
    const int channel = FieldValue(eChannel);
    ShowStatus(QStringLiteral("Reading channel %1 of module %2 of %3...")
                   .arg(channel)
                   .arg(module)
                   .arg(ip));
    FFinder->ReadChannel(cbLocalAddr->currentText(), ip, module, channel);
    // Runs after the request is handed over, so the Read button follows the finder's Busy state.
    UpdateButtons();
}

void TfrmFindControllers::lvControllersSelectionChange()
{
    const int row = SelectedRow();
    // A negative module count is treated as 0, and so is no selection. For example, a controller
    // with 3 modules allows 0..3, and setMaximum pulls a higher current value down to 3.
    const int modules = row < 0 ? 0 : std::max(FControllers->Controller(row).Modules, 0);
    eModule->setMaximum(modules);
    UpdateButtons();
}

void TfrmFindControllers::FinderDiscovered(const QList<ControllerAnswers::DiscoveryEntry> &Entries)
{
    FControllers->SetEntries(Entries);
    if (!Entries.isEmpty()) {
        // Selecting the first row fires selectionChanged, which sets the module maximum and can
        // enable Read Value.
        lvControllers->selectRow(0);
        ShowStatus(QStringLiteral("Found %1 controller(s); reading their module and channel "
                                  "counts...")
                       .arg(Entries.size()));
    }
}

void TfrmFindControllers::FinderCountsRead(const QString &IP, int Modules,
                                           const QStringList &Channels, int Total)
{
    // The model finds the row by IP and stores that controller's module count, channel list and
    // total.
    FControllers->SetCounts(IP, Modules, Channels, Total);
}

void TfrmFindControllers::FinderFindFinished(int Count, const QString &Error)
{
    // Cleared before UpdateButtons so that Find is enabled again. An error text takes precedence
    // over the count in the status line.
    FSearching = false;
    if (!Error.isEmpty())
        ShowStatus(Error, true);
    else if (Count == 0)
        ShowStatus(QStringLiteral("No controller answered."));
    else
        ShowStatus(QStringLiteral("Found %1 controller(s).").arg(Count));
    UpdateButtons();
}

void TfrmFindControllers::FinderChannelRead(const ChannelReading &Reading)
{
    const QString what = QStringLiteral("%1  module %2, channel %3: ")
                             .arg(Reading.IP)
                             .arg(Reading.Module)
                             .arg(Reading.Channel);
    // An answered reading shows its own time and its value bytes decoded as UTF-8. An unanswered
    // one shows the local time of its arrival and "no answer".
    if (Reading.Answered)
        mValues->appendPlainText(ProgramFormats::FormatDateTime(Reading.Time) +
                                 QStringLiteral("  ") + what + QString::fromUtf8(Reading.Value));
    else
        mValues->appendPlainText(ProgramFormats::FormatDateTime(QDateTime::currentDateTime()) +
                                 QStringLiteral("  ") + what + QStringLiteral("no answer"));
    ShowStatus(Reading.Answered ? QStringLiteral("Value read.")
                                : QStringLiteral("The controller did not answer."));
    UpdateButtons();
}

void TfrmFindControllers::ShowStatus(const QString &Text, bool Error)
{
    lStatus->setText(Text);
    // An empty style sheet restores the label's default colour after an error.
    lStatus->setStyleSheet(Error ? QStringLiteral("color: #C80000;") : QString());
}

void TfrmFindControllers::UpdateButtons()
{
    bFind->setEnabled(!FSearching);
    // Reading needs both an idle finder and a selected row.
    bReadChannel->setEnabled(!FFinder->Busy() && SelectedRow() >= 0);
}

int TfrmFindControllers::SelectedRow() const
{
    const QModelIndexList rows = lvControllers->selectionModel()->selectedRows();
    // With single selection there is at most one selected row, so the first one is the selection.
    return rows.isEmpty() ? -1 : rows.first().row();
}
