// The Ostrel command and reply codes by name, as the tester's command list names them
// ("Cmd 1F - Get Yield": kGetYield). The catalogue and the controller's handler table are keyed
// by these names.
#pragma once

#include <cstdint>

namespace ostrelsim {

enum CommandCode : std::uint8_t {
    kGetTotals = 0x10,
    kPeekTotals = 0x11,
    kSetSettings = 0x13,
    kGetSettings = 0x14,
    kGetAllParameters = 0x16,  // a sequence: one packet per request
    kClearTotals = 0x18,
    kRemotePause = 0x19,
    kStopCycle = 0x1B,  // stop cycle or stop retry
    kClearTotalsImmediately = 0x1C,
    kGetTargetThroughput = 0x1D,
    kSetTargetThroughput = 0x1E,
    kGetYield = 0x1F,
    kSetYield = 0x21,
    kSaveRestoreSettings = 0x28,
    kEndEmptyFull = 0x29,
    kExtraBinDump = 0x2A,
    kPrecisionRatio = 0x2B,
    kGetControllerType = 0x31,
    kGetCycleWeightAndTime = 0x32,
    kGetStatus = 0x35,
    kGetAddress = 0x36,
    kStartStopStatus = 0x37,
    kGetDisplay = 0x38,
    kGetRateAndCpl = 0x39,
    kSetDownstreamRate = 0x3A,
    kSetDownstreamVoltage = 0x3B,
    kGetExtrusionMode = 0x3C,
    kGetTargetPtr = 0x3D,
    kSetIpMode = 0x3E,
    kGetSteadyStateRate = 0x40,
    kSetSteadyStateRate = 0x41,
    kMixerMotorControl = 0x42,
    kSetParameter = 0x44,
    kGetParameter = 0x45,
    kSetFunctionValue = 0x46,
    kGetFunctionValues = 0x47,
    kGetDryerStatus = 0x4A,
    kGetCycleWeightAndTimeEx = 0x4F,
    kGetSoftwareVersion = 0x50,
    kSetDateAndTime = 0x51,
    kSilenceAlarm = 0x52,
    kSetBatchWeight = 0x53,
    kGetBatchInfo = 0x54,
    kGetWeightUnits = 0x55,
    kSetWeightUnits = 0x56,
    kSendKeystroke = 0x57,
    kRemoteKeypad = 0x58,
    kSetTagInfo = 0x5A,
    kGetCycleInfo = 0x5B,  // a sequence
    kGetSerialNumber = 0x5E,
    kSetTotals = 0x5F,
    kGetAlarmLogRecord = 0x60,
    kGetExtendedDisplay = 0x70,
    kGetTotalsEx = 0x72,
    kPeekTotalsEx = 0x73,
    kSetParameterEx = 0x74,
    kGetParameterEx = 0x75,
    kSetName = 0x76,
    kGetName = 0x77,
    kSetDispenseOrder = 0x78,
    kGetDispenseOrder = 0x79,
    kGetCycleInfoEx = 0x7B,  // a sequence
};

// Reply codes that are not the request's own.
enum ReplyCode : std::uint8_t {
    kNoTotals = 0x20,      // to Get Totals (Ex) after the totals were cleared
    kNoTotalsPeek = 0x22,  // likewise to Peek Totals (Ex)
    kAcknowledge = 0x30,   // data 0x06 ACK or 0x15 NAK
};

}  // namespace ostrelsim
