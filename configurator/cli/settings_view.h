// A server's settings as text, grouped the way the configuration property sheet groups them
// (Network Settings, OP_Mode with each mode's detail settings, Serial Settings, Access Control,
// Password), for `vxcfg show` and for the dry run of an import, which compares two records.
//
// Everything is read through the record's bound get, so the record must have its family routines
// bound (configuration loaded). Secrets (the password, the SNMP community) are never shown: only
// whether they are set and whether they change. Texts that came from the server are made safe for
// a terminal. Pure functions; any thread.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "configurator/protocol/server_record.h"

namespace vexor::cli {

struct SettingValue {
    std::string page;     // "Network Settings", "OP_Mode", ...
    int port = -1;        // 0-based; -1 for server-wide settings
    std::string section;  // a mode's detail section ("TCP Server"), else empty
    std::string label;
    std::string text;  // as shown
    bool secret = false;
    std::vector<std::uint8_t> raw;  // secrets: the value, to tell a change apart

    // "Port 2 / TCP Server / TCP Port"
    std::string path() const;
};

// Every setting the record's family supports. With `offeredOnly` the mode sections are limited
// to the modes the model offers and the features its firmware has, as the sheet shows them;
// without it every supported setting is listed (a dry run must not hide a change).
std::vector<SettingValue> collectSettings(const ServerRecord& record, bool offeredOnly);

// The identity block (as the detail pane shows it) and every setting, page by page.
std::string renderShow(const ServerRecord& record);

// One line per setting that differs between `before` and `after`: "path: old -> new".
std::vector<std::string> diffSettings(const ServerRecord& before, const ServerRecord& after);

// The names of the change-mask groups, in the order they are carried; "(none)" for 0.
std::string groupNames(std::uint32_t changeMask);

// The status column: "" without a password, else "Locked" or "Unlocked".
std::string statusText(const ServerRecord& record);

}  // namespace vexor::cli
