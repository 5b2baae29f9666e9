/*
 * Builds the MODBUS master page from the group and tab tables and runs the requests its buttons
 * send. BuildGroups creates each control straight into its page member, places it in a group box
 * on its tab, and records a Group in FGroups. A click finds its Group with GroupOf, copies the
 * address row into mbMaster with PrepareClient and sends one request. The outcome is shown as a
 * picture that the group's single-shot timer clears 2.5 seconds later. SetLocked disables the
 * hinted groups, and an event filter limits what the two data texts accept.
 */
#include "modbus/CommanderMasterPage.h"

#include "common/Named.h"
#include "common/StatusPicture.h"
#include "common/VeloxApplication.h"
#include "modbus/CommanderMasterGroups.h"
#include "modbus/CommanderSettings.h"
#include "modbus/CommanderTexts.h"
#include "modbus/CommanderWidgets.h"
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

#include <algorithm>

using namespace CommanderWidgets;
using namespace CommanderTexts;
using namespace CommanderMasterGroups;

namespace {

// A group box: its fields in a grid, each label above its field to keep groups narrow, then the
// button with its picture, then the result table under its caption.
QGroupBox *GroupBox(const QString &caption, const QList<std::pair<QString, QWidget *>> &fields,
                    QPushButton *button, QLabel *picture, const QString &tableCaption,
                    QTableWidget *table)
{
    // Each field takes two grid rows, its label and then the field. With two fields and a table,
    // for example, rows 0 to 3 hold the fields, row 4 holds the button, row 5 the table caption
    // and row 6 the table.
    auto *box = new QGroupBox(caption);
    auto *grid = new QGridLayout(box);
    int row = 0;
    for (const auto &[label, field] : fields) {
        auto *caption = new QLabel(label);
        caption->setWordWrap(true);
        grid->addWidget(caption, row++, 0, 1, 2);
        grid->addWidget(field, row++, 0, 1, 2);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(button);
    buttons->addWidget(picture);
    // The stretch keeps the button and its picture packed to the left.
    buttons->addStretch(1);
    grid->addLayout(buttons, row++, 0, 1, 2);
    if (table != nullptr) {
        grid->addWidget(new QLabel(tableCaption), row++, 0, 1, 2);
        // Row is not advanced here, so the stretch set below falls on the table's own row and the
        // table takes the spare height. Without a table, the stretch goes to the empty row under
        // the button.
        grid->addWidget(table, row, 0, 1, 2);
    }
    grid->setRowStretch(row, 1); // fields stay at the top
    return box;
}

} // namespace

TCommanderMasterPage::TCommanderMasterPage(const MasterAddress &Address, QWidget *parent)
    : QWidget(parent), FAddress(Address)
{
    setObjectName(QStringLiteral("pgMODBUSMaster"));
    // Index 0 shows a failed request, 1 a successful one and 2 a locked group. ShowOutcome and
    // SetGroupLocked pick their picture by these indexes.
    PNGilState = {StatusPicture(FalseRed, 35), StatusPicture(ValueGreen, 35), ErrorSign(35)};
    pcMODBUSMasterMode = Named(new QTabWidget, "pcMODBUSMasterMode");
    BuildGroups();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(FAddress.Row);
    layout->addWidget(pcMODBUSMasterMode, 1);
    // The two data texts exist only after BuildGroups has run, so the filters must be installed
    // after it.
    eWriteCoilsBinStr->installEventFilter(this);
    eWriteHoldRegsHexStr->installEventFilter(this);
}

void TCommanderMasterPage::BuildGroups()
{
    // The tab widgets come first because each group's box is added to the horizontal layout of the
    // tab its spec names. Groups on one tab therefore sit side by side with equal stretch.
    for (const TabSpec &t : Tabs()) {
        this->*t.Tab.Member = Named(new QWidget, t.Tab.Name);
        new QHBoxLayout(this->*t.Tab.Member);
    }
    for (const GroupSpec &g : Groups()) {
        QList<std::pair<QString, QWidget *>> fields;
        QList<QWidget *> locked;
        for (const FieldSpec &f : g.Fields) {
            if (f.Label == nullptr)
                continue;
            QWidget *field = nullptr;
            if (f.Number.Member != nullptr) {
                // A number field comes from the settings when CommanderSettings knows its name;
                // otherwise it is a plain spin box with the spec's own range and first value. A
                // field without a Number member is a text.
                field = this->*f.Number.Member =
                            CommanderSettings::RowOf(f.Number.Name) != nullptr
                                ? SettingField(f.Number.Name)
                                : SpinField(f.Number.Name, f.Minimum, f.Maximum, f.Value);
            } else {
                field = this->*f.Text.Member = Named(new QLineEdit, f.Text.Name);
            }
            fields.append({QString::fromLatin1(f.Label), field});
            // Fields marked StaysUnlocked stay editable while the page is locked.
            if (!f.StaysUnlocked)
                locked.append(field);
        }
        auto *button = this->*g.Button.Member =
                           Named(new QPushButton(QString::fromLatin1(g.ButtonText)), g.Button.Name);
        auto *picture = this->*g.Picture.Member = Named(new QLabel, g.Picture.Name);
        picture->setFixedSize(35, 35);
        // The timer is parented to the page. Each outcome starts it, and its timeout clears that
        // group's picture after 2500 ms.
        auto *timer = this->*g.Timer.Member = Named(new QTimer(this), g.Timer.Name);
        timer->setInterval(2500);
        timer->setSingleShot(true);
        QTableWidget *table = nullptr;
        if (g.Table.Member != nullptr)
            table = this->*g.Table.Member = ResultTable(g.Table.Name, g.Titles, g.ColumnWidth);
        auto *box = GroupBox(QString::fromLatin1(g.Caption), fields, button, picture,
                             QString::fromLatin1(g.TableCaption), table);
        // The cast holds because every tab got a QHBoxLayout in the first loop.
        static_cast<QHBoxLayout *>((this->*g.Tab)->layout())->addWidget(box, 1);

        // The button is always first among the widgets the lock disables.
        locked.prepend(button);
        // FGroups keeps the order of Groups(). A spec without a hint gives an empty Hint, and
        // SetLocked checks that.
        FGroups.append({button, picture, timer, locked, QString::fromLatin1(g.Hint)});
        // The click runs the member handler that the spec names, wrapped by
        // VeloxApplication::Guarded.
        connect(button, &QPushButton::clicked, this, VeloxApplication::Guarded(this, g.Click));
        // Each timer clears only its own group's picture.
        connect(timer, &QTimer::timeout, this, [picture, timer] {
            picture->clear();
            timer->stop();
        });
    }
    // Tabs are added only once their groups are in them, in Tabs() order.
    for (const TabSpec &t : Tabs())
        pcMODBUSMasterMode->addTab(this->*t.Tab.Member, QString::fromLatin1(t.Caption));
}

// Linear search over the nine groups. The button must be one that BuildGroups created, which the
// assertion checks in debug builds.
const TCommanderMasterPage::Group &TCommanderMasterPage::GroupOf(const QPushButton *Button) const
{
    const auto g = std::find_if(FGroups.cbegin(), FGroups.cend(),
                                [Button](const Group &G) { return G.Button == Button; });
    Q_ASSERT(g != FGroups.cend());
    return *g;
}

// Selects the first tab, zeroes the remembered start and count of every read, and sets the header
// labels again on the tables that have titles. The slave ID table has none, so it is skipped.
void TCommanderMasterPage::Prepare()
{
    pcMODBUSMasterMode->setCurrentIndex(0);
    FHoldingRegistryReadCnt = FHoldingRegistryReadStart = 0;
    FCoilsReadCnt = FCoilsReadStart = 0;
    FInputBitsCnt = FInputBitsStart = 0;
    FInputRegistryReadCnt = FInputRegistryReadStart = 0;
    for (const GroupSpec &g : Groups())
        if (g.Table.Member != nullptr && !g.Titles.isEmpty())
            (this->*g.Table.Member)->setHorizontalHeaderLabels(g.Titles);
}

// Only groups with a hint are touched, so the slave ID group stays usable while the page is
// locked.
void TCommanderMasterPage::SetLocked(bool Locked)
{
    for (const Group &g : FGroups)
        if (!g.Hint.isEmpty())
            SetGroupLocked(g, Locked);
}

// Locking disables the button and the lockable fields, and shows the locked picture with the hint
// as its tooltip. Unlocking clears the tooltip and the picture, including any outcome still shown.
void TCommanderMasterPage::SetGroupLocked(const Group &G, bool Locked)
{
    for (QWidget *w : G.Locked)
        w->setEnabled(!Locked);
    G.Picture->setToolTip(Locked ? G.Hint : QString());
    if (Locked)
        G.Picture->setPixmap(PNGilState[2]);
    else
        G.Picture->clear();
}

// Stopping before starting restarts the countdown, so a second outcome within 2.5 seconds still
// stays up for the full time.
void TCommanderMasterPage::ShowOutcome(const Group &G, bool Success)
{
    G.Picture->setPixmap(PNGilState[Success ? 1 : 0]);
    G.Timer->stop();
    G.Timer->start();
}

namespace {

// Backspace, Ctrl+C and Ctrl+V always pass.
bool EditingKey(QChar c)
{
    return c == u'\b' || c == QChar(3) || c == QChar(22);
}

// Keys the filters of the two data texts leave alone: they move the focus or the cursor, or
// they copy and paste, and type no character into the text. The filters judge only what a key
// would type.
bool UnfilteredKey(const QKeyEvent *Key)
{
    // Tab, Backtab, Backspace and Delete pass before any check of the text they carry.
    switch (Key->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab: // the keyboard user's way out of the field
    case Qt::Key_Backspace:
    case Qt::Key_Delete:
        return true;
    default:
        break;
    }
    return Key->matches(QKeySequence::Copy) || Key->matches(QKeySequence::Paste) ||
           Key->text().isEmpty(); // arrows, Home, End and other keys that type nothing
}

} // namespace

// Returning true swallows the key. Unfiltered keys are tested first, so Ctrl+C and Ctrl+V pass
// before the Ctrl check drops other combinations. Only keys with non-empty text reach the two
// per-field checks.
bool TCommanderMasterPage::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::KeyPress &&
        (watched == eWriteCoilsBinStr || watched == eWriteHoldRegsHexStr)) {
        const auto *key = static_cast<QKeyEvent *>(event);
        if (UnfilteredKey(key))
            return false;
        if (key->modifiers() & Qt::ControlModifier)
            return true; // any other Ctrl combination types a control character: dropped
        const QString text = key->text();
        const bool pass = watched == eWriteCoilsBinStr ? eWriteCoilsBinStrKeyPress(text)
                                                       : eWriteHoldRegsHexStrKeyPress(text);
        // A check returns true to let the key through, so the filter returns its negation.
        return !pass;
    }
    return QWidget::eventFilter(watched, event);
}

bool TCommanderMasterPage::eWriteCoilsBinStrKeyPress(const QString &Text)
{
    // Text is never empty here because the filter lets keys with empty text pass earlier. Only its
    // first character is judged.
    const QChar c = Text.at(0);
    return c == u'0' || c == u'1' || EditingKey(c);
}

bool TCommanderMasterPage::eWriteHoldRegsHexStrKeyPress(const QString &Text)
{
    const QChar c = Text.at(0);
    // The check below 128 keeps std::isxdigit to ASCII, so only 0 to 9, a to f and A to F pass.
    return (c.unicode() < 128 && std::isxdigit(c.unicode())) || EditingKey(c);
}

// The address row is read again before every request, so edits to it take effect on the next click
// without any other step.
void TCommanderMasterPage::PrepareClient()
{
    mbMaster.Host = FAddress.IPAddr->text();
    mbMaster.Port = static_cast<quint16>(FAddress.PortNr->value());
    mbMaster.UnitID = static_cast<quint8>(FAddress.UnitIDNr->value());
    mbMaster.BaseRegister = 0;
}

// The table gets exactly Count rows, numbered from Start. With Start 10 and Count 3, the rows read
// 10, 11 and 12 and take Values[0] to Values[2], green for set and red for clear.
void TCommanderMasterPage::FillBitRows(QTableWidget *Table, int Start, int Count,
                                       const TModbusClient::Bits &Values)
{
    Table->setRowCount(Count);
    for (int i = 0; i < Count; ++i) {
        const bool v = Values[static_cast<size_t>(i)];
        SetCell(Table, i, 0, Number4(Start + i));
        SetCell(Table, i, 1, BoolToText(v), v ? ValueGreen : FalseRed);
    }
}

// Each word is shown both in decimal and through Hex4, with rows numbered from Start as in
// FillBitRows.
void TCommanderMasterPage::FillWordRows(QTableWidget *Table, int Start, int Count,
                                        const TModbusClient::Words &Values)
{
    Table->setRowCount(Count);
    for (int i = 0; i < Count; ++i) {
        const quint16 v = Values[static_cast<size_t>(i)];
        SetCell(Table, i, 0, Number4(Start + i));
        SetCell(Table, i, 1, QString::number(v), ValueGreen);
        SetCell(Table, i, 2, Hex4(v), ValueGreen);
    }
}

// Shared flow of the four reads. It remembers the requested range, refuses a count below 1 without
// sending anything, clears the table, sends, and on success fills the table through the given
// member function. On failure the remembered range goes back to 0 and 0, as after Prepare.
template <typename Values, typename Request, typename Fill>
bool TCommanderMasterPage::RunRead(const Group &G, QSpinBox *StartField, QSpinBox *CountField,
                                   QTableWidget *Table, int &RememberedStart, int &RememberedCount,
                                   Values &Data, Request Send, Fill Show)
{
    // The remembered values take the field values even when the count is then refused.
    RememberedCount = CountField->value();
    RememberedStart = StartField->value();
    if (RememberedCount < 1) {
        ShowOutcome(G, false); // nothing sent, the table keeps what it shows
        return false;
    }
    ResetTable(Table);
    PrepareClient();
    const bool ok = Send(RememberedStart, RememberedCount, Data);
    if (ok)
        (this->*Show)(Table, RememberedStart, RememberedCount, Data);
    else
        RememberedStart = RememberedCount = 0;
    ShowOutcome(G, ok);
    return ok;
}

void TCommanderMasterPage::bReadCoilsClick()
{
    RunRead(
        GroupOf(bReadCoils), ceReadCoilStart, ceReadCoilCnt, sgMODBUSCoilsRead, FCoilsReadStart,
        FCoilsReadCnt, FMODBUSCoilsData,
        [this](int start, int count, TModbusClient::Bits &d) {
            return mbMaster.ReadCoils(start, count, d);
        },
        &TCommanderMasterPage::FillBitRows);
}

void TCommanderMasterPage::bReadInputBitsClick()
{
    RunRead(
        GroupOf(bReadInputBits), ceInputBitStart, ceInputBitCnt, sgMODBUSInputBitsRead,
        FInputBitsStart, FInputBitsCnt, FMODBUSInputBitsData,
        [this](int start, int count, TModbusClient::Bits &d) {
            return mbMaster.ReadInputBits(start, count, d);
        },
        &TCommanderMasterPage::FillBitRows);
}

void TCommanderMasterPage::bReadHoldingClick()
{
    // Here a connection that breaks during the exchange counts as a failure.
    RunRead(
        GroupOf(bReadHolding), ceReadRegStart, ceReadRegCnt, sgMODBUSHoldingRegistryRead,
        FHoldingRegistryReadStart, FHoldingRegistryReadCnt, FMODBUSHoldingRegistryData,
        [this](int start, int count, TModbusClient::Words &d) {
            // An exception from the client becomes a plain failure, so RunRead zeroes the range
            // and shows the red picture.
            try {
                return mbMaster.ReadHoldingRegisters(start, count, d);
            } catch (...) {
                return false;
            }
        },
        &TCommanderMasterPage::FillWordRows);
}

void TCommanderMasterPage::bReadInputRegClick()
{
    RunRead(
        GroupOf(bReadInputReg), ceInputRegStart, ceInputRegCnt, sgMODBUSInputRegistryRead,
        FInputRegistryReadStart, FInputRegistryReadCnt, FMODBUSInputRegistryData,
        [this](int start, int count, TModbusClient::Words &d) {
            return mbMaster.ReadInputRegisters(start, count, d);
        },
        &TCommanderMasterPage::FillWordRows);
}

void TCommanderMasterPage::bReadSlaveIDClick()
{
    // The table is cleared before the request, so a failed read leaves it empty with the red
    // picture.
    const Group &g = GroupOf(bReadSlaveID);
    ResetTable(sgMODBUSSlaveIDRead);
    PrepareClient();
    if (!mbMaster.ReadSlaveID(FMODBUSSlaveIDData)) {
        ShowOutcome(g, false);
        return;
    }
    // The answer's bytes in the order they came, numbered from 1, zeros up to byte 246.
    sgMODBUSSlaveIDRead->setRowCount(246);
    // The answer is read as 123 words and split into 246 rows, high byte first. Word k gives rows
    // 2k+1 and 2k+2, so word 0 fills rows 1 and 2.
    for (int k = 0; k < 123; ++k) {
        const quint16 v = FMODBUSSlaveIDData[static_cast<size_t>(k)];
        const quint8 bytes[2] = {static_cast<quint8>(v >> 8), static_cast<quint8>(v & 0xFF)};
        for (int half = 0; half < 2; ++half) {
            const int row = 2 * k + half;
            SetCell(sgMODBUSSlaveIDRead, row, 0, Number4(row + 1));
            SetCell(sgMODBUSSlaveIDRead, row, 1, QString::number(bytes[half]), ValueGreen);
            // The third column shows the byte decoded through the system code page.
            SetCell(sgMODBUSSlaveIDRead, row, 2,
                    FromSystemCodePage(QByteArray(1, static_cast<char>(bytes[half]))), ValueGreen);
        }
    }
    ShowOutcome(g, true);
}

void TCommanderMasterPage::bWriteCoilClick()
{
    PrepareClient();
    // Only the value 1 writes the coil on; any other value writes it off.
    ShowOutcome(GroupOf(bWriteCoil),
                mbMaster.WriteCoil(ceWriteCoilStart->value(), ceWriteCoilValue->value() == 1));
}

void TCommanderMasterPage::bWriteCoilsClick()
{
    const QString text = eWriteCoilsBinStr->text();
    // Empty text sends nothing and leaves the picture as it is.
    if (text.isEmpty())
        return;
    PrepareClient();
    const bool ok = mbMaster.WriteCoils(ceWriteCoilsMultipleStart->value(), CoilsFromText(text));
    ShowOutcome(GroupOf(bWriteCoils), ok);
    // The text is cleared after every attempt, whether the write succeeded or failed.
    eWriteCoilsBinStr->clear();
}

void TCommanderMasterPage::bWriteHoldingClick()
{
    PrepareClient();
    ShowOutcome(GroupOf(bWriteHolding),
                mbMaster.WriteRegister(ceWriteRegStart->value(),
                                       static_cast<quint16>(ceWriteRegVal->value())));
}

void TCommanderMasterPage::bWriteHoldRegistryClick()
{
    const auto values = RegistersFromHexText(eWriteHoldRegsHexStr->text()); // may raise
    // Text that yields no values sends nothing and keeps the text for correction; otherwise it is
    // cleared after the attempt.
    if (!values)
        return;
    PrepareClient();
    const bool ok = mbMaster.WriteRegisters(ceWriteHoldRegsStart->value(), *values);
    ShowOutcome(GroupOf(bWriteHoldRegistry), ok);
    eWriteHoldRegsHexStr->clear();
}
