/*
 * Describes the master page's nine request groups and five tabs as two constant tables that the
 * page reads while it builds itself. PART pairs a pointer to a page member with that member's name
 * as text, so each control is created into its member and named in one step. Groups() and Tabs()
 * each build their array once, on first call, and hand out a reference that stays valid for the
 * rest of the program. Row order matters: groups that share a tab appear left to right in array
 * order, and tabs appear in Tabs() order.
 */
#include "modbus/CommanderMasterGroups.h"

// A control and its objectName, the member's own name, so the two cannot drift apart.
// clang-format off
#define PART(Member) {&TCommanderMasterPage::Member, #Member}
// clang-format on

namespace CommanderMasterGroups {

namespace {

// Each hint becomes the tooltip of a group's picture while the page is locked. Groups on the same
// register kind share one text, and SetLocked skips any group whose hint is left out.
const char *const CoilsHint =
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Coils!";
const char *const InputBitsHint =
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Input Bits!";
const char *const HoldingRegistryHint =
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Holding Registry!";
const char *const HoldingRegisterHint =
    "IP address used for MODBUS TCP/IP Online Monitor. Cannot access Holding Register!";

} // namespace

// Rows rely on the defaults of GroupSpec and FieldSpec. A row without Table is a write whose box
// ends at its button, and a field that is left out keeps a null Label and is skipped. A number
// field uses Minimum, Maximum and Value only when no setting feeds it; the Write Coils start, for
// example, begins at 1000 within 1000 to 9191. Every Tab named here must also be listed in Tabs(),
// since the page creates the tab widgets from Tabs() before it places any group.
const std::array<GroupSpec, 9> &Groups()
{
    // Built once on the first call, safely even across threads, and shared by every later call.
    // The last row, for the slave ID, has no fields, no hint and no titles. So the lock leaves it
    // alone, and Prepare sets no header labels on its table.
    static const std::array<GroupSpec, 9> groups = {{
        {.Tab = &Page::shMasterReadCoils,
         .Caption = " Read Coils (FC 01)  ",
         .Fields = {{.Label = "Coil Start:", .Number = PART(ceReadCoilStart)},
                    {.Label = "Coil Count:", .Number = PART(ceReadCoilCnt)}},
         .Button = PART(bReadCoils),
         .ButtonText = "Read Coils",
         .Picture = PART(imgReadCoils),
         .Timer = PART(tmrReadCoils),
         .Click = &Page::bReadCoilsClick,
         .Hint = CoilsHint,
         .Table = PART(sgMODBUSCoilsRead),
         .TableCaption = "Coil Values:",
         .Titles = {"Coil #", "Value"},
         .ColumnWidth = 94},
        {.Tab = &Page::shMasterReadCoils,
         .Caption = " Write Coil (FC 05) ",
         .Fields = {{.Label = "Coil Number:", .Number = PART(ceWriteCoilStart)},
                    {.Label = "Set Coil Value [0/1]:", .Number = PART(ceWriteCoilValue)}},
         .Button = PART(bWriteCoil),
         .ButtonText = "Write Coil",
         .Picture = PART(imgWriteCoil),
         .Timer = PART(tmrWriteCoil),
         .Click = &Page::bWriteCoilClick,
         .Hint = CoilsHint},
        {.Tab = &Page::shMasterReadCoils,
         .Caption = " Write Coils (FC 15) ",
         .Fields = {{.Label = "Coil Start:",
                     .Number = PART(ceWriteCoilsMultipleStart),
                     .Minimum = 1000,
                     .Maximum = 9191,
                     .Value = 1000},
                    {.Label = "Set Coils Value - BINARY STRING:",
                     .Text = PART(eWriteCoilsBinStr),
                     .StaysUnlocked = true}},
         .Button = PART(bWriteCoils),
         .ButtonText = "Write Coils",
         .Picture = PART(imgWriteCoils),
         .Timer = PART(tmrWriteCoils),
         .Click = &Page::bWriteCoilsClick,
         .Hint = CoilsHint},
        {.Tab = &Page::shMasterReadInputBits,
         .Caption = " Read Input Bits (FC 02) ",
         .Fields = {{.Label = "Input Bit Start:", .Number = PART(ceInputBitStart)},
                    {.Label = "Input Bit Count:", .Number = PART(ceInputBitCnt)}},
         .Button = PART(bReadInputBits),
         .ButtonText = "Read Input Bits",
         .Picture = PART(imgReadInputBits),
         .Timer = PART(tmrReadInputBits),
         .Click = &Page::bReadInputBitsClick,
         .Hint = InputBitsHint,
         .Table = PART(sgMODBUSInputBitsRead),
         .TableCaption = "Input Bit Values:",
         .Titles = {"Input Bit #", "Value"},
         .ColumnWidth = 94},
        {.Tab = &Page::shMasterReadHolding,
         .Caption = " Read Holding Registry (FC 03) ",
         .Fields = {{.Label = "Registry Start:", .Number = PART(ceReadRegStart)},
                    {.Label = "Registry Count:", .Number = PART(ceReadRegCnt)}},
         .Button = PART(bReadHolding),
         .ButtonText = "Read Holding Registry",
         .Picture = PART(imgReadHolding),
         .Timer = PART(tmrReadHolding),
         .Click = &Page::bReadHoldingClick,
         .Hint = HoldingRegistryHint,
         .Table = PART(sgMODBUSHoldingRegistryRead),
         .TableCaption = "Holding Registry Values:",
         .Titles = {"Register #", "Decimal", "HEX"},
         .ColumnWidth = 60},
        {.Tab = &Page::shMasterReadHolding,
         .Caption = " Write Holding Register (FC 06) ",
         .Fields = {{.Label = "Register Number:", .Number = PART(ceWriteRegStart)},
                    {.Label = "Value to Write:", .Number = PART(ceWriteRegVal)}},
         .Button = PART(bWriteHolding),
         .ButtonText = "Write Holding Register",
         .Picture = PART(imgWriteHolding),
         .Timer = PART(tmrWriteHolding),
         .Click = &Page::bWriteHoldingClick,
         .Hint = HoldingRegisterHint},
        {.Tab = &Page::shMasterReadHolding,
         .Caption = " Write Holding Registry (FC 16) ",
         .Fields = {{.Label = "Registry Start:", .Number = PART(ceWriteHoldRegsStart)},
                    {.Label = "Set Registry Value - HEX STRING:",
                     .Text = PART(eWriteHoldRegsHexStr)}},
         .Button = PART(bWriteHoldRegistry),
         .ButtonText = "Write Holding Registry",
         .Picture = PART(imgWriteHoldRegistry),
         .Timer = PART(tmrWriteHoldRegistry),
         .Click = &Page::bWriteHoldRegistryClick,
         .Hint = HoldingRegistryHint},
        {.Tab = &Page::shMasterReadInputReg,
         .Caption = " Read Input Registry (FC 04) ",
         .Fields = {{.Label = "Registry Start:", .Number = PART(ceInputRegStart)},
                    {.Label = "Registry Count:", .Number = PART(ceInputRegCnt)}},
         .Button = PART(bReadInputReg),
         .ButtonText = "Read Input Registry",
         .Picture = PART(imgReadInputReg),
         .Timer = PART(tmrReadInputReg),
         .Click = &Page::bReadInputRegClick,
         .Hint = InputBitsHint,
         .Table = PART(sgMODBUSInputRegistryRead),
         .TableCaption = "Input Registry Values:",
         .Titles = {"Register #", "Decimal", "HEX"},
         .ColumnWidth = 60},
        {.Tab = &Page::TabSheet1,
         .Caption = " Read Slave ID (FC 17)  ",
         .Button = PART(bReadSlaveID),
         .ButtonText = "Read Slave ID",
         .Picture = PART(imgReadSlaveID),
         .Timer = PART(tmrReadSlaveID),
         .Click = &Page::bReadSlaveIDClick,
         .Table = PART(sgMODBUSSlaveIDRead),
         .TableCaption = "Slave ID Bytes:",
         .ColumnWidth = 60},
    }};
    return groups;
}

// Tab order on screen follows this array, and Prepare selects index 0, the coils tab. Each entry
// creates and names the page member that the groups' Tab pointers refer to, so every tab a group
// names must be listed here.
const std::array<TabSpec, 5> &Tabs()
{
    // The captions become the tab texts through QString::fromLatin1 once all groups are placed.
    static const std::array<TabSpec, 5> tabs = {{{PART(shMasterReadCoils), "COILS"},
                                                 {PART(shMasterReadInputBits), "INPUT BITS"},
                                                 {PART(shMasterReadHolding), "HOLDING REGISTRY"},
                                                 {PART(shMasterReadInputReg), "INPUT REGISTRY"},
                                                 {PART(TabSheet1), "SLAVE ID"}}};
    return tabs;
}

} // namespace CommanderMasterGroups

#undef PART
