// The console channel (TCP port 4000): challenge and MD5 login, configuration read and write,
// command 0x0C and restart; and the device operations built on it: unlock, get configuration,
// set configuration with the merge of the changed setting groups, refresh from configuration.
//
// Error model: ints from server_record.h: kErrSocket (create, connect, send, readiness query),
// kErrTimeout (no answer within the answer wait), kErrRefused (answer short, wrong code or
// status not 1), kErrNoMemory, kErrNoFamily.
// Threads: each operation runs in the calling thread and owns its connection. Another thread may
// call ConsoleConnection::abort() at any time to make the pending and all later steps of that
// connection fail quickly (the task dialogs' Stop). The state word is written by the worker only.
// The record's password field is a secret: it is never logged, and buffers that held it or the
// digest are cleared after use.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>

#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/family_routines.h"
#include "configurator/protocol/server_record.h"

namespace vexor {

// One console connection, shared between the worker that uses it and the dialog that may stop it.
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

private:
    friend int ConsoleOpen(std::uint32_t address, ConsoleConnection& connection);
    friend int ConsoleClose(ConsoleConnection& connection);
    mutable std::mutex mutex_;
    int fd_ = -1;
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


// The configuration layer's model family lookup; install it before any device operation runs.
// Without one, every record counts as having no family row.
void setFamilyLookup(FamilyLookup lookup);
const FamilyRoutines* lookupFamily(std::uint16_t model, std::uint32_t firmware);

int ConsoleOpen(std::uint32_t address, ConsoleConnection& connection);
int ConsoleClose(ConsoleConnection& connection);

// Waits for readability within the answer wait, then receives once `answer.size()` bytes; the
// first byte must be `code` and, when checkStatus, the second must be 1.
int consoleAnswer(ConsoleConnection& connection, std::uint8_t code, std::span<std::uint8_t> answer,
                  bool checkStatus);
// Sends everything or fails with kErrSocket.
int consoleSend(ConsoleConnection& connection, std::span<const std::uint8_t> bytes);

int consoleLogin(ConsoleConnection& connection, const char* password);
// Reads the configuration record into `destination`, cut to its size; `length` gets the count
// stored.
int consoleReadConfig(ConsoleConnection& connection, std::span<std::uint8_t> destination,
                      std::size_t& length);
int consoleWriteConfig(ConsoleConnection& connection, std::span<const std::uint8_t> record);
int consoleCommit(ConsoleConnection& connection);  // command 0x0C
int consoleRestart(ConsoleConnection& connection, std::uint8_t parameter);

// Logs in with the record's password; Locked follows the result. The code of the open or login.
int unlockServer(ServerRecord& record, ConsoleConnection& connection);
// Logs in, reads the configuration record and binds the family routines.
// 0, kErrNoFamily or the code of the failing step.
int getConfiguration(ServerRecord& record, ConsoleConnection& connection);
// Logs in, reads the server's record afresh, merges the masked groups of `edited` into it, writes
// it back, sends 0x0C and restarts the server. The outcome is in `state` (kTaskFailed with the
// failing step, or kTaskSucceeded) and the record; always returns 0.
int setConfiguration(ServerRecord& record, const ServerRecord& edited, std::uint32_t changeMask,
                     std::atomic<int>& state, ConsoleConnection& connection);
// Carries the groups of changeMask from edited into working through the records' get and set.
// False when a routine needed for a selected group is missing (nothing can be carried then).
bool mergeConfiguration(ServerRecord& working, const ServerRecord& edited,
                        std::uint32_t changeMask);
// Copies name, addresses, IP configuration, access table and password from the configuration
// record into the record's own fields and clears Locked. Nothing without bound routines.
void refreshFromConfiguration(ServerRecord& record);

}  // namespace vexor
