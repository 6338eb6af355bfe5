/*
 * Implements the pages of the configuration property sheet as plain state that a front end binds
 * to its controls. ConfigurationSheet::open loads every page from one working record and change
 * mask; the front end edits page fields and calls leave as a page is left so Network and Password
 * can refuse bad entries. accept validates the current page, then each page's store writes its
 * checked groups back into the record and returns their change-mask bits, which accept ORs into
 * its outcome.
 */
#include "configurator/config/sheet_pages.h"

#include <algorithm>
#include <cstdio>
#include <utility>

#include "configurator/config/device_text.h"
#include "configurator/config/setting_values.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/model_table.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

int portsOf(const ServerRecord& r) {
    // The port count is capped at kMaxPortFlags, so per-port vectors never exceed the flag space.
    return static_cast<int>(std::min<std::uint32_t>(r.portCount, kMaxPortFlags));
}

// An address ending in .0 or .255 names a network or its broadcast, never a host.
bool hostAddress(std::uint32_t address) {
    const std::uint32_t last = address & 0xFF;
    return last != 0 && last != 0xFF;
}

std::size_t indexOf(SheetChoice choice) {
    std::size_t i = 0;
    while (i < std::size(kSerialChoices) && kSerialChoices[i] != choice) ++i;
    return i;
}

// The record's bytes of a page's text; nullopt for a text that leaving the page refuses.
std::optional<std::string> storableText(const std::string& text, std::size_t width) {
    EncodedText encoded = encodeDeviceText(text);
    // This is the same encoding and width test as deviceTextRefusal, so a text that passed leave
    // is stored and one that failed is skipped.
    if (!fitsDeviceField(encoded, width)) return std::nullopt;
    return std::move(encoded.bytes);
}

}  // namespace

std::optional<std::string> deviceTextRefusal(std::string_view text, std::size_t width,
                                             const char* entryLabel, bool secret) {
    const EncodedText encoded = encodeDeviceText(text);
    // Checks run in order, not UTF-8, then an unstorable character, then length, so only the first
    // problem found is reported.
    if (encoded.notUtf8) return std::string("The ") + entryLabel + " is not UTF-8 text.";
    // A password's character is named by its place only: the message must not show the secret.
    if (encoded.refused && secret)
        return "Character " + std::to_string(encoded.bytes.size() + 1) + " of the " + entryLabel +
               " cannot be stored: servers keep Western European (Windows-1252) characters only.";
    if (encoded.refused)
        return "The character " + characterText(*encoded.refused) + " cannot be stored in the " +
               entryLabel + ": servers keep Western European (Windows-1252) characters only.";
    if (!fitsDeviceField(encoded, width)) return lengthMessage(static_cast<int>(width));
    return std::nullopt;
}

// --- Network Settings ----------------------------------------------------------------------------

void NetworkPage::load(const ServerRecord& working, std::uint32_t mask, int selectedServers) {
    modelName = modelLabel(working.model);
    // With several servers selected, MAC and serial show kMultipleSelected, since the working
    // record's own would name only one server.
    if (selectedServers > 1) {
        mac = serial = kMultipleSelected;
    } else {
        mac = ov::macText(working.mac);
        char text[32];
        // The serial is zero-padded to five digits, e.g. 42 shows as 00042.
        std::snprintf(text, sizeof text, "%05d", working.serial);
        serial = text;
    }
    nameChecked = mask & kGroupName;
    ipChecked = mask & kGroupIp;
    netmaskChecked = mask & kGroupNetmask;
    gatewayChecked = mask & kGroupGateway;
    ipConfigChecked = mask & kGroupIpConfig;
    // The stored name is cut to kServerNameChars bytes before decoding.
    serverName = decodeDeviceText(readText(working, kCodeServerName).substr(0, kServerNameChars));
    ip = ov::dottedText(readIpv4(working, kCodeIpAddress));
    netmask = ov::addressText(readIpv4(working, kCodeNetmask));
    gateway = ov::addressText(readIpv4(working, kCodeGateway));
    ipConfigCaption = config::ipConfigCaption(working);
    ipConfigChoices = choicesFor(SheetChoice::IpConfig, working);
    // A stored value missing from the offered rows selects row 0.
    ipConfigRow = choiceRow(ipConfigChoices, readNumber(working, kCodeIpConfig));
    ipConfigEnabled = ipConfigEditable(working);
}

std::optional<Refusal<NetworkPage::Entry>> NetworkPage::refusal() const {
    if (nameChecked) {
        if (auto message = deviceTextRefusal(serverName, kServerNameChars, "Server Name"))
            return Refusal<Entry>{Entry::Name, std::move(*message)};
    }
    // Address checks run whether or not their boxes are checked, so a malformed unchecked field
    // still blocks leaving.
    auto invalid = [](Entry entry) { return Refusal<Entry>{entry, kInvalidAddressMessage}; };
    const auto address = fourPartAddress(ip);
    if (!address || !hostAddress(*address)) return invalid(Entry::Ip);
    if (!fourPartAddress(netmask)) return invalid(Entry::Netmask);
    const auto gw = fourPartAddress(gateway);
    // A gateway of 0 or kNoAddress means none and passes; any other gateway must be a host
    // address.
    if (!gw || (*gw != 0 && *gw != kNoAddress && !hostAddress(*gw))) return invalid(Entry::Gateway);
    return std::nullopt;
}

std::optional<std::string> NetworkPage::leave() const {
    // leave keeps only the message; refusal also names the entry so a caller can focus it.
    if (auto refused = refusal()) return std::move(refused->message);
    return std::nullopt;
}

std::uint32_t NetworkPage::store(ServerRecord& working) const {
    std::uint32_t mask = 0;
    if (nameChecked) {
        // A name that cannot be encoded is not written and its group bit is left out of the mask.
        if (const auto name = storableText(serverName, kServerNameChars)) {
            writeText(working, kCodeServerName, *name);
            mask |= kGroupName;
        }
    }
    if (ipChecked) {
        writeAddress(working, kCodeIpAddress, 0, fourPartAddress(ip).value_or(0));
        mask |= kGroupIp;
    }
    if (netmaskChecked) {
        writeAddress(working, kCodeNetmask, 0, fourPartAddress(netmask).value_or(0));
        mask |= kGroupNetmask;
    }
    if (gatewayChecked) {
        const std::uint32_t gw = fourPartAddress(gateway).value_or(0);
        // An empty or 0 gateway is stored as kNoAddress, the same value refusal accepts as none.
        writeAddress(working, kCodeGateway, 0, gw == 0 ? kNoAddress : gw);
        mask |= kGroupGateway;
    }
    // The row is checked against the offered rows because the drop-down holds -1 when no row is
    // offered.
    if (ipConfigChecked && ipConfigRow >= 0 &&
        ipConfigRow < static_cast<int>(ipConfigChoices.size())) {
        writeNumber(working, kCodeIpConfig, 0,
                    ipConfigChoices[static_cast<std::size_t>(ipConfigRow)].value);
        mask |= kGroupIpConfig;
    }
    return mask;
}

// --- OP_Mode -------------------------------------------------------------------------------------

void OpModePage::load(const ServerRecord& working, std::uint32_t mask) {
    checked = mask & kGroupOpMode;
    // Modes are read once per port at load; edits stay in modes until store writes all ports.
    modes.assign(static_cast<std::size_t>(portsOf(working)), 0);
    for (int p = 0; p < portCount(); ++p)
        modes[static_cast<std::size_t>(p)] =
            static_cast<std::uint8_t>(readNumber(working, kCodeOpMode, p));
    choices = choicesFor(SheetChoice::OpMode, working);
    // currentPort is reset so it never points past the port count of a newly loaded record.
    currentPort = 0;
}

std::string OpModePage::portLabel() const {
    return "Port " + std::to_string(currentPort + 1);
}

std::string OpModePage::modeText(int port) const {
    // The label comes from the full OpMode table, not the offered rows, so a mode the mask does
    // not offer still shows its name; an unknown value shows the first label.
    const auto table = choiceTable(ChoiceTable::OpMode);
    if (port < 0 || port >= portCount()) return {};
    const Choice* c = findChoice(table, modes[static_cast<std::size_t>(port)]);
    return c ? c->label : table.front().label;
}

int OpModePage::modeRow() const {
    if (currentPort >= portCount()) return -1;
    return choiceRow(choices, modes[static_cast<std::size_t>(currentPort)]);
}

void OpModePage::selectPort(int port) {
    if (port >= 0 && port < portCount()) currentPort = port;
}

void OpModePage::chooseMode(int row) {
    // Out-of-range rows and ports are ignored, leaving the mode unchanged.
    if (row < 0 || row >= static_cast<int>(choices.size()) || currentPort >= portCount()) return;
    modes[static_cast<std::size_t>(currentPort)] =
        static_cast<std::uint8_t>(choices[static_cast<std::size_t>(row)].value);
}

std::optional<DetailForm> OpModePage::moreSettings(const ServerRecord& working) const {
    if (currentPort >= portCount()) return std::nullopt;
    // The details form opens for the mode chosen on the page, which need not be stored in the
    // record yet.
    return openDetails(working, currentPort, modes[static_cast<std::size_t>(currentPort)]);
}

std::uint32_t OpModePage::store(ServerRecord& working) const {
    if (!checked) return 0;
    // Every port is written when the group is checked, including ports whose mode was not changed.
    for (int p = 0; p < portCount(); ++p)
        writeNumber(working, kCodeOpMode, p, modes[static_cast<std::size_t>(p)]);
    return kGroupOpMode;
}

// --- Serial Settings -----------------------------------------------------------------------------

void SerialPage::load(const ServerRecord& working, std::uint32_t mask) {
    // The page keeps a pointer to the record to compute its choices later, so the record must
    // outlive the page's use.
    server = &working;
    checked = mask & kGroupSerial;
    interfaceEnabled = interfaceEditable(working);
    // values holds one SerialValues array per port, in kSerialChoices order.
    values.assign(static_cast<std::size_t>(portsOf(working)), SerialValues{});
    for (int p = 0; p < portCount(); ++p)
        for (std::size_t i = 0; i < std::size(kSerialChoices); ++i)
            values[static_cast<std::size_t>(p)][i] =
                readNumber(working, settingCodeOf(kSerialChoices[i]), p);
    currentPort = 0;
}

std::vector<Choice> SerialPage::choices(SheetChoice choice) const {
    return server ? choicesFor(choice, *server) : std::vector<Choice>{};
}

int SerialPage::row(SheetChoice choice) const {
    const std::size_t i = indexOf(choice);
    if (currentPort >= portCount() || i >= std::size(kSerialChoices)) return -1;
    // The row is looked up among the rows offered to this server, which for Interface depend on
    // its mask.
    return choiceRow(choices(choice), values[static_cast<std::size_t>(currentPort)][i]);
}

void SerialPage::choose(SheetChoice choice, int row) {
    const std::size_t i = indexOf(choice);
    const std::vector<Choice> rows = choices(choice);
    if (currentPort >= portCount() || i >= std::size(kSerialChoices) || row < 0 ||
        row >= static_cast<int>(rows.size()))
        return;
    values[static_cast<std::size_t>(currentPort)][i] = rows[static_cast<std::size_t>(row)].value;
}

void SerialPage::selectPort(int port) {
    if (port >= 0 && port < portCount()) currentPort = port;
}

std::string SerialPage::rowText(int port) const {
    if (!server || port < 0 || port >= portCount()) return {};
    return portSettingsText(*server, values[static_cast<std::size_t>(port)]);
}

std::uint32_t SerialPage::store(ServerRecord& working) const {
    if (!checked) return 0;
    for (int p = 0; p < portCount(); ++p)
        for (std::size_t i = 0; i < std::size(kSerialChoices); ++i)
            writeNumber(working, settingCodeOf(kSerialChoices[i]), p,
                        values[static_cast<std::size_t>(p)][i]);
    return kGroupSerial;
}

// --- Access Control ------------------------------------------------------------------------------

void AccessPage::load(const ServerRecord& working, std::uint32_t mask) {
    checked = mask & kGroupAccess;
    // The list receives the block, the capped port count and the server's own IP address.
    list.load(readBlock(working, kCodeAccessTable, kAccessTableSize), portsOf(working),
              readAddress(working, kCodeIpAddress));
}

std::uint32_t AccessPage::store(ServerRecord& working) const {
    if (!checked) return 0;
    // The block is built from the list here rather than when the page was left, so that a page
    // never shown still writes what it loaded.
    const auto block = list.tableBlock();
    writeBlock(working, kCodeAccessTable, block);
    return kGroupAccess;
}

// --- Password ------------------------------------------------------------------------------------

void PasswordPage::load(const ServerRecord& working, std::uint32_t mask, bool importMode) {
    checked = mask & kGroupPassword;
    newPassword.clear();
    confirmPassword.clear();
    // Only in import mode are both fields filled from the record; otherwise they start empty and
    // the stored password is not read.
    if (importMode && checked)
        newPassword = confirmPassword =
            decodeDeviceText(readText(working, kCodePassword).substr(0, kPasswordChars));
}

std::optional<Refusal<PasswordPage::Entry>> PasswordPage::refusal() const {
    // An unchecked page never refuses, so its empty fields do not block leaving.
    if (!checked) return std::nullopt;
    if (auto message = deviceTextRefusal(newPassword, kPasswordChars, "New Password", true))
        return Refusal<Entry>{Entry::New, std::move(*message)};
    // The mismatch check comes after the text check, so a bad password is reported on the New
    // entry first.
    if (newPassword != confirmPassword)
        return Refusal<Entry>{Entry::Confirm, kPasswordMismatchMessage};
    return std::nullopt;
}

std::optional<std::string> PasswordPage::leave() const {
    if (auto refused = refusal()) return std::move(refused->message);
    return std::nullopt;
}

std::uint32_t PasswordPage::store(ServerRecord& working) const {
    if (!checked) return 0;
    const auto password = storableText(newPassword, kPasswordChars);
    // A password that cannot be encoded is not written and the group bit is dropped.
    if (!password) return 0;
    writeText(working, kCodePassword, *password);
    return kGroupPassword;
}

// --- The sheet -----------------------------------------------------------------------------------

void ConfigurationSheet::open(ServerRecord& working, std::uint32_t initialMask, int selectedServers,
                              bool importMode) {
    working_ = &working;
    importMode_ = importMode;
    network.load(working, initialMask, selectedServers);
    opMode.load(working, initialMask);
    serial.load(working, initialMask);
    access.load(working, initialMask);
    password.load(working, initialMask, importMode);
}

std::optional<std::string> ConfigurationSheet::leave(SheetPage page) const {
    switch (page) {
        case SheetPage::Network:
            return network.leave();
        case SheetPage::Password:
            return password.leave();
        // Only Network and Password validate; every other page can always be left.
        default:
            return std::nullopt;
    }
}

ConfigurationSheet::Outcome ConfigurationSheet::accept(SheetPage current) {
    // Only the current page is checked here; the others were checked by leave as they were left,
    // and a store whose text cannot be encoded skips it.
    if (auto message = leave(current)) return {false, 0, std::move(*message)};
    std::uint32_t mask = 0;
    // Each store returns 0 for an unchecked group, so mask holds only the groups actually written.
    mask |= network.store(*working_);
    mask |= opMode.store(*working_);
    mask |= serial.store(*working_);
    mask |= access.store(*working_);
    mask |= password.store(*working_);
    return {true, mask, {}};
}

}  // namespace vexor::config
