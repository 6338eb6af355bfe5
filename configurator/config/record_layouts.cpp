/*
 * Maps each setting code to bytes of a server's configuration record for six record layouts across
 * four families, and implements get and set over them. Each family has a FieldTable of rows built
 * at compile time; a row gives a code, a Kind that says how the bytes become the value, a Scope
 * over port slots, and offsets. kLayouts pairs a record size and slot count with a table. get and
 * set find the row with findField, which hides rows that reach past the record, then copy
 * text-like kinds whole or convert slots through readElement and writeElement, packing values as a
 * byte, an le16 word or a be32 address.
 */
#include "configurator/config/record_layouts.h"

#include <array>
#include <cstring>
#include <initializer_list>

#include "configurator/protocol/byte_order.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config::layout {
namespace {

// How a field's bytes become the value that get delivers and set takes.
enum class Kind : std::uint8_t {
    // One record byte, handed over unchanged.
    Byte,
    // Two bytes, read with le16 and written with putLe16, in the record and in the value alike.
    Word,
    Address,      // four bytes in network order, handed over as they are
    Text,         // space-padded; `width` characters, `aux` 1 = a 0 byte follows the field
    RawText,      // the 16-byte SNMP community: delivered untrimmed
    AccessTable,  // 640 bytes behind a 6-byte header in the value
    Bits,         // the bits `bits` of an IO control byte
    OpMode,       // translated per family
    DelimChar,    // delimiter word from a character byte and an enable bit at `aux`
    DelimBit,     // one enable bit alone
    DelimWord,    // 16-bit delimiter, 0xFFFF = disabled
    DelimWordOn,  // enabled-flag derived from a delimiter word; get only
    Interface,    // interface value from byte A (offset) and byte B (`aux`)
    NoInterface,  // families without an interface setting deliver 0
    Fifo303,      // UART FIFO as the inverted bit 1 of the port flags
    Alive303,     // TCP alive time; the port flags' bit 0 follows every slot's time
    Password303,  // sixteen characters seventeen bytes apart
    Parity303,    // parity with mark and space told apart by port-flag bit 4 (`aux`)
    Io303,        // the whole IO control byte in the same form
};

enum class Scope : std::uint8_t {
    Server,  // one value
    Port,    // get delivers every slot, set writes the slot the port selector names
    Table,   // get and set both address the slot the port selector names
};

// get ignores SetOnly rows and set ignores GetOnly rows, leaving their buffers as they were.
enum class Access : std::uint8_t { GetSet, GetOnly, SetOnly };

// One row of a family table. aux depends on the kind: for Text it is a trailing-NUL flag, and
// otherwise the offset of a second byte (delimiter enable bits, interface byte B or the 303 port
// flags), stepped by the same stride as offset. bits is a mask within the addressed byte.
struct Field {
    std::uint8_t code = 0;
    Kind kind = Kind::Byte;
    Scope scope = Scope::Server;
    Access access = Access::GetSet;
    std::uint16_t offset = 0;
    std::uint16_t width = 0;  // bytes of one slot in the record
    std::uint8_t stride = 0;  // bytes from one port slot to the next
    std::uint16_t aux = 0;
    std::uint8_t bits = 0;

    // The builders return modified copies, so a row can be chained inside a constant expression.
    constexpr Field withAux(std::uint16_t a) const {
        Field f = *this;
        f.aux = a;
        return f;
    }
    constexpr Field withBits(std::uint8_t b) const {
        Field f = *this;
        f.bits = b;
        return f;
    }
    constexpr Field only(Access a) const {
        Field f = *this;
        f.access = a;
        return f;
    }
};

// Bytes of one value in get and set buffers, and srv's default record width. A DelimChar value is
// a two-byte word, though its record byte holds one character. Every kind not listed, including
// Bits, OpMode and Alive303, is one byte.
constexpr std::uint16_t elementWidth(Kind kind) {
    switch (kind) {
        case Kind::Word:
        case Kind::DelimChar:
        case Kind::DelimWord:
            return 2;
        case Kind::Address:
            return 4;
        default:
            return 1;
    }
}

// A width of 0 takes elementWidth, so srv(Kind::Address, 0x034) spans 0x034 to 0x037; Text,
// RawText, AccessTable and Password303 rows pass their own width.
constexpr Field srv(Kind kind, std::uint16_t offset, std::uint16_t width = 0) {
    Field f;
    f.kind = kind;
    f.offset = offset;
    f.width = width != 0 ? width : elementWidth(kind);
    return f;
}
// Port scope: slot s sits at offset + stride * s.
constexpr Field prt(Kind kind, std::uint16_t offset, std::uint8_t stride) {
    Field f = srv(kind, offset);
    f.scope = Scope::Port;
    f.stride = stride;
    return f;
}
// Table scope uses prt's addressing, but get returns only the selected slot.
constexpr Field tbl(Kind kind, std::uint16_t offset, std::uint8_t stride) {
    Field f = prt(kind, offset, stride);
    f.scope = Scope::Table;
    return f;
}

// Holds up to 128 rows in insertion order; count is how many are in use.
struct FieldTable {
    std::array<Field, 128> rows{};
    std::size_t count = 0;

    // One row per code: several codes often name the same bytes.
    constexpr FieldTable& add(std::initializer_list<int> codes, Field f) {
        // Codes are stored as uint8_t, so findField can only match codes 0 to 255.
        for (int code : codes) {
            f.code = static_cast<std::uint8_t>(code);
            rows[count++] = f;
        }
        return *this;
    }
    // The twenty UDP table codes: four destination entries (begin, end, port) and four source
    // entries (begin, end), each entry `step` bytes after the previous one.
    constexpr FieldTable& addUdp(std::uint16_t destBegin, std::uint16_t destEnd,
                                 std::uint16_t destPort, std::uint16_t destStep,
                                 std::uint16_t sourceBegin, std::uint16_t sourceEnd,
                                 std::uint16_t sourceStep, std::uint8_t addressStride,
                                 std::uint8_t portStride) {
        // For 3xx, with destStep 0x28, the four destination Begin rows start at 0x38D, 0x3B5,
        // 0x3DD and 0x405, and slot 3 of the second one is at 0x3B5 + 3 * 4 = 0x3C1.
        for (int n = 1; n <= 4; ++n) {
            const auto d = static_cast<std::uint16_t>((n - 1) * destStep);
            const auto s = static_cast<std::uint16_t>((n - 1) * sourceStep);
            add({udpDestBeginCode(n)}, tbl(Kind::Address, destBegin + d, addressStride));
            add({udpDestEndCode(n)}, tbl(Kind::Address, destEnd + d, addressStride));
            add({udpDestPortCode(n)}, tbl(Kind::Word, destPort + d, portStride));
            add({udpSourceBeginCode(n)}, tbl(Kind::Address, sourceBegin + s, addressStride));
            add({udpSourceEndCode(n)}, tbl(Kind::Address, sourceEnd + s, addressStride));
        }
        return *this;
    }
};

// Family 211: one port, one set of mode fields shared by every operating mode. Rows that lie
// beyond the 852-byte layout (SNMP) exist only in the 955-byte one.
constexpr FieldTable build211() {
    // In the 852-byte layout findField drops the SNMP rows: the location already starts at 0x355,
    // byte 853.
    FieldTable t;
    // Mode codes that share a row read and write the same bytes, so a destination typed in any
    // mode's dialog changes 0x040 for all of them. Delimiters are a character at 0x32D or 0x32E
    // with enable bits 0x01 and 0x02 of 0x32C, and the DelimBit rows expose those bits alone.
    t.add({kCodeOpMode}, srv(Kind::OpMode, 0x052))
        .add({kCodeBaudRate}, srv(Kind::Byte, 0x055))
        .add({kCodeParity}, srv(Kind::Bits, 0x056).withBits(0x70))
        .add({kCodeDataBits}, srv(Kind::Bits, 0x056).withBits(0x03))
        .add({kCodeStopBits}, srv(Kind::Bits, 0x056).withBits(0x0C))
        .add({kCodeFlowControl}, srv(Kind::Byte, 0x057))
        .add({kCodeUartFifo}, srv(Kind::Byte, 0x058))
        .add({kCodeAccessTable}, srv(Kind::AccessTable, 0x062, 640))
        .add({kCodeServerName}, srv(Kind::Text, 0x005, 30).withAux(1))
        .add({kCodeIpConfig}, srv(Kind::Byte, 0x045))
        .add({kCodeIpAddress}, srv(Kind::Address, 0x034))
        .add({kCodeNetmask}, srv(Kind::Address, 0x038))
        .add({kCodeGateway}, srv(Kind::Address, 0x03C))
        .add({kCodePassword}, srv(Kind::Text, 0x024, 16))
        .add({kCodePairMasterRemoteIp, kCodePairSlaveRemoteIp, kCodeServerDestIp, kCodeClientDestIp,
              kCodeModemDestIp},
             srv(Kind::Address, 0x040))
        .add({kCodePairMasterAlive, kCodePairSlaveAlive, kCodeServerAlive, kCodeClientAlive,
              kCodeModemAlive, kCodeHostAlive, kCodeHostAlive3},
             srv(Kind::Byte, 0x05C))
        .add({kCodeServerTcpPort, kCodeClientTcpPort, kCodeModemTcpPort}, srv(Kind::Word, 0x332))
        .add(
            {kCodeServerDelimiter1, kCodeClientDelimiter1, kCodeUdpDelimiter1, kCodeHostDelimiter1},
            srv(Kind::DelimChar, 0x32D).withAux(0x32C).withBits(0x01))
        .add(
            {kCodeServerDelimiter2, kCodeClientDelimiter2, kCodeUdpDelimiter2, kCodeHostDelimiter2},
            srv(Kind::DelimChar, 0x32E).withAux(0x32C).withBits(0x02))
        .add({kCodeServerDelimiter1On, kCodeClientDelimiter1On, kCodeUdpDelimiter1On,
              kCodeHostDelimiter1On},
             srv(Kind::DelimBit, 0x32C).withBits(0x01))
        .add({kCodeServerDelimiter2On, kCodeClientDelimiter2On, kCodeUdpDelimiter2On,
              kCodeHostDelimiter2On},
             srv(Kind::DelimBit, 0x32C).withBits(0x02))
        .add({kCodeServerForceTransmit, kCodeClientForceTransmit, kCodeUdpForceTransmit,
              kCodeHostForceTransmit},
             srv(Kind::Word, 0x330))
        .add({kCodeServerInactivity, kCodeClientInactivity}, srv(Kind::Word, 0x05A))
        .add({kCodeClientConnectMode}, srv(Kind::Byte, 0x32F))
        .add({kCodeUdpLocalPort}, srv(Kind::Word, 0x2E2))
        .add({kCodeInterface}, srv(Kind::NoInterface, 0))
        .add({kCodeDelimiterChar1}, srv(Kind::Byte, 0x32D))
        .add({kCodeDelimiterChar2}, srv(Kind::Byte, 0x32E))
        .add({kCodeSnmpLocation}, srv(Kind::Text, 0x355, 40).withAux(1))
        .add({kCodeSnmpCommunity}, srv(Kind::RawText, 0x37E, 16))
        .add({kCodeSnmpTrapAddress}, srv(Kind::Address, 0x38E))
        .add({kCodeSnmpContact}, srv(Kind::Text, 0x392, 40).withAux(1))
        .addUdp(0x2EC, 0x2F0, 0x2F4, 18, 0x2E4, 0x2E8, 18, 0, 0);
    return t;
}

// Family 311: one port, separate fields per operating mode, one TCP-alive field. The SNMP and
// Host Based rows exist only in the 1139-byte layout.
constexpr FieldTable build311() {
    // The 1030-byte layout drops the SNMP rows (the location starts at 0x407, byte 1031) and the
    // Host Based rows; the Host force-transmit word ends at 0x473, byte 1139, the full size of the
    // larger layout.
    FieldTable t;
    // Each mode has its own delimiter words, and the get-only On codes test a word against
    // kDelimiterOff; set ignores an On code, so a delimiter is switched off through its word.
    t.add({kCodeOpMode}, srv(Kind::OpMode, 0x052))
        .add({kCodeBaudRate}, srv(Kind::Byte, 0x05E))
        .add({kCodeParity}, srv(Kind::Bits, 0x062).withBits(0x34))
        .add({kCodeDataBits}, srv(Kind::Bits, 0x062).withBits(0x03))
        .add({kCodeStopBits}, srv(Kind::Bits, 0x062).withBits(0x08))
        .add({kCodeFlowControl}, srv(Kind::Bits, 0x062).withBits(0xC0))
        .add({kCodeUartFifo}, srv(Kind::Byte, 0x066))
        .add({kCodeAccessTable}, srv(Kind::AccessTable, 0x07C, 640))
        .add({kCodeServerName}, srv(Kind::Text, 0x005, 30).withAux(1))
        .add({kCodeIpConfig}, srv(Kind::Byte, 0x045))
        .add({kCodeIpAddress}, srv(Kind::Address, 0x034))
        .add({kCodeNetmask}, srv(Kind::Address, 0x038))
        .add({kCodeGateway}, srv(Kind::Address, 0x03C))
        .add({kCodePassword}, srv(Kind::Text, 0x024, 16))
        .add({kCodePairMasterRemoteIp, kCodePairSlaveRemoteIp}, srv(Kind::Address, 0x040))
        .add({kCodePairMasterAlive, kCodePairSlaveAlive, kCodeServerAlive, kCodeClientAlive,
              kCodeModemAlive, kCodeHostAlive2, kCodeHostAlive},
             srv(Kind::Byte, 0x06A))
        .add({kCodeServerTcpPort}, srv(Kind::Word, 0x2FC))
        .add({kCodeServerDestIp}, srv(Kind::Address, 0x2FE))
        .add({kCodeServerDelimiter1}, srv(Kind::DelimWord, 0x39D))
        .add({kCodeServerDelimiter1On}, srv(Kind::DelimWordOn, 0x39D).only(Access::GetOnly))
        .add({kCodeServerDelimiter2}, srv(Kind::DelimWord, 0x39F))
        .add({kCodeServerDelimiter2On}, srv(Kind::DelimWordOn, 0x39F).only(Access::GetOnly))
        .add({kCodeServerForceTransmit}, srv(Kind::Word, 0x3A1))
        .add({kCodeServerInactivity}, srv(Kind::Word, 0x3A3))
        .add({kCodeClientDestIp}, srv(Kind::Address, 0x3A6))
        .add({kCodeClientTcpPort}, srv(Kind::Word, 0x3AA))
        .add({kCodeClientConnectMode}, srv(Kind::Byte, 0x3AC))
        .add({kCodeClientDelimiter1}, srv(Kind::DelimWord, 0x3AD))
        .add({kCodeClientDelimiter1On}, srv(Kind::DelimWordOn, 0x3AD).only(Access::GetOnly))
        .add({kCodeClientDelimiter2}, srv(Kind::DelimWord, 0x3AF))
        .add({kCodeClientDelimiter2On}, srv(Kind::DelimWordOn, 0x3AF).only(Access::GetOnly))
        .add({kCodeClientForceTransmit}, srv(Kind::Word, 0x3B1))
        .add({kCodeClientInactivity}, srv(Kind::Word, 0x3B3))
        .add({kCodeUdpLocalPort}, srv(Kind::Word, 0x3FE))
        .add({kCodeUdpDelimiter1}, srv(Kind::DelimWord, 0x400))
        .add({kCodeUdpDelimiter1On}, srv(Kind::DelimWordOn, 0x400).only(Access::GetOnly))
        .add({kCodeUdpDelimiter2}, srv(Kind::DelimWord, 0x402))
        .add({kCodeUdpDelimiter2On}, srv(Kind::DelimWordOn, 0x402).only(Access::GetOnly))
        .add({kCodeUdpForceTransmit}, srv(Kind::Word, 0x404))
        .add({kCodeModemTcpPort}, srv(Kind::Word, 0x384))
        .add({kCodeModemDestIp}, srv(Kind::Address, 0x386))
        .add({kCodeInterface}, srv(Kind::NoInterface, 0))
        .add({kCodeSnmpLocation}, srv(Kind::Text, 0x407, 40).withAux(1))
        .add({kCodeSnmpCommunity}, srv(Kind::RawText, 0x430, 16))
        .add({kCodeSnmpTrapAddress}, srv(Kind::Address, 0x440))
        .add({kCodeSnmpContact}, srv(Kind::Text, 0x444, 40).withAux(1))
        .add({kCodeHostDelimiter1}, srv(Kind::DelimWord, 0x46D))
        .add({kCodeHostDelimiter1On}, srv(Kind::DelimWordOn, 0x46D).only(Access::GetOnly))
        .add({kCodeHostDelimiter2}, srv(Kind::DelimWord, 0x46F))
        .add({kCodeHostDelimiter2On}, srv(Kind::DelimWordOn, 0x46F).only(Access::GetOnly))
        .add({kCodeHostForceTransmit}, srv(Kind::Word, 0x471))
        .addUdp(0x3B6, 0x3BA, 0x3BE, 10, 0x3DE, 0x3E2, 8, 0, 0);
    return t;
}

// Family 3xx: four port slots, each per-port field an array of four elements.
constexpr FieldTable build3xx() {
    // Four slots per port field: prt uses the element width as the stride, so slot 2 of the server
    // TCP port is at 0x309 + 2 * 2 = 0x30D, while the access table, name, addresses and SNMP rows
    // stay server-wide.
    FieldTable t;
    // Parity, data bits, stop bits and the whole IO control byte all address 0x301 + slot;
    // kCodeInterface combines bytes 0x056 and 0x05A of the slot, which InterfaceA and InterfaceB
    // also deliver raw.
    t.add({kCodeOpMode}, prt(Kind::OpMode, 0x2FD, 1))
        .add({kCodeBaudRate}, prt(Kind::Byte, 0x05E, 1))
        .add({kCodeParity}, prt(Kind::Bits, 0x301, 1).withBits(0x70))
        .add({kCodeDataBits}, prt(Kind::Bits, 0x301, 1).withBits(0x03))
        .add({kCodeStopBits}, prt(Kind::Bits, 0x301, 1).withBits(0x0C))
        .add({kCodeIoControl}, prt(Kind::Byte, 0x301, 1))
        .add({kCodeFlowControl}, prt(Kind::Byte, 0x305, 1))
        .add({kCodeUartFifo}, prt(Kind::Byte, 0x066, 1))
        .add({kCodeAccessTable}, srv(Kind::AccessTable, 0x07C, 640))
        .add({kCodeServerName}, srv(Kind::Text, 0x005, 30).withAux(1))
        .add({kCodeIpConfig}, srv(Kind::Byte, 0x045))
        .add({kCodeIpAddress}, srv(Kind::Address, 0x034))
        .add({kCodeNetmask}, srv(Kind::Address, 0x038))
        .add({kCodeGateway}, srv(Kind::Address, 0x03C))
        .add({kCodePassword}, srv(Kind::Text, 0x024, 16))
        .add({kCodePairMasterRemoteIp, kCodePairSlaveRemoteIp, kCodeRemoteIp},
             srv(Kind::Address, 0x040))
        .add({kCodePairMasterAlive, kCodePairSlaveAlive, kCodeServerAlive, kCodeClientAlive,
              kCodeHostAlive},
             prt(Kind::Byte, 0x06A, 1))
        .add({kCodeServerTcpPort}, prt(Kind::Word, 0x309, 2))
        .add({kCodeServerDestIp}, prt(Kind::Address, 0x311, 4))
        .add({kCodeServerDelimiter1}, prt(Kind::DelimWord, 0x329, 2))
        .add({kCodeServerDelimiter2}, prt(Kind::DelimWord, 0x331, 2))
        .add({kCodeServerForceTransmit}, prt(Kind::Word, 0x339, 2))
        .add({kCodeServerInactivity}, prt(Kind::Word, 0x341, 2))
        .add({kCodeClientDestIp}, prt(Kind::Address, 0x34D, 4))
        .add({kCodeClientTcpPort}, prt(Kind::Word, 0x35D, 2))
        .add({kCodeClientConnectMode}, prt(Kind::Byte, 0x365, 1))
        .add({kCodeClientDelimiter1}, prt(Kind::DelimWord, 0x369, 2))
        .add({kCodeClientDelimiter2}, prt(Kind::DelimWord, 0x371, 2))
        .add({kCodeClientForceTransmit}, prt(Kind::Word, 0x379, 2))
        .add({kCodeClientInactivity}, prt(Kind::Word, 0x381, 2))
        .add({kCodeUdpLocalPort}, prt(Kind::Word, 0x4AD, 2))
        .add({kCodeUdpDelimiter1}, prt(Kind::DelimWord, 0x4B5, 2))
        .add({kCodeUdpDelimiter2}, prt(Kind::DelimWord, 0x4BD, 2))
        .add({kCodeUdpForceTransmit}, prt(Kind::Word, 0x4C5, 2))
        .add({kCodeInterface}, prt(Kind::Interface, 0x056, 1).withAux(0x05A))
        .add({kCodeSnmpLocation}, srv(Kind::Text, 0x4CE, 40).withAux(1))
        .add({kCodeSnmpCommunity}, srv(Kind::RawText, 0x4F7, 16))
        .add({kCodeSnmpTrapAddress}, srv(Kind::Address, 0x507))
        .add({kCodeSnmpContact}, srv(Kind::Text, 0x50B, 40).withAux(1))
        .add({kCodeHostDelimiter1}, prt(Kind::DelimWord, 0x534, 2))
        .add({kCodeHostDelimiter2}, prt(Kind::DelimWord, 0x53C, 2))
        .add({kCodeHostForceTransmit}, prt(Kind::Word, 0x544, 2))
        .add({kCodeInterfaceA}, prt(Kind::Byte, 0x056, 1))
        .add({kCodeInterfaceB}, prt(Kind::Byte, 0x05A, 1))
        .addUdp(0x38D, 0x39D, 0x3AD, 0x28, 0x42D, 0x43D, 0x20, 4, 2);
    return t;
}

// Family 303: sixteen port slots; TCP Server and TCP Client share their fields, and a port-flag
// byte per slot (0x1A36) completes parity, UART FIFO and TCP alive.
constexpr FieldTable build303() {
    // The 16 port-flag bytes at 0x1A36 + slot carry the mark bit 0x10 that Parity303 and Io303
    // use, the FIFO bit 0x02 and the alive bit 0x01.
    FieldTable t;
    // The Pair alive codes are set-only but share 0x1A46 with the Server, Client and Host alive
    // codes; the UDP rows step 72 bytes per slot for both addresses and ports.
    t.add({kCodeOpMode}, prt(Kind::OpMode, 0x368, 1))
        .add({kCodeBaudRate}, prt(Kind::Byte, 0x005, 1))
        .add({kCodeParity}, prt(Kind::Parity303, 0x015, 1).withAux(0x1A36))
        .add({kCodeIoControl}, prt(Kind::Io303, 0x015, 1).withAux(0x1A36))
        .add({kCodeDataBits}, prt(Kind::Bits, 0x015, 1).withBits(0x03))
        .add({kCodeStopBits}, prt(Kind::Bits, 0x015, 1).withBits(0x0C))
        .add({kCodeFlowControl}, prt(Kind::Bits, 0x015, 1).withBits(0xC0))
        .add({kCodeUartFifo}, prt(Kind::Fifo303, 0x1A36, 1).withBits(0x02))
        .add({kCodeAccessTable}, srv(Kind::AccessTable, 0x17B6, 640))
        .add({kCodeServerName}, srv(Kind::Text, 0x0A5, 30).withAux(1))
        .add({kCodeIpConfig}, srv(Kind::Byte, 0xBA1))
        .add({kCodeIpAddress}, srv(Kind::Address, 0x0ED))
        .add({kCodeNetmask}, srv(Kind::Address, 0x176E))
        .add({kCodeGateway}, srv(Kind::Address, 0x1A6C))
        .add({kCodePassword}, srv(Kind::Password303, 0x265, 16 * 17))
        .add({kCodePairMasterAlive, kCodePairSlaveAlive},
             prt(Kind::Alive303, 0x1A46, 1).withAux(0x1A36).only(Access::SetOnly))
        .add({kCodeServerAlive, kCodeClientAlive, kCodeHostAlive},
             prt(Kind::Alive303, 0x1A46, 1).withAux(0x1A36))
        .add({kCodeServerTcpPort, kCodeClientTcpPort, kCodeTcpPort303}, prt(Kind::Word, 0xB06, 2))
        .add({kCodeServerDestIp, kCodeClientDestIp, kCodeDestIp303}, prt(Kind::Address, 0xE68, 4))
        .add(
            {kCodeServerDelimiter1, kCodeClientDelimiter1, kCodeUdpDelimiter1, kCodeHostDelimiter1},
            prt(Kind::DelimChar, 0x282A, 1).withAux(0x281A).withBits(0x01))
        .add(
            {kCodeServerDelimiter2, kCodeClientDelimiter2, kCodeUdpDelimiter2, kCodeHostDelimiter2},
            prt(Kind::DelimChar, 0x283A, 1).withAux(0x281A).withBits(0x02))
        .add({kCodeServerForceTransmit, kCodeClientForceTransmit, kCodeUdpForceTransmit,
              kCodeForceTransmit303, kCodeHostForceTransmit},
             prt(Kind::Word, 0x284A, 2))
        .add({kCodeServerInactivity, kCodeClientInactivity, kCodeInactivity303},
             prt(Kind::Word, 0x2D1C, 2))
        .add({kCodeClientConnectMode, kCodeConnectMode303}, prt(Kind::Byte, 0x2D0C, 1))
        .add({kCodeUdpLocalPort}, prt(Kind::Word, 0x286C, 2))
        .add({kCodeInterface}, prt(Kind::NoInterface, 0, 0))
        .add({kCodeDelimiterBits}, prt(Kind::Byte, 0x281A, 1))
        .add({kCodeDelimiterChar1}, prt(Kind::Byte, 0x282A, 1))
        .add({kCodeDelimiterChar2}, prt(Kind::Byte, 0x283A, 1))
        .addUdp(0x2894, 0x2898, 0x289C, 18, 0x288C, 0x2890, 18, 72, 72);
    return t;
}

constexpr FieldTable kTable211 = build211();
constexpr FieldTable kTable311 = build311();
constexpr FieldTable kTable3xx = build3xx();
constexpr FieldTable kTable303 = build303();

// Pairs a layout's info with its family table; the index in kLayouts is the id that get, set and
// info take.
struct Layout {
    LayoutInfo info;
    const FieldTable* table;
};

// Both 211 sizes share one table, as do both 311 sizes; the smaller size loses the rows findField
// finds too long.
constexpr std::array<Layout, kLayoutCount> kLayouts = {{
    {{Family::k211, 852, 1}, &kTable211},
    {{Family::k211, 955, 1}, &kTable211},
    {{Family::k311, 1030, 1}, &kTable311},
    {{Family::k311, 1139, 1}, &kTable311},
    {{Family::k3xx, 1356, 4}, &kTable3xx},
    {{Family::k303, 11580, 16}, &kTable303},
}};

// The last byte a row reaches, over all slots of the layout.
constexpr std::size_t fieldEnd(const Field& f, int slots) {
    // The result is one past the last byte and is compared with > against the size: the 3xx Host
    // force-transmit word gives 0x544 + 2 * 3 + 2 = 1356, which fits the 1356-byte layout exactly.
    // Server rows count one slot, and a Text row with aux 1 adds its trailing 0.
    const int steps = f.scope == Scope::Server ? 0 : slots - 1;
    const std::size_t behind = f.kind == Kind::Text && f.aux == 1 ? 1 : 0;
    return f.offset + static_cast<std::size_t>(f.stride) * steps + f.width + behind;
}

// Every row of a table lies inside the largest layout that uses it.
constexpr bool fitsLayout(const FieldTable& t, std::size_t size, int slots) {
    // Checked only for the largest layout of each table; smaller layouts rely on findField
    // skipping rows that do not fit.
    for (std::size_t i = 0; i < t.count; ++i) {
        if (fieldEnd(t.rows[i], slots) > size) return false;
    }
    return true;
}
static_assert(fitsLayout(kTable211, 955, 1));
static_assert(fitsLayout(kTable311, 1139, 1));
static_assert(fitsLayout(kTable3xx, 1356, 4));
static_assert(fitsLayout(kTable303, 11580, 16));

// Returns the first row with this code that fits the layout, so a row beyond the record acts as an
// unknown code and get and set do nothing.
const Field* findField(const Layout& layout, int code) {
    const FieldTable& t = *layout.table;
    for (std::size_t i = 0; i < t.count; ++i) {
        const Field& f = t.rows[i];
        if (f.code == code && fieldEnd(f, layout.info.slots) <= layout.info.size) return &f;
    }
    return nullptr;
}

// The slot a port selector names; -1 when the layout has no such slot. Single-port layouts
// ignore the selector.
int slotFor(const LayoutInfo& info, int port) {
    // On the 4-slot 3xx layout, port 4 or a negative port gives -1, and get and set then leave
    // their buffers untouched.
    if (info.slots == 1) return 0;
    return port >= 0 && port < info.slots ? port : -1;
}

std::size_t at(const Field& f, int slot) {
    return f.offset + static_cast<std::size_t>(f.stride) * slot;
}
// The second byte moves with the same stride: the 303 port flags of slot 5 are at 0x1A36 + 5.
std::size_t auxAt(const Field& f, int slot) {
    return f.aux + static_cast<std::size_t>(f.stride) * slot;
}

// Read-modify-write of one record byte: sets or clears the mask bits and keeps the others.
void setBits(std::span<std::uint8_t> rec, std::size_t i, std::uint8_t bits, bool on) {
    const std::uint8_t b = byteAt(rec, i);
    putByte(rec, i, static_cast<std::uint8_t>(on ? b | bits : b & ~bits));
}

// The IO control byte of a family-303 slot as get delivers it: flow bits cleared, and parity 0x30
// turned into 0x40 (space) unless port-flag bit 4 says mark.
std::uint8_t io303(std::span<const std::uint8_t> rec, const Field& f, int slot) {
    // Example: a byte 0x3B with flag bit 0x10 clear reads as 0x4B; with the flag set it stays
    // 0x3B.
    const std::uint8_t b = byteAt(rec, at(f, slot));
    std::uint8_t v = b & 0x3F;
    if ((b & 0x30) == 0x30 && (byteAt(rec, auxAt(f, slot)) & 0x10) == 0) v = (v & 0x0F) | 0x40;
    return v;
}

// Converts one slot's bytes into the value get delivers; text-like kinds return 0 here because get
// handles them before calling.
std::uint32_t readElement(const LayoutInfo& info, const Field& f, std::span<const std::uint8_t> rec,
                          int slot) {
    const std::size_t i = at(f, slot);
    switch (f.kind) {
        case Kind::Byte:
        case Kind::Alive303:
            return byteAt(rec, i);
        case Kind::Word:
        case Kind::DelimWord:
            return le16(rec, i);
        case Kind::Address:
            return be32(rec, i);
        case Kind::Bits:
            return byteAt(rec, i) & f.bits;
        case Kind::OpMode: {
            const std::uint8_t v = byteAt(rec, i);
            switch (info.family) {
                case Family::k211:
                    return v;
                case Family::k311:
                    // Family 311 stores Pair Connection (Slave) as 0, so a stored 0 is delivered
                    // as kModePairSlave.
                    return v == 0 ? kModePairSlave : v;
                case Family::k3xx:
                    // Only the first slot can be in Pair Connection (Slave) mode.
                    return slot == 0 && v == 0 ? kModePairSlave : v;
                case Family::k303:
                    // Drops the top bit, which set adds for this family.
                    return v & 0x7F;
            }
            return v;
        }
        case Kind::DelimChar: {
            const bool on = (byteAt(rec, auxAt(f, slot)) & f.bits) != 0;
            // The character byte and the enable bit from the aux byte are combined by
            // delimiterWord.
            return delimiterWord(byteAt(rec, i), on);
        }
        case Kind::DelimBit:
            return (byteAt(rec, i) & f.bits) != 0 ? 1 : 0;
        case Kind::DelimWordOn:
            return le16(rec, i) != kDelimiterOff ? 1 : 0;
        case Kind::Interface:
            // Byte A of 0 gives kInterfaceRs422 whatever byte B holds; otherwise byte B picks one
            // of the two RS-485 values.
            if (byteAt(rec, i) == 0) return kInterfaceRs422;
            return byteAt(rec, auxAt(f, slot)) == 0 ? kInterfaceRs485Addc : kInterfaceRs485Rts;
        case Kind::NoInterface:
            return 0;
        case Kind::Fifo303:
            // Inverted: a clear bit reads as 1.
            return (byteAt(rec, i) & f.bits) == 0 ? 1 : 0;
        case Kind::Parity303:
            return io303(rec, f, slot) & 0x70;
        case Kind::Io303:
            return io303(rec, f, slot);
        case Kind::Text:
        case Kind::RawText:
        case Kind::AccessTable:
        case Kind::Password303:
            break;
    }
    return 0;
}

// Writes one slot's value in the kind's record form; v comes from takeElement at elementWidth, and
// byte kinds use only its low 8 bits in v8.
void writeElement(const LayoutInfo& info, const Field& f, std::span<std::uint8_t> rec, int slot,
                  std::uint32_t v) {
    const std::size_t i = at(f, slot);
    const auto v8 = static_cast<std::uint8_t>(v);
    switch (f.kind) {
        case Kind::Byte:
            putByte(rec, i, v8);
            return;
        case Kind::Word:
            putLe16(rec, i, static_cast<std::uint16_t>(v));
            return;
        case Kind::Address:
            putBe32(rec, i, v);
            return;
        case Kind::Bits:
            // Only the setting's own bits change, whatever else the value holds.
            putByte(rec, i, static_cast<std::uint8_t>((byteAt(rec, i) & ~f.bits) | (v8 & f.bits)));
            return;
        case Kind::OpMode:
            switch (info.family) {
                case Family::k211:
                    putByte(rec, i, v8);
                    return;
                // The reverse of readElement: kModePairSlave is stored as 0 in every slot.
                case Family::k311:
                case Family::k3xx:
                    putByte(rec, i, v8 == kModePairSlave ? 0 : v8);
                    return;
                case Family::k303:
                    // The top bit is always set on write and masked off on read.
                    putByte(rec, i, v8 | 0x80);
                    return;
            }
            return;
        case Kind::DelimChar:
            putByte(rec, i, v8);
            // The character byte takes the low 8 bits, and the enable bit is set only when the
            // high byte is 0, so a nonzero high byte stores the character with the delimiter off.
            setBits(rec, auxAt(f, slot), f.bits, (v >> 8 & 0xFF) == 0);
            return;
        case Kind::DelimBit:
            setBits(rec, i, f.bits, v8 != 0);
            return;
        case Kind::DelimWord:
            putLe16(rec, i,
                    (v >> 8 & 0xFF) == 0xFF ? kDelimiterOff : static_cast<std::uint16_t>(v));
            return;
        case Kind::Interface: {
            const std::size_t b = auxAt(f, slot);
            // A value matching none of the three interface constants leaves both bytes unchanged.
            if (v8 == kInterfaceRs422) {
                putByte(rec, i, 0);
                putByte(rec, b, 0);
            } else if (v8 == kInterfaceRs485Addc) {
                putByte(rec, i, 1);
                putByte(rec, b, 0);
            } else if (v8 == kInterfaceRs485Rts) {
                putByte(rec, i, 1);
                putByte(rec, b, 1);
            }
            return;
        }
        case Kind::Fifo303:
            // The reverse of the read: a value of 0 sets the bit, and a nonzero value clears it.
            setBits(rec, i, f.bits, v8 == 0);
            return;
        case Kind::Alive303:
            putByte(rec, i, v8);
            // The check is on exactly where a time is set, in every slot.
            for (int s = 0; s < info.slots; ++s) {
                // Example: writing 0 to slot 2 clears bit 0x01 of slot 2's flags, while each other
                // slot's bit follows that slot's own stored time.
                setBits(rec, auxAt(f, s), 0x01, byteAt(rec, at(f, s)) != 0);
            }
            return;
        case Kind::Parity303: {
            const std::size_t flags = auxAt(f, slot);
            const std::uint8_t b = byteAt(rec, i);
            // 0x40 (space) and 0x30 (mark) both store 0x30 in the byte and differ only in flag bit
            // 0x10; any other value copies just its 0x30 bits and leaves the flag as it was.
            if (v8 == 0x40) {
                putByte(rec, i, b | 0x30);
                setBits(rec, flags, 0x10, false);
            } else if (v8 == 0x30) {
                putByte(rec, i, b | 0x30);
                setBits(rec, flags, 0x10, true);
            } else {
                putByte(rec, i, static_cast<std::uint8_t>((b & ~0x30) | (v8 & 0x30)));
            }
            return;
        }
        case Kind::Io303: {
            // The flow bits belong to code 6: get never delivers them, so set keeps them.
            const std::size_t flags = auxAt(f, slot);
            const std::uint8_t flow = byteAt(rec, i) & 0xC0;
            std::uint8_t low = v8 & 0x3F;
            // Example: 0x4B stores flow | 0x3B with the mark flag cleared, which io303 reads back
            // as 0x4B; 0x3B stores the same byte with the flag set.
            if ((v8 & 0x40) != 0) {
                low |= 0x30;
                setBits(rec, flags, 0x10, false);
            } else if ((v8 & 0x30) == 0x30) {
                setBits(rec, flags, 0x10, true);
            }
            putByte(rec, i, flow | low);
            return;
        }
        case Kind::DelimWordOn:
        // Get-only and text-like kinds do nothing here; set writes the text-like kinds before it
        // reaches this function.
        case Kind::NoInterface:
        case Kind::Text:
        case Kind::RawText:
        case Kind::AccessTable:
        case Kind::Password303:
            return;
    }
}

// Any width other than 1 or 2 is written as a big-endian 32-bit value, a case only Address
// reaches.
void putElement(std::span<std::uint8_t> out, std::size_t i, std::uint16_t width, std::uint32_t v) {
    if (width == 1) {
        putByte(out, i, static_cast<std::uint8_t>(v));
    } else if (width == 2) {
        putLe16(out, i, static_cast<std::uint16_t>(v));
    } else {
        putBe32(out, i, v);
    }
}

// in must already hold width bytes; set checks this before calling.
std::uint32_t takeElement(std::span<const std::uint8_t> in, std::uint16_t width) {
    if (width == 1) return in[0];
    if (width == 2) return le16(in, 0);
    return be32(in, 0);
}

// Text input ends at its first NUL or at the end of the span.
std::size_t textLength(std::span<const std::uint8_t> in, std::size_t limit) {
    std::size_t n = 0;
    while (n < in.size() && n < limit && in[n] != 0) ++n;
    return n;
}

// Writes n characters and then a 0, so out needs width + 1 bytes. Text drops trailing spaces, so
// "ABC" padded to 30 gives 3 characters, while RawText keeps all 16.
void getText(const Field& f, std::span<const std::uint8_t> rec, std::span<std::uint8_t> out) {
    std::size_t n = f.width;
    if (f.kind == Kind::Text) {
        while (n > 0 && byteAt(rec, f.offset + n - 1) == ' ') --n;
    }
    for (std::size_t k = 0; k < n; ++k) putByte(out, k, byteAt(rec, f.offset + k));
    putByte(out, n, 0);
}

// Input stops at its first 0 or after width bytes, longer input is cut to width, and the rest of
// the field is filled with spaces; aux 1 also writes a 0 just after the field.
void setText(const Field& f, std::span<std::uint8_t> rec, std::span<const std::uint8_t> in) {
    const std::size_t n = textLength(in, f.width);
    for (std::size_t k = 0; k < f.width; ++k) putByte(rec, f.offset + k, k < n ? in[k] : ' ');
    if (f.aux == 1) putByte(rec, f.offset + f.width, 0);
}

constexpr std::size_t kPasswordChars = 16;
constexpr std::size_t kPasswordStep = 17;

// Reads every 17th byte and stops at the first space, so a password with an inner space is
// delivered only up to it; out needs 17 bytes.
void getPassword303(const Field& f, std::span<const std::uint8_t> rec,
                    std::span<std::uint8_t> out) {
    std::size_t n = 0;
    for (; n < kPasswordChars; ++n) {
        const std::uint8_t c = byteAt(rec, f.offset + kPasswordStep * n);
        if (c == ' ') break;
        putByte(out, n, c);
    }
    putByte(out, n, 0);
}

// Only the 16 character positions are written; the bytes between them keep their values.
void setPassword303(const Field& f, std::span<std::uint8_t> rec, std::span<const std::uint8_t> in) {
    const std::size_t n = textLength(in, kPasswordChars);
    for (std::size_t k = 0; k < kPasswordChars; ++k) {
        putByte(rec, f.offset + kPasswordStep * k, k < n ? in[k] : ' ');
    }
}

// The value begins with three le16 words (entry count, 0, entry count) and then the 640 table
// bytes, so out needs kAccessHeaderSize + 640 bytes.
void getAccessTable(const Field& f, std::span<const std::uint8_t> rec,
                    std::span<std::uint8_t> out) {
    putLe16(out, 0, kAccessEntries);
    putLe16(out, 2, 0);
    putLe16(out, 4, kAccessEntries);
    for (std::size_t k = 0; k < f.width; ++k) {
        putByte(out, kAccessHeaderSize + k, byteAt(rec, f.offset + k));
    }
}

void setAccessTable(const Field& f, std::span<std::uint8_t> rec, std::span<const std::uint8_t> in) {
    // Input shorter than header plus table is ignored as a whole, and the input's header is never
    // read.
    if (in.size() < kAccessHeaderSize + f.width) return;
    for (std::size_t k = 0; k < f.width; ++k) putByte(rec, f.offset + k, in[kAccessHeaderSize + k]);
}

}  // namespace

// An out-of-range id returns layout 0's info.
const LayoutInfo& info(int id) {
    return kLayouts[id >= 0 && id < kLayoutCount ? id : 0].info;
}

// Leaves out untouched for an unknown id, a code the layout lacks or a set-only row. Port-scope
// rows fill one element per slot back to back, so the 3xx server TCP port gives 8 bytes and the
// 303 one 32. Server rows give one element, and Table rows give the slot the port names.
void get(int id, std::span<const std::uint8_t> record, int code, int port,
         std::span<std::uint8_t> out) {
    if (id < 0 || id >= kLayoutCount) return;
    const Layout& layout = kLayouts[id];
    const Field* f = findField(layout, code);
    if (f == nullptr || f->access == Access::SetOnly) return;
    switch (f->kind) {
        case Kind::Text:
        case Kind::RawText:
            getText(*f, record, out);
            return;
        case Kind::AccessTable:
            getAccessTable(*f, record, out);
            return;
        case Kind::Password303:
            getPassword303(*f, record, out);
            return;
        default:
            break;
    }
    const std::uint16_t width = elementWidth(f->kind);
    if (f->scope == Scope::Port) {
        for (int s = 0; s < layout.info.slots; ++s) {
            putElement(out, static_cast<std::size_t>(s) * width, width,
                       readElement(layout.info, *f, record, s));
        }
        return;
    }
    const int slot = f->scope == Scope::Table ? slotFor(layout.info, port) : 0;
    if (slot < 0) return;
    putElement(out, 0, width, readElement(layout.info, *f, record, slot));
}

// Ignores an unknown id or code, a get-only row, input shorter than one element and a port that
// names no slot. Server rows ignore the port, Port and Table rows write only the selected slot,
// and single-slot layouts take slot 0 for any port.
void set(int id, std::span<std::uint8_t> record, int code, int port,
         std::span<const std::uint8_t> in) {
    if (id < 0 || id >= kLayoutCount) return;
    const Layout& layout = kLayouts[id];
    const Field* f = findField(layout, code);
    if (f == nullptr || f->access == Access::GetOnly) return;
    switch (f->kind) {
        case Kind::Text:
        case Kind::RawText:
            setText(*f, record, in);
            return;
        case Kind::AccessTable:
            setAccessTable(*f, record, in);
            return;
        case Kind::Password303:
            setPassword303(*f, record, in);
            return;
        default:
            break;
    }
    const std::uint16_t width = elementWidth(f->kind);
    if (in.size() < width) return;
    const int slot = f->scope == Scope::Server ? 0 : slotFor(layout.info, port);
    if (slot < 0) return;
    writeElement(layout.info, *f, record, slot, takeElement(in, width));
}

}  // namespace vexor::config::layout
