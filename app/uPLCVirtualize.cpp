/*
 * Builds and runs the main window, which holds no packet logic of its own. The TReceiverService it
 * creates owns the socket, the timers and the packet list, and the window serves it as its
 * IReceiverView: it hands over listing options and takes scroll, counter and drain-end calls.
 * Construction runs BuildControls and then FormCreate, which loads the stored settings, fills the
 * address box and queues the update check. Closing runs FormCloseQuery, which stops the receiver,
 * closes the tool windows and saves the settings. A close that arrives during a drain defers the
 * window's deletion until DrainEnded.
 */
#include "app/uPLCVirtualize.h"

#include "app/ListSaveActions.h"
#include "app/PacketFilterBar.h"
#include "app/PacketRowDelegate.h"
#include "app/StatisticsController.h"
#include "app/ToolbarGroup.h"
#include "app/VersionInfo.h"
#include "common/Named.h"
#include "common/RestoredRect.h"
#include "common/StatusPicture.h"
#include "common/TopLevelWindows.h"
#include "common/UserNumbers.h"
#include "common/VeloxApplication.h"
#include "finder/uFindControllers.h"
#include "link/BRUDPConnector.h"
#include "modbus/CommandDlg.h"
#include "platform/RegistryKey.h"
#include "platform/VeloxError.h"
#include "receiver/CsvExport.h"
#include "receiver/PacketListModel.h"
#include "receiver/PacketSenderHooks.h"
#include "sender/uSendPacket.h"
#include "shmem/uSHMem.h"
#include "update/AppUpdateCheck.h"
#include "update/UpdateTrust.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QShortcut>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <limits>

namespace {

const QColor ActiveGreen(0, 128, 0);
const QColor StoppedRed(255, 0, 0);
const QColor StandardOrange(255, 102, 0);

// Draws the round status picture at 32 pixels in the given colour, with the white symbol on top.
// PNGimgListConnection holds two of them: index 0 in red for stopped, index 1 in green for
// listening.
QPixmap StatePicture(const QColor &colour)
{
    QPixmap p = StatusPicture(colour, 32, 3);
    QPainter g(&p);
    g.setRenderHint(QPainter::Antialiasing);
    g.setPen(QPen(Qt::white, 3, Qt::SolidLine, Qt::RoundCap));
    g.drawLine(QPointF(11, 16), QPointF(21, 16)); // a plug seen from the front
    g.drawLine(QPointF(13, 11), QPointF(13, 21));
    g.drawLine(QPointF(19, 11), QPointF(19, 21));
    return p;
}

// Only WindowText is replaced, so the label keeps the rest of the palette its style gives it.
void SetTextColour(QWidget *w, const QColor &c)
{
    QPalette p = w->palette();
    p.setColor(QPalette::WindowText, c);
    w->setPalette(p);
}

} // namespace

// Delegates to the other constructor with the update key built into the program.
TfrmServer::TfrmServer(QWidget *parent) : TfrmServer(UpdateTrust::BuiltIn(), parent) {}

TfrmServer::TfrmServer(const UpdateTrust &Trust, QWidget *parent)
    : QWidget(parent), FReceiver(new TReceiverService(this)),
      FUpdateCheck(new TAppUpdateCheck(this, Trust))
{
    // The receiver gets its view and its slot guard before any control exists.
    FReceiver->SetView(this);
    FReceiver->SetSlotGuard(&VeloxApplication::Guard);
    setObjectName(QStringLiteral("frmServer"));
    setAttribute(Qt::WA_QuitOnClose, true);
    // The order holds: BuildControls needs FReceiver for the model, the filter bar and the timers,
    // and FormCreate writes into the controls and into FStatistics, which BuildControls creates.
    BuildControls();
    FormCreate();
}

TfrmServer::~TfrmServer()
{
    // The receiver is closed here too, for a window destroyed without a close event.
    FormDestroy();
}

void TfrmServer::BuildControls()
{
    setWindowTitle(QString::fromLatin1(Caption));
    QFont f(QStringLiteral("Tahoma"));
    f.setPointSize(8);
    setFont(f);
    // Starts at the designed size; FormCreate later applies the stored bounds over this geometry.
    setGeometry(0, 0, DesignedWidth, DesignedHeight);
    setMinimumWidth(DesignedWidth);

    // ShowListeningState picks from this list by Active: 0 for the stopped picture, 1 for the
    // listening one.
    PNGimgListConnection = {StatePicture(QColor(200, 0, 0)), StatePicture(ActiveGreen)};

    // Toolbar pager with its one page and four groups.
    pagerViewRecordMenu = Named(new QTabWidget(this), "pagerViewRecordMenu");
    // The fixed height keeps the toolbar from growing, so extra height goes to the list, which has
    // stretch factor 1.
    pagerViewRecordMenu->setFixedHeight(135);
    toolbarViewRecordMenu = Named(new QWidget, "toolbarViewRecordMenu");
    pagerViewRecordMenu->addTab(toolbarViewRecordMenu, QStringLiteral("Menu"));
    auto *groups = new QHBoxLayout(toolbarViewRecordMenu);
    groups->setContentsMargins(2, 2, 2, 2);

    StateToolBar =
        new ToolbarGroup(QStringLiteral("StateToolBar"), QStringLiteral("Listening State"));
    lStateHeader = Named(new QLabel(QStringLiteral("Listening State:")), "lStateHeader");
    imgState = Named(new QLabel, "imgState");
    imgState->setFixedSize(32, 32);
    lState = Named(new QLabel(QStringLiteral("state")), "lState");
    QFont bold = lState->font();
    bold.setBold(true);
    lState->setFont(bold);
    StateToolBar->AddWidget(lStateHeader);
    StateToolBar->AddWidget(imgState);
    StateToolBar->AddWidget(lState);

    viewToolbar1 =
        new ToolbarGroup(QStringLiteral("viewToolbar1"), QStringLiteral("Local IP Settings"));
    lLocalIP = Named(new QLabel(QStringLiteral("Local IP Address:")), "lLocalIP");
    cbLocalAddr = Named(new QComboBox, "cbLocalAddr");
    // The box is editable so an address can be typed. NoInsert keeps typed text out of the list,
    // so SelectedAddressIndex matches only the addresses that were listed.
    cbLocalAddr->setEditable(true);
    cbLocalAddr->setInsertPolicy(QComboBox::NoInsert);
    cbLocalAddr->setMinimumWidth(120);
    lPort = Named(new QLabel(QStringLiteral("Local Port:")), "lPort");
    ePort = Named(new QSpinBox, "ePort");
    // This is the whole UDP port range, 0 included.
    ePort->setRange(0, 65535);
    ePort->setAlignment(Qt::AlignRight);
    bStart = Named(new QPushButton(QStringLiteral("START")), "bStart");
    bStop = Named(new QPushButton(QStringLiteral("Stop")), "bStop");
    for (QPushButton *b : {bStart, bStop})
        b->setMinimumSize(64, 56);
    auto *addressColumn = new QVBoxLayout;
    addressColumn->addWidget(lLocalIP);
    addressColumn->addWidget(cbLocalAddr);
    addressColumn->addWidget(lPort);
    addressColumn->addWidget(ePort);
    viewToolbar1->Row()->addLayout(addressColumn);
    viewToolbar1->AddWidget(bStart);
    viewToolbar1->AddWidget(bStop);

    OptionsToolbar =
        new ToolbarGroup(QStringLiteral("OptionsToolbar"), QStringLiteral("Data Options"));
    cbCheckCRC = Named(new QCheckBox(QStringLiteral("Check CRC")), "cbCheckCRC");
    cbPacketAsString = Named(new QCheckBox(QStringLiteral("Data as String")), "cbPacketAsString");
    auto *optionsColumn = new QVBoxLayout;
    optionsColumn->addWidget(cbCheckCRC);
    optionsColumn->addWidget(cbPacketAsString);
    OptionsToolbar->Row()->addLayout(optionsColumn);

    ViewToolbar = new ToolbarGroup(QStringLiteral("ViewToolbar"), QStringLiteral("Tools"));
    bSenderUDP = Named(new QPushButton(QStringLiteral("UDP Packet\nSender")), "bSenderUDP");
    bMODBUSTCP = Named(new QPushButton(QStringLiteral("MODBUS TCP\nCommander")), "bMODBUSTCP");
    AdvGlowButton2 = Named(new QPushButton(QStringLiteral("Velox\nMemory")), "AdvGlowButton2");
    for (QPushButton *b : {bSenderUDP, bMODBUSTCP, AdvGlowButton2}) {
        b->setMinimumSize(90, 56);
        ViewToolbar->AddWidget(b);
    }
    AdvGlowButton2->setVisible(false);
    bFindControllers =
        Named(new QPushButton(QStringLiteral("Find\nControllers")), "bFindControllers");
    bFindControllers->setMinimumSize(90, 56);
    ViewToolbar->AddWidget(bFindControllers);

    for (ToolbarGroup *g : {StateToolBar, viewToolbar1, OptionsToolbar, ViewToolbar})
        groups->addWidget(g);
    // The stretch keeps the four groups packed at the left edge.
    groups->addStretch(1);

    // The packet list.
    lv = Named(new QTableView, "lv");
    // The model is the receiver's packet list, so the view shows rows as the receiver publishes
    // them.
    lv->setModel(PacketList());
    lv->setItemDelegate(new PacketRowDelegate(lv));
    lv->setShowGrid(true);
    lv->setSelectionBehavior(QAbstractItemView::SelectRows);
    lv->setSelectionMode(QAbstractItemView::SingleSelection);
    lv->setEditTriggers(QAbstractItemView::NoEditTriggers);
    lv->verticalHeader()->setVisible(false);
    lv->verticalHeader()->setDefaultSectionSize(lv->fontMetrics().height() + 4);
    lv->horizontalHeader()->setStretchLastSection(false);
    // Columns start at the model's designed widths; FormResize then fits the data column to the
    // window.
    for (int c = 0; c < PacketListModel::ColumnCount; ++c)
        lv->setColumnWidth(c, PacketListModel::DesignedWidth(c));
    // These columns stay hidden from view. lvClick still reads the other form from the model for
    // the memo.
    lv->setColumnHidden(PacketListModel::ColCrc, true);
    lv->setColumnHidden(PacketListModel::ColOtherForm, true);
    // The filter bar asks the checkbox on each use, so it follows the display mode without needing
    // a signal.
    FilterBar = new PacketFilterBar(
        *FReceiver, [this] { return cbPacketAsString->isChecked(); }, this);

    // Bottom panel 1: the memo and the list buttons.
    auto *panel1 = Named(new QWidget, "Panel1");
    panel1->setFixedHeight(99);
    lPacketData = Named(new QLabel(QStringLiteral("Packet Data Bytes:")), "lPacketData");
    mPacketData = Named(new QPlainTextEdit, "mPacketData");
    mPacketData->setReadOnly(true);
    bSave = Named(new QPushButton(QStringLiteral("Save Items to CSV File")), "bSave");
    bClearList = Named(new QPushButton(QStringLiteral("Clear Items")), "bClearList");
    auto *p1 = new QHBoxLayout(panel1);
    auto *memoColumn = new QVBoxLayout;
    memoColumn->addWidget(lPacketData);
    memoColumn->addWidget(mPacketData);
    p1->addLayout(memoColumn, 1);
    auto *buttonColumn = new QVBoxLayout;
    buttonColumn->addStretch(1);
    buttonColumn->addWidget(bSave);
    buttonColumn->addWidget(bClearList);
    p1->addLayout(buttonColumn);

    // Bottom panel 2: update switch and version line.
    auto *panel2 = Named(new QWidget, "Panel2");
    panel2->setFixedHeight(47);
    cbAllowAppUpdate =
        Named(new QCheckBox(QStringLiteral("Search for Application Updates on Startup")),
              "cbAllowAppUpdate");
    lVersion = Named(new QLabel(QStringLiteral("-- Version Info --")), "lVersion");
    auto *p2 = new QHBoxLayout(panel2);
    p2->addWidget(cbAllowAppUpdate);
    p2->addStretch(1);
    p2->addWidget(lVersion);

    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(0, 0, 0, 0);
    main->setSpacing(0);
    main->addWidget(pagerViewRecordMenu);
    main->addWidget(FilterBar);
    main->addWidget(lv, 1);
    main->addWidget(panel1);
    main->addWidget(panel2);

    // The receiver's timers, under their own names.
    TimerRefresh = FReceiver->KeepAliveTimer();
    // These pointers refer to the receiver's own timers; the window neither creates nor deletes
    // them.
    tProcessFastBuffer = FReceiver->DrainTimer();

    // Handlers reached through signals run guarded: what they throw goes to the error box.
    connect(cbLocalAddr, &QComboBox::currentTextChanged, this, &TfrmServer::cbLocalAddrChange);
    connect(bStart, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bStartClick));
    connect(bStop, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bStopClick));
    connect(bSenderUDP, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bSenderUDPClick));
    connect(bMODBUSTCP, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bMODBUSTCPClick));
    connect(bFindControllers, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bFindControllersClick));
    connect(AdvGlowButton2, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bSHMemClick));
    // The shared memory button stays hidden; the keyboard is the way in.
    auto *shmemKey =
        Named(new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), this), "scSHMem");
    connect(shmemKey, &QShortcut::activated, this,
            VeloxApplication::Guarded(this, &TfrmServer::bSHMemClick));
    connect(bSave, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bSaveClick));
    connect(bClearList, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TfrmServer::bClearListClick));
    connect(lv, &QTableView::clicked, this, &TfrmServer::lvClick);

    // The traffic statistics place their panel, switch and drop warning among the controls.
    FStatistics = new StatisticsController(*this, *FReceiver);
}

void TfrmServer::FormCreate()
{
    // Both timers are stopped, so nothing runs before listening begins in bStartClick.
    TimerRefresh->stop();
    tProcessFastBuffer->stop();

    RegistryKey registry;
    const ReceiverSettings s = ReceiverSettings::Load(registry);
    // A stored port text that holds no number, e.g. an empty one, gives 0.
    ePort->setValue(static_cast<int>(UserNumbers::ToInteger(s.PortText, locale()).value_or(0)));
    cbPacketAsString->setChecked(s.RawData);
    cbCheckCRC->setChecked(s.CheckCRC);
    State().CSVDelimiter = s.CSVDelim;
    State().AppUpdateEnabled = s.AppUpdateEnable;
    setGeometry(s.Bounds.AppliedTo(geometry()));
    cbAllowAppUpdate->setChecked(State().AppUpdateEnabled);
    FStatistics->SetPanelOpen(s.StatisticsOpen);

    commandHistPath = FReceiver->HistoryPath();

    // The window starts with an empty list, so UpdateListButtons disables Save and Clear. No
    // shared memory window is registered yet.
    State().ClearList();
    UpdateListButtons();
    State().SetSHMemWindow(nullptr, nullptr);

    QStringList addresses;
    TUDPConnection::GetLocalIPList(addresses);
    {
        // Signals are blocked so that filling the box does not call cbLocalAddrChange. The first
        // address is then set on the receiver and in the title directly below.
        const QSignalBlocker quiet(cbLocalAddr);
        cbLocalAddr->addItems(addresses);
        cbLocalAddr->setCurrentIndex(addresses.isEmpty() ? -1 : 0);
    }
    // With no local address the receiver keeps its own LocalIP and the title stays the plain
    // caption.
    if (!addresses.isEmpty()) {
        FReceiver->SetLocalIP(addresses.first());
        setWindowTitle(QString::fromLatin1(Caption) + QStringLiteral(" on ") + LocalIP());
    }

    ShowListeningState(false);
    BuildVersionLine();
    // This runs after the box is filled. With no addresses, currentIndex is -1 and findText of the
    // empty text finds nothing, so Start stays disabled.
    UpdateStartButton();

    // The call is queued: the check runs later from the event loop, not inside the constructor.
    QMetaObject::invokeMethod(this, &TfrmServer::WMUpdateCheck, Qt::QueuedConnection);
}

bool TfrmServer::FormCloseQuery()
{
    // Listening stops before the tool windows close and the settings are written.
    FReceiver->Close();
    mPacketData->clear();
    ShowListeningState(false);

    // The tool windows close as if the user had closed them, so that they store their settings.
    QList<QWidget *> tools;
    // The sender is found through its hooks interface; the cast yields a widget only when that
    // object is one, and otherwise no sender window is closed.
    if (auto *sender = dynamic_cast<QWidget *>(FindPacketSender()))
        tools << sender;
    if (auto *commander = LastTopLevel<TdlgCommand>(true))
        tools << commander;
    if (auto *shmem = LastTopLevel<TfrmSHMem>(true))
        tools << shmem;
    for (QWidget *tool : tools) {
        try {
            tool->close();
        } catch (...) {
            // Closing the main window goes on whatever a tool window does.
        }
    }

    ReceiverSettings s;
    // Stored in ASCII digits whatever digits the locale shows; a field that holds no number is
    // handed on as it is, and then nothing is stored.
    s.PortText =
        UserNumbers::ToAsciiInteger(ePort->text(), ePort->locale()).value_or(ePort->text());
    s.RawData = cbPacketAsString->isChecked();
    s.CheckCRC = cbCheckCRC->isChecked();
    s.CSVDelim = State().CSVDelimiter;
    s.AppUpdateEnable = cbAllowAppUpdate->isChecked();
    s.Bounds = StoredBounds::From(RestoredRect(this));
    s.StatisticsOpen = FStatistics->PanelOpen();
    RegistryKey registry;
    s.Save(registry);
    // Returns true on every path, so closeEvent always takes its accept branch.
    return true;
}

void TfrmServer::FormDestroy()
{
    FReceiver->Close();
}

void TfrmServer::FormResize()
{
    // The data column gets the frame width less 529 pixels, e.g. a 933-pixel-wide frame gives a
    // 404-pixel column.
    lv->setColumnWidth(PacketListModel::ColData, frameGeometry().width() - 529);
}

void TfrmServer::closeEvent(QCloseEvent *event)
{
    if (FormCloseQuery()) {
        // Once set, DrainEnded stops telling the packet sender about drains.
        FClosed = true;
        // A close that arrives while a drain lets the window take input must not delete the
        // window under the drain: the drain stops at its refresh point and deletes it on leaving.
        if (FReceiver->Draining() && testAttribute(Qt::WA_DeleteOnClose)) {
            setAttribute(Qt::WA_DeleteOnClose, false);
            FDeleteAfterDrain = true;
        }
        event->accept();
    } else {
        event->ignore();
    }
}

void TfrmServer::resizeEvent(QResizeEvent *event)
{
    // The base handler runs first, then the data column is fitted to the new width.
    QWidget::resizeEvent(event);
    FormResize();
}

int TfrmServer::SelectedAddressIndex() const
{
    // Typing into the box selects the entry it spells out, if any; other text selects nothing.
    const int i = cbLocalAddr->currentIndex();
    // Take an entry "eth" at index 0 and typed text "eth2": currentIndex stays 0 but its text
    // differs. findText then looks for "eth2", finds none and returns -1.
    if (i >= 0 && cbLocalAddr->itemText(i) == cbLocalAddr->currentText())
        return i;
    return cbLocalAddr->findText(cbLocalAddr->currentText(),
                                 Qt::MatchExactly | Qt::MatchCaseSensitive);
}

void TfrmServer::cbLocalAddrChange()
{
    // Every text change, typed or picked, goes to the receiver, even text that matches no entry.
    // UpdateStartButton then enables Start only for a listed entry.
    FReceiver->SetLocalIP(cbLocalAddr->currentText());
    setWindowTitle(QString::fromLatin1(Caption) + QStringLiteral(" on ") + LocalIP());
    UpdateStartButton();
}

void TfrmServer::UpdateStartButton()
{
    bStart->setEnabled(SelectedAddressIndex() >= 0);
}

void TfrmServer::UpdateListButtons()
{
    // Both buttons follow the packet counter, so a count of 0 disables both.
    bSave->setEnabled(State().PacketCounter > 0);
    bClearList->setEnabled(State().PacketCounter > 0);
}

void TfrmServer::ShowListeningState(bool Active)
{
    // While listening, the address, port and display mode are locked to the open socket and the
    // rows already listed. The sender button works only while listening. Start is enabled here
    // whatever the address box holds.
    cbPacketAsString->setEnabled(!Active);
    cbLocalAddr->setEnabled(!Active);
    ePort->setEnabled(!Active);
    bStart->setEnabled(!Active);
    bStop->setEnabled(Active);
    bSenderUDP->setEnabled(Active);
    lState->setText(Active ? QStringLiteral("Active") : QStringLiteral("Stopped"));
    SetTextColour(lState, Active ? ActiveGreen : StoppedRed);
    imgState->setPixmap(PNGimgListConnection.value(Active ? 1 : 0));
    if (!Active)
        mPacketData->clear();
    // repaint paints at once rather than waiting for the event loop, so the new state shows before
    // any long operation that follows.
    repaint();
}

void TfrmServer::BuildVersionLine()
{
    // Only the executable's file name is used, without its directory.
    const QString exe = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const bool elevated = VersionInfo::IsElevated();
    // HasVersion is passed as true, so this line always carries the build number; the colour then
    // marks an elevated process green and others orange.
    lVersion->setText(VersionInfo::VersionLine(exe, true, elevated));
    SetTextColour(lVersion, elevated ? ActiveGreen : StandardOrange);
}

void TfrmServer::bSenderUDPClick()
{
    // An open sender window is reused and brought to the front; only a newly created one loads its
    // history.
    TfrmSendPacket *sender = LastTopLevel<TfrmSendPacket>(true);
    if (sender == nullptr) {
        sender = new TfrmSendPacket(this);
        sender->LoadHistory();
    }
    sender->show();
    sender->raise();
    sender->activateWindow();
}

void TfrmServer::bMODBUSTCPClick()
{
    TdlgCommand *commander = LastTopLevel<TdlgCommand>(true);
    if (commander == nullptr)
        commander = new TdlgCommand(this);
    commander->ShowEx();
}

void TfrmServer::bFindControllersClick()
{
    TfrmFindControllers *finder = LastTopLevel<TfrmFindControllers>(true);
    if (finder == nullptr)
        finder = new TfrmFindControllers(this);
    finder->show();
    finder->raise();
    finder->activateWindow();
}

void TfrmServer::bSHMemClick()
{
    TfrmSHMem *shmem = LastTopLevel<TfrmSHMem>(true);
    if (shmem == nullptr)
        shmem = new TfrmSHMem(this);
    // OpenFor hands over the receiver whether the window is new or reused.
    shmem->OpenFor(*FReceiver);
}

void TfrmServer::WMUpdateCheck()
{
    // The setting loaded in FormCreate decides here, not the checkbox; the checkbox's state is
    // only stored on close.
    FUpdateCheck->WMUpdateCheck(State().AppUpdateEnabled);
}

// ---- the receiver ------------------------------------------------------------------------------

IPacketSenderHooks *TfrmServer::FindPacketSender()
{
    return LastTopLevel<IPacketSenderHooks>();
}

TPacketReceiver::ListingOptions TfrmServer::ListingOptions() const
{
    // Built fresh on each call, so the receiver always sees the current address and checkbox
    // states.
    return {LocalIP(), cbCheckCRC->isChecked(), cbPacketAsString->isChecked()};
}

void TfrmServer::bStartClick()
{
    // The list is emptied and the sender told before the port is checked, so a rejected port still
    // leaves an empty list.
    State().List.Clear();
    if (IPacketSenderHooks *sender = FindPacketSender())
        sender->ReceiverStarted();
    // The port text is parsed in the spin box's locale. Text with no number, or a value outside
    // int, throws VeloxError; the guarded connection shows it in the error box and nothing is
    // opened.
    const std::optional<qlonglong> port = UserNumbers::ToInteger(ePort->text(), ePort->locale());
    if (!port || *port < std::numeric_limits<int>::min() || *port > std::numeric_limits<int>::max())
        throw VeloxError(QStringLiteral("'%1' is not a valid integer value").arg(ePort->text()));
    // Resetting the scroll mark makes DrainRefresh scroll on the first rows of the new session.
    FScrolledRows = 0;
    FReceiver->Open(cbLocalAddr->currentText(), static_cast<int>(*port));
    // The window shows listening only once Open returns; if Open throws, it stays stopped.
    ShowListeningState(true);
    FReceiver->BroadcastKeepAliveText();
    FReceiver->StartKeepAlive();
}

void TfrmServer::bStopClick()
{
    // The sender hears of the stop before the receiver stops.
    if (IPacketSenderHooks *sender = FindPacketSender())
        sender->ReceiverStopped();
    FReceiver->Stop();
    mPacketData->clear();
    ShowListeningState(false);
}

void TfrmServer::IdUDPServerUDPRead(const QByteArray &AData, const UdpSocketBinding &ABinding)
{
    // The window only forwards datagrams; buffering and listing happen in the receiver service.
    FReceiver->TakeDatagram(AData, ABinding);
}

void TfrmServer::tProcessFastBufferTimer()
{
    FReceiver->Drain();
}

void TfrmServer::TimerRefreshTimer()
{
    FReceiver->SendKeepAlives();
}

void TfrmServer::AddPacketRow(const QByteArray &Data, const QString &SenderIP, quint16 SenderPort)
{
    FReceiver->AddPacketRow(Data, SenderIP, SenderPort);
}

void TfrmServer::DrainRefresh(bool Final)
{
    // Scrolling costs a layout pass: only when rows were published since the last one.
    const int rows = PacketList()->rowCount();
    // Take 40 rows with the mark at 40: no scroll unless Final. At 41 rows the list scrolls and 41
    // is remembered. An empty list never scrolls.
    if (rows > 0 && (rows != FScrolledRows || Final)) {
        lv->scrollToBottom();
        FScrolledRows = rows;
    }
    // Events processed here can include a close, which is why closeEvent defers deletion while a
    // drain runs.
    QCoreApplication::processEvents();
}

void TfrmServer::PacketCounterChanged()
{
    UpdateListButtons();
}

void TfrmServer::DrainEnded()
{
    // After a close during a drain, deleteLater removes the window from the event loop now that
    // the drain has left; returning skips the sender notice.
    if (FDeleteAfterDrain) {
        deleteLater();
        return;
    }
    // A closed window no longer reports drains to the sender.
    if (FClosed)
        return;
    if (IPacketSenderHooks *sender = FindPacketSender())
        sender->ReceiverDrained();
}

void TfrmServer::lvClick(const QModelIndex &Index)
{
    // The row comes from the selection, not from Index; a click that leaves no row selected does
    // nothing.
    const QModelIndexList selected = lv->selectionModel()->selectedRows();
    if (!Index.isValid() || selected.isEmpty())
        return;
    // With Data as String on, the memo shows the other form of the data; otherwise it shows the
    // data column.
    const int column =
        cbPacketAsString->isChecked() ? PacketListModel::ColOtherForm : PacketListModel::ColData;
    // A filtered view shows some of the list's rows: the memo shows the row it shows.
    const int row = State().List.StoredRow(selected.first().row());
    mPacketData->setPlainText(State().List.CellText(row, column));
    repaint();
}

void TfrmServer::bClearListClick()
{
    QMessageBox box(QMessageBox::Question, QStringLiteral("Confirm"),
                    QStringLiteral("Do you want to clear the list?"),
                    QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel, this);
    box.setObjectName(QStringLiteral("ClearListQuestion"));
    // Only Yes clears the list; No, Cancel or closing the box leave it as it is.
    if (box.exec() != QMessageBox::Yes)
        return;
    State().ClearList();
    cbPacketAsString->setEnabled(true); // the display mode may change for the empty list
    mPacketData->clear();
    // The scroll mark is reset, so the next published rows scroll again.
    FScrolledRows = 0;
    UpdateListButtons();
}

void TfrmServer::bSaveClick()
{
    ListSaveActions::SaveCsv(this, *FReceiver, cbPacketAsString->isChecked(),
                             QStringLiteral("Save Items to CSV File"));
}
