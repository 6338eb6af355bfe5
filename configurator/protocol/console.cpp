/*
 * Drives a server's console over TCP. openConsole connects with a sliced wait that can be aborted.
 * Each later request is one send, then a reply whose first byte echoes the request code; login,
 * write, commit and restart replies also carry a status byte that must be 1. Login answers a
 * 4-byte challenge with an MD5 over the password and the challenge; the record is then read as a
 * length-prefixed reply, and a change is written, committed and restarted in that order.
 * getConfiguration, unlockServer and setConfiguration each open, log in and close around their
 * steps, keeping the record's locked and loaded flags current, and setConfiguration also reports
 * its step in a shared state word. The connection's mutex guards its descriptor, so that abort can
 * shut it down from another thread while a call is blocked on it.
 */
#include "configurator/protocol/console.h"

#include <fcntl.h>
#include <md5.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/host_entries.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor {
namespace {

constexpr int kSendTimeoutSec = 10;
// Connect waits in 100 ms slices, so an abort is noticed within about that long however long the
// connect timeout is.
constexpr int kConnectSliceMs = 100;

using Clock = std::chrono::steady_clock;

void wipe(void* p, std::size_t n) {
    // explicit_bzero rather than memset, so the compiler cannot drop a wipe of a buffer that is
    // about to die.
    explicit_bzero(p, n);
}

// Waits for `events` within timeoutMs: 1 ready, 0 not ready, -1 the query failed.
int waitFor(int fd, short events, int timeoutMs) {
    // A closed connection (fd -1) counts as a failed query rather than being passed to poll.
    if (fd < 0) return -1;
    pollfd p{fd, events, 0};
    for (;;) {
        int r = poll(&p, 1, timeoutMs);
        // A signal restarts the wait with the full timeout again, so repeated interruptions can
        // stretch the total wait.
        if (r < 0 && errno == EINTR) continue;
        if (r < 0) return -1;
        return r > 0 ? 1 : 0;
    }
}

// Caps the ports a merge walks, whatever portCount the edited record claims.
constexpr int kMaxPorts = 16;

std::span<std::uint8_t> configOf(ServerRecord& r) {
    return r.configRecord;
}
std::span<const std::uint8_t> configOf(const ServerRecord& r) {
    return r.configRecord;
}

void setStep(std::atomic<int>& state, int step) {
    // Replaces only the low byte with the step and keeps the bits above it as they are; the
    // compare-exchange retries if another thread changed the word in between.
    int v = state.load();
    while (!state.compare_exchange_weak(v, (v & ~0xFF) | step)) {
    }
}

void copyAccessTable(ServerRecord& record) {
    // Needs record.family to be set. The value is fetched into a zeroed buffer of the largest
    // setting size, and only the first accessTable.size() bytes are kept.
    std::vector<std::uint8_t> value(kMaxSettingValue, 0);
    record.family->get(configOf(record), kCodeAccessTable, 0, value);
    std::memcpy(record.accessTable.data(), value.data(), record.accessTable.size());
}

// Reads the configuration record into the server record, keeping nothing stale behind it. With the
// server's family known, a record of any other size than its layout is refused: it would be
// edited, written back and kept as if it were whole.
Result readIntoRecord(ServerRecord& record, ConsoleConnection& connection,
                      const FamilyRoutines* family) {
    // No family, or a family without a size routine, gives 0, which consoleReadConfig takes as
    // "any length".
    const std::size_t layoutSize = family && family->size ? family->size() : 0;
    std::size_t length = 0;
    const Result rc = consoleReadConfig(connection, configOf(record), length, layoutSize);
    if (rc == kOk) {
        // Zeroes the tail past the new length, so bytes of an earlier, longer record cannot
        // survive; on failure the record is left as it was.
        std::fill(record.configRecord.begin() + static_cast<std::ptrdiff_t>(length),
                  record.configRecord.end(), 0);
        record.configLength = static_cast<std::uint32_t>(length);
    }
    return rc;
}

}  // namespace

ConsoleConnection::~ConsoleConnection() {
    if (fd_ >= 0) close(fd_);
}

void ConsoleConnection::abort() {
    std::lock_guard lock(mutex_);
    // Uses shutdown rather than close: a thread blocked in poll or recv on this descriptor wakes
    // with an error, while the descriptor number stays valid until closeConsole. aborted_ also
    // makes any later openConsole refuse.
    aborted_.store(true);
    if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
}

int ConsoleConnection::fd() const {
    std::lock_guard lock(mutex_);
    return fd_;
}

Result openConsole(const ProtocolContext& protocol, std::uint32_t address,
                   ConsoleConnection& connection) {
    // Non-blocking, so that the connect can be waited on in slices.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return kErrSocket;
    {
        std::lock_guard lock(connection.mutex_);
        // An aborted connection, or one that already holds a socket, is refused; the new socket is
        // closed so that it does not leak.
        if (connection.aborted_.load() || connection.fd_ >= 0) {
            close(fd);
            return kErrSocket;
        }
        connection.fd_ = fd;
        connection.settings_ = protocol.settings;
    }
    // Every failure after this point goes through closeConsole, so the stored descriptor goes back
    // to -1.
    auto fail = [&] {
        closeConsole(connection);
        return kErrSocket;
    };
    sockaddr_in to{};
    to.sin_family = AF_INET;
    // The address is used as given, so it must already be in network order.
    to.sin_addr.s_addr = address;
    to.sin_port = htons(protocol.settings.consolePort);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0) {
        if (errno != EINPROGRESS) return fail();
        // Connect in slices so that a Stop from the dialog is noticed while the peer is silent.
        const auto deadline = std::chrono::steady_clock::now() +
                              std::chrono::milliseconds(protocol.settings.connectTimeoutMs);
        for (;;) {
            if (connection.aborted()) return fail();
            int r = waitFor(fd, POLLOUT, kConnectSliceMs);
            if (r < 0) return fail();
            if (r > 0) break;
            // The deadline is checked after each slice, so a connect can run up to one slice past
            // connectTimeoutMs.
            if (std::chrono::steady_clock::now() >= deadline) return fail();
        }
        int error = 0;
        socklen_t len = sizeof error;
        // Writable only means the attempt has finished; SO_ERROR tells whether it succeeded.
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0 || error != 0) return fail();
    }
    // Blocking from here on, with a send limit so that a peer that stops reading cannot hang us.
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return fail();
    timeval tv{kSendTimeoutSec, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    int on = 1;
    // Disables Nagle, so the one-byte requests go out at once instead of waiting to be coalesced.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    return kOk;
}

Result closeConsole(ConsoleConnection& connection) {
    // Can be called again: a second call finds -1 and only sets it again.
    std::lock_guard lock(connection.mutex_);
    if (connection.fd_ >= 0) close(connection.fd_);
    connection.fd_ = -1;
    return kOk;
}

Result consoleSend(ConsoleConnection& connection, std::span<const std::uint8_t> bytes) {
    const int fd = connection.fd();
    if (fd < 0) return kErrSocket;
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        // Loops over partial sends. MSG_NOSIGNAL turns a closed peer into an error instead of
        // SIGPIPE, and with SO_SNDTIMEO a send blocked for 10 s fails and ends here.
        ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes counts as failure, so the loop cannot spin.
        if (n <= 0) return kErrSocket;
        sent += static_cast<std::size_t>(n);
    }
    return kOk;
}

namespace {

// Waits for readability within waitMs, then receives once `answer.size()` bytes: one wait and one
// receive, so the answer can take no longer than waitMs.
Result answerWithin(ConsoleConnection& connection, std::uint8_t code,
                    std::span<std::uint8_t> answer, bool checkStatus, int waitMs) {
    const int fd = connection.fd();
    int r = waitFor(fd, POLLIN, waitMs);
    if (r < 0) return kErrSocket;
    if (r == 0) return kErrTimeout;
    ssize_t n;
    do {
        // MSG_DONTWAIT after the poll: one receive takes only what has already arrived, so a reply
        // split across segments is refused rather than waited for.
        n = recv(fd, answer.data(), answer.size(), MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    // A closed peer (0) or an error (-1) is also shorter than the answer, so both end here as
    // kErrRefused.
    if (n < static_cast<ssize_t>(answer.size()) || answer[0] != code) return kErrRefused;
    // A status byte of 1 means accepted; a one-byte answer has no status byte to check.
    if (checkStatus && answer.size() > 1 && answer[1] != 1) return kErrRefused;
    return kOk;
}

}  // namespace

Result consoleAnswer(ConsoleConnection& connection, std::uint8_t code,
                     std::span<std::uint8_t> answer, bool checkStatus) {
    return answerWithin(connection, code, answer, checkStatus, connection.settings().answerWaitMs);
}

Result consoleLogin(ConsoleConnection& connection, const char* password) {
    const std::uint8_t ask = kConChallenge;
    // The 6-byte reply is the code, a byte that must be 4, then the 4 challenge bytes.
    if (const Result rc = consoleSend(connection, {&ask, 1}); rc != kOk) return rc;
    std::array<std::uint8_t, 6> challenge{};
    if (const Result rc = consoleAnswer(connection, kConChallenge, challenge, false); rc != kOk)
        return rc;
    if (challenge[1] != 0x04) return kErrRefused;

    MD5_CTX md5;
    MD5Init(&md5);
    // The password is hashed up to kPasswordSize bytes, so an unterminated field stops there; a
    // null or empty password hashes the challenge alone.
    const std::size_t length = password ? strnlen(password, kPasswordSize) : 0;
    if (length > 0) MD5Update(&md5, reinterpret_cast<const std::uint8_t*>(password), length);
    MD5Update(&md5, challenge.data() + 2, 4);
    // The request is the login code followed by the 16-byte digest, written straight into it by
    // MD5Final.
    std::array<std::uint8_t, 1 + MD5_DIGEST_LENGTH> request{kConLogin};
    MD5Final(request.data() + 1, &md5);
    wipe(&md5, sizeof md5);
    // MD5's transform keeps a copy of the last block (the password and the challenge) in its
    // own frame.
    wipeStackBelow();
    const Result rc = consoleSend(connection, request);
    // Wiped even when the send failed, before the result is looked at.
    wipe(request.data(), request.size());
    if (rc != kOk) return rc;
    std::array<std::uint8_t, 2> answer{};
    return consoleAnswer(connection, kConLogin, answer, true);
}

Result consoleLoginFor(const ProtocolContext& protocol, ConsoleConnection& connection,
                       const ServerRecord& record) {
    // Without a loginPassword hook, the record's stored password is used as it is.
    if (!protocol.loginPassword) return consoleLogin(connection, record.password);
    std::array<char, kPasswordSize + 1> password{};
    // The hook fills at most kPasswordSize bytes and the last byte stays 0, so consoleLogin always
    // gets a terminated string.
    protocol.loginPassword(record, std::span(password).first<kPasswordSize>());
    const Result rc = consoleLogin(connection, password.data());
    wipe(password.data(), password.size());
    return rc;
}

// Not inlined, so that its buffer lies below the caller's frame, where the callees' frames were;
// not instrumented, since the sanitizer's redzones would leave a gap of unwiped stack right there.
__attribute__((noinline, no_sanitize_address)) void wipeStackBelow() {
    // The wipe reaches only this far below the caller's frame; deeper callee frames would keep
    // their bytes.
    constexpr std::size_t kDepth = 16 * 1024;
    volatile unsigned char area[kDepth];
    explicit_bzero(const_cast<unsigned char*>(area), sizeof area);
    // Keeps the buffer (and the wipe) from being optimised away.
    asm volatile("" : : "r"(area) : "memory");
}

Result consoleReadConfig(ConsoleConnection& connection, std::span<std::uint8_t> destination,
                         std::size_t& length, std::size_t requiredLength) {
    length = 0;
    // One deadline for the whole record: a server that trickles it in cannot hold us for longer,
    // however short each of its pauses is.
    const int answerWaitMs = connection.settings().answerWaitMs;
    // For example, answerWaitMs 500 and kRecordReadWaits 4 give the whole read 2000 ms, while no
    // single wait lasts longer than 500 ms.
    const auto deadline =
        Clock::now() + std::chrono::milliseconds(std::int64_t{answerWaitMs} * kRecordReadWaits);
    auto waitLeft = [&] {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // The smaller of the time left and one answer wait, never below 0; 0 means the deadline
        // has passed.
        return static_cast<int>(std::clamp<std::int64_t>(left, 0, answerWaitMs));
    };
    const std::uint8_t ask = kConRead;
    if (const Result rc = consoleSend(connection, {&ask, 1}); rc != kOk) return rc;
    std::array<std::uint8_t, 3> header{};
    if (const Result rc = answerWithin(connection, kConRead, header, false, waitLeft()); rc != kOk)
        return rc;
    // The read header carries its length big-endian after the code, while consoleWriteConfig puts
    // its length little-endian.
    const std::size_t announced = be16(header, 1);
    // When a length is required, a record of any other size is refused before its body is
    // received.
    if (requiredLength != 0 && announced != requiredLength) return kErrRefused;
    std::vector<std::uint8_t> data;
    try {
        // Up to 65535 bytes. The record is received into a scratch buffer, so destination is
        // changed only once all of it has arrived.
        data.resize(announced);
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    const int fd = connection.fd();
    std::size_t got = 0;
    while (got < announced) {
        const int left = waitLeft();
        if (left == 0) return kErrTimeout;
        int r = waitFor(fd, POLLIN, left);
        if (r < 0) return kErrSocket;
        if (r == 0) return kErrTimeout;
        ssize_t n = recv(fd, data.data() + got, announced - got, 0);
        if (n < 0 && errno == EINTR) continue;
        // A receive that brings nothing, closed or failed, counts as the record not arriving.
        if (n <= 0) return kErrTimeout;
        got += static_cast<std::size_t>(n);
    }
    // A record longer than destination is cut to fit, and length reports the cut size.
    length = std::min(announced, destination.size());
    std::memcpy(destination.data(), data.data(), length);
    wipe(data.data(), data.size());  // the record holds the server's password
    return kOk;
}

Result consoleWriteConfig(ConsoleConnection& connection, std::span<const std::uint8_t> record) {
    if (record.size() > 0xFFFF) return kErrRefused;  // the length field has 16 bits
    std::vector<std::uint8_t> request;
    try {
        request.resize(3 + record.size());
    } catch (const std::bad_alloc&) {
        return kErrNoMemory;
    }
    request[0] = kConWrite;
    // Layout: the write code, a little-endian 16-bit length, then the record.
    putLe16(request, 1, static_cast<std::uint16_t>(record.size()));
    std::memcpy(request.data() + 3, record.data(), record.size());
    const Result rc = consoleSend(connection, request);
    wipe(request.data(), request.size());  // the record holds the server's password
    if (rc != kOk) return rc;
    std::array<std::uint8_t, 2> answer{};
    return consoleAnswer(connection, kConWrite, answer, true);
}

Result consoleCommit(ConsoleConnection& connection) {
    const std::uint8_t ask = kConCommit;
    if (const Result rc = consoleSend(connection, {&ask, 1}); rc != kOk) return rc;
    std::array<std::uint8_t, 2> answer{};
    return consoleAnswer(connection, kConCommit, answer, true);
}

Result consoleRestart(ConsoleConnection& connection, std::uint8_t parameter) {
    const std::array<std::uint8_t, 2> request{kConRestart, parameter};
    if (const Result rc = consoleSend(connection, request); rc != kOk) return rc;
    std::array<std::uint8_t, 2> answer{};
    return consoleAnswer(connection, kConRestart, answer, true);
}

Result unlockServer(const ProtocolContext& protocol, ServerRecord& record,
                    ConsoleConnection& connection) {
    // Held for the whole call, so it is destroyed only after closeConsole.
    TemporaryHostEntries entries(protocol.hostTables, record);
    Result rc = openConsole(protocol, record.replyAddress, connection);
    if (rc == kOk) {
        rc = consoleLoginFor(protocol, connection, record);
        // Any result other than kOk marks the server locked, a timeout or socket error on login as
        // well as a refusal.
        if (rc == kOk)
            record.flags &= ~kFlagLocked;
        else
            record.flags |= kFlagLocked;
        // The console is closed whether or not the login succeeded.
        closeConsole(connection);
    }
    return rc;
}

Result getConfiguration(const ProtocolContext& protocol, ServerRecord& record,
                        ConsoleConnection& connection) {
    TemporaryHostEntries entries(protocol.hostTables, record);
    Result rc = openConsole(protocol, record.replyAddress, connection);
    if (rc != kOk) return rc;
    rc = consoleLoginFor(protocol, connection, record);
    if (rc != kOk) {
        record.flags |= kFlagLocked;
    } else {
        record.flags &= ~kFlagLocked;
        // The family is looked up before the read, so the read can require its layout's size.
        const FamilyRoutines* family = protocol.lookupFamily(record.model, record.firmware);
        rc = readIntoRecord(record, connection, family);
        if (rc != kOk) {
            // Without a family no size check ran, so a refusal is reported as kErrNoFamily
            // instead.
            if (rc == kErrRefused && !family) rc = kErrNoFamily;
            record.flags &= ~kFlagConfigLoaded;
        } else {
            record.flags |= kFlagConfigLoaded;
            record.family = family;
            // With no family the record is still marked loaded, but the access table is not copied
            // and kOk is not returned.
            if (!record.family)
                rc = kErrNoFamily;
            else
                copyAccessTable(record);
        }
    }
    closeConsole(connection);
    return rc;
}

bool mergeConfiguration(ServerRecord& working, const ServerRecord& edited,
                        std::uint32_t changeMask) {
    bool anySelected = false;
    for (const ChangeGroup& g : kChangeGroups) anySelected |= (changeMask & g.bit) != 0;
    // A mask with no known group bit succeeds without needing any family.
    if (!anySelected) return true;
    if (!working.family || !edited.family || !working.family->set || !edited.family->get)
        return false;
    std::vector<std::uint8_t> value(kMaxSettingValue);
    // getPort is preferred for reading values; a family without it falls back to get with the same
    // arguments.
    auto getPort = edited.family->getPort ? edited.family->getPort : edited.family->get;
    auto carry = [&](int code, int port) {
        // Zeroed for each setting, so a short value cannot carry bytes of the one before it.
        std::fill(value.begin(), value.end(), 0);
        getPort(configOf(edited), code, port, value);
        working.family->set(configOf(working), code, port, value);
    };
    // For example, portCount 20 walks ports 0 to 15, and portCount 0 walks none, so per-port
    // groups then carry nothing.
    const int ports = static_cast<int>(std::min<std::uint32_t>(edited.portCount, kMaxPorts));
    for (const ChangeGroup& g : kChangeGroups) {
        if (!(changeMask & g.bit)) continue;
        if (!g.perPort) {
            // Device-wide groups are read and written at port 0.
            for (int code : g.codes) carry(code, 0);
            continue;
        }
        for (int port = 0; port < ports; ++port)
            for (int code : g.codes) carry(code, port);
    }
    wipe(value.data(), value.size());
    return true;
}

Result setConfiguration(const ProtocolContext& protocol, ServerRecord& record,
                        const ServerRecord& edited, std::uint32_t changeMask,
                        std::atomic<int>& state, ConsoleConnection& connection,
                        const BeforeWrite& beforeWrite) {
    TemporaryHostEntries entries(protocol.hostTables, record);
    setStep(state, kStepConnecting);
    if (const Result rc = openConsole(protocol, record.replyAddress, connection); rc != kOk) {
        // ORed in, so the low byte still shows the step that failed.
        state.fetch_or(kTaskFailed);
        return rc;
    }
    // Every early return below shares the failure flag and the closeConsole that follow.
    auto run = [&]() -> Result {
        setStep(state, kStepLogin);
        if (const Result rc = consoleLoginFor(protocol, connection, record); rc != kOk) {
            record.flags |= kFlagLocked;
            return rc;
        }
        record.flags &= ~kFlagLocked;
        setStep(state, kStepLoad);
        const FamilyRoutines* family = protocol.lookupFamily(record.model, record.firmware);
        if (const Result rc = readIntoRecord(record, connection, family); rc != kOk) {
            record.flags &= ~kFlagConfigLoaded;
            return rc;
        }
        record.flags |= kFlagConfigLoaded;
        record.family = family;
        if (!record.family) return kErrNoFamily;
        copyAccessTable(record);
        // beforeWrite sees the freshly loaded record and can stop before anything on the server is
        // changed; only the local record has been updated by then.
        if (beforeWrite && !beforeWrite(record)) return kErrStopped;

        // A copy of the record just loaded, so settings outside the mask keep the server's current
        // values.
        std::unique_ptr<ServerRecord> working(new (std::nothrow) ServerRecord(record));
        if (!working) return kErrNoMemory;
        if (!mergeConfiguration(*working, edited, changeMask)) return kErrNoFamily;
        // Sends only the layout's size, capped at the record buffer.
        const std::size_t size = std::min(working->family->size(), kMaxConfigRecord);
        setStep(state, kStepUpdate);
        if (const Result rc =
                consoleWriteConfig(connection, std::span(working->configRecord).first(size));
            rc != kOk)
            return rc;
        setStep(state, kStepUpload);
        if (const Result rc = consoleCommit(connection); rc != kOk) return rc;
        setStep(state, kStepRestart);
        if (const Result rc = consoleRestart(connection, 0); rc != kOk) return rc;
        // The caller's record takes the merged values only after write, commit and restart have
        // all succeeded; the copy is then wiped because it holds the password.
        record = *working;
        wipe(working.get(), sizeof(ServerRecord));
        // store replaces the whole word, step byte included.
        state.store(kTaskSucceeded);
        return kOk;
    };
    const Result rc = run();
    if (rc != kOk) state.fetch_or(kTaskFailed);
    closeConsole(connection);
    return rc;
}

void refreshFromConfiguration(ServerRecord& record) {
    // Without a family or a get routine, the record is left unchanged.
    if (!record.family || !record.family->get) return;
    std::vector<std::uint8_t> value(kMaxSettingValue);
    auto get = [&](int code) -> std::span<const std::uint8_t> {
        std::fill(value.begin(), value.end(), 0);
        record.family->get(configOf(record), code, 0, value);
        // Returns a view of the one shared buffer, so each result must be used before the next
        // get.
        return value;
    };
    auto text = [](char* out, std::size_t size, std::span<const std::uint8_t> in) {
        std::memset(out, 0, size);
        // Copies up to size-1 bytes or up to the first NUL, so out always stays terminated.
        std::size_t n = strnlen(reinterpret_cast<const char*>(in.data()), size - 1);
        std::memcpy(out, in.data(), n);
    };
    text(record.serverName, sizeof record.serverName, get(kCodeServerName));
    // The first 4 bytes are copied as stored, so the address keeps the byte order of the record.
    std::memcpy(&record.reportedAddress, get(kCodeIpAddress).data(), 4);
    // Replies are expected from the configured address from now on.
    record.replyAddress = record.reportedAddress;
    std::memcpy(&record.netmask, get(kCodeNetmask).data(), 4);
    std::memcpy(&record.gateway, get(kCodeGateway).data(), 4);
    record.ipConfig = get(kCodeIpConfig)[0];
    std::memcpy(record.accessTable.data(), get(kCodeAccessTable).data(), record.accessTable.size());
    text(record.password, sizeof record.password, get(kCodePassword));
    wipe(value.data(), value.size());
    // Only bit 0 of passwordSet follows the password; its other bits are kept.
    if (record.password[0] != '\0')
        record.passwordSet |= 1;
    else
        record.passwordSet &= static_cast<std::uint8_t>(~1u);
    record.flags &= ~kFlagLocked;
}

}  // namespace vexor
