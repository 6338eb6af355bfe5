// The six record layouts and the get and set that walk them. Internal to the configuration layer:
// everything outside reaches a layout through the FamilyRoutines bound to a server record.
//
// get and set never touch bytes outside the given spans (missing record bytes read as 0); a code
// the layout does not carry, a port outside its slots or an input shorter than the value leaves
// the output and the record unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vexor::config::layout {

enum class Family : std::uint8_t { k211, k311, k3xx, k303 };

enum LayoutId : int { k211Short, k211Long, k311Short, k311Long, k3xx, k303, kLayoutCount };

struct LayoutInfo {
    Family family;
    std::size_t size;  // bytes written back to the server
    int slots;         // port slots kept in the layout
};

const LayoutInfo& info(int id);

void get(int id, std::span<const std::uint8_t> record, int code, int port,
         std::span<std::uint8_t> out);
void set(int id, std::span<std::uint8_t> record, int code, int port,
         std::span<const std::uint8_t> in);

}  // namespace vexor::config::layout
