// The Modbus function-code layouts of the command form, and the one layout entry point that front
// ends call when a command is chosen: Modbus layouts for the Modbus software type, the Ostrel
// layouts for every other type. The rows share the Ostrel rows' shape (tester/protocol), so the
// same applier fills the form.
//
// Error model: nothing fails; a code without a layout leaves the reset form empty.
// Thread rules: none inside.
#pragma once

#include <span>

#include "tester/protocol/command_form.h"
#include "tester/protocol/field_layouts.h"

namespace ostrel {

// The function-code layout rows (entry 1 and entry 2, both starting empty).
std::span<const FieldLayout> modbusFieldLayouts();

// Resets the form, then applies the function-code layout of the code.
void applyModbusLayout(CommandForm& form, int functionCode);

// Command chosen: resets the form and applies the layout of the code for the software type.
void applyCommandLayout(CommandForm& form, int commandCode, int softwareType,
                        const LocalClock& clock = localNow);

}  // namespace ostrel
