// The operating-mode detail dialogs and the two small dialogs of the access page, as data and
// rules: which fields a dialog has and how they are labelled, how a field shows a setting, how the
// entries are checked on OK (in the dialog's own order, the first failure wins) and in which order
// the settings are written back. The window only shows the fields and collects what was typed.
//
// Addresses are numbers with the first octet in the top byte. Functions that read or write a
// record need its family routines bound (see setting_values.h). Pure data and functions; any
// thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::config {

// --- Conversions shared by the dialogs ----------------------------------------------------------

// Address texts are ov::addressText of the host order: empty for 0.0.0.0 and 255.255.255.255
// (no address set).
// Typed dotted decimal; empty, unconvertible text and 0.0.0.0 all mean "no address".
std::uint32_t addressFromText(std::string_view text);
// A four-part address entry: up to four dot-separated decimal parts, empty or missing parts 0;
// nullopt when a part is not a number from 0 to 255 or there are more than four.
std::optional<std::uint32_t> fourPartAddress(std::string_view text);

// A delimiter word as its check box and hexadecimal entry show it.
struct DelimiterEntry {
    bool enabled;
    std::string text;
};
DelimiterEntry showDelimiter(std::uint16_t word);
// The word to store: the leading hexadecimal digits give the character (low 8 bits); without any,
// the character of `held` stays. A clear box keeps the character but switches the delimiter off.
std::uint16_t storeDelimiter(std::uint16_t held, bool enabled, std::string_view text);

// A number entry: decimal digits, blanks or tabs around them, an optional plus sign in front.
// nullopt for anything else; values beyond 32 bits saturate (they fail every range anyway).
std::optional<std::uint32_t> parseNumber(std::string_view text);
// A UDP destination port text: the value of its leading digits (0 without any), kept in 16 bits.
std::uint16_t udpPortFromText(std::string_view text);

// The messages of a failed check, with their bounds filled in.
std::string rangeMessage(std::uint32_t low, std::uint32_t high);
std::string lengthMessage(int maxChars);
inline constexpr const char* kAliveRangeMessage = "Please enter an integer between 0 and 255.";
inline constexpr const char* kPositiveMessage = "Please enter a positive integer.";

// --- Detail dialogs ------------------------------------------------------------------------------

enum class DetailKind : std::uint8_t {
    None,
    PairMaster,
    PairSlave,
    HostBased,
    TcpServer,
    TcpClient,
    EthernetModem,
    Udp,
};

enum class FieldKind : std::uint8_t {
    Address,      // address text
    AliveTime,    // minutes, 0 to 99
    Word,         // 0 to 65535
    Delimiter,    // check box and hexadecimal text
    FixedPort,    // read-only: the base number plus the port, never written
    ConnectMode,  // drop-down; its row is the value
    UdpPort,      // leading digits, kept in 16 bits, never rejected
};

struct DetailField {
    FieldKind kind;
    int code;                          // setting code; the base number of a FixedPort
    const char* label;                 // the check box's text for a delimiter
    const char* unit;                  // "" when none
    const char* hint;                  // "" when none
    int maxChars = 0;                  // delimiter texts: the most characters, 0 = no limit
    bool needsHostDelimiters = false;  // shown only with the Host Based delimiter feature
    const char* block = "";            // UDP: the block heading
    const char* column = "";           // UDP: the column head
};

struct DetailLayout {
    DetailKind kind;
    std::uint8_t mode;  // the operating mode whose details these are; 0 for None
    const char* title;
    std::span<const DetailField> fields;       // top to bottom
    std::span<const std::uint8_t> checkOrder;  // field indexes
    std::span<const std::uint8_t> setOrder;    // field indexes
};

struct FieldProblem {
    int field;  // index into the layout's fields; the entry that takes the focus
    std::string message;
};

// One use of a detail dialog: the values of its fields as shown and typed.
struct DetailForm {
    const DetailLayout* layout = nullptr;
    std::vector<std::string> text;    // per field: the entry's text
    std::vector<bool> checked;        // per field: a delimiter's box
    std::vector<bool> shown;          // per field: false for rows the server lacks
    std::vector<std::uint16_t> held;  // per field: a delimiter word as loaded
    int connectRow = 0;               // "TCP connect on"

    // Fills every field from the record at the port (the port selector of every get).
    void load(const ServerRecord& record, int port);
    // The first entry that fails, in the dialog's checking order; nullopt when all pass.
    std::optional<FieldProblem> validate() const;
    // Writes the shown fields into the record at the port, in the set order. Call after validate.
    void store(ServerRecord& record, int port) const;
    // OK: validate, and store only when every entry passed.
    std::optional<FieldProblem> accept(ServerRecord& record, int port) const;
    // The index of the field with this setting code; -1 when the dialog has none.
    int field(int code) const;
};

const DetailLayout& detailLayout(DetailKind kind);
// The dialog of an operating mode whatever the server; None for a mode without one.
DetailKind detailKindOf(std::uint8_t mode);
// A field's name outside its dialog (vxcfg lists settings by it): the label, then the column
// head, without the "(Hex)" note that only the dialog's entry needs.
std::string fieldName(const DetailField& field);
// The dialog that More Settings opens for a mode: None for a mode without one, and for Host Based
// on a server that lacks its details.
DetailKind detailKindFor(const ServerRecord& record, std::uint8_t mode);
// More Settings: the loaded form, or nullopt when nothing opens.
std::optional<DetailForm> openDetails(const ServerRecord& record, int port, std::uint8_t mode);

// --- "Add Access Grant IP" -----------------------------------------------------------------------

struct AccessGrantForm {
    static constexpr const char* kTitle = "Add Access Grant IP";
    std::string address;  // four-part entries' texts
    std::string netmask;
    bool singleHost = true;

    void load(std::uint32_t address, std::uint32_t netmask);
    void chooseSingleHost();
    void chooseGroup();
    bool netmaskEnabled() const { return !singleHost; }
    // Nothing is checked: empty or unreadable parts count as 0.
    std::uint32_t resultAddress() const;
    std::uint32_t resultNetmask() const;
};

// --- "Add Port" ----------------------------------------------------------------------------------

struct AddPortForm {
    static constexpr const char* kTitle = "Add Port";
    std::string address;  // address texts of the entry
    std::string netmask;
    std::vector<std::string> rows;  // "Port%d"
    std::vector<bool> selected;

    // Every row starts selected, whatever the entry grants.
    void load(std::uint32_t address, std::uint32_t netmask, int portCount);
    // The entry's new port flags: the selected rows, at most 16.
    std::uint16_t resultFlags() const;
};

}  // namespace vexor::config
