// What the simulated controller knows about the command sets: the software types, which Ostrel
// commands each type offers, how long each request frame is, and the parameter names each type has.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace ostrelsim {

constexpr int kModbusType = 3;

struct SoftwareType {
    int number;
    std::string_view name;
    bool hasCommands;
};

// The software types in the order the tester lists them.
std::span<const SoftwareType> softwareTypes();

// A type number ("5") or a name ("Dalen/4", "borea/12 software", "Cirra"; case does not matter,
// the trailing " Software" may be left out, the brackets of "(Arcus-X Software)" too). Only types
// with a command set are accepted.
std::optional<int> parseSoftwareType(std::string_view text);

// Components a type's blender has: 4 on the 4-component types, 12 on the 12-component ones, 4 on
// the rest (their replies carry no per-component data, but a cycle record needs some count).
int componentCount(int softwareType);
bool isFourComponent(int softwareType);
bool isTwelveComponent(int softwareType);

// One Ostrel command. `types` has bit t set when software type t lists the command. A request
// frame (device id, code, payload, checksum) is `length` bytes long, or `altLength` where the
// payload differs with the sender's software type or choice (0 when there is no second form).
struct CommandInfo {
    std::uint8_t code;
    std::uint16_t types;
    std::uint8_t length;
    std::uint8_t altLength;
};

std::span<const CommandInfo> commands();
const CommandInfo* findCommand(std::uint8_t code);
bool typeOffers(int softwareType, std::uint8_t code);

// The plain parameter names of a type (three characters each) and, for the 12-component types,
// the suffixes of the per-component parameters. Types without a list of their own (Elvan
// Touchscreen) use the Arcus list so that parameters can still be read and written.
std::span<const std::string_view> parameterNames(int softwareType);
std::span<const std::string_view> componentSuffixes(int softwareType);

}  // namespace ostrelsim
