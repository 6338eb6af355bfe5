/*
 * Keeps the ordered list of server records and derives the texts shown for each record. Both
 * searches add records through put(), which matches them with sameServer(), so a server that is
 * found again keeps its row.
 */
#include "configurator/app/server_document.h"

#include <cstdio>

#include "common/net_address.h"
#include "configurator/config/device_text.h"
#include "configurator/protocol/model_table.h"

namespace vexor::app {
namespace {

// The list and the pane show no text for 0.0.0.0 and 255.255.255.255.
std::string addressText(std::uint32_t networkOrder) {
    return ov::addressText(ov::Ipv4Address::fromNetworkOrder(networkOrder));
}

// Replaces the record of the same server in `list`, else appends while there is room.
// The row, or -1 when the list was full.
int put(std::vector<RecordPtr>& list, const RecordPtr& record) {
    // The first record of the same server is replaced in place, so a server already listed is not
    // appended a second time.
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (sameServer(*list[i], *record)) {
            list[i] = record;
            return static_cast<int>(i);
        }
    }
    // kMaxServers caps the list; beyond it the record is dropped and -1 is returned.
    if (list.size() >= static_cast<std::size_t>(kMaxServers)) return -1;
    list.push_back(record);
    return static_cast<int>(list.size() - 1);
}

}  // namespace

bool sameServer(const ServerRecord& a, const ServerRecord& b) {
    return a.model == b.model && a.serial == b.serial && a.mac == b.mac;
}

void ServerDocument::rebuild(const std::vector<RecordPtr>& found) {
    std::vector<RecordPtr> next;
    for (const RecordPtr& r : servers_)
        if (r->flags & kFlagFixed) next.push_back(r);
    for (const RecordPtr& r : found) put(next, r);
    servers_ = std::move(next);
}

int ServerDocument::merge(const std::vector<RecordPtr>& found) {
    int last = -1;
    for (const RecordPtr& r : found) {
        // The Fixed flag is set on the shared record itself, before put(), so the flag stays with
        // it in later broadcast rebuilds.
        r->flags |= kFlagFixed;
        if (const int row = put(servers_, r); row >= 0) last = row;
    }
    return last;
}

std::string ServerDocument::listAddressText(const ServerRecord& r) {
    std::string text = addressText(r.replyAddress);
    if (r.reportedAddress != r.replyAddress) text += "(" + addressText(r.reportedAddress) + ")";
    return text;
}

std::string ServerDocument::statusText(const ServerRecord& r) {
    std::string text;
    // Only bit 0 of passwordSet selects Locked or Unlocked. If that bit is clear and Fixed is set,
    // the text begins with a space: " Fixed".
    if (r.passwordSet & 1) text = (r.flags & kFlagLocked) ? "Locked" : "Unlocked";
    if (r.flags & kFlagFixed) text += " Fixed";
    return text;
}

std::string ServerDocument::detailText(const ServerRecord& r) {
    std::string out;
    auto line = [&](const char* label, const std::string& value) {
        std::string l = label;
        // Longer labels are cut to 15 characters; "Firmware Ver.", at 13, fits.
        l.resize(15, ' ');  // the value starts 15 character widths right of the label
        out += l + value + "\n";
    };
    char serial[8];
    // The serial is zero-padded to five digits, so 42 becomes "00042"; snprintf truncates anything
    // past seven characters.
    std::snprintf(serial, sizeof serial, "%05d", r.serial);
    line("Model", modelLabel(r.model));
    line("Name", config::deviceDisplayText(r.serverName));
    line("IP Address", addressText(r.replyAddress));
    // The reported address goes on an unlabelled line below the reply address.
    if (r.reportedAddress != r.replyAddress) line("", "(" + addressText(r.reportedAddress) + ")");
    line("Netmask", addressText(r.netmask));
    line("Gateway", addressText(r.gateway));
    line("MAC Address", ov::macText(r.mac));
    line("Serial No", serial);
    line("Firmware Ver.", versionText(r.firmware));
    return out;
}

}  // namespace vexor::app
