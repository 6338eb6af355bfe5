// The tester's reading of a Get All Parameters dump, written again for the tests: names before
// "END" (with the optional three-space marker and per-component entries), then one big-endian
// value per listed name.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ostrelsim::simtest {

struct Listing {
    std::vector<std::pair<std::string, unsigned>> rows;
    std::size_t valueBytesLeft = 0;  // value bytes no name consumed
    bool hasEnd = false;
};

inline Listing listDump(const std::vector<std::uint8_t>& d) {
    Listing out;
    std::size_t end = 0;
    while (end + 3 <= d.size() && !(d[end] == 'E' && d[end + 1] == 'N' && d[end + 2] == 'D')) ++end;
    if (end + 3 > d.size()) return out;
    out.hasEnd = true;
    std::size_t marker = 0;
    while (marker + 3 <= end &&
           !(d[marker] == ' ' && d[marker + 1] == ' ' && d[marker + 2] == ' ')) {
        ++marker;
    }
    const bool hasMarker = marker + 3 <= end;
    std::vector<std::string> names;
    const std::size_t plainEnd = hasMarker ? marker : end;
    for (std::size_t i = 0; i + 3 <= plainEnd; i += 3) {
        names.emplace_back(d.begin() + static_cast<std::ptrdiff_t>(i),
                           d.begin() + static_cast<std::ptrdiff_t>(i + 3));
    }
    if (hasMarker) {
        static const char kDigits[] = "0123456789ABC";
        for (int c = 1; c <= 12; ++c) {
            for (std::size_t i = marker + 3; i + 3 <= end; i += 3) {
                names.push_back(std::string(1, kDigits[c]) + static_cast<char>(d[i + 1]) +
                                static_cast<char>(d[i + 2]));
            }
        }
    }
    std::size_t v = end + 3;
    for (const std::string& name : names) {
        if (v + 2 > d.size()) break;
        out.rows.emplace_back(name, static_cast<unsigned>(d[v] << 8 | d[v + 1]));
        v += 2;
    }
    out.valueBytesLeft = d.size() - v;
    return out;
}

}  // namespace ostrelsim::simtest
