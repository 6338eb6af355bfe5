/*
 * Keeps the state of one simulated server: its working and committed configuration records, its
 * identity and its firmware. The identity covers the name, password and addresses read from those
 * records. The discovery and identity datagrams are answered from that identity, and login digests
 * are checked against its password. writeRecord changes only the working record. restart reverts
 * to the committed record, reloads the identity from it and installs any firmware that a download
 * left pending. The helper functions fill in unset settings, parse fault names and build or read
 * records through per-family offset tables.
 */
#include "sim/vexor/device.h"

#include <md5.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <string>

#include "configurator/config/default_record.h"

namespace vexorsim {
namespace {

// Where each layout keeps the server's identity. Family 303 spreads the password over sixteen
// positions 17 bytes apart.
struct IdentityLayout {
    // Offsets into the record; passwordStep is the distance between consecutive password
    // characters.
    Family family;
    std::uint16_t name;
    std::uint16_t password;
    std::uint16_t passwordStep;
    std::uint16_t address;
    std::uint16_t netmask;
    std::uint16_t gateway;
};

// Found by family through identityLayout; the first entry whose family matches is used.
constexpr std::array<IdentityLayout, 4> kIdentityLayouts{{
    {Family::F211, 0x005, 0x024, 1, 0x034, 0x038, 0x03C},
    {Family::F311, 0x005, 0x024, 1, 0x034, 0x038, 0x03C},
    {Family::F3xx, 0x005, 0x024, 1, 0x034, 0x038, 0x03C},
    {Family::F303, 0x0A5, 0x265, 17, 0x0ED, 0x176E, 0x1A6C},
}};

constexpr std::size_t kNameWidth = 30;
constexpr std::size_t kPasswordWidth = 16;

// Text fields that a fresh record holds blank (space-filled), with a 0 byte behind some of them.
struct BlankField {
    Family family;
    // A minSize of 0 applies the field to every record of that family. The F211 entries with 955
    // apply only when the record has at least 955 bytes.
    std::uint16_t minSize;  // only in layouts at least this large
    std::uint16_t offset;
    std::uint8_t width;
    // When set, the byte right after the width, at offset plus width, is also cleared to 0.
    bool zeroBehind;
};

constexpr std::array<BlankField, 16> kBlankFields{{
    {Family::F211, 0, 0x005, 30, true},
    {Family::F311, 0, 0x005, 30, true},
    {Family::F3xx, 0, 0x005, 30, true},
    {Family::F303, 0, 0x0A5, 30, true},
    {Family::F211, 0, 0x024, 16, false},
    {Family::F311, 0, 0x024, 16, false},
    {Family::F3xx, 0, 0x024, 16, false},
    {Family::F211, 955, 0x355, 40, true},
    {Family::F211, 955, 0x37E, 16, false},
    {Family::F211, 955, 0x392, 40, true},
    {Family::F311, 1139, 0x407, 40, true},
    {Family::F311, 1139, 0x430, 16, false},
    {Family::F311, 1139, 0x444, 40, true},
    {Family::F3xx, 0, 0x4CE, 40, true},
    {Family::F3xx, 0, 0x4F7, 16, false},
    {Family::F3xx, 0, 0x50B, 40, true},
}};

const IdentityLayout* identityLayout(const RecordRow* row) {
    if (row == nullptr) return nullptr;
    for (const IdentityLayout& layout : kIdentityLayouts) {
        if (layout.family == row->family) return &layout;
    }
    return nullptr;
}

void putAddress(Bytes& record, std::size_t offset, Ipv4 address) {
    // An address that does not fit inside the record is left unwritten.
    if (offset + 4 <= record.size()) std::memcpy(&record[offset], address.octet, 4);
}

Ipv4 getAddress(std::span<const std::uint8_t> record, std::size_t offset) {
    Ipv4 a;
    for (std::size_t i = 0; i < 4; ++i) a.octet[i] = byteAt(record, offset + i);
    return a;
}

// The text of a fixed field: up to the first NUL, trailing blanks removed.
std::string getText(std::span<const std::uint8_t> record, std::size_t offset, std::size_t width) {
    std::string text;
    for (std::size_t i = 0; i < width; ++i) {
        const std::uint8_t c = byteAt(record, offset + i);
        if (c == 0) break;
        text.push_back(static_cast<char>(c));
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

// All-zero and all-ones addresses, which restart refuses to adopt as the server's address.
bool unusable(Ipv4 a) {
    return a.hostOrder() == 0 || a.hostOrder() == 0xFFFFFFFFu;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    // -1 marks any character that is not a hex digit; parseFault then rejects the name.
    return -1;
}

}  // namespace

// Flags must match their name exactly. A verdict name is a prefix followed by exactly two hex
// digits, so "fw-first-3A" sets firstVerdict to 58, while "fw-first-3" matches nothing. Unknown or
// malformed names return false, and faults is left untouched.
bool parseFault(std::string_view name, Faults& faults) {
    struct Flag {
        const char* name;
        bool Faults::*member;
    };
    static constexpr Flag kFlags[] = {
        {"silent", &Faults::silent},
        {"refuse-login", &Faults::refuseLogin},
        {"delay", &Faults::delay},
        {"close-mid-answer", &Faults::closeMidAnswer},
        {"restart-refused", &Faults::restartRefused},
        {"stall", &Faults::stall},
        {"fw-no-final", &Faults::noFinal},
    };
    for (const Flag& flag : kFlags) {
        if (name == flag.name) {
            faults.*flag.member = true;
            return true;
        }
    }
    struct Verdict {
        std::string_view prefix;
        int Faults::*member;
    };
    static constexpr Verdict kVerdicts[] = {{"fw-first-", &Faults::firstVerdict},
                                            {"fw-final-", &Faults::finalVerdict}};
    for (const Verdict& verdict : kVerdicts) {
        if (name.size() == verdict.prefix.size() + 2 && name.starts_with(verdict.prefix)) {
            const int hi = hexDigit(name[verdict.prefix.size()]);
            const int lo = hexDigit(name[verdict.prefix.size() + 1]);
            if (hi < 0 || lo < 0) return false;
            faults.*verdict.member = hi * 16 + lo;
            return true;
        }
    }
    return false;
}

void completeSettings(ServerSettings& s, int index) {
    // A firmware of 0 stands for unset and gets the model's default.
    if (s.firmware == 0) s.firmware = defaultFirmware(s.model);
    // Serials count up from 12345 by index, so index 2 yields 12347. The serial is filled first
    // because the MAC and the name are derived from it.
    if (!s.serial) s.serial = static_cast<std::uint16_t>(12345 + index);
    if (!s.mac) {
        std::array<std::uint8_t, 6> mac{};
        factoryMac(s.model, *s.serial, mac.data());
        s.mac = mac;
    }
    if (!s.name) {
        const ModelRow* row = findModel(s.model);
        char name[kNameWidth + 1];
        // The buffer is the name width plus one, so snprintf truncates the result to 30
        // characters.
        std::snprintf(name, sizeof name, "%s-%05u", row ? row->label : "Vexor",
                      unsigned{*s.serial});
        s.name = name;
    }
}

namespace {

std::uint32_t addressNumber(const Ipv4& a) {
    return std::uint32_t{a.octet[0]} << 24 | std::uint32_t{a.octet[1]} << 16 |
           std::uint32_t{a.octet[2]} << 8 | a.octet[3];
}

}  // namespace

Bytes makeInitialRecord(std::uint16_t model, std::uint32_t firmware, const RecordIdentity& id) {
    // A record the way a server fresh from the factory holds it, built through the configuration
    // layer's set, so that every setting the configurator shows has a plausible value.
    vexor::config::DefaultRecordOptions defaults;
    defaults.address = addressNumber(id.address);
    defaults.netmask = addressNumber(id.netmask);
    defaults.gateway = addressNumber(id.gateway);
    defaults.name = id.name.c_str();
    defaults.password = id.password.c_str();
    Bytes configured = vexor::config::makeDefaultRecord(model, firmware, defaults);
    if (!configured.empty()) return configured;

    // Models without a family row still get a record of the size they report.
    const RecordRow* row = findRecordRow(model, firmware);
    // Zero-filled; without an identity layout the record stays all zero.
    Bytes record(row ? row->size : kUnknownRecordSize, 0);
    const IdentityLayout* layout = identityLayout(row);
    if (layout == nullptr) return record;

    for (const BlankField& field : kBlankFields) {
        if (field.family != row->family || record.size() < field.minSize) continue;
        std::fill_n(record.begin() + field.offset, field.width, ' ');
        if (field.zeroBehind) record[field.offset + field.width] = 0;
    }
    // Every password position becomes a blank first, including the sixteen 17-byte-apart positions
    // of family 303, which have no entry in kBlankFields.
    for (std::size_t k = 0; k < kPasswordWidth; ++k) {
        record[layout->password + k * layout->passwordStep] = ' ';
    }
    // The name is copied without a terminator and cut at 30 bytes; a shorter name leaves the
    // blanks behind it.
    std::memcpy(&record[layout->name], id.name.data(), std::min(id.name.size(), kNameWidth));
    // For a password "abc" in family 303, the characters land at 0x265, 0x276 and 0x287.
    for (std::size_t k = 0; k < std::min(id.password.size(), kPasswordWidth); ++k) {
        record[layout->password + k * layout->passwordStep] =
            static_cast<std::uint8_t>(id.password[k]);
    }
    putAddress(record, layout->address, id.address);
    putAddress(record, layout->netmask, id.netmask);
    putAddress(record, layout->gateway, id.gateway);
    return record;
}

RecordIdentity readRecordIdentity(std::uint16_t model, std::uint32_t firmware,
                                  std::span<const std::uint8_t> record) {
    RecordIdentity id;
    const IdentityLayout* layout = identityLayout(findRecordRow(model, firmware));
    // With no layout for this model and firmware, a default-constructed identity is returned.
    if (layout == nullptr) return id;
    id.name = getText(record, layout->name, kNameWidth);
    if (layout->passwordStep == 1) {
        id.password = getText(record, layout->password, kPasswordWidth);
    } else {
        // A space ends a password kept one character per position.
        for (std::size_t k = 0; k < kPasswordWidth; ++k) {
            const std::uint8_t c = byteAt(record, layout->password + k * layout->passwordStep);
            // So "a b" stored in the stepped layout reads back as "a".
            if (c == ' ' || c == 0) break;
            id.password.push_back(static_cast<char>(c));
        }
    }
    id.address = getAddress(record, layout->address);
    id.netmask = getAddress(record, layout->netmask);
    id.gateway = getAddress(record, layout->gateway);
    return id;
}

Device::Device(const ServerSettings& settings) : settings_(settings) {
    // Works on the device's own copy of the settings, with index 0, so the serial defaults to
    // 12345.
    completeSettings(settings_, 0);
    serial_ = *settings_.serial;
    mac_ = *settings_.mac;
    firmware_ = settings_.firmware;
    identity_ = RecordIdentity{*settings_.name, settings_.password, settings_.address,
                               settings_.netmask, settings_.gateway};
    record_ = makeInitialRecord(settings_.model, firmware_, identity_);
    // A restart before any commit returns to this initial record.
    committed_ = record_;
}

std::optional<Bytes> Device::answerDatagram(std::span<const std::uint8_t> request,
                                            Destination destination) const {
    if (settings_.faults.silent) return std::nullopt;
    // The request needs at least 6 bytes, a zero second byte, and bytes 2 and 3 giving its total
    // length big-endian.
    if (request.size() < 6 || readBe16(request, 2) != request.size() || request[1] != 0) {
        return std::nullopt;
    }
    const std::uint8_t opcode = request[0];
    Bytes reply;
    if (opcode == kOpSearch) {
        // Servers named in the exclusion list (model, serial pairs as the replies carried them)
        // have been heard already and stay quiet.
        for (std::size_t at = 6; at + 4 <= request.size(); at += 4) {
            if (readLe16(request, at) == settings_.model && readLe16(request, at + 2) == serial_) {
                return std::nullopt;
            }
        }
        reply.assign(settings_.legacy ? kLegacySearchReplySize : kSearchReplySize, 0);
        if (!settings_.legacy) std::memcpy(&reply[18], mac_.data(), 6);
    } else if (opcode == kOpIdentity && destination == Destination::Own) {
        reply.assign(kIdentityReplySize, 0);
        // The firmware goes at 22 as 32-bit little-endian; byte 26 is 1 when a password is set.
        writeLe32(reply, 22, firmware_);
        reply[26] = hasPassword() ? 1 : 0;
        std::fill_n(reply.begin() + 28, kNameWidth, ' ');
        std::memcpy(&reply[28], identity_.name.data(), std::min(identity_.name.size(), kNameWidth));
        std::memcpy(&reply[74], identity_.address.octet, 4);
        std::memcpy(&reply[78], identity_.netmask.octet, 4);
        std::memcpy(&reply[82], identity_.gateway.octet, 4);
    } else {
        return std::nullopt;
    }
    // The reply opcode is the request opcode with the high bit set; bytes 4 and 5 echo the
    // request.
    reply[0] = static_cast<std::uint8_t>(opcode | 0x80);
    reply[1] = 0;
    writeBe16(reply, 2, static_cast<std::uint16_t>(reply.size()));
    reply[4] = request[4];
    reply[5] = request[5];
    // Tag and reply word are opaque to the configurator; a fixed tag and the server's address.
    reply[6] = 0x56;
    reply[7] = 0x58;
    reply[8] = 0x01;
    reply[9] = 0x00;
    writeLe16(reply, 10, settings_.model);
    writeLe16(reply, 12, serial_);
    std::memcpy(&reply[14], identity_.address.octet, 4);
    return reply;
}

bool Device::digestMatches(const std::uint8_t challenge[4], const std::uint8_t digest[16]) const {
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The digest covers the password bytes followed by the 4 challenge bytes; an empty password
    // leaves the challenge alone.
    MD5Update(&ctx, reinterpret_cast<const std::uint8_t*>(identity_.password.data()),
              identity_.password.size());
    MD5Update(&ctx, challenge, 4);
    std::uint8_t expected[16];
    MD5Final(expected, &ctx);
    // Compared in constant time, so that the answer time tells nothing about the digest.
    std::uint8_t difference = 0;
    for (int i = 0; i < 16; ++i) difference |= static_cast<std::uint8_t>(expected[i] ^ digest[i]);
    return difference == 0;
}

bool Device::writeRecord(std::span<const std::uint8_t> record) {
    // Only a record of exactly the current size is taken; the committed record stays unchanged
    // until a commit.
    if (record.size() != record_.size()) return false;
    record_.assign(record.begin(), record.end());
    return true;
}

void Device::restart() {
    // Drops every write that was not committed.
    record_ = committed_;
    RecordIdentity next = readRecordIdentity(settings_.model, firmware_, record_);
    if (findRecordRow(settings_.model, firmware_) != nullptr) {
        identity_.name = next.name;
        identity_.password = next.password;
        // The name, password, netmask and gateway always follow the record, but an all-zero or
        // all-ones address keeps the previous one.
        if (!unusable(next.address)) identity_.address = next.address;
        identity_.netmask = next.netmask;
        identity_.gateway = next.gateway;
    }
    if (pendingFirmware_) {
        firmware_ = *pendingFirmware_;
        pendingFirmware_.reset();
        // A new release may keep a larger record: the old bytes carry over, the rest starts fresh.
        Bytes fresh = makeInitialRecord(settings_.model, firmware_, identity_);
        std::copy_n(record_.begin(), std::min(record_.size(), fresh.size()), fresh.begin());
        record_ = std::move(fresh);
    }
    // The committed record takes on the rebuilt size too, so a later restart keeps it.
    committed_ = record_;
}

}  // namespace vexorsim
