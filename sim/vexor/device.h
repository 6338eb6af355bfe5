// One simulated server: its identity, its configuration record, its faults, and its answers to the
// configuration datagrams. Sockets, timing and the console byte stream live elsewhere
// (simulator.h, console_session.h); everything here is plain state, used from one thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "sim/vexor/models.h"
#include "sim/vexor/wire.h"

namespace vexorsim {

inline constexpr std::uint8_t kOpIdentity = 0x01;
inline constexpr std::uint8_t kOpSearch = 0x49;
inline constexpr std::size_t kSearchReplySize = 24;
inline constexpr std::size_t kLegacySearchReplySize = 18;
inline constexpr std::size_t kIdentityReplySize = 86;

// Misbehaviour a server can be told to show (the `fault=` names, see parseFault).
struct Faults {
    bool silent = false;          // answers no datagram and no console command
    bool refuseLogin = false;     // every login answered with status 0
    bool delay = false;           // every answer comes `delayMs` late
    bool closeMidAnswer = false;  // the first answer after the login is cut short, then closed
    bool restartRefused = false;  // restart answered with status 0 and not done
    bool stall = false;           // stops reading half-way through a firmware transfer
    bool noFinal = false;         // never gives the final answer of a firmware download
    int firstVerdict = -1;        // forced status of the download's first answer (-1: none)
    int finalVerdict = -1;        // forced status of the download's final answer (-1: none)
};

// Parses one fault name into the set; false for an unknown name. Names: silent, refuse-login,
// delay, close-mid-answer, restart-refused, stall, fw-no-final, fw-first-XX, fw-final-XX (XX: the
// status byte in hexadecimal, e.g. fw-first-fc).
bool parseFault(std::string_view name, Faults& faults);

struct ServerSettings {
    Ipv4 address;
    std::uint16_t model = 0x311;
    std::uint32_t firmware = 0;  // 0: the model's default
    std::optional<std::uint16_t> serial;
    std::optional<std::array<std::uint8_t, 6>> mac;
    std::optional<std::string> name;
    std::string password;
    Ipv4 netmask{{255, 255, 255, 0}};
    Ipv4 gateway;
    bool legacy = false;  // 18-byte search replies without the MAC address
    Faults faults;
    int delayMs = 2000;  // how late answers come with the delay fault
    int flashMs = 300;   // how long writing a firmware image into flash takes
};

// Fills the keys that were not given with plausible values; `index` makes serials distinct.
void completeSettings(ServerSettings& settings, int index);

// What a configuration record says about the server's own identity.
struct RecordIdentity {
    std::string name;
    std::string password;
    Ipv4 address;
    Ipv4 netmask;
    Ipv4 gateway;
};

// The configuration record a server of this model and firmware starts with: the size of its
// layout, zero-filled, text fields blank, and the identity fields set where the layout keeps them.
Bytes makeInitialRecord(std::uint16_t model, std::uint32_t firmware,
                        const RecordIdentity& identity);
// Reads the identity fields back; fields of layouts the simulator does not know are left empty.
RecordIdentity readRecordIdentity(std::uint16_t model, std::uint32_t firmware,
                                  std::span<const std::uint8_t> record);

enum class Destination { Own, Broadcast };

class Device {
public:
    explicit Device(const ServerSettings& settings);

    const ServerSettings& settings() const { return settings_; }
    const Faults& faults() const { return settings_.faults; }
    Ipv4 address() const { return identity_.address; }
    Ipv4 netmask() const { return identity_.netmask; }
    std::uint16_t model() const { return settings_.model; }
    std::uint16_t serial() const { return serial_; }
    std::uint32_t firmware() const { return firmware_; }
    const std::uint8_t* mac() const { return mac_.data(); }
    const std::string& name() const { return identity_.name; }
    bool hasPassword() const { return !identity_.password.empty(); }

    // The answer to one configuration datagram, or nothing (not for us, excluded, malformed).
    std::optional<Bytes> answerDatagram(std::span<const std::uint8_t> request,
                                        Destination destination) const;

    // MD5 over the password followed by the challenge, compared with the client's digest.
    bool digestMatches(const std::uint8_t challenge[4], const std::uint8_t digest[16]) const;

    const Bytes& record() const { return record_; }
    // A record written over the console replaces the working record; 0x0C commits it, and the
    // committed record is what the server runs with after its next restart.
    bool writeRecord(std::span<const std::uint8_t> record);
    void commitRecord() { committed_ = record_; }
    void setPendingFirmware(std::uint32_t version) { pendingFirmware_ = version; }
    std::optional<std::uint32_t> pendingFirmware() const { return pendingFirmware_; }
    // Restarting takes up the committed record (identity included) and any firmware received.
    void restart();

private:
    ServerSettings settings_;
    std::uint16_t serial_ = 0;
    std::array<std::uint8_t, 6> mac_{};
    std::uint32_t firmware_ = 0;
    RecordIdentity identity_;
    Bytes record_;
    Bytes committed_;
    std::optional<std::uint32_t> pendingFirmware_;
};

}  // namespace vexorsim
