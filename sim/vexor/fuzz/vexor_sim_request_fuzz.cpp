// What vexor-sim reads from the network: configuration datagrams and the console byte stream. The
// first byte picks the server's model, faults and whether it keeps legacy replies; the rest is a
// list of pieces, each a datagram or a piece of the console stream (see below). The stream may
// ask for the right login digest to the last challenge, so that the commands behind the login
// (record write, commit, restart, firmware download with its image check) are reached as well.
#include <md5.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "sim/vexor/console_session.h"
#include "sim/vexor/device.h"

namespace {

using namespace vexorsim;

constexpr std::uint16_t kModels[] = {0x311, 0x303, 0x211, 0x334, 0x2108, 0x9999};
constexpr const char* kFaults[] = {"close-mid-answer", "stall",       "fw-no-final",
                                   "restart-refused",  "fw-final-fe", "refuse-login"};

Bytes loginFor(const std::string& password, const std::array<std::uint8_t, 4>& challenge) {
    MD5_CTX ctx;
    MD5Init(&ctx);
    MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(password.data()), password.size());
    MD5Update(&ctx, challenge.data(), 4);
    Bytes request(17, 0);
    MD5Final(request.data() + 1, &ctx);
    return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    ServerSettings settings;
    settings.address = Ipv4{{127, 0, 0, 5}};
    settings.model = kModels[data[0] % std::size(kModels)];
    settings.password = "pw";
    settings.legacy = data[0] & 0x08;
    if (data[0] & 0xF0) parseFault(kFaults[(data[0] >> 4) % std::size(kFaults)], settings.faults);
    Device device(settings);
    ConsoleSession session(device);
    std::optional<std::array<std::uint8_t, 4>> challenge;

    // Pieces: a header byte, then its bytes. Header 0xFF: the login to the last challenge. Else
    // bit 7 says datagram (bit 6: sent to the broadcast address) or stream piece; bits 0..5 and
    // the next byte give the length.
    std::span<const std::uint8_t> in(data + 1, size - 1);
    while (!in.empty()) {
        const std::uint8_t header = in[0];
        in = in.subspan(1);
        Bytes piece;
        if (header == 0xFF) {
            piece = loginFor(settings.password, challenge.value_or(std::array<std::uint8_t, 4>{}));
        } else {
            if (in.empty()) break;
            const std::size_t length =
                std::min<std::size_t>((header & 0x3F) << 8 | in[0], in.size() - 1);
            piece.assign(in.begin() + 1, in.begin() + 1 + static_cast<std::ptrdiff_t>(length));
            in = in.subspan(1 + length);
            if (header & 0x80) {
                const auto reply = device.answerDatagram(
                    piece, header & 0x40 ? Destination::Broadcast : Destination::Own);
                if (reply && (reply->size() < 6 || (*reply)[0] != (piece[0] | 0x80))) std::abort();
                continue;
            }
        }
        if (!session.reading()) continue;
        std::vector<Answer> answers;
        session.onInput(piece, answers);
        for (const Answer& a : answers) {
            if (a.bytes.size() == 6 && a.bytes[0] == 0x14)
                std::copy_n(a.bytes.begin() + 2, 4, challenge.emplace().begin());
            if (a.after == After::Restart) device.restart();
        }
    }
    return 0;
}
