// The pages of the "Configuration" property sheet as models: what each page loads from the working
// copy, the per-port buffers of the OP_Mode and Serial Settings pages, the checks on leaving a
// page, and what each page writes back on OK together with its change-mask bits. The window shows
// the fields, collects what the user chose and calls these; it holds no settings of its own.
//
// Addresses on the Network Settings page are the texts of four-part address entries. The server
// name and the passwords are UTF-8 as the user sees them; the record holds them as Windows-1252
// (device_text.h), and a text that cannot go into its field whole is refused on leaving the page,
// never cut. The working copy must have its family routines bound. Pure data; one owner (the
// sheet's thread).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "configurator/config/access_table_model.h"
#include "configurator/config/mode_details.h"
#include "configurator/config/settings_sheet.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config {

inline constexpr const char* kSheetCaption = "Configuration";
enum class SheetPage : std::uint8_t { Network, OpMode, Serial, Access, Password };
inline constexpr const char* kPageTitles[] = {"Network Settings", "OP_Mode", "Serial Settings",
                                              "Access Control", "Password"};
inline constexpr const char* kCheckBoxNote =
    "Note: You can change settings by selecting the item. Click on the check box to "
    "select/deselect an item.";
inline constexpr const char* kImportNotice =
    "This dialog displays the import file settings which will be applied to selected server. You "
    "can make any modification before pressing \"OK\".";
inline constexpr int kImportBlinkMs = 500;
inline constexpr const char* kMultipleSelected = "(Multiple selected)";
inline constexpr const char* kInvalidAddressMessage = "IP address is invalid.";
inline constexpr const char* kPasswordMismatchMessage =
    "New password and new password confirmation don't match!";
// The bytes of the fields, and so the characters they hold: one byte each in the record.
inline constexpr std::size_t kServerNameChars = 30;
inline constexpr std::size_t kPasswordChars = 16;

// Why leaving a page is refused: the entry that takes the focus, and the message.
template <typename Entry>
struct Refusal {
    Entry entry;
    std::string message;
};

// The message for a text that a device field cannot hold: a character outside its encoding,
// named (by its place alone in a secret), or more characters than the field's width. nullopt when
// the text goes in whole.
std::optional<std::string> deviceTextRefusal(std::string_view text, std::size_t width,
                                             const char* entryLabel, bool secret = false);

struct ListColumn {
    const char* heading;
    int width;  // pixels
};

struct NetworkPage {
    std::string modelName, mac, serial;  // display only
    bool nameChecked = false, ipChecked = false, netmaskChecked = false, gatewayChecked = false,
         ipConfigChecked = false;
    std::string serverName;
    std::string ip, netmask, gateway;  // netmask and gateway blank when not set
    const char* ipConfigCaption = "";  // the box's text: "IP Configuration" or "DHCP"
    std::vector<Choice> ipConfigChoices;
    int ipConfigRow = 0;
    bool ipConfigEnabled = false;  // the drop-down, besides the box

    void load(const ServerRecord& working, std::uint32_t mask, int selectedServers);
    // The check on leaving the page: the checked server name, then the addresses.
    enum class Entry : std::uint8_t { Name, Ip, Netmask, Gateway };
    std::optional<Refusal<Entry>> refusal() const;
    // The message of that check when the page must stay.
    std::optional<std::string> leave() const;
    // Writes the checked groups; a name that leave() refuses is not written, nor its bit set.
    std::uint32_t store(ServerRecord& working) const;
};

struct OpModePage {
    static constexpr ListColumn kColumns[] = {{"Port", 60}, {"OP_Mode", 220}};
    bool checked = false;
    std::vector<std::uint8_t> modes;  // per port, the page's own buffer
    std::vector<Choice> choices;      // the modes the server offers
    int currentPort = 0;

    void load(const ServerRecord& working, std::uint32_t mask);
    int portCount() const { return static_cast<int>(modes.size()); }
    std::string portLabel() const;         // "Port %d"
    std::string modeText(int port) const;  // the list's OP_Mode column
    int modeRow() const;                   // the drop-down's row for the current port
    void selectPort(int port);
    void chooseMode(int row);
    // More Settings (or a double click): the current port's detail dialog, loaded from the
    // working copy; nullopt when its mode has none. On OK the window validates the form and
    // stores it into the working copy at once with the current port.
    std::optional<DetailForm> moreSettings(const ServerRecord& working) const;
    std::uint32_t store(ServerRecord& working) const;
};

struct SerialPage {
    static constexpr ListColumn kColumns[] = {{"Port", 60}, {"Settings", 280}};
    bool checked = false;
    bool interfaceEnabled = false;     // besides the box
    std::vector<SerialValues> values;  // per port, the page's own buffer
    int currentPort = 0;

    void load(const ServerRecord& working, std::uint32_t mask);
    int portCount() const { return static_cast<int>(values.size()); }
    std::vector<Choice> choices(SheetChoice choice) const;
    int row(SheetChoice choice) const;  // for the current port
    void choose(SheetChoice choice, int row);
    void selectPort(int port);
    std::string rowText(int port) const;
    std::uint32_t store(ServerRecord& working) const;

    const ServerRecord* server = nullptr;
};

struct AccessPage {
    bool checked = false;
    AccessList list;

    void load(const ServerRecord& working, std::uint32_t mask);
    std::uint32_t store(ServerRecord& working) const;
};

struct PasswordPage {
    bool checked = false;
    std::string newPassword, confirmPassword;

    void load(const ServerRecord& working, std::uint32_t mask, bool importMode);
    // With the box checked: the new password must fit its field, then the confirmation match it.
    enum class Entry : std::uint8_t { New, Confirm };
    std::optional<Refusal<Entry>> refusal() const;
    std::optional<std::string> leave() const;
    // A password that leave() refuses is not written, nor its bit set.
    std::uint32_t store(ServerRecord& working) const;
};

class ConfigurationSheet {
public:
    // Loads every page from the working copy and presets the boxes from the mask.
    void open(ServerRecord& working, std::uint32_t initialMask, int selectedServers,
              bool importMode);

    bool importMode() const { return importMode_; }
    ServerRecord& working() { return *working_; }

    // The check on leaving a page; the message when it must stay.
    std::optional<std::string> leave(SheetPage page) const;
    // OK on the given page: its leave check, then every page writes into the working copy in page
    // order. Returns the change mask, or the message when the page must stay (nothing written).
    struct Outcome {
        bool accepted;
        std::uint32_t mask;
        std::string message;
    };
    Outcome accept(SheetPage current);

    NetworkPage network;
    OpModePage opMode;
    SerialPage serial;
    AccessPage access;
    PasswordPage password;

private:
    ServerRecord* working_ = nullptr;
    bool importMode_ = false;
};

}  // namespace vexor::config
