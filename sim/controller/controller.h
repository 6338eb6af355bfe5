// The simulated controller's Ostrel side: a small state that set commands change and get commands
// read, and the reply frame for every command of the catalogue.
//
// Not thread-safe; the server calls it from its one loop. Never throws; a request it cannot serve
// is answered with the refusal frame (reply code 0x30, data 0x15).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace ostrelsim {

struct ControllerConfig {
    std::uint8_t deviceId = 1;
    int softwareType = 0;
    // Refuse commands that the software type's command list does not hold (otherwise every
    // command of the catalogue is answered, shaped by the type).
    bool strict = false;
    // Seconds since the controller started, for the values that move while the blender runs
    // (dosing valves, alarm, cycle weight and time, steady rate, dryer temperature). Empty: time
    // stands still at 0, for tests that want fixed answers.
    std::function<double()> clock;
};

class Controller {
public:
    // Data bytes per Get All Parameters packet: a 64-byte reply buffer holds 6 + 48 + 1.
    static constexpr std::size_t kDumpChunk = 48;
    static constexpr int kCycleInfoPackets = 5;

    explicit Controller(const ControllerConfig& config);

    const ControllerConfig& config() const { return config_; }

    // `frame` is a whole request (device id .. checksum) whose checksum matched. The reply frame,
    // checksum included, replaces the contents of `reply`.
    void answer(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& reply);

    // The four-byte refusal frame.
    void refuse(std::vector<std::uint8_t>& reply) const;

    // The packet number a sequence request (0x16, 0x5B, 0x7B) asks for; 0 for other requests.
    static int packetNumber(std::span<const std::uint8_t> frame);

    // What the sequences carry, whole: the Get All Parameters dump and the cycle information block
    // (222 bytes, or 436 in the extended form).
    void parameterDump(std::vector<std::uint8_t>& out) const;
    void cycleInfoBlock(bool extended, std::vector<std::uint8_t>& out) const;

    // The two 20-character display lines.
    std::string displayLine(int line) const;

private:
    struct Parameter {
        std::array<std::uint8_t, 3> code;
        std::uint32_t value;
    };
    class Writer;

    struct Handlers;  // the command table
    bool parameterPacket(std::span<const std::uint8_t> payload, Writer& w);
    bool cycleInfoPacket(std::uint8_t code, std::span<const std::uint8_t> payload, Writer& w);
    void totals(std::uint8_t code, Writer& w) const;
    void settings(Writer& w) const;
    bool setSettings(std::span<const std::uint8_t> payload);
    bool setTotals(std::span<const std::uint8_t> payload);
    void status(Writer& w) const;
    double now() const;
    // Which hoppers are open at the moment of the dosing cycle (bit c-1 for component c), the
    // weigh bin valve and the mixer valve; all closed unless running.
    std::uint16_t openComponents(double t) const;
    bool weighBinOpen(double t) const;
    bool mixerValveOpen(double t) const;
    std::uint8_t liveAlarm(double t) const;
    // A slow wobble around a set value, as a real process shows.
    static std::int64_t wobble(double t, double amplitude, double period);
    void dryerStatus(Writer& w) const;
    Parameter* findParameter(std::span<const std::uint8_t> code);
    std::uint8_t typeByte() const;
    std::uint32_t componentTarget(int c) const;
    void clearTotals();

    ControllerConfig config_;
    int components_;
    std::vector<std::uint8_t> scratch_;  // the sequences' whole data, rebuilt per packet

    std::uint8_t systemType_ = 0;
    std::uint32_t cycleCount_ = 1234;
    std::uint32_t flowAccumulation_ = 0;
    std::uint16_t cycleWeight_ = 2500;  // grams
    std::uint32_t cycleTime_ = 42000;   // milliseconds
    std::array<std::uint64_t, 12> hopperTotals_{};
    std::array<std::uint8_t, 12> componentType_{};
    std::array<std::uint16_t, 12> componentSetting_{};  // parts per thousand of a cycle
    std::uint16_t recipe_ = 3;
    std::uint16_t operator_ = 17;
    std::uint32_t workOrder_ = 100234;

    std::uint8_t extrusionFlags_ = 0x0F;  // control on, steady, thruput mode, grams, weight output
    std::uint32_t targetThroughput_ = 4500;
    std::uint32_t yield_ = 125;
    std::uint8_t yieldUnit_ = 2;
    std::uint8_t extrusionMode_ = 1;
    std::uint16_t downstreamRate_ = 120;
    std::uint16_t downstreamVoltage_ = 450;
    std::uint16_t countsPerLength_ = 36;
    std::uint32_t steadyRate_ = 4480;
    std::uint32_t targetPtr_ = 4500;

    std::uint8_t machineStatus_ = 2;  // running
    bool mixerMotor_ = true;
    bool alarmSilenced_ = false;
    std::uint8_t alarmCode_ = 0;
    std::uint8_t function52_ = 1;
    std::uint8_t function82_ = 0;
    std::uint8_t function72_ = 0;
    std::array<std::uint8_t, 8> dateTime_{};
    std::array<std::uint8_t, 14> ipSettings_{0, 1};  // DHCP
    std::uint16_t batchWeight_ = 5000;
    std::uint8_t batchFlag_ = 0;
    std::uint16_t batchCount_ = 4;
    std::uint8_t weightUnits_ = 2;
    std::uint8_t remoteKeypad_ = 0;
    std::uint8_t lastKey_ = 0;
    std::uint8_t endMode_ = 1;
    std::uint8_t dumpMode_ = 1;
    std::uint8_t precisionHopper_ = 0;
    std::array<std::array<std::uint8_t, 64>, 12> names_{};
    std::array<std::uint8_t, 12> dispenseOrder_{};
    std::vector<Parameter> parameters_;
    std::size_t plainParameters_ = 0;
};

}  // namespace ostrelsim
