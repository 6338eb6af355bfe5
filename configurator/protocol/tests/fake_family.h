// A stand-in model family for the console tests: every (setting code, port) has a four-byte slot,
// with the name, password and access table in wider fields of their own. It records the order of
// its set calls.
#pragma once

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "configurator/protocol/family_routines.h"
#include "configurator/protocol/server_record.h"

namespace vexor::testing {

// The size routine reports this many bytes. The widest field, the access table at 8200, must fit
// inside it. Default slots end below the name field at 8000 while port * 100 + code stays under
// 2000; for example, port 19 with code 99 ends at byte 8000.
inline constexpr std::size_t kFakeSize = 9000;
inline constexpr std::uint16_t kFakeModel = 0x304;

struct FakeField {
    std::size_t offset, width;
};
// Codes 9, 14 and 8 always map to their own wide field, whatever the port. Any other code gets a
// four-byte slot at (port * 100 + code) * 4; for example, code 5 on port 2 lands at byte 820.
inline FakeField fakeField(int code, int port) {
    switch (code) {
        case 9:
            return {8000, 31};
        case 14:
            return {8100, 17};
        case 8:
            return {8200, kAccessTableSize};
        default:
            return {static_cast<std::size_t>(port * 100 + code) * 4, 4};
    }
}

// A function-local static shared by every test in the process. It only grows, because nothing here
// empties it.
inline std::vector<std::pair<int, int>>& fakeSetCalls() {
    static std::vector<std::pair<int, int>> calls;
    return calls;
}

// Get copies at most the field's width, and never more than the output span holds. Set first
// appends (code, port) to fakeSetCalls() and then copies with the same limit. The third entry
// reports kFakeSize, and the last two entries are left null.
inline const FamilyRoutines kFakeFamily{
    [](std::span<const std::uint8_t> record, int code, int port, std::span<std::uint8_t> out) {
        FakeField f = fakeField(code, port);
        std::memcpy(out.data(), record.data() + f.offset, std::min(f.width, out.size()));
    },
    [](std::span<std::uint8_t> record, int code, int port, std::span<const std::uint8_t> in) {
        fakeSetCalls().emplace_back(code, port);
        FakeField f = fakeField(code, port);
        std::memcpy(record.data() + f.offset, in.data(), std::min(f.width, in.size()));
    },
    [] { return kFakeSize; },
    nullptr,
    nullptr,
};

// Only kFakeModel resolves to the fake family, and the second argument is ignored.
inline const FamilyRoutines* fakeLookup(std::uint16_t model, std::uint32_t) {
    return model == kFakeModel ? &kFakeFamily : nullptr;
}

// Copies the value raw, in host byte order. For a wide code it fills the first four bytes of that
// field.
inline void putSlot(std::span<std::uint8_t> record, int code, int port, std::uint32_t value) {
    std::memcpy(record.data() + fakeField(code, port).offset, &value, 4);
}
inline std::uint32_t slot(std::span<const std::uint8_t> record, int code, int port) {
    std::uint32_t v;
    std::memcpy(&v, record.data() + fakeField(code, port).offset, 4);
    return v;
}
// Clears the whole field, then copies at most width - 1 bytes, so the text always ends in a zero
// byte. For example, the 31-byte name field holds up to 30 characters. Port 0 is used because the
// wide fields do not depend on the port.
inline void putText(std::span<std::uint8_t> record, int code, const char* text) {
    FakeField f = fakeField(code, 0);
    std::memset(record.data() + f.offset, 0, f.width);
    std::memcpy(record.data() + f.offset, text, std::min(std::strlen(text), f.width - 1));
}

}  // namespace vexor::testing
