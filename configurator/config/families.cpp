/*
 * Chooses a record layout for a device from its model number and firmware, and exposes that
 * layout's read, write, size, file export and file import routines through one FamilyRoutines
 * entry per layout. Each entry is built from template instances that bake the layout id into plain
 * function pointers calling layout:: and fileio::. findFamily walks the model rows in order and
 * returns the first row whose firmware range fits. portSlots turns a returned pointer back into
 * its layout id by address, so it recognises only pointers taken from this table.
 */
#include "configurator/config/families.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "configurator/config/file_io.h"
#include "configurator/config/record_layouts.h"
#include "configurator/config/value_forms.h"
#include "configurator/protocol/server_record.h"

namespace vexor::config {
namespace {

// FamilyRoutines hold plain function pointers, so each layout gets its own instantiations.
template <int L>
void getFor(std::span<const std::uint8_t> record, int code, int port, std::span<std::uint8_t> out) {
    layout::get(L, record, code, port, out);
}
template <int L>
void getPortFor(std::span<const std::uint8_t> record, int code, int port,
                std::span<std::uint8_t> out) {
    const int slots = layout::info(L).slots;
    const CodeForm form = codeForm(code);
    // Codes that are not port-scoped, single-slot layouts and out-of-range ports fall through to a
    // direct read with the caller's port.
    if (slots <= 1 || form.scope != CodeScope::Port || port < 0 || port >= slots) {
        layout::get(L, record, code, port, out);
        return;
    }
    // Port elements sit back to back, so port 2 of a 4-byte code starts at offset 8 of the scratch
    // buffer.
    const std::size_t at = static_cast<std::size_t>(port) * form.width;
    std::array<std::uint8_t, kMaxSettingValue> all{};
    // A read that would overrun the scratch buffer or the caller's output returns early and leaves
    // out unchanged.
    if (at + form.width > all.size() || form.width > out.size()) return;
    // The caller's element sits where the port's element will land, so that a code the layout
    // does not carry hands the output back untouched.
    const auto element = all.begin() + static_cast<std::ptrdiff_t>(at);
    std::copy_n(out.begin(), form.width, element);
    // The read is given the whole scratch buffer, and only this port's element is copied back out.
    layout::get(L, record, code, port, all);
    std::copy_n(element, form.width, out.begin());
}
template <int L>
void setFor(std::span<std::uint8_t> record, int code, int port, std::span<const std::uint8_t> in) {
    layout::set(L, record, code, port, in);
}
template <int L>
std::size_t sizeFor() {
    return layout::info(L).size;
}
template <int L>
bool exportFor(std::FILE* file, const ServerRecord& server) {
    return fileio::writeConfiguration(L, file, server);
}
template <int L>
void importFor(ServerRecord& server, std::FILE* file, std::uint32_t& changeMask) {
    fileio::readConfiguration(L, server, file, changeMask);
}
template <int L>
constexpr FamilyRoutines routinesFor() {
    return {&getFor<L>, &setFor<L>, &sizeFor<L>, &exportFor<L>, &importFor<L>, &getPortFor<L>};
}

constexpr std::array<FamilyRoutines, layout::kLayoutCount> kRoutines = {{
    routinesFor<layout::k211Short>(),
    routinesFor<layout::k211Long>(),
    routinesFor<layout::k311Short>(),
    routinesFor<layout::k311Long>(),
    routinesFor<layout::k3xx>(),
    routinesFor<layout::k303>(),
}};

// The id must be below kLayoutCount, since it indexes kRoutines directly.
constexpr const FamilyRoutines* r(int id) {
    return &kRoutines[id];
}

// Rows are tried in order; a zero lowestFirmware or firmwareLimit leaves that side of the range
// open, and each 0x8xxx model repeats the rows of its plain model.
constexpr std::array<FamilyRow, 16> kFamilyRows = {{
    {0x211, 0, 0x01040000, r(layout::k211Short)},
    {0x8211, 0, 0x01040000, r(layout::k211Short)},
    {0x211, 0x01040000, 0, r(layout::k211Long)},
    {0x8211, 0x01040000, 0, r(layout::k211Long)},
    {0x311, 0x02010000, 0x02030000, r(layout::k311Short)},
    {0x8311, 0x02010000, 0x02030000, r(layout::k311Short)},
    {0x311, 0x02030000, 0, r(layout::k311Long)},
    {0x8311, 0x02030000, 0, r(layout::k311Long)},
    {0x301, 0x02030000, 0, r(layout::k3xx)},
    {0x302, 0x02030000, 0, r(layout::k3xx)},
    {0x304, 0x02030000, 0, r(layout::k3xx)},
    {0x331, 0x02030000, 0, r(layout::k3xx)},
    {0x332, 0x02030000, 0, r(layout::k3xx)},
    {0x334, 0x02030000, 0, r(layout::k3xx)},
    {0x303, 0x01240000, 0, r(layout::k303)},
    {0x308, 0x01240000, 0, r(layout::k303)},
}};

int layoutOf(const FamilyRoutines* routines) {
    for (int id = 0; id < layout::kLayoutCount; ++id) {
        if (routines == &kRoutines[id]) return id;
    }
    // Also reached for nullptr, which portSlots then reports as zero slots.
    return -1;
}

}  // namespace

// Keeps findFamily's signature in step with FamilyLookup so it can be stored as that pointer type.
static_assert(std::is_same_v<decltype(&findFamily), FamilyLookup>);

std::span<const FamilyRow> familyTable() {
    return kFamilyRows;
}

const FamilyRoutines* findFamily(std::uint16_t model, std::uint32_t firmware) {
    for (const FamilyRow& row : kFamilyRows) {
        if (row.model != model) continue;
        // The lowest bound is inclusive and the limit exclusive: model 0x311 at firmware
        // 0x02030000 skips the k311Short row and lands on k311Long.
        if (row.lowestFirmware != 0 && firmware < row.lowestFirmware) continue;
        if (row.firmwareLimit != 0 && firmware >= row.firmwareLimit) continue;
        return row.routines;
    }
    // Unknown models and firmware outside every row of a model give nullptr.
    return nullptr;
}

std::uint32_t minimumFirmware(std::uint16_t model) {
    std::uint32_t m = 0;
    for (const FamilyRow& row : kFamilyRows) {
        if (row.model != model) continue;
        m = m == 0 ? row.lowestFirmware : std::min(m, row.lowestFirmware);
    }
    // Stays 0 when no row carries the model.
    return m;
}

int portSlots(const FamilyRoutines* routines) {
    const int id = layoutOf(routines);
    return id < 0 ? 0 : layout::info(id).slots;
}

}  // namespace vexor::config
