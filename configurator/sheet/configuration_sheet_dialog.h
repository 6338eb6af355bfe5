// The modal "Configuration" property sheet that Modify Configuration and Import Configuration
// open on a working copy of one server record. The rules (what each page loads, checks and writes
// back) live in the Qt-free sheet model (configurator/config/sheet_pages.h); these widgets only
// show and collect.
#pragma once

#include <cstdint>

#include "configurator/protocol/server_record.h"

class QWidget;

namespace vexor::sheet {

// Shows the sheet on `working` (family routines bound) with the change mask an import proposed (0
// for Modify) and the number of selected servers; `importMode` shows the import notice. Returns
// true on OK, with every checked page written into `working` and `mask` holding the change mask;
// on Cancel `working` keeps what it held, except what a mode's More Settings dialog stored.
bool runConfigurationSheet(QWidget* parent, ServerRecord& working, std::uint32_t& mask,
                           int selectedServers, bool importMode);

}  // namespace vexor::sheet
