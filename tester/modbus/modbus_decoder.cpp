/*
 * Decodes a Modbus reply into log rows, reading the matching request alongside it to learn the
 * entered start number and the quantity asked for. decodeModbusReply strips a serial CRC, places
 * the function code at the TCP or RTU offset in a Frames view shared by request and reply, and
 * reports an exception reply as one row. Otherwise it looks the code up in kFunctionLayouts and
 * hands the view to the bit, register or single-register path. Bytes the reply lacks read as zero,
 * so a short reply still gives one row per announced item. standardDecoders bundles this decoder
 * with the Ostrel and cycle-info decoders, and both lambdas keep their own copy of the display
 * callback.
 */
#include "tester/modbus/modbus_decoder.h"

#include <cstdio>
#include <string>

#include "tester/protocol/bytes.h"
#include "tester/protocol/cycle_info.h"

namespace ostrel {
namespace {

// 7 is the six header bytes (transaction identifier, protocol identifier, length) plus the unit
// byte, which is the same layout ModbusRequestBuilder writes.
constexpr std::size_t kTcpFunctionOffset = 7;  // after the MBAP header and unit identifier
constexpr std::size_t kRtuFunctionOffset = 1;  // after the slave address
constexpr std::size_t kCrcSize = 2;
constexpr std::uint8_t kExceptionBit = 0x80;
// A read of exactly 44 with at least 20 registers, which is 40 data bytes, fills two display lines
// of kLineLength characters each.
constexpr unsigned kDisplayRegister = 44;
constexpr unsigned kDisplayRegisters = 20;
constexpr std::size_t kLineLength = 20;

enum class Layout : std::uint8_t { Bits, Registers, SingleRegister };

// Register rows are labelled with the entered (1-based) number behind the table's prefix digit.
struct FunctionLayout {
    std::uint8_t code;
    Layout layout;
    const char* labelFormat;
};

// The %04d pad gives "Register 40001:" for number 1, and a five-digit number widens the label, so
// 12345 gives "Register 412345:". Code 0x10 has no row here, so write-multiple replies add
// nothing.
constexpr FunctionLayout kFunctionLayouts[] = {
    {0x02, Layout::Bits, "Register 2%04d:"},
    {0x03, Layout::Registers, "Register 4%04d:"},
    {0x04, Layout::Registers, "Register 3%04d:"},
    {0x06, Layout::SingleRegister, "Register 4%04d:"},
};

std::string label(const char* format, unsigned number) {
    char text[32];
    // A label longer than the 32-byte buffer is cut by snprintf and is never overrun.
    std::snprintf(text, sizeof text, format, static_cast<int>(number));
    return text;
}

struct Frames {
    std::span<const std::uint8_t> reply;  // without a serial CRC
    std::span<const std::uint8_t> request;
    std::size_t p;  // offset of the function code in both

    // In the reply, k = 0 is the function code and k = 1 is the byte count (or the high address
    // byte for 0x06); data starts at k = 2.
    std::uint8_t r(std::size_t k) const { return byteAt(reply, p + k); }
    std::uint16_t r16(std::size_t k) const { return be16(reply, p + k); }
    // In the request, q16(1) is the start address and q16(3) is the quantity. Example: an address
    // of 0xFFFF gives (0xFFFF + 1) & 0xFFFF = 0 from first(), so the row shows register 0.
    std::uint16_t q16(std::size_t k) const { return be16(request, p + k); }
    // The entered start: the request carries it minus one.
    unsigned first() const { return (q16(1) + 1u) & 0xFFFF; }
};

void decodeBits(LogSink& sink, const Frames& f, const char* format) {
    const unsigned first = f.first();
    const unsigned wanted = f.q16(3);
    // The loop length comes from the reply's byte count, not from the request's quantity. A reply
    // that announces more bytes than it holds shows zeros for the missing ones.
    const std::size_t byteCount = f.r(1);
    unsigned k = 0;
    for (std::size_t i = 0; i < byteCount; ++i) {
        const std::uint8_t bits = f.r(2 + i);
        for (int bit = 0; bit < 8; ++bit) {
            // Bits are taken low bit first: a data byte of 0x05 gives inputs 1 and 3 ON and the
            // rest OFF.
            sink.addLogRow(label(format, first + k), bits >> bit & 1 ? "ON" : "OFF");
            ++k;
            // Only the inner loop breaks, so later bytes are still shown whole. With 3 wanted and
            // bytes FF 01 the output is three rows, then eight more.
            if (k == wanted) break;  // the rest of this byte is padding
        }
    }
}

void decodeRegisters(LogSink& sink, const Frames& f, const char* format,
                     const DisplayFn& setDisplay) {
    const unsigned first = f.first();
    // An odd byte count drops its last byte: 3 bytes give 1 register.
    const unsigned count = f.r(1) / 2u;
    // The start must be exactly 44. A read from 43 covers the same registers but gives only
    // numbered rows.
    if (first == kDisplayRegister && count >= kDisplayRegisters) {
        // Holding registers 44-63 carry the controller's two display lines, two characters each.
        std::uint8_t line1[kLineLength];
        std::uint8_t line2[kLineLength];
        for (std::size_t i = 0; i < kLineLength; ++i) {
            line1[i] = f.r(2 + i);
            line2[i] = f.r(2 + kLineLength + i);
        }
        const std::string text1 = latin1Text(line1);
        const std::string text2 = latin1Text(line2);
        sink.addLogRow("Line 1", text1);
        sink.addLogRow("Line 2", text2);
        // setDisplay is optional and is called only on this path, with the lines joined by CRLF.
        if (setDisplay) setDisplay(text1 + "\r\n" + text2);
    }
    for (unsigned i = 0; i < count; ++i) {
        sink.addNumberRow(label(format, first + i), f.r16(2 + 2 * i));
    }
}

}  // namespace

void decodeModbusReply(LogSink& sink, std::span<const std::uint8_t> request,
                       std::span<const std::uint8_t> reply, bool tcpOpen,
                       const DisplayFn& setDisplay) {
    // The last two bytes are dropped even when the CRC is wrong. A serial reply of two bytes or
    // fewer becomes empty.
    if (!tcpOpen) reply = reply.first(reply.size() > kCrcSize ? reply.size() - kCrcSize : 0);
    const Frames f{reply, request, tcpOpen ? kTcpFunctionOffset : kRtuFunctionOffset};
    // Example: a TCP reply of only header and unit (7 bytes) has nothing at offset 7, so it adds
    // no rows.
    if (f.p >= reply.size()) return;  // no function code
    const std::uint8_t function = f.r(0);
    if (function & kExceptionBit) {
        // In an exception reply, the byte after the function code is the exception code.
        sink.addNumberRow("Modbus Exception", f.r(1));
        return;
    }
    // The first matching code decodes and returns. A code missing from the table falls out of the
    // loop without adding rows.
    for (const FunctionLayout& layout : kFunctionLayouts) {
        if (layout.code != function) continue;
        switch (layout.layout) {
            case Layout::Bits:
                decodeBits(sink, f, layout.labelFormat);
                break;
            case Layout::Registers:
                decodeRegisters(sink, f, layout.labelFormat, setDisplay);
                break;
            case Layout::SingleRegister:
                // Both the address and the value come from the slave's echo.
                sink.addNumberRow(label(layout.labelFormat, (f.r16(1) + 1u) & 0xFFFF), f.r16(3));
                break;
        }
        return;
    }
}

Decoders standardDecoders(DisplayFn setDisplay) {
    Decoders decoders;
    decoders.ostrel = [setDisplay](LogSink& sink, std::span<const std::uint8_t> request,
                                   std::span<const std::uint8_t> reply, int softwareType) {
        decodeOstrelReply(sink, request, reply, softwareType, setDisplay);
    };
    decoders.modbus = [setDisplay](LogSink& sink, std::span<const std::uint8_t> request,
                                   std::span<const std::uint8_t> reply, bool tcpOpen) {
        decodeModbusReply(sink, request, reply, tcpOpen, setDisplay);
    };
    decoders.cycleInfo = decodeCycleInfo;
    return decoders;
}

}  // namespace ostrel
