// The settings sheet model: choice tables, the per-model and per-server choices, and the serial
// page's per-port text.
#include "configurator/config/settings_sheet.h"

#include <gtest/gtest.h>

#include <string>

#include "configurator/config/tests/fixtures.h"
#include "configurator/protocol/model_table.h"

namespace vexor::config {
namespace {

using test::Rec;

// "label=value|..." with the labels as they stand, blanks included.
std::string rows(std::span<const Choice> choices) {
    std::string out;
    for (const Choice& c : choices) {
        // The bar goes in only before a pair that follows another, so an empty span gives "" and a
        // single choice gives no bar at all.
        if (!out.empty()) out += '|';
        // Labels are copied as they stand, which is why expected strings keep padded labels such
        // as "Enable " and "DHCP      " with their blanks.
        out += std::string(c.label) + "=" + std::to_string(c.value);
    }
    return out;
}

// A record whose masks are the model table's, as discovery fills them.
Rec server(std::uint16_t model, std::uint32_t firmware) {
    // findModel may return null for a model and firmware the table lacks; the record then gets one
    // port and keeps the masks a fresh Rec starts with.
    const ModelEntry* m = findModel(model, firmware);
    Rec r(model, firmware, m ? m->portCount : 1);
    if (m) {
        r.s->interfaceMask = m->interfaceMask;
        r.s->featureMask = m->featureMask;
        r.s->opModeMask = m->opModeMask;
    }
    return r;
}

// Every table is compared whole as label=value pairs, where the value is what the record stores,
// not the row index: in StopBitsA the row "1.5" holds 4. ParityB differs from ParityA only in
// Space holding 4 rather than 64, and Interface reuses values 3 and 4 for the 2-wire labels.
TEST(SettingsSheet, ChoiceTablesAsTheSheetLabelsThem) {
    struct Case {
        ChoiceTable table;
        const char* rows;
    };
    const Case cases[] = {
        {ChoiceTable::Baud,
         "50=0|75=1|150=2|300=3|600=4|1200=5|2400=6|4800=7|7200=8|9600=9|19200=10|38400=11|"
         "57600=12|115200=13|230400=14"},
        {ChoiceTable::DataBits, "5=0|6=1|7=2|8=3"},
        {ChoiceTable::StopBitsA, "1=0|1.5=4|2=8"},
        {ChoiceTable::StopBitsB, "1=0|2=8"},
        {ChoiceTable::ParityA, "None=0|Even=16|Odd=32|Mark=48|Space=64"},
        {ChoiceTable::ParityB, "None=0|Even=16|Odd=32|Mark=48|Space=4"},
        {ChoiceTable::Flow1, "None=0|RTS/CTS=1|Xon/Xoff=2|DTR/DSR=3"},
        {ChoiceTable::Flow2, "None=0|RTS/CTS=64|Xon/Xoff=128"},
        {ChoiceTable::Flow3, "None=0|RTS/CTS=64|Xon/Xoff=128|Both=192"},
        {ChoiceTable::Flow4, "None=0|RTS/CTS=64|Xon/Xoff=128|DTR/DSR=32"},
        {ChoiceTable::UartFifo, "Enable=1|Disable=0"},
        {ChoiceTable::Dhcp, "Disable=0|Enable =1"},
        {ChoiceTable::IpConfig, "Static IP =0|DHCP      =1|DHCP/BootP=2|BootP     =3"},
        {ChoiceTable::Interface,
         "RS-232=1|RS-422=2|RS-485 ADDC=3|RS-485 RTS=4|RS-485 ADDC 2 wire=3|RS-485 RTS 2 wire=4|"
         "RS-485 ADDC 4 wire=5|RS-485 RTS 4 wire=6"},
        {ChoiceTable::OpMode,
         "Host Based / Driver Mode=2|Pair Connection (Slave)=8|Pair Connection (Master)=1|"
         "TCP Server=10|TCP Client=13|UDP Server/Client=14|Ethernet Modem=12"},
        {ChoiceTable::ConnectMode, "Startup=0|Any Character=1"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rows(choiceTable(c.table)), c.rows) << static_cast<int>(c.table);

    // The availability bits of the filtered tables.
    std::string bits;
    // The bit of a row is the mask bit a server must have for that row to be offered. Interface
    // bits rise from 16 in row order, while op-mode bits do not follow row order: Pair Connection
    // (Master) is 16 and TCP Server is 4.
    for (const Choice& c : choiceTable(ChoiceTable::Interface)) bits += std::to_string(c.bit) + " ";
    EXPECT_EQ(bits, "16 32 64 128 256 512 1024 2048 ");
    bits.clear();
    for (const Choice& c : choiceTable(ChoiceTable::OpMode)) bits += std::to_string(c.bit) + " ";
    EXPECT_EQ(bits, "1 32 16 4 2 8 64 ");
}

// Records here carry only a model, so the stop, parity and flow tables and interface editability
// are shown to depend on the model alone. 0x8211 and 0x8311 answer like 0x211 and 0x311, and among
// these cases only 0x331, 0x332 and 0x334 let the interface be edited.
TEST(SettingsSheet, SerialTablesAndInterfaceByModel) {
    struct Case {
        std::uint16_t model;
        ChoiceTable stop, parity, flow;
        bool interfaceEditable;
    };
    using T = ChoiceTable;
    const Case cases[] = {
        {0x211, T::StopBitsA, T::ParityA, T::Flow1, false},
        {0x8211, T::StopBitsA, T::ParityA, T::Flow1, false},
        {0x311, T::StopBitsB, T::ParityB, T::Flow2, false},
        {0x8311, T::StopBitsB, T::ParityB, T::Flow2, false},
        {0x301, T::StopBitsA, T::ParityA, T::Flow4, false},
        {0x302, T::StopBitsA, T::ParityA, T::Flow4, false},
        {0x304, T::StopBitsA, T::ParityA, T::Flow4, false},
        {0x331, T::StopBitsA, T::ParityA, T::Flow2, true},
        {0x332, T::StopBitsA, T::ParityA, T::Flow2, true},
        {0x334, T::StopBitsA, T::ParityA, T::Flow2, true},
        {0x303, T::StopBitsA, T::ParityA, T::Flow3, false},
        {0x308, T::StopBitsA, T::ParityA, T::Flow3, false},
    };
    for (const Case& c : cases) {
        ServerRecord r;
        r.model = c.model;
        // Streaming std::hex makes a failure name the model in the same form as the case table.
        EXPECT_EQ(tableFor(SheetChoice::StopBits, r), c.stop) << std::hex << c.model;
        EXPECT_EQ(tableFor(SheetChoice::Parity, r), c.parity) << std::hex << c.model;
        EXPECT_EQ(tableFor(SheetChoice::FlowControl, r), c.flow) << std::hex << c.model;
        EXPECT_EQ(interfaceEditable(r), c.interfaceEditable) << std::hex << c.model;
    }
    // settingCodeOf gives the record code a sheet choice reads and writes, here the same code the
    // port tests below pass to num.
    EXPECT_EQ(settingCodeOf(SheetChoice::FlowControl), kCodeFlowControl);
    EXPECT_EQ(settingCodeOf(SheetChoice::Interface), kCodeInterface);
}

// server() fills the masks from the model table, so the interface and mode rows offered are the
// table rows whose bits the masks hold, kept in table order. For 0x334 that leaves RS-422 and both
// RS-485 rows, and four of the seven modes, with both Pair Connection rows and Ethernet Modem
// gone.
TEST(SettingsSheet, RowsFilteredByTheServersMasksAndFeatures) {
    struct Case {
        std::uint16_t model;
        std::uint32_t firmware;
        const char* interfaces;
        const char* modes;
        const char* ipCaption;
        ChoiceTable ipTable;
        bool ipEditable;
    };
    const Case cases[] = {
        {0x334, 0x02030000, "RS-422=2|RS-485 ADDC=3|RS-485 RTS=4",
         "Host Based / Driver Mode=2|TCP Server=10|TCP Client=13|UDP Server/Client=14",
         "IP Configuration", ChoiceTable::IpConfig, true},
        {0x331, 0x02030000, "RS-422=2|RS-485 ADDC=3|RS-485 RTS=4",
         "Host Based / Driver Mode=2|Pair Connection (Slave)=8|Pair Connection (Master)=1|"
         "TCP Server=10|TCP Client=13|UDP Server/Client=14",
         "IP Configuration", ChoiceTable::IpConfig, true},
        {0x211, 0x01030000,
         "RS-232=1|RS-422=2|RS-485 ADDC 2 wire=3|RS-485 RTS 2 wire=4|RS-485 ADDC 4 wire=5|"
         "RS-485 RTS 4 wire=6",
         "Host Based / Driver Mode=2|Pair Connection (Slave)=8|Pair Connection (Master)=1|"
         "TCP Server=10|TCP Client=13|UDP Server/Client=14|Ethernet Modem=12",
         "DHCP", ChoiceTable::Dhcp, true},
        // Below firmware 2.3 a 311 knows DHCP on or off only.
        {0x311, 0x02020000, "RS-232=1|RS-422=2|RS-485 ADDC=3|RS-485 RTS=4",
         "Host Based / Driver Mode=2|Pair Connection (Slave)=8|Pair Connection (Master)=1|"
         "TCP Server=10|TCP Client=13|UDP Server/Client=14|Ethernet Modem=12",
         "DHCP", ChoiceTable::Dhcp, true},
        {0x311, 0x02030000, "RS-232=1|RS-422=2|RS-485 ADDC=3|RS-485 RTS=4",
         "Host Based / Driver Mode=2|Pair Connection (Slave)=8|Pair Connection (Master)=1|"
         "TCP Server=10|TCP Client=13|UDP Server/Client=14|Ethernet Modem=12",
         "IP Configuration", ChoiceTable::IpConfig, true},
    };
    for (const Case& c : cases) {
        // Tags every failure in this pass with the model and firmware in hex.
        SCOPED_TRACE(testing::Message() << std::hex << c.model << " " << c.firmware);
        const Rec r = server(c.model, c.firmware);
        EXPECT_EQ(rows(choicesFor(SheetChoice::Interface, *r.s)), c.interfaces);
        EXPECT_EQ(rows(choicesFor(SheetChoice::OpMode, *r.s)), c.modes);
        EXPECT_STREQ(ipConfigCaption(*r.s), c.ipCaption);
        EXPECT_EQ(tableFor(SheetChoice::IpConfig, *r.s), c.ipTable);
        // The IP choices are the whole table that tableFor picks, with no rows masked out.
        EXPECT_EQ(rows(choicesFor(SheetChoice::IpConfig, *r.s)), rows(choiceTable(c.ipTable)));
        EXPECT_EQ(ipConfigEditable(*r.s), c.ipEditable);
    }
    // A server the model table does not know offers no interface or mode and no IP choice.
    ServerRecord unknown;
    // 0x999 has no model entry; the caption still falls back to "DHCP" even though the choice
    // cannot be edited.
    unknown.model = 0x999;
    EXPECT_TRUE(choicesFor(SheetChoice::Interface, unknown).empty());
    EXPECT_TRUE(choicesFor(SheetChoice::OpMode, unknown).empty());
    EXPECT_FALSE(ipConfigEditable(unknown));
    EXPECT_STREQ(ipConfigCaption(unknown), "DHCP");
}

TEST(SettingsSheet, RowOfAValue) {
    // choiceRow looks rows up by stored value. In ParityB, 0x04 is Space at row 4; 0x40 is Space
    // only in ParityA, so here it is absent: choiceRow gives row 0 while findChoice gives null. An
    // empty table gives -1.
    const auto parity = choiceTable(ChoiceTable::ParityB);
    EXPECT_EQ(choiceRow(parity, 0x04), 4);
    EXPECT_EQ(choiceRow(parity, 0x40), 0);  // not in the table: the drop-down shows row 0
    EXPECT_EQ(findChoice(parity, 0x40), nullptr);
    EXPECT_EQ(choiceRow({}, 0), -1);
}

TEST(SettingsSheet, PortSettingsText) {
    // A four-port VX-D4: each port its own line, the interface from its own slot.
    Rec d4 = server(0x334, 0x02030000);
    // The last argument of num is the port; port 1 is filled first so its slots are shown apart
    // from port 0. Baud 13 reads 115200, parity 0x20 "O", data bits 2 "7", stop bits 0x04 "1.5" in
    // StopBitsA, and flow 0x40 RTS/CTS in Flow2.
    d4.num(kCodeBaudRate, 13, 1).num(kCodeParity, 0x20, 1).num(kCodeDataBits, 2, 1);
    d4.num(kCodeStopBits, 0x04, 1).num(kCodeFlowControl, 0x40, 1).num(kCodeUartFifo, 0, 1);
    d4.num(kCodeInterface, kInterfaceRs485Rts, 1);
    d4.num(kCodeBaudRate, 9, 0).num(kCodeParity, 0x00, 0).num(kCodeDataBits, 3, 0);
    d4.num(kCodeStopBits, 0x00, 0).num(kCodeFlowControl, 0x00, 0).num(kCodeUartFifo, 1, 0);
    d4.num(kCodeInterface, kInterfaceRs422, 0);
    // Port 0 traced: baud 9 is 9600, parity 0 "N", data bits 3 "8", stop 0 "1", flow 0 None, FIFO
    // 1 Enable, then its own RS-422 slot.
    EXPECT_EQ(portSettingsText(*d4.s, 0), "9600,N-8-1,None,FIFO Enable,RS-422");
    EXPECT_EQ(portSettingsText(*d4.s, 1), "115200,O-7-1.5,RTS/CTS,FIFO Disable,RS-485 RTS");

    // A VX-C4 offers one interface: that row's label whatever the record says.
    Rec c4 = server(0x304, 0x02030000);
    // 0x304 uses Flow4, where 0x20 is DTR/DSR. Parity 0x30 is Mark, stop 0x08 is "2" and baud 14
    // is 230400. No interface is written, yet the text reads RS-232.
    c4.num(kCodeBaudRate, 14, 3).num(kCodeParity, 0x30, 3).num(kCodeDataBits, 3, 3);
    c4.num(kCodeStopBits, 0x08, 3).num(kCodeFlowControl, 0x20, 3).num(kCodeUartFifo, 1, 3);
    EXPECT_EQ(portSettingsText(*c4.s, 3), "230400,M-8-2,DTR/DSR,FIFO Enable,RS-232");

    // A VX-B1 with its own space parity and flow bits.
    Rec b1 = server(0x311, 0x02030000);
    // No port argument is given, and portSettingsText reads port 0. 0x311 takes ParityB, so 0x04
    // gives "S", StopBitsB gives 0x08 as "2", Flow2 gives 0x80 as Xon/Xoff, data bits 0 give "5"
    // and baud 5 gives 1200.
    b1.num(kCodeBaudRate, 5).num(kCodeParity, 0x04).num(kCodeDataBits, 0).num(kCodeStopBits, 0x08);
    b1.num(kCodeFlowControl, 0x80).num(kCodeUartFifo, 1);
    EXPECT_EQ(portSettingsText(*b1.s, 0), "1200,S-5-2,Xon/Xoff,FIFO Enable,RS-232");

    // A value no row holds shows row 0, as the drop-down does.
    Rec a1 = server(0x211, 0x01040000);
    // Baud value 15 lies past the last row (14), so the text shows row 0's "50". Flow 3 is DTR/DSR
    // in Flow1. Parity, data and stop bits are left as the record had them and come out as their
    // row-0 labels.
    a1.num(kCodeBaudRate, 15).num(kCodeFlowControl, 3).num(kCodeUartFifo, 0);
    EXPECT_EQ(portSettingsText(*a1.s, 0), "50,N-5-1,DTR/DSR,FIFO Disable,RS-232");

    // A bare record yields an empty string rather than a line of row-0 labels.
    ServerRecord unbound;
    EXPECT_EQ(portSettingsText(unbound, 0), "");
}

}  // namespace
}  // namespace vexor::config
