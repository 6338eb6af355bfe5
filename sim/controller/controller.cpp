/*
 * Answers Ostrel request frames for one simulated blender controller. answer checks the frame's
 * length against the catalogue and, in strict mode, against the software type's command list. It
 * then passes the payload to the handler that Handlers::kTable names for the code, and that
 * handler writes its reply data through a Writer on the caller's reply buffer. A failed check or
 * refusing handler leaves a NAK frame instead. Live values such as open hoppers, alarms and
 * wobbling weights are computed from now(), and sequence commands build their whole block in
 * scratch_ and send the slice the packet number asks for.
 */
#include "sim/controller/controller.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string_view>
#include <type_traits>

#include "sim/controller/catalogue.h"
#include "sim/controller/checks.h"
#include "sim/controller/command_codes.h"

namespace ostrelsim {
namespace {

constexpr std::uint8_t kAck = 0x06;
constexpr std::uint8_t kNak = 0x15;

// The characters Send Keystroke can carry.
constexpr std::string_view kKeyCodes = "0123456789ABCDEFGHIKLMOQRSTXZehk*";

// Indexed by machineStatus_ & 7: 1 is the hard stop Start/Stop sets, 2 is running (the value every
// live output tests), 3 is the wait a remote pause sets.
constexpr std::array<const char*, 8> kStatusWords{"HARD STOP", "SOFT STOP", "RUNNING",
                                                  "WAITING",   "MAINTAIN",  "POWER LOSS",
                                                  "LOCAL STP", "LOCAL STP"};

// Most significant byte first, e.g. {0x01, 0x2C} gives 300; the caller must have checked that at +
// 1 lies inside the span.
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
    return static_cast<std::uint32_t>(b[at]) << 24 | static_cast<std::uint32_t>(b[at + 1]) << 16 |
           static_cast<std::uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

// Writes the low `bytes` bytes of v, most significant first; higher bits are dropped, so
// putBe(out, 0x12345, 2) writes 0x23 0x45.
void putBe(std::vector<std::uint8_t>& out, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

// Builds one reply frame in place: device id and reply code first, the checksum last.
class Controller::Writer {
public:
    // Clears the caller's buffer, so one reply vector can be reused for every request; the code
    // written here may still be replaced through code().
    Writer(std::vector<std::uint8_t>& out, std::uint8_t id, std::uint8_t code) : out_(out) {
        out_.clear();
        out_.push_back(id);
        out_.push_back(code);
    }
    void code(std::uint8_t c) { out_[1] = c; }
    void u8(unsigned v) { out_.push_back(static_cast<std::uint8_t>(v)); }
    void be16(std::uint64_t v) { putBe(out_, v, 2); }
    void be32(std::uint64_t v) { putBe(out_, v, 4); }
    void be64(std::uint64_t v) { putBe(out_, v, 8); }
    void zeros(std::size_t n) { out_.insert(out_.end(), n, 0); }
    // Characters padded with 0x00 (or cut) to `width`.
    void text(std::string_view s, std::size_t width) {
        // n never exceeds width, so width - n cannot wrap; "RUN" at width 8 gives three characters
        // and five zero bytes.
        const std::size_t n = std::min(s.size(), width);
        out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
        zeros(width - n);
    }
    void bytes(std::span<const std::uint8_t> b) { out_.insert(out_.end(), b.begin(), b.end()); }
    // The handlers on Ack rows write no data of their own, so their reply becomes id, 0x30, 0x06
    // and the checksum.
    void ack() {
        code(kAcknowledge);
        u8(kAck);
    }
    // Must come last, after any code() change, because the checksum covers the reply code byte
    // too.
    void finish() { out_.push_back(checksum(out_)); }

private:
    std::vector<std::uint8_t>& out_;
};

Controller::Controller(const ControllerConfig& config)
    : config_(config), components_(componentCount(config.softwareType)) {
    scratch_.reserve(1024);
    // Settings are parts per thousand of the cycle weight (see componentTarget); both defaults add
    // up to 1000, e.g. 250 + 700 + 30 + 20.
    if (isTwelveComponent(config_.softwareType)) {
        // Regrind, natural and three additives; the other seven hoppers are off.
        componentType_ = {1, 2, 3, 3, 3, 0, 0, 0, 0, 0, 0, 0};
        componentSetting_ = {200, 700, 50, 30, 20, 0, 0, 0, 0, 0, 0, 0};
    } else {
        // The four hoppers of a 4-component blender: regrind, natural, color, additive.
        componentType_ = {1, 2, 3, 3, 0, 0, 0, 0, 0, 0, 0, 0};
        componentSetting_ = {250, 700, 30, 20, 0, 0, 0, 0, 0, 0, 0, 0};
    }
    for (int c = 0; c < 12; ++c) {
        // Uses componentSetting_, so it must follow the defaults above; each hopper starts at
        // cycleCount_ cycles of its own target.
        hopperTotals_[c] = std::uint64_t{cycleCount_} * componentTarget(c + 1);
        char name[16];
        // Only the first four hoppers of a 4-component blender get words; others get a hex number,
        // so hopper 10 is "Component A".
        if (components_ == 4 && c < 4) {
            static constexpr const char* kFour[] = {"Regrind", "Natural", "Color", "Additive"};
            std::snprintf(name, sizeof name, "%s", kFour[c]);
        } else {
            std::snprintf(name, sizeof name, "Component %X", c + 1);
        }
        // Copies the characters without a terminator into the fixed-width name entry.
        std::memcpy(names_[c].data(), name, std::strlen(name));
        // Enabled components dose in number order (1, 2, ...); the rest get 0.
        dispenseOrder_[c] = static_cast<std::uint8_t>(c < components_ ? c + 1 : 0);
    }
    // Keeps the flow total consistent with the seeded cycle count, as totals reports both.
    flowAccumulation_ = cycleCount_ * cycleWeight_;

    for (std::string_view name : parameterNames(config_.softwareType)) {
        const std::array<std::uint8_t, 3> code{static_cast<std::uint8_t>(name[0]),
                                               static_cast<std::uint8_t>(name[1]),
                                               static_cast<std::uint8_t>(name[2])};
        // A fixed value from 0 to 999 derived from the name, e.g. "ABC": 65·131 + 66·31 + 67·7 =
        // 11030, giving 30.
        parameters_.push_back({code, (code[0] * 131u + code[1] * 31u + code[2] * 7u) % 1000u});
    }
    // Marks where the plain names end; parameterDump lists only these names before the component
    // block.
    plainParameters_ = parameters_.size();
    // Per-component parameters are named by component number (1-12) and a two-letter suffix,
    // the way a 12-component request encodes "C-1TY".
    for (std::uint8_t c = 1; c <= 12; ++c) {
        for (std::string_view suffix : componentSuffixes(config_.softwareType)) {
            const std::array<std::uint8_t, 3> code{c, static_cast<std::uint8_t>(suffix[0]),
                                                   static_cast<std::uint8_t>(suffix[1])};
            // E.g. component 3 with suffix "TY": ('T' 84 + 'Y' 89) % 10 = 3, so the value is 33;
            // entries are held component by component.
            parameters_.push_back({code, 10u * c + (code[1] + code[2]) % 10u});
        }
    }
}

// The type byte the replies report: 4 or 12 for the 4- and 12-component families, else the
// software type itself; totals chooses its layout by it.
std::uint8_t Controller::typeByte() const {
    if (isFourComponent(config_.softwareType)) return 4;
    if (isTwelveComponent(config_.softwareType)) return 12;
    return static_cast<std::uint8_t>(config_.softwareType);
}

std::uint32_t Controller::componentTarget(int c) const {
    // c counts from 1; e.g. a cycle weight of 2000 and a setting of 250 give 500.
    return std::uint32_t{cycleWeight_} * componentSetting_[c - 1] / 1000u;
}

void Controller::clearTotals() {
    // A zero cycle count makes totals answer with the "no totals" code until Set Totals gives a
    // count again.
    cycleCount_ = 0;
    flowAccumulation_ = 0;
    hopperTotals_.fill(0);
}

// The packet a sequence request asks for: two bytes for Get All Parameters in a 5-byte frame, one
// byte for the cycle info commands in a 4-byte frame, otherwise 0.
int Controller::packetNumber(std::span<const std::uint8_t> frame) {
    if (frame.size() < 4) return 0;
    if (frame[1] == kGetAllParameters && frame.size() == 5) return be16(frame, 2);
    if ((frame[1] == kGetCycleInfo || frame[1] == kGetCycleInfoEx) && frame.size() == 4)
        return frame[2];
    return 0;
}

void Controller::refuse(std::vector<std::uint8_t>& reply) const {
    // Rebuilds the reply from scratch as id, 0x30, 0x15, checksum, discarding any data a handler
    // wrote before refusing.
    Writer w(reply, config_.deviceId, kAcknowledge);
    w.u8(kNak);
    w.finish();
}

// The handler of each command. A handler reads the payload (whose length already matched a form of
// its command) and writes the reply data; false refuses the request. The set commands' rows answer
// with the ACK frame once their handler accepted.
struct Controller::Handlers {
    using Payload = std::span<const std::uint8_t>;
    using Serve = bool (*)(Controller& c, std::uint8_t code, Payload p, Writer& w);
    enum class Then { Reply, Ack };
    struct Row {
        std::uint8_t code;
        Serve serve;
        Then then = Then::Reply;
    };
    static const Row kTable[];

    static bool serve(Controller& c, std::uint8_t code, Payload p, Writer& w);

    // The commands that only read or write fields as they are held: big-endian, in their own width.
    template <typename T>
    static void put(Writer& w, T value) {
        // The field's own width picks the encoding, so one template serves byte, 16-bit and 32-bit
        // fields.
        if constexpr (sizeof(T) == 1) {
            w.u8(value);
        } else if constexpr (sizeof(T) == 2) {
            w.be16(value);
        } else {
            w.be32(value);
        }
    }
    template <auto... Fields>
    static bool getFields(Controller& c, std::uint8_t, Payload, Writer& w) {
        (put(w, c.*Fields), ...);
        return true;
    }
    template <auto Field>
    static bool setField(Controller& c, std::uint8_t, Payload p, Writer&) {
        using T = std::remove_reference_t<decltype(c.*Field)>;
        // 16-bit fields take two payload bytes, others four; answer has already matched the frame
        // length to the command, so these bytes exist.
        c.*Field = static_cast<T>(sizeof(T) == 2 ? be16(p, 0) : be32(p, 0));
        return true;
    }

    // --- totals, settings, sequences
    static bool getTotals(Controller& c, std::uint8_t code, Payload, Writer& w) {
        // Serves all four totals codes; totals picks the layout and the no-totals code from the
        // request code.
        c.totals(code, w);
        return true;
    }
    static bool setTotals(Controller& c, std::uint8_t, Payload p, Writer&) {
        return c.setTotals(p);
    }
    static bool clearTotals(Controller& c, std::uint8_t, Payload, Writer&) {
        c.clearTotals();
        return true;
    }
    static bool getSettings(Controller& c, std::uint8_t, Payload, Writer& w) {
        c.settings(w);
        return true;
    }
    static bool setSettings(Controller& c, std::uint8_t, Payload p, Writer&) {
        return c.setSettings(p);
    }
    static bool getAllParameters(Controller& c, std::uint8_t, Payload p, Writer& w) {
        return c.parameterPacket(p, w);
    }
    static bool getCycleInfo(Controller& c, std::uint8_t code, Payload p, Writer& w) {
        return c.cycleInfoPacket(code, p, w);
    }

    // --- the machine
    static bool remotePause(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p[0] > 1) return false;
        // 1 pauses into waiting (3) and 0 resumes into running (2), whatever the status was
        // before.
        c.machineStatus_ = p[0] == 1 ? 3 : 2;  // paused controllers wait
        return true;
    }
    static bool stopCycle(Controller&, std::uint8_t, Payload p, Writer&) {
        // Accepts 1 or 2 without changing any state.
        return p[0] == 1 || p[0] == 2;
    }
    static bool startStopStatus(Controller& c, std::uint8_t, Payload p, Writer& w) {
        // 0 only reports, 1 sets hard stop (1), 2 sets running (2); the current status is echoed
        // either way.
        if (p[0] > 2) return false;
        if (p[0] == 1) c.machineStatus_ = 1;
        if (p[0] == 2) c.machineStatus_ = 2;
        w.u8(c.machineStatus_);
        return true;
    }
    static bool getStatus(Controller& c, std::uint8_t, Payload, Writer& w) {
        c.status(w);
        return true;
    }
    static bool getDryerStatus(Controller& c, std::uint8_t, Payload, Writer& w) {
        c.dryerStatus(w);
        return true;
    }
    static bool getControllerType(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.u8(c.systemType_);
        w.u8(c.typeByte());
        return true;
    }
    static bool getAddress(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.u8(0);
        w.u8(c.config_.deviceId);
        return true;
    }
    static bool getCycleWeightAndTime(Controller& c, std::uint8_t, Payload, Writer& w) {
        // Values drift with the clock around the held ones; the plain command sends a 16-bit
        // weight, the Ex form a 32-bit one.
        w.be16(static_cast<std::uint16_t>(c.cycleWeight_ + wobble(c.now(), 12, 9)));
        w.be32(static_cast<std::uint32_t>(c.cycleTime_ + wobble(c.now(), 900, 23)));
        return true;
    }
    static bool getCycleWeightAndTimeEx(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.be32(static_cast<std::uint32_t>(c.cycleWeight_ + wobble(c.now(), 12, 9)));
        w.be32(static_cast<std::uint32_t>(c.cycleTime_ + wobble(c.now(), 900, 23)));
        return true;
    }
    static bool mixerMotorControl(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p[0] > 1) return false;
        c.mixerMotor_ = p[0] == 1;
        return true;
    }
    static bool silenceAlarm(Controller& c, std::uint8_t, Payload, Writer&) {
        c.alarmSilenced_ = true;
        return true;
    }
    static bool getAlarmLogRecord(Controller&, std::uint8_t, Payload p, Writer& w) {
        // A fixed log of ten alarms, one a day in March 2024.
        const unsigned record = p[0];
        // Every field comes from the record number, e.g. record 3 is 08:13:15 on day 3 of month 3
        // with alarm code 103.
        if (record < 1 || record > 10) return false;
        w.u8(record);
        w.u8(record * 5);      // second
        w.u8(10 + record);     // minute
        w.u8(8);               // hour
        w.u8(0);               // day of week, not shown
        w.u8(record);          // day
        w.u8(3);               // month
        w.be16(2024);          // year
        w.be16(100 + record);  // alarm code
        return true;
    }

    // --- extrusion
    static bool getYield(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.u8(c.extrusionFlags_);
        w.u8(c.yieldUnit_);
        w.u8(0);
        w.be16(c.yield_);
        return true;
    }
    static bool getSteadyStateRate(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.be32(static_cast<std::uint32_t>(c.steadyRate_ + wobble(c.now(), 30, 17)));
        return true;
    }

    // --- the touchscreen's settings
    static bool saveRestoreSettings(Controller&, std::uint8_t, Payload p, Writer&) {
        // Accepts options 0 to 2 without holding any state.
        return p[0] <= 2;
    }
    static bool endEmptyOrBinDump(Controller& c, std::uint8_t code, Payload p, Writer& w) {
        if (p[0] > 2) return false;
        // One handler keeps two modes apart by request code; option 0 only reports, 1 or 2 set the
        // mode before it is echoed.
        std::uint8_t& mode = code == kEndEmptyFull ? c.endMode_ : c.dumpMode_;
        if (p[0] != 0) mode = p[0];
        w.u8(mode);
        return true;
    }
    static bool precisionRatio(Controller& c, std::uint8_t, Payload p, Writer& w) {
        // 14 queries the hopper; 0 to 12 sets it when within the enabled components, and 0 is
        // stored too; a higher hopper gets 13, and 13 or above 14 is refused.
        if (p[0] == 14) {
            w.u8(c.precisionHopper_);
        } else if (p[0] <= 12) {
            if (p[0] > c.components_) {
                w.u8(13);  // that hopper is not enabled
            } else {
                c.precisionHopper_ = p[0];
                w.u8(c.precisionHopper_);
            }
        } else {
            return false;
        }
        return true;
    }

    // --- parameters and function values
    static bool setParameter(Controller& c, std::uint8_t code, Payload p, Writer&) {
        // The first three payload bytes name the parameter; the plain command carries a 16-bit
        // value after them, the Ex form a 32-bit one.
        Parameter* param = c.findParameter(p.first(3));
        if (param == nullptr) return false;
        param->value = code == kSetParameter ? be16(p, 3) : be32(p, 3);
        return true;
    }
    static bool getParameter(Controller& c, std::uint8_t code, Payload p, Writer& w) {
        const Parameter* param = c.findParameter(p.first(3));
        if (param == nullptr) return false;
        if (code == kGetParameter) {
            // The plain get sends only the low 16 bits of the held value.
            w.be16(param->value);
        } else {
            w.be32(param->value);
        }
        return true;
    }
    // The (*) function instructions in the order Get Function Values lists them, with the bits each
    // value keeps.
    struct Function {
        std::uint8_t instruction;
        std::uint8_t mask;
        std::uint8_t Controller::*value;
    };
    // Each value keeps only its mask's bits, so instruction 0x82 sent 0x3A holds 0x0A, and 0x52
    // keeps only bit 0.
    static constexpr Function kFunctions[] = {{0x82, 0x0F, &Controller::function82_},
                                              {0x52, 0x01, &Controller::function52_},
                                              {0x72, 0x0F, &Controller::function72_}};
    static bool setFunctionValue(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p.size() != 2) return false;
        for (const Function& f : kFunctions) {
            if (p[0] != f.instruction) continue;
            c.*f.value = p[1] & f.mask;
            return true;
        }
        return false;
    }
    static bool getFunctionValues(Controller& c, std::uint8_t, Payload, Writer& w) {
        for (const Function& f : kFunctions) {
            w.u8(f.instruction);
            w.u8(c.*f.value);
        }
        return true;
    }

    // --- the controller's own settings
    static bool setIpMode(Controller& c, std::uint8_t, Payload p, Writer&) {
        // The first two bytes are the mode and must be 0 or 1; the whole payload is then held as
        // sent.
        if (be16(p, 0) > 1) return false;
        std::copy(p.begin(), p.end(), c.ipSettings_.begin());
        return true;
    }
    static bool setDateAndTime(Controller& c, std::uint8_t, Payload p, Writer&) {
        std::copy(p.begin(), p.end(), c.dateTime_.begin());
        return true;
    }
    static bool setBatchWeight(Controller& c, std::uint8_t, Payload p, Writer&) {
        // The third byte is a flag from 0 to 2; the weight before it is 16-bit.
        if (p[2] > 2) return false;
        c.batchWeight_ = be16(p, 0);
        c.batchFlag_ = p[2];
        return true;
    }
    static bool getBatchInfo(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.be16(c.batchWeight_);
        w.be16(c.cycleWeight_);
        // The batch total is capped at 16 bits, e.g. 40 batches of 2000 give 80000, sent as 65535.
        w.be16(std::min<std::uint32_t>(65535, std::uint32_t{c.batchCount_} * c.cycleWeight_));
        w.be16(c.batchCount_);
        return true;
    }
    static bool setWeightUnits(Controller& c, std::uint8_t, Payload p, Writer&) {
        // Units 0, 1, 2 and 4 are accepted; 3 and anything above 4 are refused.
        if (p[0] > 2 && p[0] != 4) return false;
        c.weightUnits_ = p[0];
        return true;
    }
    static bool sendKeystroke(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p[0] == 0 || kKeyCodes.find(static_cast<char>(p[0])) == std::string_view::npos) {
            return false;
        }
        c.lastKey_ = p[0];
        return true;
    }
    static bool remoteKeypad(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p[0] > 1) return false;
        c.remoteKeypad_ = p[0];
        return true;
    }
    static bool setTagInfo(Controller& c, std::uint8_t, Payload p, Writer&) {
        // Two letters pick the field and four bytes follow; OP and RC keep the low 16 bits, WO the
        // low 24, so 0x01234567 becomes 0x234567.
        const std::uint32_t value = be32(p, 2);
        if (p[0] == 'O' && p[1] == 'P') {
            c.operator_ = static_cast<std::uint16_t>(value);
        } else if (p[0] == 'R' && p[1] == 'C') {
            c.recipe_ = static_cast<std::uint16_t>(value);
        } else if (p[0] == 'W' && p[1] == 'O') {
            c.workOrder_ = value & 0xFFFFFF;
        } else {
            return false;
        }
        return true;
    }
    static bool setName(Controller& c, std::uint8_t, Payload p, Writer&) {
        if (p[0] < 1 || p[0] > 12) return false;
        // The first byte is the component number from 1 to 12; the remaining bytes overwrite that
        // component's name entry.
        std::copy(p.begin() + 1, p.end(), c.names_[p[0] - 1].begin());
        return true;
    }
    static bool getName(Controller& c, std::uint8_t, Payload p, Writer& w) {
        if (p[0] < 1 || p[0] > 12) return false;
        w.u8(p[0]);
        w.bytes(c.names_[p[0] - 1]);
        return true;
    }
    static bool setDispenseOrder(Controller& c, std::uint8_t, Payload p, Writer&) {
        // All twelve entries are checked before any is copied, so a refused order leaves the held
        // one unchanged.
        for (std::size_t i = 0; i < 12; ++i) {
            if (p[i] > 12) return false;
        }
        std::copy(p.begin(), p.begin() + 12, c.dispenseOrder_.begin());
        return true;
    }
    static bool getDispenseOrder(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.bytes(c.dispenseOrder_);
        return true;
    }

    // --- what the controller tells about itself
    static bool getDisplay(Controller& c, std::uint8_t, Payload, Writer& w) {
        char display[9];
        // "%-8.8s" pads or cuts the status word to eight characters, e.g. "RUNNING ".
        std::snprintf(display, sizeof display, "%-8.8s", kStatusWords[c.machineStatus_ & 7]);
        w.text(display, 8);
        return true;
    }
    static bool getExtendedDisplay(Controller& c, std::uint8_t, Payload, Writer& w) {
        w.text(c.displayLine(1), 20);
        w.text(c.displayLine(2), 20);
        return true;
    }
    static bool getSoftwareVersion(Controller& c, std::uint8_t, Payload, Writer& w) {
        char version[8];
        // E.g. software type 5 gives "2.4.05", exactly the six characters sent.
        std::snprintf(version, sizeof version, "2.4.%02d", c.config_.softwareType % 100);
        w.text(version, 6);
        return true;
    }
    static bool getSerialNumber(Controller& c, std::uint8_t, Payload, Writer& w) {
        char product[8];
        char serial[8];
        std::snprintf(product, sizeof product, "OS%02d", c.config_.softwareType % 100);
        // Product "OS" plus the type, two zero bytes, then 240000 plus the device id, so id 7
        // gives "240007".
        std::snprintf(serial, sizeof serial, "%06u", 240000u + c.config_.deviceId);
        w.text(product, 4);
        w.zeros(2);
        w.text(serial, 6);
        return true;
    }
};

// Sorted by code, as the catalogue is.
const Controller::Handlers::Row Controller::Handlers::kTable[] = {
    {kGetTotals, getTotals},
    {kPeekTotals, getTotals},
    {kSetSettings, setSettings, Then::Ack},
    {kGetSettings, getSettings},
    {kGetAllParameters, getAllParameters},
    {kClearTotals, clearTotals, Then::Ack},
    {kRemotePause, remotePause, Then::Ack},
    {kStopCycle, stopCycle, Then::Ack},
    {kClearTotalsImmediately, clearTotals, Then::Ack},
    {kGetTargetThroughput, getFields<&Controller::extrusionFlags_, &Controller::targetThroughput_>},
    {kSetTargetThroughput, setField<&Controller::targetThroughput_>, Then::Ack},
    {kGetYield, getYield},
    {kSetYield, setField<&Controller::yield_>, Then::Ack},
    {kSaveRestoreSettings, saveRestoreSettings, Then::Ack},
    {kEndEmptyFull, endEmptyOrBinDump},
    {kExtraBinDump, endEmptyOrBinDump},
    {kPrecisionRatio, precisionRatio},
    {kGetControllerType, getControllerType},
    {kGetCycleWeightAndTime, getCycleWeightAndTime},
    {kGetStatus, getStatus},
    {kGetAddress, getAddress},
    {kStartStopStatus, startStopStatus},
    {kGetDisplay, getDisplay},
    {kGetRateAndCpl, getFields<&Controller::downstreamRate_, &Controller::countsPerLength_>},
    {kSetDownstreamRate, setField<&Controller::downstreamRate_>, Then::Ack},
    {kSetDownstreamVoltage, setField<&Controller::downstreamVoltage_>, Then::Ack},
    {kGetExtrusionMode, getFields<&Controller::extrusionFlags_, &Controller::extrusionMode_>},
    {kGetTargetPtr, getFields<&Controller::targetPtr_>},
    {kSetIpMode, setIpMode, Then::Ack},
    {kGetSteadyStateRate, getSteadyStateRate},
    {kSetSteadyStateRate, setField<&Controller::steadyRate_>, Then::Ack},
    {kMixerMotorControl, mixerMotorControl, Then::Ack},
    {kSetParameter, setParameter, Then::Ack},
    {kGetParameter, getParameter},
    {kSetFunctionValue, setFunctionValue, Then::Ack},
    {kGetFunctionValues, getFunctionValues},
    {kGetDryerStatus, getDryerStatus},
    {kGetCycleWeightAndTimeEx, getCycleWeightAndTimeEx},
    {kGetSoftwareVersion, getSoftwareVersion},
    {kSetDateAndTime, setDateAndTime, Then::Ack},
    {kSilenceAlarm, silenceAlarm, Then::Ack},
    {kSetBatchWeight, setBatchWeight, Then::Ack},
    {kGetBatchInfo, getBatchInfo},
    {kGetWeightUnits, getFields<&Controller::weightUnits_>},
    {kSetWeightUnits, setWeightUnits, Then::Ack},
    {kSendKeystroke, sendKeystroke, Then::Ack},
    {kRemoteKeypad, remoteKeypad, Then::Ack},
    {kSetTagInfo, setTagInfo, Then::Ack},
    {kGetCycleInfo, getCycleInfo},
    {kGetSerialNumber, getSerialNumber},
    {kSetTotals, setTotals, Then::Ack},
    {kGetAlarmLogRecord, getAlarmLogRecord},
    {kGetExtendedDisplay, getExtendedDisplay},
    {kGetTotalsEx, getTotals},
    {kPeekTotalsEx, getTotals},
    {kSetParameterEx, setParameter, Then::Ack},
    {kGetParameterEx, getParameter},
    {kSetName, setName, Then::Ack},
    {kGetName, getName},
    {kSetDispenseOrder, setDispenseOrder, Then::Ack},
    {kGetDispenseOrder, getDispenseOrder},
    {kGetCycleInfoEx, getCycleInfo},
};

// A linear scan finds the row, so table order is not relied on; an unknown code or a refusing
// handler returns false and answer sends the NAK.
bool Controller::Handlers::serve(Controller& c, std::uint8_t code, Payload p, Writer& w) {
    const Row* row = std::find_if(std::begin(kTable), std::end(kTable),
                                  [code](const Row& r) { return r.code == code; });
    if (row == std::end(kTable) || !row->serve(c, code, p, w)) return false;
    if (row->then == Then::Ack) w.ack();
    return true;
}

void Controller::answer(std::span<const std::uint8_t> frame, std::vector<std::uint8_t>& reply) {
    // Shorter frames cannot hold id, code and checksum.
    if (frame.size() < 3) {
        refuse(reply);
        return;
    }
    const std::uint8_t code = frame[1];
    // The payload is everything between the code byte and the last (checksum) byte.
    const std::span<const std::uint8_t> payload = frame.subspan(2, frame.size() - 3);
    const CommandInfo* info = findCommand(code);
    // A request whose length fits no form of its command is refused rather than half read.
    const bool fits =
        info != nullptr && (frame.size() == info->length || frame.size() == info->altLength);
    // Outside strict mode any catalogued command is served, whatever the configured type lists.
    const bool offered = !config_.strict || typeOffers(config_.softwareType, code);
    Writer w(reply, config_.deviceId, code);
    if (!fits || !offered || !Handlers::serve(*this, code, payload, w)) {
        refuse(reply);
        return;
    }
    w.finish();
}

void Controller::totals(std::uint8_t code, Writer& w) const {
    // The reply code alone changes; no data follows.
    if (cycleCount_ == 0) {
        // Nothing dispensed since the totals were cleared: the "no totals" reply, 0x20 to a get
        // and 0x22 to a peek.
        w.code(code == kGetTotals || code == kGetTotalsEx ? kNoTotals : kNoTotalsPeek);
        return;
    }
    const std::uint8_t type = typeByte();
    w.u8(systemType_);
    w.u8(type);
    // Ex form: 32-bit count, then one 64-bit total per hopper, 4 or 12 of them.
    if (code == kGetTotalsEx || code == kPeekTotalsEx) {
        w.be32(cycleCount_);
        const int hoppers = type == 4 ? 4 : 12;
        for (int h = 0; h < hoppers; ++h) w.be64(hopperTotals_[h]);
        return;
    }
    // The plain form sends 32-bit hopper totals after a count framed by zero words; other types
    // send count, flow total and cycle weight instead.
    if (type == 4 || type == 12) {
        w.be16(0);
        w.be16(cycleCount_);
        w.be16(0);
        for (int h = 0; h < type; ++h) w.be32(hopperTotals_[h]);
    } else {
        w.be16(cycleCount_);
        w.be32(flowAccumulation_);
        w.be16(cycleWeight_);
    }
}

// 2 header bytes, 12 × 3 component bytes, then recipe, operator and a 32-bit work order: 46 data
// bytes.
void Controller::settings(Writer& w) const {
    w.u8(systemType_);
    w.u8(typeByte());
    for (int c = 0; c < 12; ++c) {
        w.u8(componentType_[c]);
        w.be16(componentSetting_[c]);
    }
    w.be16(recipe_);
    w.be16(operator_);
    w.be32(workOrder_);
}

bool Controller::setSettings(std::span<const std::uint8_t> p) {
    std::size_t at = 0;
    // A 43-byte payload carries the 12 components (36 bytes) before the 7-byte tail; any other
    // accepted length holds only the tail, read from offset 0.
    if (p.size() == 43) {
        for (int c = 0; c < 12; ++c, at += 3) {
            componentType_[c] = p[at];
            componentSetting_[c] = be16(p, at + 1);
        }
    }
    recipe_ = be16(p, at);
    // The work order arrives as a high byte then 16 bits, before the operator; tail bytes 00 05 01
    // 00 02 00 09 give recipe 5, work order 0x010002 and operator 9.
    workOrder_ = static_cast<std::uint32_t>(p[at + 2]) << 16 | be16(p, at + 3);
    operator_ = be16(p, at + 5);
    return true;
}

bool Controller::setTotals(std::span<const std::uint8_t> p) {
    std::uint32_t sum = 0;
    // Layout: 16-bit count at 0, twelve 32-bit totals from 2 to 49, their 32-bit sum at 50; the
    // sum wraps like the request's would.
    for (std::size_t h = 0; h < 12; ++h) sum += be32(p, 2 + 4 * h);
    // The trailing sum guards the twelve totals; a mismatch means a damaged request.
    if (sum != be32(p, 50)) return false;
    cycleCount_ = be16(p, 0);
    for (std::size_t h = 0; h < 12; ++h) hopperTotals_[h] = be32(p, 2 + 4 * h);
    // The flow total becomes the sum of the twelve hoppers.
    flowAccumulation_ = sum;
    return true;
}

double Controller::now() const {
    // Without a clock, time stays 0, so every live value stays at its phase-0 value.
    return config_.clock ? config_.clock() : 0.0;
}

namespace {
// One batch: the hoppers dose one after the other, then the weigh bin dumps into the mixer.
constexpr double kCycleSeconds = 6.0;
constexpr double kDosingSeconds = 4.0;
constexpr double kDumpFrom = 4.0, kDumpTo = 4.8;
constexpr double kMixerValveFrom = 5.2;
// A low-material alarm comes for 6 s of every 40 s.
constexpr double kAlarmPeriod = 40.0, kAlarmFrom = 30.0, kAlarmTo = 36.0;
constexpr std::uint8_t kLowMaterialAlarm = 12;
}  // namespace

// Only while running; the dosing window is split equally among the components with a nonzero
// setting, e.g. four of them at phase 2.5 s gives slot 2, bit 0x0004; at most one bit is set.
std::uint16_t Controller::openComponents(double t) const {
    if (machineStatus_ != 2) return 0;
    int dosing[12];
    int n = 0;
    for (int c = 0; c < components_; ++c) {
        if (componentSetting_[c] != 0) dosing[n++] = c;
    }
    const double phase = std::fmod(t, kCycleSeconds);
    if (n == 0 || phase >= kDosingSeconds) return 0;
    // min keeps the slot in range should rounding reach n.
    const int slot = std::min(n - 1, static_cast<int>(phase / kDosingSeconds * n));
    return static_cast<std::uint16_t>(1u << dosing[slot]);
}

bool Controller::weighBinOpen(double t) const {
    const double phase = std::fmod(t, kCycleSeconds);
    // The bin dumps from 4.0 to 4.8 s of each 6 s cycle.
    return machineStatus_ == 2 && phase >= kDumpFrom && phase < kDumpTo;
}

bool Controller::mixerValveOpen(double t) const {
    // The valve opens from 5.2 s to the end of each cycle.
    return machineStatus_ == 2 && std::fmod(t, kCycleSeconds) >= kMixerValveFrom;
}

std::uint8_t Controller::liveAlarm(double t) const {
    // A held alarm code always wins; otherwise the low-material alarm appears only while running,
    // 30 to 36 s into each 40 s.
    if (alarmCode_ != 0 || machineStatus_ != 2) return alarmCode_;
    const double phase = std::fmod(t, kAlarmPeriod);
    return phase >= kAlarmFrom && phase < kAlarmTo ? kLowMaterialAlarm : 0;
}

// Two sines weighted 0.7 and 0.3 never exceed the amplitude together; the result depends only on
// t, and is 0 at t = 0.
std::int64_t Controller::wobble(double t, double amplitude, double period) {
    constexpr double kTwoPi = 6.283185307179586;
    return std::llround(amplitude * (0.7 * std::sin(kTwoPi * t / period) +
                                     0.3 * std::sin(kTwoPi * t / (period * 0.37))));
}

void Controller::status(Writer& w) const {
    const double t = now();
    const std::uint8_t alarmCode = liveAlarm(t);
    const bool alarm = alarmCode != 0 && !alarmSilenced_;
    const std::uint16_t open = openComponents(t);
    std::uint8_t low = 0;   // data byte 2
    std::uint8_t high = 0;  // data byte 3
    // 12-component types send hoppers 1 to 8 in the third byte and hoppers 9 to 12 in the low
    // nibble of the second, with bin, motor, valve and alarm flags above them.
    if (isTwelveComponent(config_.softwareType)) {
        high = static_cast<std::uint8_t>(open & 0xFF);
        low = static_cast<std::uint8_t>((open >> 8 & 0x0F) | (weighBinOpen(t) ? 0x10 : 0) |
                                        (mixerMotor_ ? 0x20 : 0) | (mixerValveOpen(t) ? 0x40 : 0) |
                                        (alarm ? 0x80 : 0));
    } else {
        high = mixerValveOpen(t) ? 0x01 : 0x00;
        // Regrind, natural, color, additive are bits 6, 5, 4, 3.
        std::uint8_t hoppers = 0;
        for (int c = 0; c < 4; ++c) {
            // Hopper index 0 maps to 0x40, index 1 to 0x20, so the natural hopper open sets 0x20.
            if (open & (1u << c)) hoppers |= static_cast<std::uint8_t>(0x40 >> c);
        }
        low = static_cast<std::uint8_t>((mixerMotor_ ? 0x01 : 0) | (alarm ? 0x02 : 0) |
                                        (weighBinOpen(t) ? 0x04 : 0) | hoppers);
    }
    w.u8(low);
    w.u8(high);
    // Alarm code in the low seven bits, silenced in bit 7; nothing here clears the silenced flag
    // once Silence Alarm set it.
    w.u8((alarmCode & 0x7F) | (alarmSilenced_ ? 0x80 : 0));
    // 0x40 while running, 0x80 on hard stop; other statuses send 0.
    w.u8((machineStatus_ == 2 ? 0x40 : 0) | (machineStatus_ == 1 ? 0x80 : 0));
}

void Controller::dryerStatus(Writer& w) const {
    const bool running = machineStatus_ == 2;
    // Tenths of a degree, varying by up to 15 only while running.
    w.be16(static_cast<std::uint16_t>(823 + (running ? wobble(now(), 15, 60) : 0)));  // 82.3 C
    w.be16(635);  // 63.5 mm of vacuum
    // Bits 0x1 and 0x2 follow running; 0x4 is always set.
    w.be16((running ? 0x1 : 0) | (running ? 0x2 : 0) | 0x4);
    w.be16(125);  // seconds into the drying cycle
    w.be16(running ? 64 : 0);
    w.u8(alarmCode_);
}

Controller::Parameter* Controller::findParameter(std::span<const std::uint8_t> code) {
    for (Parameter& p : parameters_) {
        // The first parameter whose code equals all three bytes wins.
        if (std::equal(code.begin(), code.end(), p.code.begin())) return &p;
    }
    return nullptr;
}

bool Controller::parameterPacket(std::span<const std::uint8_t> p, Writer& w) {
    const std::size_t packet = be16(p, 0);
    // The dump is rebuilt on every request, so packets agree only while no parameter changes
    // between them.
    parameterDump(scratch_);
    // Rounds up: a dump one byte longer than two chunks gives three packets, the last holding one
    // byte.
    const std::size_t total = (scratch_.size() + kDumpChunk - 1) / kDumpChunk;
    if (packet < 1 || packet > total) return false;
    w.be16(packet);
    // Only the first packet also carries the packet count.
    if (packet == 1) w.be16(total);
    const std::size_t from = (packet - 1) * kDumpChunk;
    const std::size_t n = std::min(kDumpChunk, scratch_.size() - from);
    w.bytes(std::span(scratch_).subspan(from, n));
    return true;
}

bool Controller::cycleInfoPacket(std::uint8_t code, std::span<const std::uint8_t> p, Writer& w) {
    const std::size_t packet = p[0];
    if (packet < 1 || packet > kCycleInfoPackets) return false;
    cycleInfoBlock(code == kGetCycleInfoEx, scratch_);
    // The block is split into kCycleInfoPackets chunks rounded up, so only the last may be
    // shorter.
    const std::size_t chunk = (scratch_.size() + kCycleInfoPackets - 1) / kCycleInfoPackets;
    const std::size_t from = (packet - 1) * chunk;
    w.bytes(std::span(scratch_).subspan(from, std::min(chunk, scratch_.size() - from)));
    return true;
}

void Controller::parameterDump(std::vector<std::uint8_t>& out) const {
    out.clear();
    for (std::size_t i = 0; i < plainParameters_; ++i) {
        out.insert(out.end(), parameters_[i].code.begin(), parameters_[i].code.end());
    }
    const auto suffixes = componentSuffixes(config_.softwareType);
    if (!suffixes.empty()) {
        // Three spaces then "C" plus each suffix stand for the per-component entries.
        out.insert(out.end(), 3, ' ');
        for (std::string_view suffix : suffixes) {
            out.push_back('C');
            out.push_back(static_cast<std::uint8_t>(suffix[0]));
            out.push_back(static_cast<std::uint8_t>(suffix[1]));
        }
    }
    out.push_back('E');
    out.push_back('N');
    out.push_back('D');
    // Values in listing order: the plain names, then each component's entries, component by
    // component, which is also the order the table holds them in.
    for (const Parameter& param : parameters_) putBe(out, param.value, 2);
}

void Controller::cycleInfoBlock(bool extended, std::vector<std::uint8_t>& out) const {
    out.clear();
    const int width = extended ? 4 : 2;
    std::uint32_t dispensed = 0;
    for (int c = 1; c <= 12; ++c) {
        const std::uint32_t target = c <= components_ ? componentTarget(c) : 0;
        if (target == 0) {
            // Disabled or zero-target components are sent as eight zero fields so every component
            // keeps its slot.
            out.insert(out.end(), static_cast<std::size_t>(8 * width), 0);
            continue;
        }
        // A few grams off target, as a real dispense is.
        const std::uint32_t actual =
            target < 3 ? target : target + static_cast<std::uint32_t>((c * 7) % 5) - 2;
        // E.g. component 1 gives 950 and a Rate TI of 950 + 105 = 1055.
        const std::uint32_t firstTime = 800 + 150 * static_cast<std::uint32_t>(c);
        dispensed += actual;
        putBe(out, target * 9 / 10, width);            // First WT
        putBe(out, firstTime, width);                  // First TI
        putBe(out, actual, width);                     // Actual
        putBe(out, target, width);                     // Target
        putBe(out, 2000, width);                       // Bail Time
        putBe(out, c % 3 == 0 ? 1 : 0, width);         // Retries
        putBe(out, target, width);                     // Rate WT
        putBe(out, firstTime + firstTime / 9, width);  // Rate TI
    }
    // Sizes: 12 × 8 × 2 + 6 + 24 = 222 bytes plain, 12 × 8 × 4 + 16 + 12 + 24 = 436 extended.
    if (extended) out.insert(out.end(), 16, 0);
    putBe(out, dispensed, width);    // Dispense Total
    putBe(out, 12, width);           // Zero Tare
    putBe(out, cycleCount_, width);  // Number
    putBe(out, steadyRate_, 4);
    putBe(out, steadyRate_ - 10, 4);   // TMPSS
    putBe(out, targetThroughput_, 4);  // TMPTD
    putBe(out, cycleWeight_, 4);       // GTA
    putBe(out, cycleWeight_ - 40, 4);  // TTA
    putBe(out, 1, 4);                  // TPG_SIGN
}

std::string Controller::displayLine(int line) const {
    char text[32];
    if (line == 1) {
        std::snprintf(text, sizeof text, "%-20s", "OSTREL SIM");
        // Writing at column 14 puts "ID 005" in the last six of the twenty characters, overwriting
        // the padding.
        std::snprintf(text + 14, sizeof text - 14, "ID %03u", config_.deviceId);
    } else {
        // Status word left in ten columns, cycle count right-aligned in the other ten; the longest
        // word, "POWER LOSS", just fits.
        std::snprintf(text, sizeof text, "%-10s%10u", kStatusWords[machineStatus_ & 7],
                      cycleCount_);
    }
    // Exactly twenty characters, which getExtendedDisplay sends as one line.
    return std::string(text, 20);
}

}  // namespace ostrelsim
