// The result of every operation of the configurator's protocol library: 0 success, a negative
// code for each way it can fail. The values are those the task dialogs and their state words
// carry, so a Result stores into and compares with a plain int.
// Pure data; any thread.
#pragma once

namespace vexor {

enum Result : int {
    kOk = 0,
    kErrNoMemory = -1,         // allocation failed; upload: image malformed or too large
    kErrListFull = -2,         // a server or reply list holds kMaxServers entries
    kErrSocket = -3,           // create, option, send, readiness query, receive, connect
    kErrTimeout = -4,          // no (matching) answer within the wait
    kErrRefused = -6,          // console answer short, of another command, or refused
    kErrFirmwareFormat = -10,  // the server refused the firmware image's format
    kErrStopped = -11,         // the caller's stop flag ended the wait, or its check said no
    kErrNoFamily = -12,        // no model family row for the model and firmware
    kErrUnknownModel = -13,    // an identity reply names a model the model table lacks
};

// The text the task dialogs show for a code ("Timeout", "Transmit fail", ...); plain words for
// the codes they never show, and "Unknown error" for a value that is no Result.
const char* resultText(int code);

}  // namespace vexor
