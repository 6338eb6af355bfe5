/*
 * Holds the simulator's fixed catalogue: the software types, a code-sorted command table with a
 * bit mask of the types that offer each command, and per-type parameter name lists and component
 * suffixes. The functions only look up these constant tables. parseSoftwareType turns user text
 * into a type number. findCommand and typeOffers answer whether a type accepts a request code.
 * parameterNames and componentSuffixes pick the lists by type number.
 */
#include "sim/controller/catalogue.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

#include "sim/controller/command_codes.h"

namespace ostrelsim {
namespace {

// Type 9 is absent, and only type 8 has its third field false, which makes parseSoftwareType
// refuse it.
constexpr std::array<SoftwareType, 10> kTypes{{
    {0, "Arcus Software", true},
    {1, "Borea/4 Software", true},
    {2, "Borea/12 Software", true},
    {3, "Modbus", true},
    {4, "Cirra Software", true},
    {5, "Dalen/4", true},
    {6, "Dalen/12", true},
    {7, "Dalen/TS", true},
    {8, "(Arcus-X Software)", false},
    {10, "Elvan Touchscreen", true},
}};

// One bit per type number, e.g. T(10) is 0x400; the masks fit 16 bits, which typeOffers relies on.
constexpr std::uint16_t T(int t) {
    return static_cast<std::uint16_t>(1u << t);
}
// The Ostrel protocol types: bits 3 (Modbus), 4 (Cirra) and 8 are left out.
constexpr std::uint16_t kOstrel = T(0) | T(1) | T(2) | T(5) | T(6) | T(7) | T(10);
// kOstrel without Arcus (type 0).
constexpr std::uint16_t kNotArcus = kOstrel & ~T(0);
// The three Dalen types, 5, 6 and 7.
constexpr std::uint16_t kDalen = T(5) | T(6) | T(7);

// Sorted by code, the codes named as the tester lists them. Request lengths include device id, code
// and checksum: 3 for an empty payload.
constexpr std::array<CommandInfo, 62> kCommands{{
    {kGetTotals, kOstrel, 3, 0},
    {kPeekTotals, kOstrel, 3, 0},
    {kSetSettings, kOstrel, 10, 46},  // no component block / 36-byte component block
    {kGetSettings, kOstrel, 3, 0},
    {kGetAllParameters, kOstrel, 5, 0},  // packet request
    {kClearTotals, kNotArcus, 3, 0},
    {kRemotePause, kNotArcus, 4, 0},
    {kStopCycle, kOstrel, 4, 0},
    {kClearTotalsImmediately, kOstrel, 3, 0},
    {kGetTargetThroughput, kOstrel, 3, 0},
    {kSetTargetThroughput, kOstrel, 7, 0},
    {kGetYield, kOstrel, 3, 0},
    {kSetYield, kOstrel, 7, 0},
    {kSaveRestoreSettings, T(10), 4, 0},
    {kEndEmptyFull, T(10), 4, 0},
    {kExtraBinDump, T(10), 4, 0},
    {kPrecisionRatio, T(10), 4, 0},
    {kGetControllerType, kOstrel, 3, 0},
    {kGetCycleWeightAndTime, kOstrel, 3, 0},
    {kGetStatus, kOstrel, 3, 0},
    {kGetAddress, kOstrel, 3, 0},
    {kStartStopStatus, kOstrel, 4, 0},
    {kGetDisplay, T(0) | T(1) | T(2) | T(10), 3, 0},
    {kGetRateAndCpl, kOstrel, 3, 0},
    {kSetDownstreamRate, kOstrel, 5, 0},
    {kSetDownstreamVoltage, kOstrel, 5, 0},
    {kGetExtrusionMode, kOstrel, 3, 0},
    {kGetTargetPtr, kOstrel, 3, 0},
    {kSetIpMode, kNotArcus, 17, 0},
    {kGetSteadyStateRate, kOstrel, 3, 0},
    {kSetSteadyStateRate, kOstrel, 7, 0},
    {kMixerMotorControl, kNotArcus, 4, 0},
    {kSetParameter, kOstrel | T(4), 8, 0},
    {kGetParameter, kOstrel | T(4), 8, 0},
    {kSetFunctionValue, kNotArcus, 5, 3},  // no instruction chosen sends an empty payload
    {kGetFunctionValues, kNotArcus, 3, 0},
    {kGetDryerStatus, T(4), 3, 0},
    {kGetCycleWeightAndTimeEx, kOstrel, 3, 0},
    {kGetSoftwareVersion, kOstrel | T(4), 3, 0},
    {kSetDateAndTime, kOstrel, 11, 0},
    {kSilenceAlarm, kOstrel, 3, 0},
    {kSetBatchWeight, kNotArcus, 6, 0},
    {kGetBatchInfo, kNotArcus, 3, 0},
    {kGetWeightUnits, kOstrel, 3, 0},
    {kSetWeightUnits, kOstrel, 4, 0},
    {kSendKeystroke, kOstrel & ~T(7), 4, 0},
    {kRemoteKeypad, kOstrel & ~T(7), 4, 0},
    {kSetTagInfo, kOstrel, 9, 0},
    {kGetCycleInfo, T(1) | T(2) | kDalen, 4, 0},  // packet request
    {kGetSerialNumber, kOstrel & ~T(10), 3, 0},
    {kSetTotals, kNotArcus, 57, 0},
    {kGetAlarmLogRecord, 0, 4, 0},  // in no list, but the tester can encode it
    {kGetExtendedDisplay, T(0) | T(1) | T(2) | T(5) | T(6) | T(4), 3, 0},
    {kGetTotalsEx, kDalen, 3, 0},
    {kPeekTotalsEx, kDalen, 3, 0},
    {kSetParameterEx, kDalen, 10, 0},
    {kGetParameterEx, kDalen, 10, 0},
    {kSetName, kDalen, 68, 0},
    {kGetName, kDalen, 4, 0},
    {kSetDispenseOrder, T(7), 19, 0},
    {kGetDispenseOrder, T(7), 3, 0},
    {kGetCycleInfoEx, kDalen, 4, 0},  // packet request
}};

constexpr std::array<std::string_view, 27> kArcusParameters{
    "FLG", "FUL", "PRT", "LCL", "LCH", "LCF", "LCZ", "XCV", "XRC",
    "TCV", "TRC", "SCR", "XAL", "XUL", "CPL", "PTD", "G2F", "XMO",
    "LTP", "LLF", "HLF", "STL", "TMO", "NFA", "LFS", "XOF", "XOD"};

// Shared by types 1 and 5.
constexpr std::array<std::string_view, 93> kFourComponentParameters{
    "FLG", "RPO", "NPO", "CPO", "APO", "MPO", "RAL", "NAL", "CAL", "AAL", "MIX", "JOG",
    "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "CXT", "AXT", "ROC", "ROV", "RHL", "ROA",
    "FUL", "MAX", "TH ", "TL ", "PRT", "RSE", "CSE", "ASE", "RLO", "DLY", "LT1", "LT2",
    "RPT", "NPT", "CPT", "APT", "RWT", "RTI", "NWT", "NTI", "CWT", "CTI", "AWT", "ATI",
    "RMI", "NMI", "CMI", "AMI", "RNC", "NNC", "CNC", "ANC", "RRP", "NRP", "CRP", "ARP",
    "RRD", "NRD", "CRD", "ARD", "RLA", "NLA", "CLA", "ALA", "PRC", "STL", "LCL", "LCH",
    "LCF", "LCZ", "SCR", "BCR", "XTP", "XCV", "XRC", "TCV", "TRC", "XAL", "XUL", "MCT",
    "LIQ", "CPL", "PTD", "G2F", "XMO", "LTP", "LLF", "LHF", "SBO"};

constexpr std::array<std::string_view, 51> kBorea12Parameters{
    "FLG", "MIX", "JOG", "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "ROC", "ROV", "RHL", "FUL",
    "MAX", " TH", " TL", "PRT", "DLY", "PRC", "STL", "LCL", "LCH", "LCF", "LCZ", "DS1", "DS2",
    "XCV", "XRC", "TCV", "TRC", "XTP", "MPO", "SCR", "XAL", "XUL", "BCR", "CPL", "PTD", "MCT",
    "DS3", "LIQ", "G2F", "XMO", "LTP", "LLF", "HLF", "RLO", "LT1", "LT2", "SBO", "ROA"};

// Dalen/TS has the Dalen/12 list followed by PTA.
constexpr std::array<std::string_view, 53> kDalenParameters{
    "FLG", "MIX", "JOG", "FCV", "FCA", "DTI", "KDF", "WDF", "BER", "PRN", "RAC",
    "RLC", "RHL", "FUL", "MAX", "TH ", "TL ", "PRT", "DLY", "PRC", "STL", "LCL",
    "LCH", "LCF", "LCZ", "DS1", "DS2", "XCV", "XRC", "TCV", "TRC", "XTP", "MPO",
    "SCR", "XAL", "XUL", "BCR", "CPL", "PTD", "MCT", "DS3", "LIQ", "G2F", "XMO",
    "LTP", "LLF", "HLF", "RLO", "LT1", "LT2", "SBO", "PAR", "PTA"};

// Cirra (type 4) has a list of its own.
constexpr std::array<std::string_view, 40> kCirraParameters{
    "DRY", "TTP", "CFT", "SHP", "NHA", "STC", "HTO", "TDF", "HAL", "HCT",
    "BTM", "ECD", "NVT", "LRT", "PST", "LDD", "HOT", "ATS", "ATL", "NCT",
    "RCC", "MAX", "CFA", "VPD", "VAL", "PRG", "HDY", "DOP", "EDC", "DBS",
    "PHD", "HFT", "DPO", "FPO", "ATO", "LTP", "BOV", "VOF", "VON", "V2F"};

// Dalen/TS adds N1 and N2 to the fourteen suffixes of the other 12-component types.
constexpr std::array<std::string_view, 16> kSuffixes{
    "TY", "CS", "AL", "XT", "SE", "WT", "TI", "MI", "NC", "PT", "RP", "RD", "LA", "PO", "N1", "N2"};

// Compares through unsigned char, since std::tolower on a negative char is undefined.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips the parentheses, then a trailing " Software", e.g. "(Arcus-X Software)" becomes "Arcus-X"
// and "Borea/4 Software" becomes "Borea/4"; names without them, such as "Modbus", stay as they
// are. The size checks keep at least one character.
std::string_view shortName(std::string_view name) {
    if (name.size() > 2 && name.front() == '(' && name.back() == ')') {
        name = name.substr(1, name.size() - 2);
    }
    constexpr std::string_view suffix = " Software";
    if (name.size() > suffix.size() && name.ends_with(suffix)) {
        name.remove_suffix(suffix.size());
    }
    return name;
}

}  // namespace

std::span<const SoftwareType> softwareTypes() {
    return kTypes;
}

// Accepts the decimal number, the full name or the short name, in any letter case. Every type is
// checked, and the last match wins.
std::optional<int> parseSoftwareType(std::string_view text) {
    const SoftwareType* found = nullptr;
    int number = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
    for (const SoftwareType& type : kTypes) {
        // The number counts only when all of the text parsed. Empty text, "5x" or "+5" fall
        // through to the name comparisons.
        const bool byNumber = ec == std::errc() && end == text.data() + text.size() &&
                              !text.empty() && number == type.number;
        if (byNumber || equalsIgnoringCase(text, type.name) ||
            equalsIgnoringCase(text, shortName(type.name))) {
            found = &type;
        }
    }
    // "8", "Arcus-X" and "(arcus-x software)" all reach type 8 and return nothing, as do "9" and
    // unknown text.
    if (found == nullptr || !found->hasCommands) return std::nullopt;
    return found->number;
}

bool isFourComponent(int softwareType) {
    return softwareType == 1 || softwareType == 5;
}

bool isTwelveComponent(int softwareType) {
    return softwareType == 2 || softwareType == 6 || softwareType == 7;
}

// Every type that is not twelve-component counts as four, Arcus, Modbus and Cirra included.
int componentCount(int softwareType) {
    return isTwelveComponent(softwareType) ? 12 : 4;
}

std::span<const CommandInfo> commands() {
    return kCommands;
}

// The binary search depends on kCommands staying sorted by code; an unlisted code gives nullptr.
const CommandInfo* findCommand(std::uint8_t code) {
    auto it = std::lower_bound(kCommands.begin(), kCommands.end(), code,
                               [](const CommandInfo& c, std::uint8_t v) { return c.code < v; });
    return it != kCommands.end() && it->code == code ? &*it : nullptr;
}

bool typeOffers(int softwareType, std::uint8_t code) {
    const CommandInfo* info = findCommand(code);
    // The range check keeps the shift defined for -1 and other out-of-range types, which get
    // false. A command with mask 0, such as kGetAlarmLogRecord, is offered by no type.
    return info != nullptr && softwareType >= 0 && softwareType < 16 &&
           (info->types & (1u << softwareType)) != 0;
}

std::span<const std::string_view> parameterNames(int softwareType) {
    switch (softwareType) {
        case 1:
        case 5:
            return kFourComponentParameters;
        case 2:
            return kBorea12Parameters;
        case 6:
            // Dalen/12 takes the first 52 names, everything but the trailing PTA.
            return std::span(kDalenParameters).first(52);
        case 7:
            return kDalenParameters;
        case 4:
            return kCirraParameters;
        default:
            // Arcus, Modbus, Elvan Touchscreen and any unknown or negative type get the Arcus
            // list.
            return kArcusParameters;
    }
}

// Type 7 gets all 16 suffixes. Types 2 and 6 get the first 14, which drops N1 and N2. Every other
// type gets an empty span.
std::span<const std::string_view> componentSuffixes(int softwareType) {
    if (softwareType == 7) return kSuffixes;
    if (isTwelveComponent(softwareType)) return std::span(kSuffixes).first(14);
    return {};
}

}  // namespace ostrelsim
