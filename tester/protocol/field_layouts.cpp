/*
 * Holds the Ostrel command form layouts as constant tables and applies them. applyOstrelLayout
 * resets the form, returns early for Modbus, and looks up the first row whose code matches and
 * whose software type set holds the current type. applyFieldLayout then shows and labels each
 * listed choice, entry and address field, and fills choice items from the row's own list or from
 * parameterList. It can also show the display box or copy the local clock into the date and time
 * fields. Lookup stops at the first match, so rows for specific software types must come before
 * the row that serves all types for the same code.
 */
#include "tester/protocol/field_layouts.h"

#include <cstdio>
#include <ctime>

#include "tester/protocol/catalogue.h"
#include "tester/protocol/transaction.h"

namespace ostrel {
namespace {

using Items = std::string_view;

// ---- list items ----

constexpr Items kResumePause[] = {"Resume", "Pause"};
constexpr Items kAbortFlag[] = {"Abort Cycle", "Abort Retry"};
constexpr Items kSaveRestore[] = {"Load Factory Settings", "Save User Settings",
                                  "Restore User Settings"};
constexpr Items kEndEmptyFull[] = {"Get Empty/Full Status", "End with bin Empty",
                                   "End with bin Full"};
constexpr Items kExtraDump[] = {"Get Dump Status", "Dump Once", "Dump Twice"};
// The item index equals the hopper number for indexes 1 to 12.
constexpr Items kPrecisionRatio[] = {
    "Precision Ratio Off",     "Precision On: Hopper 1",  "Precision On: Hopper 2",
    "Precision On: Hopper 3",  "Precision On: Hopper 4",  "Precision On: Hopper 5",
    "Precision On: Hopper 6",  "Precision On: Hopper 7",  "Precision On: Hopper 8",
    "Precision On: Hopper 9",  "Precision On: Hopper 10", "Precision On: Hopper 11",
    "Precision On: Hopper 12", "Precision Ratio Status",
};
constexpr Items kStatusFlag[] = {"Mode Status", "Soft Stop", "Soft Start"};
constexpr Items kIpMode[] = {"DHCP", "STATIC IP"};
constexpr Items kOffOn[] = {"Off", "On"};
constexpr Items kFunctionValue2[] = {"*52 - DD Weigh Bin", "*82 - Prec. Ratio"};
constexpr Items kFunctionValue3[] = {"*52 - DD Weigh Bin", "*82 - Prec. Ratio", "*72 - ADD Option"};
constexpr Items kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                               "Thursday", "Friday", "Saturday"};
constexpr Items kBatchFlag[] = {"No Batch", "Alarm and Stop", "Alarm and Continue"};
constexpr Items kWeightUnits[] = {"Pounds", "Ounces", "Grams", "Kilos"};
// Each item is padded to four characters, and keypressItems exposes this table in this order.
constexpr Items kKeypress[] = {
    "0   ", "1   ", "2   ", "3   ", "4   ", "5   ", "6   ", "7   ", "8   ", "9   ", "NAT ",
    "COL ", "ADD ", "DUMP", "EXIT", "FULL", "MIX ", "BTCH", "FAST", "PARA", "CAL ", "HOLD",
    "OPER", "VIEW", "REG ", "SET ", "TIME", "CE  ", "ZERO", "TAG ", "RECP", "ALRM", "*   ",
};
constexpr Items kTag[] = {"Operator", "Recipe", "Work Order"};
constexpr Items kComponents[] = {
    "Component 1", "Component 2", "Component 3", "Component 4", "Component 5", "Component 6",
    "Component 7", "Component 8", "Component 9", "Component A", "Component B", "Component C",
};
// The index equals the component number and index 0 is "OFF", so selecting 0 leaves a slot unused.
constexpr Items kSlotItems[] = {
    "OFF",          "Component 1",  "Component 2",  "Component 3", "Component 4",
    "Component 5",  "Component 6",  "Component 7",  "Component 8", "Component 9",
    "Component 10", "Component 11", "Component 12",
};
constexpr Items kFourCompTypes[] = {"Regrind", "Natural", "Color", "Additive"};
constexpr Items kTwelveCompTypes[] = {"OFF", "Regrind", "Natural", "Additive"};

// ---- layout rows ----

constexpr EntryLayout kRecipeWorkOrderOperator[] = {
    {13, "Recipe"}, {14, "Work Order"}, {15, "Operator"}};

// The 4-component type choices show their fixed types and cannot be changed.
constexpr ChoiceLayout kSettings4Choices[] = {
    {1, "Comp. Type", kFourCompTypes, 0, false},
    {2, "Comp. Type", kFourCompTypes, 1, false},
    {3, "Comp. Type", kFourCompTypes, 2, false},
    {4, "Comp. Type", kFourCompTypes, 3, false},
};
constexpr EntryLayout kSettings4Entries[] = {
    {1, "Comp. Setting"}, {2, "Comp. Setting"}, {3, "Comp. Setting"}, {4, "Comp. Setting"},
    {13, "Recipe"},       {14, "Work Order"},   {15, "Operator"},
};
// Each of the twelve type choices starts on "OFF" and keeps the default enabled flag, so the user
// can change any component's type.
constexpr ChoiceLayout kSettings12Choices[] = {
    {1, "Comp. Type", kTwelveCompTypes, 0},  {2, "Comp. Type", kTwelveCompTypes, 0},
    {3, "Comp. Type", kTwelveCompTypes, 0},  {4, "Comp. Type", kTwelveCompTypes, 0},
    {5, "Comp. Type", kTwelveCompTypes, 0},  {6, "Comp. Type", kTwelveCompTypes, 0},
    {7, "Comp. Type", kTwelveCompTypes, 0},  {8, "Comp. Type", kTwelveCompTypes, 0},
    {9, "Comp. Type", kTwelveCompTypes, 0},  {10, "Comp. Type", kTwelveCompTypes, 0},
    {11, "Comp. Type", kTwelveCompTypes, 0}, {12, "Comp. Type", kTwelveCompTypes, 0},
};
constexpr EntryLayout kSettings12Entries[] = {
    {1, "Comp. Setting"}, {2, "Comp. Setting"},  {3, "Comp. Setting"},  {4, "Comp. Setting"},
    {5, "Comp. Setting"}, {6, "Comp. Setting"},  {7, "Comp. Setting"},  {8, "Comp. Setting"},
    {9, "Comp. Setting"}, {10, "Comp. Setting"}, {11, "Comp. Setting"}, {12, "Comp. Setting"},
    {13, "Recipe"},       {14, "Work Order"},    {15, "Operator"},
};

// A selected index of -1 leaves the choice with no item selected; the 1 here preselects "Pause".
constexpr ChoiceLayout kRemotePause[] = {{1, "Option", kResumePause, 1}};
constexpr ChoiceLayout kStopCycle[] = {{1, "Abort Flag", kAbortFlag, -1}};
constexpr EntryLayout kTargetThruput[] = {{1, "Target Thruput"}};
constexpr EntryLayout kYield[] = {{1, "Yield"}};
constexpr ChoiceLayout kSaveRestoreChoice[] = {{1, "Option", kSaveRestore, 0}};
constexpr ChoiceLayout kEndEmptyFullChoice[] = {{1, "Option", kEndEmptyFull, 0}};
constexpr ChoiceLayout kExtraDumpChoice[] = {{1, "Option", kExtraDump, 0}};
constexpr ChoiceLayout kPrecisionRatioChoice[] = {{1, "Option", kPrecisionRatio, 0}};
constexpr ChoiceLayout kStartStop[] = {{1, "Status Flag", kStatusFlag, -1}};
constexpr EntryLayout kDsRate[] = {{1, "New DS Rate"}};
constexpr EntryLayout kVoltage[] = {{1, "New Voltage"}};
constexpr ChoiceLayout kIpModeChoice[] = {{1, "IP Mode ", kIpMode, 0}};
constexpr AddressLayout kIpAddresses[] = {
    {1, "Static IP ADDR"}, {2, "MASK"}, {3, "Default Gateway"}};
constexpr EntryLayout kSteadyRate[] = {{1, "Steady Rate"}};
constexpr ChoiceLayout kMixMotor[] = {{1, "Mix Motor", kOffOn, 0}};
// This choice lists no items of its own: the Parameters source makes applyFieldLayout fill it from
// parameterList for the current software type, which may leave it empty.
constexpr ChoiceLayout kParameter[] = {{1, "Parameter", {}, -1, true, ChoiceItems::Parameters}};
constexpr EntryLayout kValue[] = {{1, "Value"}};
constexpr ChoiceLayout kFunctionValue2Choice[] = {{1, "*Instruction", kFunctionValue2, -1}};
constexpr ChoiceLayout kFunctionValue3Choice[] = {{1, "*Instruction", kFunctionValue3, -1}};
constexpr EntryLayout kStarValue[] = {{1, "* Value"}};
constexpr ChoiceLayout kDayOfWeek[] = {{1, "Day of Week", kWeekdays, -1}};
// These are the entries the fromClock step fills, in this order, from values[0..5].
constexpr EntryLayout kDateTimeEntries[] = {{1, "Year"}, {2, "Month"},  {3, "Day"},
                                            {4, "Hour"}, {5, "Minute"}, {6, "Second"}};
constexpr ChoiceLayout kBatchFlagChoice[] = {{1, "Flag", kBatchFlag, -1}};
constexpr EntryLayout kBatchWeight[] = {{1, "Batch Weight"}};
constexpr ChoiceLayout kWeightUnitsChoice[] = {{1, "Weight Units", kWeightUnits, 0}};
constexpr ChoiceLayout kKeypressChoice[] = {{1, "Keypress", kKeypress, -1}};
constexpr ChoiceLayout kRemoteKeypad[] = {{1, "Remote Keypad", kOffOn, 0}};
constexpr ChoiceLayout kTagChoice[] = {{1, "Tag", kTag, 1}};
constexpr EntryLayout kCycleCount[] = {{1, "Cycle Count"}};
constexpr EntryLayout kTotals4[] = {{1, "Cycle Count"},
                                    {2, " Regrind Total"},
                                    {3, " Natural Total"},
                                    {4, "   Color Total"},
                                    {5, "Additive Total"}};
constexpr EntryLayout kTotals12[] = {
    {1, "Cycle Count"},   {2, "Comp 1 Total"},  {3, "Comp 2 Total"},  {4, "Comp 3 Total"},
    {5, "Comp 4 Total"},  {6, "Comp 5 Total"},  {7, "Comp 6 Total"},  {8, "Comp 7 Total"},
    {9, "Comp 8 Total"},  {10, "Comp 9 Total"}, {11, "Comp A Total"}, {12, "Comp B Total"},
    {13, "Comp C Total"},
};
constexpr EntryLayout kRecordNumber[] = {{1, "Record Number"}};
constexpr ChoiceLayout kSelectComponent[] = {{1, "Select", kComponents, 0}};
constexpr EntryLayout kName[] = {{1, "Name"}};
// Twelve slot choices share one item list, and all of them start on "OFF".
constexpr ChoiceLayout kDispenseOrder[] = {
    {1, "Slot 1", kSlotItems, 0},   {2, "Slot 2", kSlotItems, 0},   {3, "Slot 3", kSlotItems, 0},
    {4, "Slot 4", kSlotItems, 0},   {5, "Slot 5", kSlotItems, 0},   {6, "Slot 6", kSlotItems, 0},
    {7, "Slot 7", kSlotItems, 0},   {8, "Slot 8", kSlotItems, 0},   {9, "Slot 9", kSlotItems, 0},
    {10, "Slot 10", kSlotItems, 0}, {11, "Slot 11", kSlotItems, 0}, {12, "Slot 12", kSlotItems, 0},
};

constexpr std::uint32_t kAny = kAnySoftwareType;
// Holds the bits of types 1 and 2. The 0x46 row for this set lists three instructions and must
// stay above the kAny row, which lists two.
constexpr std::uint32_t kBorea = softwareTypeBit(1) | softwareTypeBit(2);

// Rows for a code that depends on the software type come first in their specific form, then the
// row that serves every other type.
constexpr FieldLayout kOstrelLayouts[] = {
    {0x13, kFourComponentTypes, kSettings4Choices, kSettings4Entries},
    {0x13, kTwelveComponentTypes, kSettings12Choices, kSettings12Entries},
    {0x13, kAny, {}, kRecipeWorkOrderOperator},
    {0x19, kAny, kRemotePause, {}},
    {0x1B, kAny, kStopCycle, {}},
    {0x1E, kAny, {}, kTargetThruput},
    {0x21, kAny, {}, kYield},
    {0x28, kAny, kSaveRestoreChoice, {}},
    {0x29, kAny, kEndEmptyFullChoice, {}},
    {0x2A, kAny, kExtraDumpChoice, {}},
    {0x2B, kAny, kPrecisionRatioChoice, {}},
    {0x37, kAny, kStartStop, {}},
    {0x3A, kAny, {}, kDsRate},
    {0x3B, kAny, {}, kVoltage},
    {0x3E, kAny, kIpModeChoice, {}, kIpAddresses},
    {0x41, kAny, {}, kSteadyRate},
    {0x42, kAny, kMixMotor, {}},
    {0x44, kAny, kParameter, kValue},
    {0x74, kAny, kParameter, kValue},
    {0x45, kAny, kParameter, {}},
    {0x75, kAny, kParameter, {}},
    {0x46, kBorea, kFunctionValue3Choice, kStarValue},
    {0x46, kAny, kFunctionValue2Choice, kStarValue},
    {0x51, kAny, kDayOfWeek, kDateTimeEntries, {}, false, true},
    {0x53, kAny, kBatchFlagChoice, kBatchWeight},
    {0x56, kAny, kWeightUnitsChoice, {}},
    {0x57, kAny, kKeypressChoice, {}},
    {0x58, kAny, kRemoteKeypad, {}},
    {0x5A, kAny, kTagChoice, kValue},
    {0x5F, kFourComponentTypes, {}, kTotals4},
    {0x5F, kTwelveComponentTypes, {}, kTotals12},
    {0x5F, kAny, {}, kCycleCount},
    {0x60, kAny, {}, kRecordNumber},
    {0x70, kAny, {}, {}, {}, true},
    {0x76, kAny, kSelectComponent, kName},
    {0x77, kAny, kSelectComponent, {}},
    {0x78, kAny, kDispenseOrder, {}},
};

// ---- parameter lists ----

constexpr Items kParamsArcus[] = {
    "FLG", "FUL", "PRT", "LCL", "LCH", "LCF", "LCZ", "XCV", "XRC",
    "TCV", "TRC", "SCR", "XAL", "XUL", "CPL", "PTD", "G2F", "XMO",
    "LTP", "LLF", "HLF", "STL", "TMO", "NFA", "LFS", "XOF", "XOD",
};
// Used for software types 1 and 5; the items appear in the Parameter choice in this order.
constexpr Items kParamsFourComponent[] = {
    "FLG", "RPO", "NPO", "CPO", "APO", "MPO", "RAL", "NAL", "CAL", "AAL", "MIX", "JOG",
    "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "CXT", "AXT", "ROC", "ROV", "RHL", "ROA",
    "FUL", "MAX", "TH ", "TL ", "PRT", "RSE", "CSE", "ASE", "RLO", "DLY", "LT1", "LT2",
    "RPT", "NPT", "CPT", "APT", "RWT", "RTI", "NWT", "NTI", "CWT", "CTI", "AWT", "ATI",
    "RMI", "NMI", "CMI", "AMI", "RNC", "NNC", "CNC", "ANC", "RRP", "NRP", "CRP", "ARP",
    "RRD", "NRD", "CRD", "ARD", "RLA", "NLA", "CLA", "ALA", "PRC", "STL", "LCL", "LCH",
    "LCF", "LCZ", "SCR", "BCR", "XTP", "XCV", "XRC", "TCV", "TRC", "XAL", "XUL", "MCT",
    "LIQ", "CPL", "PTD", "G2F", "XMO", "LTP", "LLF", "LHF", "SBO",
};
// For type 2 these names are followed by 168 generated component items (12 components × 14
// suffixes).
constexpr Items kParamsBorea12[] = {
    "FLG", "MIX", "JOG", "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "ROC", "ROV", "RHL", "FUL",
    "MAX", " TH", " TL", "PRT", "DLY", "PRC", "STL", "LCL", "LCH", "LCF", "LCZ", "DS1", "DS2",
    "XCV", "XRC", "TCV", "TRC", "XTP", "MPO", "SCR", "XAL", "XUL", "BCR", "CPL", "PTD", "MCT",
    "DS3", "LIQ", "G2F", "XMO", "LTP", "LLF", "HLF", "RLO", "LT1", "LT2", "SBO", "ROA",
};
constexpr Items kParamsDalen12[] = {
    "FLG", "MIX", "JOG", "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "PRN", "RAC", "RLC", "RHL",
    "FUL", "MAX", "TH ", "TL ", "PRT", "DLY", "PRC", "STL", "LCL", "LCH", "LCF", "LCZ", "DS1",
    "DS2", "XCV", "XRC", "TCV", "TRC", "XTP", "MPO", "SCR", "XAL", "XUL", "BCR", "CPL", "PTD",
    "MCT", "DS3", "LIQ", "G2F", "XMO", "LTP", "LLF", "HLF", "RLO", "LT1", "LT2", "SBO", "PAR",
};
// Appended after kParamsDalen12 for type 7 only, before its component items.
constexpr Items kParamsDalenTsExtra[] = {"PTA"};
constexpr Items kParamsCirra[] = {
    "DRY", "TTP", "CFT", "SHP", "NHA", "STC", "HTO", "TDF", "HAL", "HCT",
    "BTM", "ECD", "NVT", "LRT", "PST", "LDD", "HOT", "ATS", "ATL", "NCT",
    "RCC", "MAX", "CFA", "VPD", "VAL", "PRG", "HDY", "DOP", "EDC", "DBS",
    "PHD", "HFT", "DPO", "FPO", "ATO", "LTP", "BOV", "VOF", "VON", "V2F",
};
// Each suffix combines with a component digit into names such as "C-1TY"; only type 7 uses all
// sixteen.
constexpr Items kComponentSuffixes[] = {"TY", "CS", "AL", "XT", "SE", "WT", "TI", "MI",
                                        "NC", "PT", "RP", "RD", "LA", "PO", "N1", "N2"};
constexpr std::size_t kComponentSuffixesBase = 14;  // N1 and N2 only on Dalen/TS

// Copies each string_view into an owned string, keeping the table order.
void appendItems(std::vector<std::string>& list, std::span<const Items> items) {
    for (auto item : items) list.emplace_back(item);
}

// The loop runs component outer and suffix inner, so with 14 suffixes the list runs C-1TY, C-1CS
// and so on through C-CPO, 12×suffixes items in all.
void appendComponentItems(std::vector<std::string>& list, std::size_t suffixes) {
    for (int component = 1; component <= 12; ++component) {
        for (std::size_t s = 0; s < suffixes; ++s) {
            char item[16];
            // "%01X" writes components 10 to 12 as A to C, so component 10 with suffix "WT"
            // becomes "C-AWT". The 16-byte buffer holds these five characters plus the terminator.
            std::snprintf(item, sizeof item, "C-%01X%s", component,
                          std::string(kComponentSuffixes[s]).c_str());
            list.emplace_back(item);
        }
    }
}

}  // namespace

// Reads the current time with the POSIX localtime_r and turns struct tm's years since 1900 and
// zero-based month into calendar numbers. tm_wday already counts Sunday as 0, which matches the
// order of kWeekdays.
LocalDateTime localNow() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    localtime_r(&now, &tm);
    return {tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_wday,
            tm.tm_hour,        tm.tm_min,     tm.tm_sec};
}

// Returns a view of the static table, which stays valid for the whole run of the program.
std::span<const FieldLayout> ostrelFieldLayouts() {
    return kOstrelLayouts;
}

// Scans the rows in table order and returns the first row that has the code and whose type set is
// kAnySoftwareType or holds the type's bit. The equality test lets kAny rows match without
// consulting softwareTypeBit. Returns nullptr when no row has the code.
const FieldLayout* findFieldLayout(std::span<const FieldLayout> rows, int code, int softwareType) {
    for (const auto& row : rows) {
        if (row.code != code) continue;
        // For code 0x13 and type 6, the first row fails and the second matches. Type 0 is in
        // neither set and falls through to the third, the kAny row.
        if (row.softwareTypes == kAnySoftwareType ||
            (row.softwareTypes & softwareTypeBit(softwareType)))
            return &row;
    }
    return nullptr;
}

// Touches only the fields the row lists, making them visible and setting their labels. Every other
// field keeps whatever state the form already had.
void applyFieldLayout(CommandForm& form, const FieldLayout& layout, int softwareType,
                      const LocalClock& clock) {
    for (const auto& c : layout.choices) {
        auto& choice = form.choice(c.choice);
        choice.visible = true;
        choice.label = c.label;
        // Cleared first so that items left by an earlier layout on the same choice never stay in
        // front of the new ones.
        choice.items.clear();
        if (c.source == ChoiceItems::Parameters)
            choice.items = parameterList(softwareType);
        else
            appendItems(choice.items, c.items);
        // Selection happens after the items are filled, so the index refers to the new list; -1
        // selects nothing.
        choice.select(c.selected);
        // False only for the fixed 4-component type choices in this file.
        choice.enabled = c.enabled;
    }
    for (const auto& e : layout.entries) {
        auto& entry = form.entry(e.entry);
        entry.visible = true;
        entry.label = e.label;
    }
    for (const auto& a : layout.addresses) {
        auto& address = form.address(a.address);
        address.visible = true;
        address.label = a.label;
    }
    if (layout.displayBox) form.displayBox.visible = true;
    // The clock is a std::function; an empty one skips this step and leaves the date fields as the
    // reset left them.
    if (layout.fromClock && clock) {
        const LocalDateTime now = clock();
        // Choice 1 holds kWeekdays, so the weekday number 0..6 is directly the item index.
        form.choice(1).select(now.weekday);
        // The year goes in as two digits, so 2031 becomes 31. The other values are plain decimal
        // without padding, so 7 minutes reads "7".
        const int values[] = {now.year % 100, now.month, now.day, now.hour, now.minute, now.second};
        for (int i = 0; i < 6; ++i) form.entry(i + 1).text = std::to_string(values[i]);
    }
}

// Clears the form before anything else, so Modbus and codes without a row end with an empty form
// instead of fields left over from the previous command.
void applyOstrelLayout(CommandForm& form, int commandCode, int softwareType,
                       const LocalClock& clock) {
    resetCommandForm(form);
    if (softwareType == kSoftwareTypeModbus) return;
    if (const FieldLayout* layout = findFieldLayout(kOstrelLayouts, commandCode, softwareType))
        applyFieldLayout(form, *layout, softwareType, clock);
}

// Builds a fresh list on each call, chosen by software type number. Types 0, 1 or 5, 2, 6, 7 and 4
// each have a list, and every other number returns an empty list.
std::vector<std::string> parameterList(int softwareType) {
    std::vector<std::string> list;
    switch (softwareType) {
        case 0:
            appendItems(list, kParamsArcus);
            break;
        case 1:
        case 5:
            appendItems(list, kParamsFourComponent);
            break;
        case 2:
            appendItems(list, kParamsBorea12);
            // The first 14 suffixes add 168 component items after the named ones.
            appendComponentItems(list, kComponentSuffixesBase);
            break;
        case 6:
            appendItems(list, kParamsDalen12);
            appendComponentItems(list, kComponentSuffixesBase);
            break;
        case 7:
            appendItems(list, kParamsDalen12);
            appendItems(list, kParamsDalenTsExtra);
            // All sixteen suffixes are used, so each component also gets its N1 and N2 items, 192
            // in all, after "PTA".
            appendComponentItems(list, std::size(kComponentSuffixes));
            break;
        case 4:
            appendItems(list, kParamsCirra);
            break;
        default:
            break;  // the user types the parameter text
    }
    return list;
}

// Exposes the same table that the Keypress choice lists, so an index into this span matches the
// choice's item index.
std::span<const std::string_view> keypressItems() {
    return kKeypress;
}

}  // namespace ostrel
