// The value form of every setting code as get and set carry it: its scope and the width of one
// element. Pure data; any thread.
#pragma once

#include <array>
#include <cstdint>

namespace vexor {

enum class CodeScope : std::uint8_t {
    None,    // no setting
    Server,  // one value
    Port,    // one element per port slot in the layouts that keep several slots
    Table,   // one value, the port selector names the slot
};

struct CodeForm {
    CodeScope scope;
    std::uint8_t width;  // bytes of one element; 0 for texts and the access-table block
};

namespace detail {
inline constexpr CodeForm kNone{CodeScope::None, 0};
inline constexpr CodeForm kServerByte{CodeScope::Server, 1};
inline constexpr CodeForm kServerWord{CodeScope::Server, 2};
inline constexpr CodeForm kServerAddress{CodeScope::Server, 4};
inline constexpr CodeForm kServerBlock{CodeScope::Server, 0};
inline constexpr CodeForm kPortByte{CodeScope::Port, 1};
inline constexpr CodeForm kPortWord{CodeScope::Port, 2};  // words and delimiter words
inline constexpr CodeForm kPortAddress{CodeScope::Port, 4};
inline constexpr CodeForm kTableWord{CodeScope::Table, 2};
inline constexpr CodeForm kTableAddress{CodeScope::Table, 4};

constexpr std::array<CodeForm, 93> buildForms() {
    std::array<CodeForm, 93> f{};
    for (auto& x : f) x = kNone;
    for (int c : {1, 2, 3, 4, 5, 6, 7, 16, 18, 27, 30, 37, 68, 70, 72, 75, 76, 77, 80, 91, 92})
        f[c] = kPortByte;
    for (int c : {19, 21, 23, 25, 26, 29, 31, 33, 35, 36, 58, 59, 61, 63, 73, 78, 79, 85, 86, 87})
        f[c] = kPortWord;
    for (int c : {20, 28, 74}) f[c] = kPortAddress;
    for (int c : {10, 22, 24, 32, 34, 60, 62, 66, 67, 88, 89, 90}) f[c] = kServerByte;
    f[64] = kServerWord;
    for (int c : {11, 12, 13, 15, 17, 65, 69, 83}) f[c] = kServerAddress;
    for (int c : {8, 9, 14, 81, 82, 84}) f[c] = kServerBlock;
    for (int n = 1; n <= 4; ++n) {
        f[35 + 3 * n] = kTableAddress;
        f[36 + 3 * n] = kTableAddress;
        f[37 + 3 * n] = kTableWord;
        f[48 + 2 * n] = kTableAddress;
        f[49 + 2 * n] = kTableAddress;
    }
    return f;
}
inline constexpr std::array<CodeForm, 93> kForms = buildForms();
}  // namespace detail

constexpr CodeForm codeForm(int code) {
    return code >= 1 && code <= 92 ? detail::kForms[static_cast<std::size_t>(code)] : detail::kNone;
}

}  // namespace vexor
