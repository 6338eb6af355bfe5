// Firmware upload over the console channel: the download command 0x0D with its progress value,
// and the upload task that runs per server.
//
// Error model: Result (result.h); the server's verdicts map to kErrNoMemory (image malformed or
// too large), kErrFirmwareFormat, kErrTimeout and kErrRefused.
// Threads: the image may be shared read-only by uploads in several threads. The progress value,
// state and result of a task are written by the operation only; another thread may read them while
// it runs, and may call ConsoleConnection::abort() to end a running download.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <span>

#include "configurator/protocol/console.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

inline constexpr std::size_t kDownloadBlock = 2048;
inline constexpr std::size_t kMaxFirmwareImage = 1024000;
// Progress values at or above this mean the transfer is complete and the server writes its flash;
// the value is then this plus the milliseconds since the last block.
inline constexpr int kFlashPhaseProgress = 1000;

// Upload task states.
inline constexpr int kUploadWaiting = 0, kUploadRunning = 1, kUploadFailed = 2, kUploadDone = 4;

// Command 0x0D on an open, logged-in connection: the request, the first answer, the image in
// blocks, then the final answer while `progress` counts the flash phase. Uses the waits of the
// context the connection was opened with: a transfer fails with kErrTimeout when one block waits
// longer than the stall limit, or when the whole image is not out within its budget (the
// settings' minimum rate plus allowance).
Result downloadFirmware(ConsoleConnection& connection, std::span<const std::uint8_t> image,
                        std::atomic<int>& progress);

// Opens the console to the record's reply address, logs in with its password and downloads the
// image, bracketed by the temporary host entries. Returns the stored result code.
Result uploadFirmware(const ProtocolContext& protocol, const ServerRecord& record,
                      std::span<const std::uint8_t> image, std::atomic<int>& result,
                      std::atomic<int>& state, std::atomic<int>& progress,
                      ConsoleConnection& connection);

}  // namespace vexor
