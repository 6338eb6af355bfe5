// The server side of one console connection (TCP 4000): a byte-stream state machine that turns what
// the client sends into timed answers. It owns no socket; the simulator writes the answers when
// their time has come and carries out what follows them (closing, restarting the server).
//
// Commands: 0x14 challenge, 0x00 login (MD5 over password and challenge), 0x08 read and 0x09 write
// the configuration record, 0x0C commit the written record, 0x02 restart, 0x0D firmware download.
// Every command but the challenge and the login needs a successful login on this connection first;
// a refused one is answered with the command's code and status 0. An unknown code leaves the
// stream out of step, so the connection is closed.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "sim/vexor/device.h"
#include "sim/vexor/firmware_image.h"
#include "sim/vexor/wire.h"

namespace vexorsim {

// What the simulator does once an answer has gone out.
enum class After { Nothing, Close, Restart };

struct Answer {
    Bytes bytes;
    int delayMs = 0;  // from the moment the input that caused it was handled
    After after = After::Nothing;
};

class ConsoleSession {
public:
    explicit ConsoleSession(Device& device) : device_(device) {}

    // Handles bytes from the client and appends the answers they cause, in order.
    void onInput(std::span<const std::uint8_t> bytes, std::vector<Answer>& answers);
    // False once the session takes no more input: a stalled transfer, or a connection that is
    // being closed.
    bool reading() const { return state_ != State::Stalled && state_ != State::Closed; }

private:
    enum class State { Command, Download, Stalled, Closed };

    // Parses one command from the front of pending_; returns the bytes it used (0: incomplete).
    std::size_t command(std::vector<Answer>& answers);
    void answer(std::vector<Answer>& answers, Bytes bytes, After after = After::Nothing,
                int extraDelayMs = 0);
    // Takes image bytes; returns how many it used.
    std::size_t download(std::span<const std::uint8_t> bytes, std::vector<Answer>& answers);

    Device& device_;
    State state_ = State::Command;
    Bytes pending_;
    std::optional<std::array<std::uint8_t, 4>> challenge_;
    bool loggedIn_ = false;
    bool cutNextAnswer_ = false;
    std::optional<ImageCheck> image_;
    std::uint32_t imageLength_ = 0;
};

}  // namespace vexorsim
