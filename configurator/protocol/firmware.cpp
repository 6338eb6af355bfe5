/*
 * Sends a firmware image over a logged-in console connection and waits for the server to write it
 * to flash. uploadFirmware opens the connection to the record's reply address, logs in, runs
 * downloadFirmware and publishes the outcome in its result and state words. downloadFirmware
 * announces the size with 0x0D, streams the image in blocks bounded by a stall limit and an
 * overall budget, then waits for the final answer while the progress word counts flash time. Both
 * answers carry a status byte that kVerdicts maps to a Result, with a different meaning before and
 * after the transfer.
 */
#include "configurator/protocol/firmware.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>

#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/host_entries.h"

namespace vexor {
namespace {

struct Verdict {
    std::uint8_t status;
    Result first;  // meaning in the answer before the transfer
    Result final;  // meaning in the answer after the flash is written
};

// Status 0 lets the transfer start but, as the final answer, is a refusal; status 1 is the
// reverse. A status not listed gives kErrRefused in both answers.
constexpr Verdict kVerdicts[] = {
    {0x00, kOk, kErrRefused},
    {0x01, kErrRefused, kOk},
    {0xFC, kErrFirmwareFormat, kErrFirmwareFormat},
    {0xFD, kErrTimeout, kErrTimeout},
    {0xFE, kErrNoMemory, kErrNoMemory},
};

Result verdict(std::uint8_t status, bool final) {
    for (const Verdict& v : kVerdicts)
        if (v.status == status) return final ? v.final : v.first;
    return kErrRefused;
}

using Clock = std::chrono::steady_clock;
long long msSince(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t).count();
}

long long msUntil(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(t - Clock::now()).count();
}

std::chrono::milliseconds transferBudget(const ProtocolSettings& settings, std::size_t length) {
    // The rate is held at least 1 so the division is defined, and the allowance at least 0.
    // Example: 1,000,000 bytes at 10,000 bytes/s with a 5,000 ms allowance give 105,000 ms.
    const long long rate = std::max(settings.transferMinBytesPerSecond, 1);
    return std::chrono::milliseconds(static_cast<long long>(length) * 1000 / rate +
                                     std::max(settings.transferAllowanceMs, 0));
}

int pollOnce(int fd, short events, int timeoutMs) {
    pollfd p{fd, events, 0};
    int r;
    do {
        r = poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    // A negative fd counts as failure. An error or hang-up counts as ready, so the following send
    // or recv reports it.
    if (r < 0 || fd < 0) return -1;
    return r > 0 && (p.revents & (events | POLLERR | POLLHUP)) ? 1 : 0;
}

}  // namespace

Result downloadFirmware(ConsoleConnection& connection, std::span<const std::uint8_t> image,
                        std::atomic<int>& progress) {
    const ProtocolSettings& settings = connection.settings();
    progress.store(0);
    std::array<std::uint8_t, 5> request{kConDownload};
    // The request is code 0x0D followed by the image length in four bytes, low byte first.
    putLe32(request, 1, static_cast<std::uint32_t>(image.size()));
    if (const Result rc = consoleSend(connection, request); rc != kOk) return rc;
    std::array<std::uint8_t, 2> answer{};
    if (const Result rc = consoleAnswer(connection, kConDownload, answer, false); rc != kOk)
        return rc;
    // The status is left to verdict rather than consoleAnswer, because here status 0 is what
    // allows the transfer.
    if (const Result rc = verdict(answer[1], false); rc != kOk) return rc;

    const int fd = connection.fd();
    std::size_t sent = 0, blockEnd = 0;
    Clock::time_point lastBlock = Clock::now();
    // The stall limit alone lets a server that takes each block just before it hold the worker
    // for as long as it likes: the whole transfer has a budget in proportion to the image too.
    const Clock::time_point deadline = lastBlock + transferBudget(settings, image.size());
    while (sent < image.size()) {
        const long long left = msUntil(deadline);
        if (left <= 0) return kErrTimeout;
        int r = pollOnce(fd, POLLOUT,
                         static_cast<int>(std::min<long long>(settings.transferStallMs, left)));
        if (r < 0) return kErrSocket;
        if (r == 0) {
            // lastBlock is set only when a block begins, so a block not fully taken within the
            // stall limit ends the transfer. This is checked only when a poll times out.
            if (msSince(lastBlock) > settings.transferStallMs) return kErrTimeout;
            continue;
        }
        if (sent == blockEnd) {
            lastBlock = Clock::now();
            blockEnd = sent + std::min(kDownloadBlock, image.size() - sent);
        }
        // Not waiting in send, which could outlast the deadline: what the connection does not
        // take of a block now goes out when it is writable again.
        ssize_t n = send(fd, image.data() + sent, blockEnd - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        // The connection took nothing this time, so control goes back to poll, which respects the
        // deadline.
        if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
        if (n <= 0) return kErrSocket;
        sent += static_cast<std::size_t>(n);
        // Progress moves only at block ends. Example: 50,000 of 200,000 bytes gives 25.
        if (sent == blockEnd)
            progress.store(
                static_cast<int>(static_cast<unsigned long long>(sent) * 100 / image.size()));
    }

    // The final answer is taken the moment it comes; the rounds only refresh the progress value.
    const Clock::time_point flashStart = Clock::now();
    for (;;) {
        // Above kFlashPhaseProgress, the word counts milliseconds of flash wait instead of
        // percent.
        progress.store(kFlashPhaseProgress + static_cast<int>(msSince(flashStart)));
        const long long left = settings.flashWaitMs - msSince(flashStart);
        int r = pollOnce(fd, POLLIN,
                         static_cast<int>(std::clamp<long long>(left, 0, settings.flashPollMs)));
        if (r < 0) return kErrSocket;
        if (r > 0 || msSince(flashStart) >= settings.flashWaitMs) break;
    }
    // Elapsed time is checked again here, so an answer that becomes readable only when the wait is
    // over still gives kErrTimeout.
    if (msSince(flashStart) >= settings.flashWaitMs) return kErrTimeout;
    ssize_t n;
    do {
        n = recv(fd, answer.data(), answer.size(), 0);
    } while (n < 0 && errno == EINTR);
    // There is a single receive; fewer than two bytes or another code is a refusal.
    if (n < static_cast<ssize_t>(answer.size()) || answer[0] != kConDownload) return kErrRefused;
    return verdict(answer[1], true);
}

Result uploadFirmware(const ProtocolContext& protocol, const ServerRecord& record,
                      std::span<const std::uint8_t> image, std::atomic<int>& result,
                      std::atomic<int>& state, std::atomic<int>& progress,
                      ConsoleConnection& connection) {
    // The host entries stay until the function returns, after the connection is closed.
    TemporaryHostEntries entries(protocol.hostTables, record);
    state.store(kUploadRunning);
    Result rc = openConsole(protocol, record.replyAddress, connection);
    if (rc != kOk) {
        // The result is stored before the state, so a thread whose sequentially consistent load
        // sees a final state also sees the result.
        result.store(rc);
        state.store(kUploadFailed);
        return rc;
    }
    rc = consoleLoginFor(protocol, connection, record);
    // There is no download when the login fails, and the login's code becomes the result.
    if (rc == kOk) rc = downloadFirmware(connection, image, progress);
    result.store(rc);
    state.store(rc == kOk ? kUploadDone : kUploadFailed);
    closeConsole(connection);
    return rc;
}

}  // namespace vexor
