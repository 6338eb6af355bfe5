/*
 * Holds the drop-down tables of the configuration sheet and picks, per server, which table and
 * which of its rows a drop-down shows. tableFor chooses by model through kSerialModels or by
 * feature bit, choicesFor filters interface and operating-mode rows by the server's masks, and
 * choiceRow maps a stored value to a row. portSettingsText reads a port's serial values, from the
 * record or a caller's buffer, and formats them through the same lookups so the list matches what
 * the drop-downs would show.
 */
#include "configurator/config/settings_sheet.h"

#include <array>
#include <cstdio>

#include "configurator/config/value_forms.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

// Baud values are row indices 0..14, not rates; only the label carries the rate.
constexpr Choice kBaud[] = {{"50", 0},     {"75", 1},      {"150", 2},    {"300", 3},
                            {"600", 4},    {"1200", 5},    {"2400", 6},   {"4800", 7},
                            {"7200", 8},   {"9600", 9},    {"19200", 10}, {"38400", 11},
                            {"57600", 12}, {"115200", 13}, {"230400", 14}};
constexpr Choice kDataBits[] = {{"5", 0}, {"6", 1}, {"7", 2}, {"8", 3}};
// Stop bits, parity and flow values are bit fields of the stored setting; the A and B variants
// differ per model, e.g. ParityB stores Space as 0x04 where ParityA uses 0x40.
constexpr Choice kStopBitsA[] = {{"1", 0x00}, {"1.5", 0x04}, {"2", 0x08}};
constexpr Choice kStopBitsB[] = {{"1", 0x00}, {"2", 0x08}};
constexpr Choice kParityA[] = {
    {"None", 0x00}, {"Even", 0x10}, {"Odd", 0x20}, {"Mark", 0x30}, {"Space", 0x40}};
constexpr Choice kParityB[] = {
    {"None", 0x00}, {"Even", 0x10}, {"Odd", 0x20}, {"Mark", 0x30}, {"Space", 0x04}};
constexpr Choice kFlow1[] = {{"None", 0}, {"RTS/CTS", 1}, {"Xon/Xoff", 2}, {"DTR/DSR", 3}};
constexpr Choice kFlow2[] = {{"None", 0x00}, {"RTS/CTS", 0x40}, {"Xon/Xoff", 0x80}};
constexpr Choice kFlow3[] = {{"None", 0x00}, {"RTS/CTS", 0x40}, {"Xon/Xoff", 0x80}, {"Both", 0xC0}};
constexpr Choice kFlow4[] = {
    {"None", 0x00}, {"RTS/CTS", 0x40}, {"Xon/Xoff", 0x80}, {"DTR/DSR", 0x20}};
constexpr Choice kUartFifo[] = {{"Enable", 1}, {"Disable", 0}};
// This table is used when the server lacks kFeatureIpConfig, the four-row IpConfig table
// otherwise.
constexpr Choice kDhcp[] = {{"Disable", 0}, {"Enable ", 1}};
constexpr Choice kIpConfig[] = {
    {"Static IP ", 0}, {"DHCP      ", 1}, {"DHCP/BootP", 2}, {"BootP     ", 3}};
// Two rows can share a value, e.g. RS-485 ADDC and RS-485 ADDC 2 wire, so findChoice returns
// whichever of them is first among the rows offered.
constexpr Choice kInterface[] = {
    {"RS-232", kInterfaceRs232, kInterfaceBitRs232},
    {"RS-422", kInterfaceRs422, kInterfaceBitRs422},
    {"RS-485 ADDC", kInterfaceRs485Addc, kInterfaceBitRs485Addc},
    {"RS-485 RTS", kInterfaceRs485Rts, kInterfaceBitRs485Rts},
    {"RS-485 ADDC 2 wire", kInterfaceRs485Addc, kInterfaceBitRs485Addc2Wire},
    {"RS-485 RTS 2 wire", kInterfaceRs485Rts, kInterfaceBitRs485Rts2Wire},
    {"RS-485 ADDC 4 wire", kInterfaceRs485Addc4Wire, kInterfaceBitRs485Addc4Wire},
    {"RS-485 RTS 4 wire", kInterfaceRs485Rts4Wire, kInterfaceBitRs485Rts4Wire},
};
constexpr Choice kOpMode[] = {
    {"Host Based / Driver Mode", kModeHostBased, kModeBitHostBased},
    {"Pair Connection (Slave)", kModePairSlave, kModeBitPairSlave},
    {"Pair Connection (Master)", kModePairMaster, kModeBitPairMaster},
    {"TCP Server", kModeTcpServer, kModeBitTcpServer},
    {"TCP Client", kModeTcpClient, kModeBitTcpClient},
    {"UDP Server/Client", kModeUdp, kModeBitUdp},
    {"Ethernet Modem", kModeEthernetModem, kModeBitEthernetModem},
};
constexpr Choice kConnectMode[] = {{"Startup", 0}, {"Any Character", 1}};

// Which stop-bit, parity and flow tables a model's serial page uses, and whether it chooses its
// interface (model codes, 0 pads a row). Models the table lacks use the first row's tables.
struct SerialModel {
    // A slot of 0 pads the row; a model of 0 therefore matches the first row, which is also the
    // fallback.
    std::array<std::uint16_t, 3> models;
    ChoiceTable stopBits, parity, flow;
    bool interfaceEditable;
};
constexpr SerialModel kSerialModels[] = {
    {{0x211, 0x8211, 0}, ChoiceTable::StopBitsA, ChoiceTable::ParityA, ChoiceTable::Flow1, false},
    {{0x311, 0x8311, 0}, ChoiceTable::StopBitsB, ChoiceTable::ParityB, ChoiceTable::Flow2, false},
    {{0x301, 0x302, 0x304},
     ChoiceTable::StopBitsA,
     ChoiceTable::ParityA,
     ChoiceTable::Flow4,
     false},
    {{0x331, 0x332, 0x334}, ChoiceTable::StopBitsA, ChoiceTable::ParityA, ChoiceTable::Flow2, true},
    {{0x303, 0x308, 0}, ChoiceTable::StopBitsA, ChoiceTable::ParityA, ChoiceTable::Flow3, false},
};

// The first row containing the model wins, and an unknown model gets row 0, e.g. 0x999 uses
// StopBitsA, ParityA and Flow1 with the interface not editable.
const SerialModel& serialModel(std::uint16_t model) {
    for (const SerialModel& m : kSerialModels)
        for (std::uint16_t code : m.models)
            if (code == model) return m;
    return kSerialModels[0];
}

// One port's element of a per-port setting; false when the family delivers nothing.
bool portValue(const ServerRecord& record, int code, int port, std::uint32_t& value) {
    if (!record.family || !record.family->get) return false;
    auto get = record.family->getPort ? record.family->getPort : record.family->get;
    const std::uint8_t width = codeForm(code).width;
    // Two differently filled buffers tell a delivered value from an untouched one.
    std::array<std::uint8_t, kMaxSettingValue> a{}, b{};
    // A byte counts as delivered when get changed it in either buffer: an untouched a byte stays
    // 0x00 and an untouched b byte stays 0xFF, so a delivered 0x00 shows in b and a delivered 0xFF
    // in a. This relies on get writing the same bytes on both calls.
    b.fill(0xFF);
    get(record.configRecord, code, port, a);
    get(record.configRecord, code, port, b);
    value = 0;
    bool delivered = false;
    // Bytes are combined from the top one down, little-endian, e.g. width 2 with a = {0x34, 0x12}
    // gives 0x1234.
    for (std::size_t i = width; i-- > 0;) {
        delivered |= a[i] != 0x00 || b[i] != 0xFF;
        value = value << 8 | a[i];
    }
    return delivered;
}

}  // namespace

// A value outside the enum yields an empty span, so callers must cope with zero rows.
std::span<const Choice> choiceTable(ChoiceTable table) {
    switch (table) {
        case ChoiceTable::Baud:
            return kBaud;
        case ChoiceTable::DataBits:
            return kDataBits;
        case ChoiceTable::StopBitsA:
            return kStopBitsA;
        case ChoiceTable::StopBitsB:
            return kStopBitsB;
        case ChoiceTable::ParityA:
            return kParityA;
        case ChoiceTable::ParityB:
            return kParityB;
        case ChoiceTable::Flow1:
            return kFlow1;
        case ChoiceTable::Flow2:
            return kFlow2;
        case ChoiceTable::Flow3:
            return kFlow3;
        case ChoiceTable::Flow4:
            return kFlow4;
        case ChoiceTable::UartFifo:
            return kUartFifo;
        case ChoiceTable::Dhcp:
            return kDhcp;
        case ChoiceTable::IpConfig:
            return kIpConfig;
        case ChoiceTable::Interface:
            return kInterface;
        case ChoiceTable::OpMode:
            return kOpMode;
        case ChoiceTable::ConnectMode:
            return kConnectMode;
    }
    return {};
}

ChoiceTable tableFor(SheetChoice choice, const ServerRecord& server) {
    switch (choice) {
        case SheetChoice::BaudRate:
            return ChoiceTable::Baud;
        case SheetChoice::DataBits:
            return ChoiceTable::DataBits;
        case SheetChoice::StopBits:
            return serialModel(server.model).stopBits;
        case SheetChoice::Parity:
            return serialModel(server.model).parity;
        case SheetChoice::FlowControl:
            return serialModel(server.model).flow;
        case SheetChoice::UartFifo:
            return ChoiceTable::UartFifo;
        case SheetChoice::IpConfig:
            return hasFeature(server, kFeatureIpConfig) ? ChoiceTable::IpConfig : ChoiceTable::Dhcp;
        case SheetChoice::Interface:
            return ChoiceTable::Interface;
        case SheetChoice::OpMode:
            return ChoiceTable::OpMode;
        case SheetChoice::ConnectMode:
            return ChoiceTable::ConnectMode;
    }
    return ChoiceTable::Baud;
}

std::vector<Choice> choicesFor(SheetChoice choice, const ServerRecord& server) {
    // Only Interface and OpMode are filtered; ~0u lets every other table through, and rows with
    // bit 0 pass under any mask. E.g. an opModeMask holding only kModeBitTcpServer and
    // kModeBitTcpClient yields those two rows in table order.
    const std::uint32_t mask = choice == SheetChoice::Interface ? server.interfaceMask
                               : choice == SheetChoice::OpMode  ? server.opModeMask
                                                                : ~0u;
    std::vector<Choice> rows;
    for (const Choice& c : choiceTable(tableFor(choice, server)))
        if (c.bit == 0 || (mask & c.bit) != 0) rows.push_back(c);
    return rows;
}

int settingCodeOf(SheetChoice choice) {
    switch (choice) {
        case SheetChoice::BaudRate:
            return kCodeBaudRate;
        case SheetChoice::DataBits:
            return kCodeDataBits;
        case SheetChoice::StopBits:
            return kCodeStopBits;
        case SheetChoice::Parity:
            return kCodeParity;
        case SheetChoice::FlowControl:
            return kCodeFlowControl;
        case SheetChoice::UartFifo:
            return kCodeUartFifo;
        case SheetChoice::IpConfig:
            return kCodeIpConfig;
        case SheetChoice::Interface:
            return kCodeInterface;
        case SheetChoice::OpMode:
            return kCodeOpMode;
        case SheetChoice::ConnectMode:
            return kCodeClientConnectMode;
    }
    return 0;
}

const Choice* findChoice(std::span<const Choice> choices, std::uint32_t value) {
    for (const Choice& c : choices)
        if (c.value == value) return &c;
    return nullptr;
}

int choiceRow(std::span<const Choice> choices, std::uint32_t value) {
    // An empty list gives -1 so callers can tell no selection from row 0; a value missing from a
    // non-empty list falls back to row 0, e.g. 0x50 in kParityA selects None.
    if (choices.empty()) return -1;
    const Choice* c = findChoice(choices, value);
    return c ? static_cast<int>(c - choices.data()) : 0;
}

const char* ipConfigCaption(const ServerRecord& server) {
    return hasFeature(server, kFeatureIpConfig) ? "IP Configuration" : "DHCP";
}

bool ipConfigEditable(const ServerRecord& server) {
    return hasFeature(server, kFeatureIpConfigEditable);
}

bool interfaceEditable(const ServerRecord& server) {
    return serialModel(server.model).interfaceEditable;
}

std::string portSettingsText(const ServerRecord& record, int port) {
    if (!record.family) return {};
    SerialValues values{};
    for (std::size_t i = 0; i < values.size(); ++i)
        portValue(record, settingCodeOf(kSerialChoices[i]), port, values[i]);
    return portSettingsText(record, values);
}

std::string portSettingsText(const ServerRecord& server, const SerialValues& values) {
    auto label = [&](SheetChoice choice) -> std::string {
        std::size_t i = 0;
        while (kSerialChoices[i] != choice) ++i;
        const std::vector<Choice> rows = choicesFor(choice, server);
        // A single offered row is shown whatever the stored value, e.g. an interface mask offering
        // only RS-232; the -1 for no rows becomes an empty label.
        const int row = rows.size() == 1 ? 0 : choiceRow(rows, values[i]);
        return row < 0 ? std::string() : rows[static_cast<std::size_t>(row)].label;
    };
    // Only the first letter of the parity label is printed, with '?' when no row is offered.
    const std::string parity = label(SheetChoice::Parity);
    // The longest labels of these tables fit well within 128 bytes, and snprintf truncates rather
    // than overflows, e.g. "9600,N-8-1,None,FIFO Enable,RS-232".
    char text[128];
    std::snprintf(text, sizeof text, "%s,%c-%s-%s,%s,FIFO %s,%s",
                  label(SheetChoice::BaudRate).c_str(), parity.empty() ? '?' : parity[0],
                  label(SheetChoice::DataBits).c_str(), label(SheetChoice::StopBits).c_str(),
                  label(SheetChoice::FlowControl).c_str(), label(SheetChoice::UartFifo).c_str(),
                  label(SheetChoice::Interface).c_str());
    return text;
}

}  // namespace vexor::config
