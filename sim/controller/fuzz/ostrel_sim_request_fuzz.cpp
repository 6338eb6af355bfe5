// What ostrel-sim reads from a connection or serial line: the byte stream cut into frames by the
// frame reader (Ostrel, Modbus RTU or Modbus TCP), each frame answered by the controller or the
// register bank as the server does it. The first byte picks framing and software type; then
// pieces follow, each a byte of quiet time (in milliseconds, so that the frame gap comes into
// play), a length byte and the bytes.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sim/controller/controller.h"
#include "sim/controller/framing.h"
#include "sim/controller/modbus_slave.h"

using namespace ostrelsim;

namespace {

[[noreturn]] void broken(const char* what, std::size_t size) {
    std::fprintf(stderr, "%s (%zu bytes)\n", what, size);
    std::abort();
}

// The server slices Modbus frames without looking at their length first; the reader must hand
// over nothing shorter than address and CRC (RTU) or the MBAP header, unit and function code
// (TCP).
void answer(Framing framing, Controller& controller, ModbusSlave& modbus,
            const std::vector<std::uint8_t>& frame, std::vector<std::uint8_t>& reply) {
    reply.clear();
    switch (framing) {
        case Framing::Ostrel:
            if (frame.empty()) broken("empty Ostrel frame", 0);
            if (frame[0] != controller.config().deviceId) return;
            Controller::packetNumber(frame);
            controller.answer(frame, reply);
            break;
        case Framing::ModbusRtu:
            if (frame.size() < 3) broken("short RTU frame", frame.size());
            reply.push_back(frame[0]);
            modbus.answer(std::span(frame).subspan(1, frame.size() - 3), frame[0] == 0, reply);
            break;
        case Framing::ModbusTcp:
            if (frame.size() < 8) broken("short MBAP frame", frame.size());
            reply.assign(frame.begin(), frame.begin() + 7);
            modbus.answer(std::span(frame).subspan(7), false, reply);
            break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    constexpr Framing kFramings[] = {Framing::Ostrel, Framing::ModbusRtu, Framing::ModbusTcp};
    const Framing framing = kFramings[data[0] % 3];
    ControllerConfig config;
    config.softwareType = (data[0] / 3) % 11;
    config.strict = data[0] & 0x80;
    static Controller* controllers[2][11] = {};
    Controller*& controller = controllers[config.strict][config.softwareType];
    if (controller == nullptr)
        controller = new Controller(config);  // kept: state across inputs is fine
    static ModbusSlave modbus(controller->displayLine(1), controller->displayLine(2));

    FrameReader reader(framing, std::chrono::milliseconds(5), config.softwareType);
    FrameReader::Clock::time_point now{};
    std::vector<std::uint8_t> frame, reply;
    auto drain = [&] {
        for (int guard = 0; guard < 10000; ++guard) {
            const Pull pull = reader.next(now, frame);
            if (pull == Pull::None) return;
            if (pull == Pull::Broken) {
                reader.clear();
                return;
            }
            if (pull == Pull::Frame) answer(framing, *controller, modbus, frame, reply);
        }
        broken("frame reader never runs dry", 0);
    };
    std::span<const std::uint8_t> in(data + 1, size - 1);
    while (in.size() >= 2) {
        now += std::chrono::milliseconds(in[0]);
        drain();
        const std::size_t length = std::min<std::size_t>(in[1], in.size() - 2);
        reader.append(in.subspan(2, length), now);
        in = in.subspan(2 + length);
        drain();
    }
    // The line goes quiet: whatever waits is judged.
    now += std::chrono::seconds(1);
    drain();
    return 0;
}
