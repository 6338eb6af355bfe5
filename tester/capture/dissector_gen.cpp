// ostrel-dissector-gen TEMPLATE OUTPUT: writes the Wireshark Lua dissector, the protocol tables
// generated from the tester's own catalogue, field layouts, payloads and reply layouts, followed by
// the hand-written rules of TEMPLATE. The build runs it, so the dissector and the tester cannot
// disagree about a command name, a label, an offset or a text.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "tester/protocol/catalogue.h"
#include "tester/protocol/cycle_info.h"
#include "tester/protocol/field_layouts.h"
#include "tester/protocol/reply_decoder.h"
#include "tester/protocol/request_encoder.h"
#include "tester/protocol/transaction.h"

namespace {

using namespace ostrel;

// A Lua string literal; bytes outside printable ASCII as decimal escapes.
std::string lua(std::string_view text) {
    // Quote and backslash get a backslash. Other bytes outside 0x20 to 0x7E become decimal
    // escapes, so a newline turns into \10 and byte 0xE9 into \233.
    std::string out = "\"";
    for (unsigned char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c > 0x7E) {
            out += "\\" + std::to_string(c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// A table key for a code: "[0x1f]".
std::string hexKey(int code) {
    // For example, 31 gives "[0x1f]". Sixteen chars hold the longest int in hex with the brackets.
    char text[16];
    std::snprintf(text, sizeof text, "[0x%x]", code);
    return text;
}

// Writes one reply row as a Lua table. names, otherwise and set with clear are written only when
// present, and mask only when it is not all ones.
void rowTable(std::ostream& out, const ReplyRowInfo& row) {
    out << "{label=" << lua(row.label) << ", kind=" << lua(row.kind) << ", offset=" << row.offset
        << ", width=" << row.width;
    if (!row.names.empty()) {
        out << ", names={";
        for (const auto& [value, text] : row.names)
            out << "[" << value << "]=" << lua(text) << ", ";
        out << "}";
    }
    if (row.otherwise) out << ", otherwise=" << lua(row.otherwise);
    if (!row.set.empty()) out << ", set=" << lua(row.set) << ", clear=" << lua(row.clear);
    if (row.mask != ~std::uint64_t{0}) out << ", mask=" << row.mask;
    out << "}";
}

// Each row goes on its own line, indented two spaces past indent, and the closing brace sits at
// indent.
void rows(std::ostream& out, const std::vector<ReplyRowInfo>& list, const char* indent) {
    out << "{\n";
    for (const ReplyRowInfo& row : list) {
        out << indent << "  ";
        rowTable(out, row);
        out << ",\n";
    }
    out << indent << "}";
}

void softwareTypesTable(std::ostream& out) {
    out << "T.software_types = {\n";
    for (const SoftwareType& type : softwareTypes()) {
        // Types without a command list are left out here, as in every per-type table.
        if (!hasCommandList(type.number)) continue;
        // The flags are Lua booleans: four-component, twelve-component, and whether the type is
        // the Modbus one.
        out << "  [" << type.number << "] = {name=" << lua(type.name)
            << ", four=" << (isFourComponentType(type.number) ? "true" : "false")
            << ", twelve=" << (isTwelveComponentType(type.number) ? "true" : "false")
            << ", modbus=" << (type.number == kSoftwareTypeModbus ? "true" : "false") << "},\n";
    }
    out << "}\n\n";
}

// One "[N] = {..}," entry per software type with a command list (Modbus left out on request).
template <typename Body>
void perType(std::ostream& out, bool ostrelOnly, Body body) {
    // body writes the entries inside the type's braces, and ostrelOnly skips the Modbus type.
    for (const SoftwareType& type : softwareTypes()) {
        if (!hasCommandList(type.number)) continue;
        if (ostrelOnly && type.number == kSoftwareTypeModbus) continue;
        out << "  [" << type.number << "] = {\n";
        body(type.number);
        out << "  },\n";
    }
}

void commandsTable(std::ostream& out) {
    out << "-- Command texts per software type, as the tester's command list shows them.\n"
           "T.commands = {\n";
    perType(out, false, [&out](int type) {
        for (const CommandEntry& e : commandList(type)) {
            out << "    " << hexKey(e.code) << " = " << lua(e.text) << ",\n";
        }
    });
    out << "}\n\n";
}

void layoutsTable(std::ostream& out) {
    out << "-- Field labels and choice items per software type and command (the command form).\n"
           "T.layouts = {\n";
    // Modbus is skipped here, and a command with no field layout for the type gets no entry.
    perType(out, true, [&out](int type) {
        for (const CommandEntry& e : commandList(type)) {
            const FieldLayout* layout = findFieldLayout(ostrelFieldLayouts(), e.code, type);
            if (layout == nullptr) continue;
            out << "    " << hexKey(e.code) << " = {choices={";
            for (const ChoiceLayout& c : layout->choices) {
                // int{} makes the stream print the choice as a number.
                out << "[" << int{c.choice} << "]={label=" << lua(c.label) << ", items={";
                // Items are listed only for choices whose source is Listed, indexed from 0. Any
                // other source gets an empty items table.
                if (c.source == ChoiceItems::Listed) {
                    for (std::size_t i = 0; i < c.items.size(); ++i) {
                        out << "[" << i << "]=" << lua(c.items[i]) << ", ";
                    }
                }
                out << "}}, ";
            }
            out << "}, entries={";
            for (const EntryLayout& en : layout->entries) {
                out << "[" << int{en.entry} << "]=" << lua(en.label) << ", ";
            }
            out << "}, addresses={";
            for (const AddressLayout& a : layout->addresses) {
                out << "[" << int{a.address} << "]=" << lua(a.label) << ", ";
            }
            out << "}},\n";
        }
    });
    out << "}\n\n";
}

void payloadsTable(std::ostream& out) {
    out << "-- Request payloads: the fields each command's request carries, in order.\n"
           "T.payloads = {\n";
    // Every payload field is written with all four attributes, in the order the request carries
    // them.
    for (const PayloadInfo& p : requestPayloadInfo()) {
        out << "  " << hexKey(p.code) << " = {";
        for (const PayloadFieldInfo& f : p.fields) {
            out << "{kind=" << lua(f.kind) << ", field=" << f.field << ", count=" << f.count
                << ", value=" << f.value << "}, ";
        }
        out << "},\n";
    }
    out << "}\n\nT.constants = {\n";
    // Each named constant list becomes a Lua table indexed from 0.
    for (const auto& [name, values] : requestConstants()) {
        out << "  " << name << " = {";
        for (std::size_t i = 0; i < values.size(); ++i)
            out << "[" << i << "]=" << values[i] << ", ";
        out << "},\n";
    }
    out << "}\n\n";
}

void repliesTable(std::ostream& out) {
    out << "-- Reply layouts by reply code: rows first, then the named rule.\n"
           "T.replies = {\n";
    // Gives one entry per reply code, with the rule name and its rows. The named row sets follow
    // as separate lists.
    for (const ReplyLayoutInfo& layout : replyLayoutInfo()) {
        out << "  " << hexKey(layout.code) << " = {rule=" << lua(layout.rule) << ", rows=";
        rows(out, layout.rows, "  ");
        out << "},\n";
    }
    out << "}\n\nT.row_sets = {\n";
    for (const auto& [name, list] : replyRowSets()) {
        out << "  " << name << " = ";
        rows(out, list, "  ");
        out << ",\n";
    }
    out << "}\n\n";
}

void cycleInfoTable(std::ostream& out) {
    auto names = [&out](const std::vector<std::string_view>& list) {
        out << "{";
        for (std::string_view n : list) out << lua(n) << ", ";
        out << "}";
    };
    out << "-- Cycle information blocks (Get Cycle Info, Get Cycle Info Ex).\n"
           "T.cycle_info = {\n";
    // Writes two entries, keyed by the command codes of Get Cycle Info and Get Cycle Info Ex. Each
    // holds its offsets, widths, component count, headings and row names.
    for (const bool extended : {false, true}) {
        const CycleInfoLayoutInfo l = cycleInfoLayoutInfo(extended);
        out << "  [" << (extended ? kGetCycleInfoEx : kGetCycleInfo) << "] = {"
            << "component_stride=" << l.componentStride << ", component_width=" << l.componentWidth
            << ", cycle_offset=" << l.cycleOffset << ", cycle_width=" << l.cycleWidth
            << ", extrusion_offset=" << l.extrusionOffset
            << ", extrusion_width=" << l.extrusionWidth << ", components=" << l.components
            << ",\n    component_heading=" << lua(l.componentHeading)
            << ", cycle_heading=" << lua(l.cycleHeading)
            << ", extrusion_heading=" << lua(l.extrusionHeading) << ",\n    component_rows=";
        names(l.componentRows);
        out << ",\n    cycle_rows=";
        names(l.cycleRows);
        out << ",\n    extrusion_rows=";
        names(l.extrusionRows);
        out << "},\n";
    }
    out << "}\n\n";
}

}  // namespace

int main(int argc, char** argv) {
    // A wrong argument count exits with 2, and a read or write failure exits with 1.
    if (argc != 3) {
        std::cerr << "usage: ostrel-dissector-gen TEMPLATE OUTPUT\n";
        return 2;
    }
    std::ifstream templateFile(argv[1], std::ios::binary);
    std::stringstream rules;
    rules << templateFile.rdbuf();
    // The check runs after reading, because a template that could not be opened leaves the stream
    // failed.
    if (!templateFile) {
        std::cerr << "ostrel-dissector-gen: cannot read " << argv[1] << '\n';
        return 1;
    }
    // The whole output is built in memory first, so OUTPUT is opened only after all of it has been
    // generated.
    std::ostringstream out;
    out << "-- Ostrel protocol dissector for Wireshark.\n"
           "-- Generated by ostrel-dissector-gen from the Ostrel Tester's own tables; do not "
           "edit.\n"
           "-- The rules after the tables come from tester/capture/ostrel_rules.lua.\n\n"
           "local T = {}\n\n";
    // T.sequence holds the numbers of Get All Parameters, both cycle info commands and the Modbus
    // software type.
    out << "T.sequence = {all_parameters=" << kGetAllParameters << ", cycle_info=" << kGetCycleInfo
        << ", cycle_info_ex=" << kGetCycleInfoEx << ", modbus=" << kSoftwareTypeModbus << "}\n\n";
    softwareTypesTable(out);
    commandsTable(out);
    layoutsTable(out);
    payloadsTable(out);
    repliesTable(out);
    cycleInfoTable(out);
    // The template text follows the tables unchanged, so its code comes after the definitions in
    // T.
    out << rules.str();

    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << out.str();
    // Closing flushes the stream, so a failed write shows in the check below.
    file.close();
    if (!file) {
        std::cerr << "ostrel-dissector-gen: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
