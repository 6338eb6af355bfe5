// Turning a Modbus reply into log rows, and the set of decoders the tester's transaction runs.
//
// The function code stands after the 7-byte MBAP header on TCP and after the slave address on a
// serial line; the decoder also reads the request's start address and quantity at the same offset.
// Error model: never fails. A serial reply's last two bytes are its CRC, never data; data bytes
// that the reply does not hold read as 0x00. Function codes without a layout add no rows.
// Thread rules: none of its own; it runs on the thread that runs the transaction.
#pragma once

#include <cstdint>
#include <span>

#include "tester/protocol/log_sink.h"
#include "tester/protocol/reply_decoder.h"
#include "tester/protocol/transaction.h"

namespace ostrel {

// `tcpOpen`: the exchange ran on the TCP connection (Modbus TCP framing); otherwise RTU framing.
// Reading holding registers from 44 for at least 20 registers also sets the display box.
void decodeModbusReply(LogSink& sink, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, bool tcpOpen,
                       const DisplayFn& setDisplay = {});

// The Ostrel reply, Modbus reply and cycle information decoders, attached for runTransaction.
// `setDisplay` receives the display text of Get Extended Display and of the display registers.
Decoders standardDecoders(DisplayFn setDisplay = {});

}  // namespace ostrel
