// The console channel (TCP port 4000): challenge and MD5 login, configuration read and write,
// command 0x0C and restart; and the device operations built on it: unlock, get configuration,
// set configuration with the merge of the changed setting groups, refresh from configuration.
//
// Error model: Result (result.h): kErrSocket (create, connect, send, readiness query),
// kErrTimeout (no answer within the answer wait), kErrRefused (answer short, wrong code or
// status not 1), kErrNoMemory, kErrNoFamily.
// Threads: each operation runs in the calling thread and owns its connection; the protocol
// context is only read. Another thread may call ConsoleConnection::abort() at any time to make the
// pending and all later steps of that connection fail quickly (a Stop). The state word is written
// by the operation only; another thread may read it while it runs.
// The record's password field is a secret: it is never logged, and buffers that held it or the
// digest are cleared after use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>

#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/family_routines.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/protocol/result.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

// One console connection, shared between the thread that uses it and another that may stop it.
// It keeps the waits of the context it was opened with.
class ConsoleConnection {
public:
    ConsoleConnection() = default;
    ~ConsoleConnection();
    ConsoleConnection(const ConsoleConnection&) = delete;
    ConsoleConnection& operator=(const ConsoleConnection&) = delete;

    // Any thread: shuts the socket down so that waits end now, and refuses later opens.
    void abort();
    bool aborted() const { return aborted_.load(); }
    int fd() const;
    bool isOpen() const { return fd() >= 0; }
    // The waits of the context it was last opened with; for the thread that opened it.
    const ProtocolSettings& settings() const { return settings_; }

private:
    friend Result openConsole(const ProtocolContext& protocol, std::uint32_t address,
                              ConsoleConnection& connection);
    friend Result closeConsole(ConsoleConnection& connection);
    mutable std::mutex mutex_;
    int fd_ = -1;
    ProtocolSettings settings_;
    std::atomic<bool> aborted_{false};
};

inline constexpr std::uint8_t kConChallenge = 0x14;
inline constexpr std::uint8_t kConLogin = 0x00;
inline constexpr std::uint8_t kConRead = 0x08;
inline constexpr std::uint8_t kConWrite = 0x09;
inline constexpr std::uint8_t kConCommit = 0x0C;
inline constexpr std::uint8_t kConRestart = 0x02;
inline constexpr std::uint8_t kConDownload = 0x0D;

// State word of a set-configuration task: low byte the step, plus the result bits.
inline constexpr int kStepWaiting = 1, kStepConnecting = 2, kStepLogin = 3, kStepLoad = 4,
                     kStepUpdate = 5, kStepUpload = 6, kStepRestart = 8, kStepFinished = 9;
inline constexpr int kTaskFailed = 0x100;
inline constexpr int kTaskSucceeded = 0x200;

// Connects to the console port of the address within the context's connect limit; kErrSocket
// when the socket cannot be made or connected, or the connection was aborted.
Result openConsole(const ProtocolContext& protocol, std::uint32_t address,
                   ConsoleConnection& connection);
Result closeConsole(ConsoleConnection& connection);

// Waits for readability within the answer wait, then receives once `answer.size()` bytes; the
// first byte must be `code` and, when checkStatus, the second must be 1. It never takes longer
// than the answer wait, whatever the server sends.
Result consoleAnswer(ConsoleConnection& connection, std::uint8_t code,
                     std::span<std::uint8_t> answer, bool checkStatus);
// Sends everything or fails with kErrSocket.
Result consoleSend(ConsoleConnection& connection, std::span<const std::uint8_t> bytes);

// The digest is made in a buffer of this function's, and the stack that MD5 used below it is
// overwritten before it returns: no worker's stack keeps the password or the digest.
Result consoleLogin(ConsoleConnection& connection, const char* password);
// Logs in with the record's password, or with the one the context's loginPassword hook gives.
Result consoleLoginFor(const ProtocolContext& protocol, ConsoleConnection& connection,
                       const ServerRecord& record);
// Overwrites the stack below the caller's frame, where callees left secrets behind (libraries
// such as MD5 copy their input into locals that nobody clears).
void wipeStackBelow();
// A configuration record read, header to last byte, takes at most this many answer waits in all
// (15 s at the usual 5 s); each receive still waits at most one answer wait.
inline constexpr int kRecordReadWaits = 3;

// Reads the configuration record into `destination`, cut to its size; `length` gets the count
// stored. kErrTimeout when the record is not whole within kRecordReadWaits answer waits. With a
// requiredLength (not 0), a record announced with any other length is refused (kErrRefused)
// before its bytes are read, and nothing is stored.
Result consoleReadConfig(ConsoleConnection& connection, std::span<std::uint8_t> destination,
                         std::size_t& length, std::size_t requiredLength = 0);
Result consoleWriteConfig(ConsoleConnection& connection, std::span<const std::uint8_t> record);
Result consoleCommit(ConsoleConnection& connection);  // command 0x0C
Result consoleRestart(ConsoleConnection& connection, std::uint8_t parameter);

// The device operations open `connection` to the record's reply address, bracketed by the
// temporary host entries of the context, and close it before they return.

// Logs in with the record's password; Locked follows the result. The code of the open or login.
Result unlockServer(const ProtocolContext& protocol, ServerRecord& record,
                    ConsoleConnection& connection);
// Logs in, reads the configuration record and binds the family routines. A record whose length
// is not the size of the family's layout is refused (kErrRefused) and leaves the record's
// configuration as it was, not loaded.
// kOk, kErrNoFamily or the code of the failing step.
Result getConfiguration(const ProtocolContext& protocol, ServerRecord& record,
                        ConsoleConnection& connection);
// Sees the server's record as setConfiguration has just read it (routines bound, access table
// copied), in the same session and before anything is written: a backup, say. False stops the
// task there with nothing written. Called in the thread that runs setConfiguration.
using BeforeWrite = std::function<bool(const ServerRecord& asRead)>;

// Logs in, reads the server's record afresh (refused, and nothing written, when its length is not
// the size of the family's layout), merges the masked groups of `edited` into it, writes
// it back, sends 0x0C and restarts the server. The outcome is in `state` (kTaskFailed with the
// failing step, or kTaskSucceeded) and the record, and is returned: kOk, or the code of the
// failing step (kErrNoFamily when a family routine is missing, for the server or the edited
// record; kErrStopped, in the load step, when `beforeWrite` said no).
Result setConfiguration(const ProtocolContext& protocol, ServerRecord& record,
                        const ServerRecord& edited, std::uint32_t changeMask,
                        std::atomic<int>& state, ConsoleConnection& connection,
                        const BeforeWrite& beforeWrite = {});
// Carries the groups of changeMask from edited into working through the records' get and set.
// False when a routine needed for a selected group is missing (nothing can be carried then).
bool mergeConfiguration(ServerRecord& working, const ServerRecord& edited,
                        std::uint32_t changeMask);
// Copies name, addresses, IP configuration, access table and password from the configuration
// record into the record's own fields and clears Locked. Nothing without bound routines.
void refreshFromConfiguration(ServerRecord& record);

}  // namespace vexor
