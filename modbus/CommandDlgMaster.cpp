// The commander's master page: nine request groups against one remote slave.
#include "common/AddressHelpers.h"
#include "common/Named.h"
#include "common/VeloxApplication.h"
#include "modbus/CommandDlg.h"
#include "modbus/CommanderTexts.h"
#include "modbus/CommanderWidgets.h"
#include "modbus/MonitorRunning.h"
#include "platform/CodePage.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

#include <climits>

using namespace CommanderWidgets;
using namespace CommanderTexts;

namespace {

// The tooltips a locked group's picture shows, one per kind of data; each FGroups entry names the
// text its group shows while the monitor polls the same slave address.
const QString CoilsHint =
    QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access Coils!");
const QString InputBitsHint =
    QStringLiteral("IP address used for MODBUS TCP/IP Online Monitor. Cannot access Input Bits!");
const QString HoldingRegistryHint = QStringLiteral(
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Holding Registry!");
const QString HoldingRegisterHint = QStringLiteral(
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Holding Register!");

// A push button created under the given object name.
QPushButton *Button(const char *name, const QString &text)
{
    return Named(new QPushButton(text), name);
}

// The 35 by 35 pixel label where a group shows its outcome or lock picture.
QLabel *Picture(const char *name)
{
    auto *l = Named(new QLabel, name);
    l->setFixedSize(35, 35);
    return l;
}

QTimer *GroupTimer(QObject *owner, const char *name)
{
    auto *t = Named(new QTimer(owner), name);
    t->setInterval(2500);
    t->setSingleShot(true);
    return t;
}

// A group box: its fields in a grid (label, field), then the button with its picture, then the
// result table under its caption.
QGroupBox *GroupBox(const QString &caption, const QList<std::pair<QString, QWidget *>> &fields,
                    QPushButton *button, QLabel *picture, const QString &tableCaption = {},
                    QTableWidget *table = nullptr)
{
    // Every field takes two grid rows, its label then itself, both spanning two columns. With two
    // fields and a table, rows 0 to 3 hold the fields, row 4 the button, row 5 the table caption
    // and row 6 the table; row is not advanced past the table, so the stretch falls on the table's
    // row and the table takes the spare height. Without a table the stretch falls on the empty row
    // after the buttons.
    auto *box = new QGroupBox(caption);
    auto *grid = new QGridLayout(box);
    int row = 0;
    for (const auto &[label, field] : fields) { // each label above its field keeps groups narrow
        auto *caption = new QLabel(label);
        caption->setWordWrap(true);
        grid->addWidget(caption, row++, 0, 1, 2);
        grid->addWidget(field, row++, 0, 1, 2);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button);
    buttons->addWidget(picture);
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 2);
    if (table != nullptr) {
        grid->addWidget(new QLabel(tableCaption), row++, 0, 1, 2);
        grid->addWidget(table, row, 0, 1, 2);
    }
    grid->setRowStretch(row, 1); // fields stay at the top
    return box;
}

// The group boxes side by side, each with stretch 1, so they share the tab's width equally.
QWidget *Tab(const char *name, const QList<QWidget *> &boxes)
{
    auto *tab = Named(new QWidget, name);
    auto *row = new QHBoxLayout(tab);
    for (QWidget *b : boxes)
        row->addWidget(b, 1);
    return tab;
}

} // namespace

QWidget *TdlgCommand::BuildMasterPage()
{
    // The address row every request of this page reads; the port field spans 1 to 65535 and the
    // unit field 0 to 255.
    auto *page = new QWidget;
    pTop = Named(new QWidget, "pTop");
    eIPAddr = Named(new QLineEdit, "eIPAddr");
    ePortNr = SpinField("ePortNr", 1, 65535, 502);
    eUnitIDNr = SpinField("eUnitIDNr", 0, 255, 1);
    auto *top = new QHBoxLayout(pTop);
    top->addWidget(new QLabel(QStringLiteral("Slave IP Address:")));
    top->addWidget(eIPAddr);
    top->addWidget(new QLabel(QStringLiteral("Slave Port:")));
    top->addWidget(ePortNr);
    top->addWidget(new QLabel(QStringLiteral("Unit ID:")));
    top->addWidget(eUnitIDNr);
    top->addStretch(1);

    // Coil reads ask for 1 to 250 coils from a start of 0 to 9191.
    ceReadCoilStart = SpinField("ceReadCoilStart", 0, 9191);
    ceReadCoilCnt = SpinField("ceReadCoilCnt", 1, 250, 1);
    bReadCoils = Button("bReadCoils", QStringLiteral("Read Coils"));
    imgReadCoils = Picture("imgReadCoils");
    tmrReadCoils = GroupTimer(this, "tmrReadCoils");
    sgMODBUSCoilsRead = ResultTable("sgMODBUSCoilsRead", {"Coil #", "Value"}, 94);
    // The single coil's number takes any non-negative int; its value field holds only 0 or 1,
    // which bWriteCoilClick turns into false or true.
    ceWriteCoilStart = SpinField("ceWriteCoilStart", 0, INT_MAX);
    ceWriteCoilValue = SpinField("ceWriteCoilValue", 0, 1);
    bWriteCoil = Button("bWriteCoil", QStringLiteral("Write Coil"));
    imgWriteCoil = Picture("imgWriteCoil");
    tmrWriteCoil = GroupTimer(this, "tmrWriteCoil");
    // Multiple coil writes start no lower than 1000.
    ceWriteCoilsMultipleStart = SpinField("ceWriteCoilsMultipleStart", 1000, 9191, 1000);
    eWriteCoilsBinStr = Named(new QLineEdit, "eWriteCoilsBinStr");
    bWriteCoils = Button("bWriteCoils", QStringLiteral("Write Coils"));
    imgWriteCoils = Picture("imgWriteCoils");
    tmrWriteCoils = GroupTimer(this, "tmrWriteCoils");

    // Input bit reads start at 0 to 511 and ask for 1 to 250 bits.
    ceInputBitStart = SpinField("ceInputBitStart", 0, 511);
    ceInputBitCnt = SpinField("ceInputBitCnt", 1, 250, 1);
    bReadInputBits = Button("bReadInputBits", QStringLiteral("Read Input Bits"));
    imgReadInputBits = Picture("imgReadInputBits");
    tmrReadInputBits = GroupTimer(this, "tmrReadInputBits");
    sgMODBUSInputBitsRead = ResultTable("sgMODBUSInputBitsRead", {"Input Bit #", "Value"}, 94);

    ceReadRegStart = SpinField("ceReadRegStart", 0, 9998);
    // Unlike the bit counts, the register counts may be 0; RunRead then sends nothing and shows a
    // failure.
    ceReadRegCnt = SpinField("ceReadRegCnt", 0, 123, 1);
    bReadHolding = Button("bReadHolding", QStringLiteral("Read Holding Registry"));
    imgReadHolding = Picture("imgReadHolding");
    tmrReadHolding = GroupTimer(this, "tmrReadHolding");
    sgMODBUSHoldingRegistryRead =
        ResultTable("sgMODBUSHoldingRegistryRead", {"Register #", "Decimal", "HEX"}, 60);
    ceWriteRegStart = SpinField("ceWriteRegStart", 0, 9998);
    // The value field spans the full 16-bit range, so the cast in bWriteHoldingClick keeps every
    // value.
    ceWriteRegVal = SpinField("ceWriteRegVal", 0, 65535);
    bWriteHolding = Button("bWriteHolding", QStringLiteral("Write Holding Register"));
    imgWriteHolding = Picture("imgWriteHolding");
    tmrWriteHolding = GroupTimer(this, "tmrWriteHolding");
    ceWriteHoldRegsStart = SpinField("ceWriteHoldRegsStart", 0, 9998);
    eWriteHoldRegsHexStr = Named(new QLineEdit, "eWriteHoldRegsHexStr");
    bWriteHoldRegistry = Button("bWriteHoldRegistry", QStringLiteral("Write Holding Registry"));
    imgWriteHoldRegistry = Picture("imgWriteHoldRegistry");
    tmrWriteHoldRegistry = GroupTimer(this, "tmrWriteHoldRegistry");

    ceInputRegStart = SpinField("ceInputRegStart", 0, 4095);
    ceInputRegCnt = SpinField("ceInputRegCnt", 0, 123, 1);
    bReadInputReg = Button("bReadInputReg", QStringLiteral("Read Input Registry"));
    imgReadInputReg = Picture("imgReadInputReg");
    tmrReadInputReg = GroupTimer(this, "tmrReadInputReg");
    sgMODBUSInputRegistryRead =
        ResultTable("sgMODBUSInputRegistryRead", {"Register #", "Decimal", "HEX"}, 60);

    bReadSlaveID = Button("bReadSlaveID", QStringLiteral("Read Slave ID"));
    imgReadSlaveID = Picture("imgReadSlaveID");
    tmrReadSlaveID = GroupTimer(this, "tmrReadSlaveID");
    // The slave ID table gets no headers here; bReadSlaveIDClick writes its cells in three
    // columns.
    sgMODBUSSlaveIDRead = ResultTable("sgMODBUSSlaveIDRead", {}, 60);

    pcMODBUSMasterMode = Named(new QTabWidget, "pcMODBUSMasterMode");
    shMasterReadCoils = Tab(
        "shMasterReadCoils",
        {GroupBox(" Read Coils (FC 01)  ",
                  {{"Coil Start:", ceReadCoilStart}, {"Coil Count:", ceReadCoilCnt}}, bReadCoils,
                  imgReadCoils, "Coil Values:", sgMODBUSCoilsRead),
         GroupBox(" Write Coil (FC 05) ",
                  {{"Coil Number:", ceWriteCoilStart}, {"Set Coil Value [0/1]:", ceWriteCoilValue}},
                  bWriteCoil, imgWriteCoil),
         GroupBox(" Write Coils (FC 15) ",
                  {{"Coil Start:", ceWriteCoilsMultipleStart},
                   {"Set Coils Value - BINARY STRING:", eWriteCoilsBinStr}},
                  bWriteCoils, imgWriteCoils)});
    shMasterReadInputBits = Tab(
        "shMasterReadInputBits",
        {GroupBox(" Read Input Bits (FC 02) ",
                  {{"Input Bit Start:", ceInputBitStart}, {"Input Bit Count:", ceInputBitCnt}},
                  bReadInputBits, imgReadInputBits, "Input Bit Values:", sgMODBUSInputBitsRead)});
    shMasterReadHolding =
        Tab("shMasterReadHolding",
            {GroupBox(" Read Holding Registry (FC 03) ",
                      {{"Registry Start:", ceReadRegStart}, {"Registry Count:", ceReadRegCnt}},
                      bReadHolding, imgReadHolding,
                      "Holding Registry Values:", sgMODBUSHoldingRegistryRead),
             GroupBox(" Write Holding Register (FC 06) ",
                      {{"Register Number:", ceWriteRegStart}, {"Value to Write:", ceWriteRegVal}},
                      bWriteHolding, imgWriteHolding),
             GroupBox(" Write Holding Registry (FC 16) ",
                      {{"Registry Start:", ceWriteHoldRegsStart},
                       {"Set Registry Value - HEX STRING:", eWriteHoldRegsHexStr}},
                      bWriteHoldRegistry, imgWriteHoldRegistry)});
    shMasterReadInputReg =
        Tab("shMasterReadInputReg",
            {GroupBox(" Read Input Registry (FC 04) ",
                      {{"Registry Start:", ceInputRegStart}, {"Registry Count:", ceInputRegCnt}},
                      bReadInputReg, imgReadInputReg,
                      "Input Registry Values:", sgMODBUSInputRegistryRead)});
    TabSheet1 =
        Tab("TabSheet1", {GroupBox(" Read Slave ID (FC 17)  ", {}, bReadSlaveID, imgReadSlaveID,
                                   "Slave ID Bytes:", sgMODBUSSlaveIDRead)});
    pcMODBUSMasterMode->addTab(shMasterReadCoils, QStringLiteral("COILS"));
    pcMODBUSMasterMode->addTab(shMasterReadInputBits, QStringLiteral("INPUT BITS"));
    pcMODBUSMasterMode->addTab(shMasterReadHolding, QStringLiteral("HOLDING REGISTRY"));
    pcMODBUSMasterMode->addTab(shMasterReadInputReg, QStringLiteral("INPUT REGISTRY"));
    pcMODBUSMasterMode->addTab(TabSheet1, QStringLiteral("SLAVE ID"));

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(pTop);
    layout->addWidget(pcMODBUSMasterMode, 1);

    // The handlers pick their group by position, FGroups[0] to FGroups[8], in the order listed
    // here, so an entry moved or added shifts every later index. Each entry holds the button, the
    // picture, the timer, the widgets disabled while locked and the lock hint; the slave ID entry
    // has no widgets to disable, and its last value, false, keeps RefreshControlStates from ever
    // locking it.
    FGroups = {
        {bReadCoils,
         imgReadCoils,
         tmrReadCoils,
         {bReadCoils, ceReadCoilStart, ceReadCoilCnt},
         CoilsHint},
        {bWriteCoil,
         imgWriteCoil,
         tmrWriteCoil,
         {bWriteCoil, ceWriteCoilStart, ceWriteCoilValue},
         CoilsHint},
        {bWriteCoils,
         imgWriteCoils,
         tmrWriteCoils,
         {bWriteCoils, ceWriteCoilsMultipleStart},
         CoilsHint},
        {bReadInputBits,
         imgReadInputBits,
         tmrReadInputBits,
         {bReadInputBits, ceInputBitStart, ceInputBitCnt},
         InputBitsHint},
        {bReadHolding,
         imgReadHolding,
         tmrReadHolding,
         {bReadHolding, ceReadRegStart, ceReadRegCnt},
         HoldingRegistryHint},
        {bWriteHolding,
         imgWriteHolding,
         tmrWriteHolding,
         {bWriteHolding, ceWriteRegStart, ceWriteRegVal},
         HoldingRegisterHint},
        {bWriteHoldRegistry,
         imgWriteHoldRegistry,
         tmrWriteHoldRegistry,
         {bWriteHoldRegistry, ceWriteHoldRegsStart, eWriteHoldRegsHexStr},
         HoldingRegistryHint},
        {bReadInputReg,
         imgReadInputReg,
         tmrReadInputReg,
         {bReadInputReg, ceInputRegStart, ceInputRegCnt},
         InputBitsHint},
        {bReadSlaveID, imgReadSlaveID, tmrReadSlaveID, {}, QString(), false},
    };

    connect(bReadCoils, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bReadCoilsClick));
    connect(bReadInputBits, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bReadInputBitsClick));
    connect(bReadHolding, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bReadHoldingClick));
    connect(bReadInputReg, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bReadInputRegClick));
    connect(bReadSlaveID, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bReadSlaveIDClick));
    connect(bWriteCoil, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bWriteCoilClick));
    connect(bWriteCoils, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bWriteCoilsClick));
    connect(bWriteHolding, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bWriteHoldingClick));
    connect(bWriteHoldRegistry, &QPushButton::clicked, this,
            VeloxApplication::Guarded(this, &TdlgCommand::bWriteHoldRegistryClick));
    // The lambda captures the picture and timer pointers rather than the Group, so it does not
    // refer into FGroups itself.
    for (const Group &g : FGroups) {
        QLabel *picture = g.Picture;
        QTimer *timer = g.Timer;
        // Each timer clears only its own group's picture.
        connect(timer, &QTimer::timeout, this, [picture, timer] {
            picture->clear();
            timer->stop();
        });
    }
    connect(eIPAddr, &QLineEdit::textChanged, this, &TdlgCommand::eIPAddrChange);
    // The two data texts have their key presses judged by eventFilter: binary digits for the
    // coils, hexadecimal digits for the registers.
    eWriteCoilsBinStr->installEventFilter(this);
    eWriteHoldRegsHexStr->installEventFilter(this);
    return page;
}

void TdlgCommand::PrepareMaster()
{
    // Sets the column headers again on the register and bit tables, the slave's register table
    // included; the slave ID table is left without headers.
    sgMODBUSSlaveRegistry->setHorizontalHeaderLabels({"Register #", "Decimal", "HEX"});
    sgMODBUSHoldingRegistryRead->setHorizontalHeaderLabels({"Register #", "Decimal", "HEX"});
    sgMODBUSInputRegistryRead->setHorizontalHeaderLabels({"Register #", "Decimal", "HEX"});
    sgMODBUSCoilsRead->setHorizontalHeaderLabels({"Coil #", "Value"});
    sgMODBUSInputBitsRead->setHorizontalHeaderLabels({"Input Bit #", "Value"});
}

void TdlgCommand::RefreshControlStates()
{
    RefreshMonitorControls();
    // The master may not disturb the slave the monitor polls: same IPv4 number, ports and units
    // aside. Texts that are no address both count as 255.255.255.255.
    const bool locked = MonitorRunning && CompareIPv4(eMBSlaveIP->text(), eIPAddr->text()) == 0;
    // Only groups with CanLock set follow the lock; the slave ID group stays usable whatever
    // address the monitor polls.
    for (const Group &g : FGroups)
        if (g.CanLock)
            SetGroupLocked(g, locked);
    update();
}

void TdlgCommand::SetGroupLocked(const Group &G, bool Locked)
{
    // Locking disables the group's button and fields and shows picture 2 with the hint as tooltip;
    // unlocking clears the picture, an outcome still showing included.
    for (QWidget *w : G.Locked)
        w->setEnabled(!Locked);
    G.Picture->setToolTip(Locked ? G.Hint : QString());
    if (Locked)
        G.Picture->setPixmap(PNGilState[2]);
    else
        G.Picture->clear();
}

void TdlgCommand::ShowOutcome(const Group &G, bool Success)
{
    // Picture 1 marks success and 0 failure. Stopping before starting restarts the full 2500 ms,
    // so a second click within that time keeps the new outcome visible for another 2.5 seconds.
    G.Picture->setPixmap(PNGilState[Success ? 1 : 0]);
    G.Timer->stop();
    G.Timer->start();
}

namespace {

// Backspace, Ctrl+C and Ctrl+V always pass.
bool EditingKey(QChar c)
{
    // These are the characters Backspace, Ctrl+C and Ctrl+V type, codes 8, 3 and 22, so the
    // key-press checks let them through along with the digits.
    return c == u'\b' || c == QChar(3) || c == QChar(22);
}

// Keys the filters of the two data texts leave alone: they move the focus or the cursor, or
// they copy and paste, and type no character into the text. The filters judge only what a key
// would type.
bool UnfilteredKey(const QKeyEvent *Key)
{
    // Tab and Backtab reach the field unfiltered, so the focus can always leave it; Backspace and
    // Delete always edit.
    switch (Key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // the keyboard user's way out of the field
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    // The empty-text test also means that a key reaching the key-press checks always types at
    // least one character, which their Text.at(0) needs.
    return Key->matches(QKeySequence::Copy) || Key->matches(QKeySequence::Paste) ||
           Key->text().isEmpty(); // arrows, Home, End and other keys that type nothing
}

} // namespace

bool TdlgCommand::eventFilter(QObject *watched, QEvent *event)
{
    // Returning true drops the key press; only key presses on the two data texts are judged here,
    // and every other event goes on to QWidget::eventFilter.
    if (event->type() == QEvent::KeyPress &&
        (watched == eWriteCoilsBinStr || watched == eWriteHoldRegsHexStr)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (UnfilteredKey(key))
            return false;
        // Ctrl+C and Ctrl+V have already passed above as Copy and Paste.
        if (key->modifiers() & Qt::ControlModifier)
            return true; // any other Ctrl combination types a control character: dropped
        const QString text = key->text();
        // A key-press check answers whether the character may be typed; the filter returns the
        // opposite, true meaning drop.
        const bool pass = watched == eWriteCoilsBinStr ? eWriteCoilsBinStrKeyPress(text)
                                                       : eWriteHoldRegsHexStrKeyPress(text);
        return !pass;
    }
    return QWidget::eventFilter(watched, event);
}

bool TdlgCommand::eWriteCoilsBinStrKeyPress(const QString &Text)
{
    // Only the first character of the key's text is judged; it exists, since keys that type
    // nothing are let through before this is called.
    const QChar c = Text.at(0);
    return c == u'0' || c == u'1' || EditingKey(c);
}

bool TdlgCommand::eWriteHoldRegsHexStrKeyPress(const QString &Text)
{
    const QChar c = Text.at(0);
    // The test below 128 keeps std::isxdigit to ASCII characters whatever the locale, and away
    // from values beyond an unsigned char; 0 to 9, a to f and A to F pass.
    return (c.unicode() < 128 && std::isxdigit(c.unicode())) || EditingKey(c);
}

namespace {

void PrepareClient(TModbusClient &m, const QLineEdit *ip, const QSpinBox *port,
                   const QSpinBox *unit)
{
    // Each request reads the address row anew, so an edit to the IP, port or unit takes effect at
    // the next click; the field ranges fit the casts, and BaseRegister is set to 0 every time.
    m.Host = ip->text();
    m.Port = static_cast<quint16>(port->value());
    m.UnitID = static_cast<quint8>(unit->value());
    m.BaseRegister = 0;
}

} // namespace

void TdlgCommand::FillBitRows(QTableWidget *Table, int Start, int Count,
                              const TModbusClient::Bits &Values)
{
    // The table gets exactly Count rows, and Values must hold at least Count entries. With Start
    // 100 and Count 3 the rows are numbered 100, 101 and 102 in Number4's form, each value green
    // when true and red when false.
    Table->setRowCount(Count);
    for (int i = 0; i < Count; ++i) {
        const bool v = Values[static_cast<size_t>(i)];
        SetCell(Table, i, 0, Number4(Start + i));
        SetCell(Table, i, 1, BoolToText(v), v ? ValueGreen : FalseRed);
    }
}

void TdlgCommand::FillWordRows(QTableWidget *Table, int Start, int Count,
                               const TModbusClient::Words &Values)
{
    // As in FillBitRows, but with each value shown in decimal and through Hex4, both in green.
    Table->setRowCount(Count);
    for (int i = 0; i < Count; ++i) {
        const quint16 v = Values[static_cast<size_t>(i)];
        SetCell(Table, i, 0, Number4(Start + i));
        SetCell(Table, i, 1, QString::number(v), ValueGreen);
        SetCell(Table, i, 2, Hex4(v), ValueGreen);
    }
}

template <typename Values, typename Request, typename Fill>
bool TdlgCommand::RunRead(const Group &G, QSpinBox *StartField, QSpinBox *CountField,
                          QTableWidget *Table, int &RememberedStart, int &RememberedCount,
                          Values &Data, Request Send, Fill Show)
{
    // The fields are read into the remembered start and count first, so even a refused request
    // leaves them holding the fields' values.
    RememberedCount = CountField->value();
    RememberedStart = StartField->value();
    // A count below 1 can come only from the register groups, whose count fields go down to 0;
    // then nothing is sent and only a failure picture shows.
    if (RememberedCount < 1) {
        ShowOutcome(G, false); // nothing sent, the table keeps what it shows
        return false;
    }
    // The table is emptied before the request, so a failed request leaves it empty; an exception
    // from Send leaves RunRead before ShowOutcome and before the remembered values are zeroed.
    ResetTable(Table);
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    const bool ok = Send(RememberedStart, RememberedCount, Data);
    if (ok)
        (this->*Show)(Table, RememberedStart, RememberedCount, Data);
    else
        RememberedStart = RememberedCount = 0;
    ShowOutcome(G, ok);
    return ok;
}

void TdlgCommand::bReadCoilsClick()
{
    // FGroups[0] is the read coils group.
    RunRead(
        FGroups[0], ceReadCoilStart, ceReadCoilCnt, sgMODBUSCoilsRead, FCoilsReadStart,
        FCoilsReadCnt, FMODBUSCoilsData,
        [this](int start, int count, TModbusClient::Bits &d) {
            return mbMaster.ReadCoils(start, count, d);
        },
        &TdlgCommand::FillBitRows);
}

void TdlgCommand::bReadInputBitsClick()
{
    // FGroups[3] is the read input bits group.
    RunRead(
        FGroups[3], ceInputBitStart, ceInputBitCnt, sgMODBUSInputBitsRead, FInputBitsStart,
        FInputBitsCnt, FMODBUSInputBitsData,
        [this](int start, int count, TModbusClient::Bits &d) {
            return mbMaster.ReadInputBits(start, count, d);
        },
        &TdlgCommand::FillBitRows);
}

void TdlgCommand::bReadHoldingClick()
{
    // Here a connection that breaks during the exchange counts as a failure.
    RunRead(
        FGroups[4], ceReadRegStart, ceReadRegCnt, sgMODBUSHoldingRegistryRead,
        FHoldingRegistryReadStart, FHoldingRegistryReadCnt, FMODBUSHoldingRegistryData,
        [this](int start, int count, TModbusClient::Words &d) {
            // Any exception becomes false here, so RunRead goes on to zero the remembered values
            // and show the failure picture.
            try {
                return mbMaster.ReadHoldingRegisters(start, count, d);
            } catch (...) {
                return false;
            }
        },
        &TdlgCommand::FillWordRows);
}

void TdlgCommand::bReadInputRegClick()
{
    // FGroups[7] is the read input registers group.
    RunRead(
        FGroups[7], ceInputRegStart, ceInputRegCnt, sgMODBUSInputRegistryRead,
        FInputRegistryReadStart, FInputRegistryReadCnt, FMODBUSInputRegistryData,
        [this](int start, int count, TModbusClient::Words &d) {
            return mbMaster.ReadInputRegisters(start, count, d);
        },
        &TdlgCommand::FillWordRows);
}

void TdlgCommand::bReadSlaveIDClick()
{
    // FGroups[8] is the slave ID group; unlike RunRead this keeps no start or count, and on
    // failure the table stays emptied.
    const Group &g = FGroups[8];
    ResetTable(sgMODBUSSlaveIDRead);
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    if (!mbMaster.ReadSlaveID(FMODBUSSlaveIDData)) {
        ShowOutcome(g, false);
        return;
    }
    // The answer's bytes in the order they came, numbered from 1, zeros up to byte 246.
    sgMODBUSSlaveIDRead->setRowCount(246);
    // The answer is taken as 123 words, which FMODBUSSlaveIDData must hold; each word splits into
    // its high byte, then its low byte, in rows 2k and 2k+1. Word 0x1234 at k 0 gives row 1 with
    // 18 and row 2 with 52, the third column showing each byte as text in the system code page.
    for (int k = 0; k < 123; ++k) {
        const quint16 v = FMODBUSSlaveIDData[static_cast<size_t>(k)];
        const quint8 bytes[2] = {static_cast<quint8>(v >> 8), static_cast<quint8>(v & 0xFF)};
        for (int half = 0; half < 2; ++half) {
            const int row = 2 * k + half;
            SetCell(sgMODBUSSlaveIDRead, row, 0, Number4(row + 1));
            SetCell(sgMODBUSSlaveIDRead, row, 1, QString::number(bytes[half]), ValueGreen);
            SetCell(sgMODBUSSlaveIDRead, row, 2,
                    FromSystemCodePage(QByteArray(1, static_cast<char>(bytes[half]))), ValueGreen);
        }
    }
    ShowOutcome(g, true);
}

void TdlgCommand::bWriteCoilClick()
{
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    // The value field holds only 0 or 1, and 1 writes the coil on.
    ShowOutcome(FGroups[1],
                mbMaster.WriteCoil(ceWriteCoilStart->value(), ceWriteCoilValue->value() == 1));
}

void TdlgCommand::bWriteCoilsClick()
{
    const QString text = eWriteCoilsBinStr->text();
    // An empty text sends nothing and changes no picture.
    if (text.isEmpty())
        return;
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    const bool ok = mbMaster.WriteCoils(ceWriteCoilsMultipleStart->value(), CoilsFromText(text));
    ShowOutcome(FGroups[2], ok);
    // The text is cleared after each request that was sent, whether it succeeded or not.
    eWriteCoilsBinStr->clear();
}

void TdlgCommand::bWriteHoldingClick()
{
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    // The value field spans 0 to 65535, so the cast to quint16 loses nothing.
    ShowOutcome(FGroups[5], mbMaster.WriteRegister(ceWriteRegStart->value(),
                                                   static_cast<quint16>(ceWriteRegVal->value())));
}

void TdlgCommand::bWriteHoldRegistryClick()
{
    const auto values = RegistersFromHexText(eWriteHoldRegsHexStr->text()); // may raise
    // An empty result sends nothing and leaves the text and the picture as they are.
    if (!values)
        return;
    PrepareClient(mbMaster, eIPAddr, ePortNr, eUnitIDNr);
    const bool ok = mbMaster.WriteRegisters(ceWriteHoldRegsStart->value(), *values);
    ShowOutcome(FGroups[6], ok);
    // Cleared after each request that was sent, whatever its outcome.
    eWriteHoldRegsHexStr->clear();
}
