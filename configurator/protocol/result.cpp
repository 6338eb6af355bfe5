#include "configurator/protocol/result.h"

namespace vexor {
namespace {

struct ResultName {
    Result code;
    const char* text;
};

// The dialogs' own texts where they show a code; the rest in plain words.
constexpr ResultName kResultTexts[] = {
    {kOk, "Success"},
    {kErrNoMemory, "Firmware format error/Out of memory"},
    {kErrListFull, "Too many servers"},
    {kErrSocket, "Network connection fail"},
    {kErrTimeout, "Timeout"},
    {kErrRefused, "Transmit fail"},
    {kErrFirmwareFormat, "Firmware format error"},
    {kErrStopped, "Stopped"},
    {kErrNoFamily, "Model and firmware not supported"},
    {kErrUnknownModel, "Unknown model"},
};

}  // namespace

const char* resultText(int code) {
    for (const ResultName& r : kResultTexts)
        if (r.code == code) return r.text;
    return "Unknown error";
}

}  // namespace vexor
