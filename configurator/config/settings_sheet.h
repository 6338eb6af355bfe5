// The model behind the configuration property sheet, shared by the window and vxcfg: the choice
// tables of its drop-downs, which table a model uses for stop bits, parity and flow control, the
// interface and operating-mode rows a server offers, the "IP Configuration"/"DHCP" choice, and the
// per-port settings text of the serial page's list.
//
// Labels are the sheet's own, trailing blanks included; callers that print them trim them where
// they like. Functions that read settings need a record whose family routines are bound
// (configuration loaded); without them they read nothing. Pure data and functions; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::config {

struct Choice {
    const char* label;
    std::uint32_t value;    // the value get delivers and set takes
    std::uint32_t bit = 0;  // the interface or operating-mode mask bit that offers it; 0 = always
};

enum class ChoiceTable : std::uint8_t {
    Baud,
    DataBits,
    StopBitsA,
    StopBitsB,
    ParityA,
    ParityB,
    Flow1,
    Flow2,
    Flow3,
    Flow4,
    UartFifo,
    Dhcp,
    IpConfig,
    Interface,
    OpMode,
    ConnectMode,  // "TCP connect on" of the TCP Client details
};

// Every row of a table, in list order.
std::span<const Choice> choiceTable(ChoiceTable table);

// The drop-downs whose table depends on the server.
enum class SheetChoice : std::uint8_t {
    BaudRate,
    DataBits,
    StopBits,     // per model
    Parity,       // per model
    FlowControl,  // per model
    UartFifo,
    IpConfig,   // by feature bit: the IP-configuration table or the DHCP table
    Interface,  // rows the interface mask offers
    OpMode,     // rows the operating-mode mask offers
    ConnectMode,
};

// The table a drop-down uses for this server.
ChoiceTable tableFor(SheetChoice choice, const ServerRecord& server);
// The rows a drop-down offers this server, in table order.
std::vector<Choice> choicesFor(SheetChoice choice, const ServerRecord& server);
// The setting code a drop-down edits.
int settingCodeOf(SheetChoice choice);

// The row holding the value; nullptr when none does.
const Choice* findChoice(std::span<const Choice> choices, std::uint32_t value);
// The row a drop-down selects for a value: its row, or row 0 when none holds it; -1 for no rows.
int choiceRow(std::span<const Choice> choices, std::uint32_t value);

// "IP Configuration" when the server's firmware has the choice of IP configurations, else "DHCP".
const char* ipConfigCaption(const ServerRecord& server);
// The IP configuration drop-down is enabled at all.
bool ipConfigEditable(const ServerRecord& server);
// The serial page's "Interface" drop-down is enabled (only some models choose their interface).
bool interfaceEditable(const ServerRecord& server);

// The serial page's seven drop-downs in the order their settings are written.
inline constexpr SheetChoice kSerialChoices[] = {
    SheetChoice::BaudRate,    SheetChoice::Parity,   SheetChoice::DataBits, SheetChoice::StopBits,
    SheetChoice::FlowControl, SheetChoice::UartFifo, SheetChoice::Interface};
// One port's values of those settings, in that order.
using SerialValues = std::array<std::uint32_t, std::size(kSerialChoices)>;

// One row of the serial page's list: "%s,%c-%s-%s,%s,FIFO %s,%s" with the labels of the port's baud
// rate, parity (first letter), data bits, stop bits, flow control, UART FIFO and interface, each
// the row its drop-down would show. Empty when the record has no family bound.
std::string portSettingsText(const ServerRecord& record, int port);
// The same for values held outside the record (the page's per-port buffer).
std::string portSettingsText(const ServerRecord& server, const SerialValues& values);

}  // namespace vexor::config
