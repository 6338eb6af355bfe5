/*
 * Holds the command-form layouts of the five Modbus function codes and routes a chosen command
 * either to them or to the Ostrel layouts by software type. Each row is marked for the Modbus
 * software type only and labels entries 1 and 2. ModbusRequestBuilder reads those same two entries
 * as register text and value text.
 */
#include "tester/modbus/modbus_layouts.h"

#include "tester/protocol/transaction.h"

namespace ostrel {
namespace {

constexpr EntryLayout kReadEntries[] = {{1, "Start Address"}, {2, "Num of Regs"}};
constexpr EntryLayout kWriteSingleEntries[] = {{1, "Reg Address"}, {2, "Reg Value"}};
constexpr EntryLayout kWriteMultipleEntries[] = {{1, "First Reg"}, {2, "Values"}};

// Each row carries this mask, so findFieldLayout matches the rows only under the Modbus type.
constexpr std::uint32_t kModbus = softwareTypeBit(kSoftwareTypeModbus);

constexpr FieldLayout kModbusLayouts[] = {
    {0x02, kModbus, {}, kReadEntries},          {0x03, kModbus, {}, kReadEntries},
    {0x04, kModbus, {}, kReadEntries},          {0x06, kModbus, {}, kWriteSingleEntries},
    {0x10, kModbus, {}, kWriteMultipleEntries},
};

}  // namespace

std::span<const FieldLayout> modbusFieldLayouts() {
    return kModbusLayouts;
}

void applyModbusLayout(CommandForm& form, int functionCode) {
    // The form is reset even when no layout matches, which leaves it empty.
    resetCommandForm(form);
    if (const FieldLayout* layout =
            findFieldLayout(kModbusLayouts, functionCode, kSoftwareTypeModbus))
        applyFieldLayout(form, *layout, kSoftwareTypeModbus, {});
}

void applyCommandLayout(CommandForm& form, int commandCode, int softwareType,
                        const LocalClock& clock) {
    // Every type other than Modbus goes to the Ostrel layouts.
    if (softwareType == kSoftwareTypeModbus)
        applyModbusLayout(form, commandCode);
    else
        applyOstrelLayout(form, commandCode, softwareType, clock);
}

}  // namespace ostrel
