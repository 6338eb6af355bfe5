-- The rules of the Ostrel dissector: what the tables T (generated above from the tester's own
-- tables) cannot say by themselves. Each rule mirrors the tester's decoder of the same name, so
-- the rows shown here are the rows the tester's command log shows for the same frame.
--
-- Where the software type comes from: captures that the Ostrel Tester exports carry it in each
-- packet's exported-PDU tag "Value to use when calling dissector table"
-- (exported_pdu.dis_table_val). Frames found elsewhere (TCP port 9999) use the preference.

local ostrel = Proto("ostrel", "Ostrel Protocol")

local f = {
    device = ProtoField.uint8("ostrel.device", "Device ID"),
    command = ProtoField.uint8("ostrel.command", "Command code", base.HEX),
    command_text = ProtoField.string("ostrel.command_text", "Command"),
    software_type = ProtoField.uint32("ostrel.software_type", "Software type"),
    direction = ProtoField.string("ostrel.direction", "Direction"),
    packet = ProtoField.uint16("ostrel.packet", "Packet number"),
    packet_total = ProtoField.uint16("ostrel.packet_total", "Total packets"),
    field = ProtoField.string("ostrel.field", "Field"),
    field_value = ProtoField.string("ostrel.field.value", "Value"),
    row = ProtoField.string("ostrel.row", "Row"),
    row_value = ProtoField.string("ostrel.row.value", "Value"),
    checksum = ProtoField.uint8("ostrel.checksum", "Checksum", base.HEX),
    checksum_status = ProtoField.string("ostrel.checksum.status", "Checksum status"),
    data = ProtoField.bytes("ostrel.data", "Data"),
}
ostrel.fields = {}
for _, field in pairs(f) do table.insert(ostrel.fields, field) end

local bad_checksum = ProtoExpert.new("ostrel.checksum.bad", "Checksum failed",
                                     expert.group.CHECKSUM, expert.severity.WARN)
-- A listing shows at most this many rows: far more than any controller has parameters, and few
-- enough that one frame's tree stays a few megabytes (every row costs Wireshark hundreds of bytes).
local most_listed = 10000
local listing_cut = ProtoExpert.new("ostrel.listing.cut",
                                    string.format("Listing cut after %d rows", most_listed),
                                    expert.group.UNDECODED, expert.severity.NOTE)
ostrel.experts = {bad_checksum, listing_cut}

ostrel.prefs.software_type = Pref.uint("Software type", 6,
    "Software type of frames whose capture does not carry one (6 = Dalen/12)")

local table_value = Field.new("exported_pdu.dis_table_val")

-- ---------------------------------------------------------------------------------------------
-- Bytes and texts

local band, rshift = bit32.band, bit32.rshift
local byte = string.byte

-- A frame is the string of its bytes, read from the tvb once (a table of byte values costs tens
-- of bytes per byte and a call per byte to fill). Offsets are 0-based; the first n bytes count,
-- and a byte past them reads as 0.
local Frame = {}
Frame.__index = Frame
function Frame:u8(at)
    if at < 0 or at >= self.n then return 0 end
    return byte(self.s, at + 1)
end
local function frame(s, n) return setmetatable({s = s, n = n or #s}, Frame) end

-- The sum of bytes from..to (1-based, inclusive), taken a slice at a time.
local function byte_sum(s, from, to)
    local sum = 0
    for i = from, to, 4096 do
        local slice = {byte(s, i, math.min(i + 4095, to))}
        for k = 1, #slice do sum = sum + slice[k] end
    end
    return sum
end

local function value(d, at, width)
    local v = 0
    for i = 0, width - 1 do v = v * 256 + d:u8(at + i) end
    return v
end

local function utf8_char(cp)
    if cp < 0x80 then return string.char(cp) end
    if cp < 0x800 then return string.char(0xC0 + rshift(cp, 6), 0x80 + band(cp, 0x3F)) end
    if cp < 0x10000 then
        return string.char(0xE0 + rshift(cp, 12), 0x80 + band(rshift(cp, 6), 0x3F),
                           0x80 + band(cp, 0x3F))
    end
    return string.char(0xF0 + rshift(cp, 18), 0x80 + band(rshift(cp, 12), 0x3F),
                       0x80 + band(rshift(cp, 6), 0x3F), 0x80 + band(cp, 0x3F))
end

-- Bytes as the characters with the same code, up to the first 0x00 (as the log shows them).
local function latin1(d, at, count)
    local out = {}
    for i = at, at + count - 1 do
        local b = d:u8(i)
        if b == 0 then break end
        out[#out + 1] = utf8_char(b)
    end
    return table.concat(out)
end

-- UTF-8 up to the first 0x00; an invalid sequence becomes U+FFFD.
local function utf8_text(d, at, count)
    local out, i, stop = {}, at, at + count
    while i < stop and d:u8(i) ~= 0 do
        local lead, len, cp, min = d:u8(i), 0, 0, 0
        if lead < 0x80 then len, cp = 1, lead
        elseif lead >= 0xC2 and lead <= 0xDF then len, cp, min = 2, band(lead, 0x1F), 0x80
        elseif lead >= 0xE0 and lead <= 0xEF then len, cp, min = 3, band(lead, 0x0F), 0x800
        elseif lead >= 0xF0 and lead <= 0xF4 then len, cp, min = 4, band(lead, 0x07), 0x10000 end
        local valid = len > 0 and i + len <= stop
        for k = 1, len - 1 do
            if not valid then break end
            local b = d:u8(i + k)
            if band(b, 0xC0) ~= 0x80 then valid = false end
            cp = cp * 64 + band(b, 0x3F)
        end
        if valid and (cp < min or cp > 0x10FFFF or (cp >= 0xD800 and cp <= 0xDFFF)) then
            valid = false
        end
        if valid then
            out[#out + 1] = utf8_char(cp)
            i = i + len
        else
            out[#out + 1] = utf8_char(0xFFFD)
            i = i + 1
        end
    end
    return table.concat(out)
end

local function decimal(v) return string.format("%.0f", v) end

-- ---------------------------------------------------------------------------------------------
-- Rows: (label, text) pairs, each with the bytes it came from. They go into the tree as they are
-- made, under one subtree opened at the first row: a listing is never held whole.

local Rows = {}
Rows.__index = Rows
-- limit: rows that lie within it point at their bytes in tvb; others stand alone.
local function new_rows(tree, tvb, title, limit, field, value_field)
    return setmetatable({tree = tree, tvb = tvb, title = title, limit = limit,
                         field = field or f.row, value_field = value_field or f.row_value,
                         count = 0}, Rows)
end
-- Returns false, adding nothing, once the rows reach most_listed.
function Rows:add(label, text, at, width)
    if not self.sub then
        self.sub = self.tree:add(ostrel, self.tvb(), self.title)
        self.sub:set_text(self.title)
    end
    if self.count == most_listed then
        self.sub:add_proto_expert_info(listing_cut)
        self.count = self.count + 1
    end
    if self.count > most_listed then return false end
    self.count = self.count + 1
    local shown = text == "" and label or (label .. ": " .. text)
    local item
    if at and width and width > 0 and at + width <= self.limit then
        item = self.sub:add(self.field, self.tvb(at, width), label, shown)
    else
        item = self.sub:add(self.field, label, shown)
    end
    -- The value alone, for filters and -T fields; the row's own text already shows it.
    item:add(self.value_field, text):set_hidden(true)
    return true
end
function Rows:number(label, v, at, width) return self:add(label, decimal(v), at, width) end

local function emit_rows(rows, d, layout)
    for _, s in ipairs(layout) do
        if s.kind == "number" then
            if s.width == 8 then
                local hi, lo = value(d, s.offset, 4), value(d, s.offset + 4, 4)
                -- The log prints signed 64-bit: values of 2^63 and more show negative.
                rows:add(s.label, tostring(Int64.new(lo, hi)), s.offset, 8)
            else
                local v = value(d, s.offset, s.width)
                if s.mask then v = band(v, s.mask) end
                rows:number(s.label, v, s.offset, s.width)
            end
        elseif s.kind == "chars" then
            rows:add(s.label, latin1(d, s.offset, s.width), s.offset, s.width)
        elseif s.kind == "choice" then
            local text = (s.names and s.names[d:u8(s.offset)]) or s.otherwise
            if text then rows:add(s.label, text, s.offset, 1) end
        elseif s.kind == "flag" then
            local set = band(rshift(d:u8(s.offset), s.width), 1) == 1
            rows:add(s.label, set and s.set or s.clear, s.offset, 1)
        elseif s.kind == "heading" then
            rows:add(s.label, "")
        end
    end
end

-- The label of a Get Parameter (Ex) value: the parameter code that the request carried.
local function parameter_label(request)
    local first = request:u8(2)
    local label
    if first >= 0x20 and first <= 0x7E then label = string.char(first)
    elseif first <= 9 then label = string.char(0x30 + first)
    elseif first <= 15 then label = string.char(0x41 + first - 10)
    else label = utf8_char(first + 0x30) end
    for at = 3, 4 do
        local b = request:u8(at)
        if b == 0 then break end
        label = label .. utf8_char(b)
    end
    return label
end

local function tenths(v)
    local m = math.abs(v)
    return string.format("%s%d.%01d", v < 0 and "-" or "", math.floor(m / 10), m % 10)
end

local function s16(d, at)
    local v = value(d, at, 2)
    if v >= 0x8000 then v = v - 0x10000 end
    return v
end

-- Division truncating toward zero, as C's.
local function cdiv(a, b)
    local q = a / b
    return q < 0 and math.ceil(q) or math.floor(q)
end

local rules = {}

function rules.totals(rows, d)
    emit_rows(rows, d, T.row_sets.controller_type)
    local type = d:u8(3)
    if type == 4 or type == 12 then
        rows:number("Cycle Count", value(d, 6, 2), 6, 2)
        for h = 1, type do
            local at = 10 + 4 * (h - 1)
            rows:number(string.format("Hopper %d", h), value(d, at, 4), at, 4)
        end
    else
        rows:number("Cycle Count", value(d, 4, 2), 4, 2)
        rows:number("Flow Accumulation", value(d, 6, 4), 6, 4)
        rows:number("Cycle Weigth", value(d, 10, 2), 10, 2)
    end
end

function rules.totals_ex(rows, d)
    emit_rows(rows, d, T.row_sets.totals_ex_head)
    local hoppers = d:u8(3) == 4 and 4 or 12
    for h = 1, hoppers do
        emit_rows(rows, d, {{label = string.format("Hopper %d", h), kind = "number",
                             offset = 8 + 8 * (h - 1), width = 8}})
    end
end

function rules.settings(rows, d)
    emit_rows(rows, d, T.row_sets.settings_head)
    local type = d:u8(3)
    if type == 4 then emit_rows(rows, d, T.row_sets.settings_4) end
    if type == 12 then
        local names = T.row_sets.component_type[1]
        for c = 1, 12 do
            local at = 4 + 3 * (c - 1)
            local name = names.names[d:u8(at)] or names.otherwise
            rows:add(string.format(names.label, c),
                     string.format("%s: %d", name, value(d, at + 1, 2)), at, 3)
        end
    end
    emit_rows(rows, d, T.row_sets.settings_tail)
end

function rules.precision_ratio(rows, d)
    local mode = d:u8(2)
    if mode == 0 then rows:add("Mode", "Precision Ratio Off", 2, 1)
    elseif mode == 13 then rows:add("Mode", "Hopper not enabled", 2, 1)
    else rows:add("Mode", string.format("Precision On for Hopper %i", mode), 2, 1) end
end

function rules.status(rows, d, request, type)
    rows:add("*Output Status*", "")
    local st = T.software_types[type]
    if st and st.four then emit_rows(rows, d, T.row_sets.status_outputs_4) end
    if st and st.twelve then emit_rows(rows, d, T.row_sets.status_outputs_12) end
    emit_rows(rows, d, T.row_sets.status_alarm_sensors)
end

function rules.parameter(rows, d, request)
    rows:number(parameter_label(request), value(d, 2, 2), 2, 2)
end

function rules.parameter_ex(rows, d, request)
    rows:number(parameter_label(request), value(d, 2, 4), 2, 4)
end

function rules.dryer_status(rows, d)
    local celsius = s16(d, 2)
    local fahrenheit = cdiv(celsius * 18, 10) + 320
    rows:add("Temperature", tenths(celsius) .. " C/" .. tenths(fahrenheit) .. " F", 2, 2)
    local mm = s16(d, 4)
    rows:add("Vacuum", tenths(mm) .. " mm/" .. tenths(cdiv(mm * 10, 254)) .. " in", 4, 2)
    rows:add("Flags", string.format("%04X", value(d, 6, 2)), 6, 2)
    emit_rows(rows, d, T.row_sets.dryer_flags)
    local seconds = value(d, 8, 2)
    rows:add("Cycle Time", string.format("%d:%02d", math.floor(seconds / 60), seconds % 60), 8, 2)
    rows:add("Heat %", string.format("%d", s16(d, 10)), 10, 2)
    rows:add("Alarm Code", string.format("%u", d:u8(12)), 12, 1)
end

function rules.alarm_log_record(rows, d)
    rows:number("Record #", d:u8(2), 2, 1)
    rows:add("Alarm Date", string.format("%02u/%02u/%04u %02u:%02u:%02u", d:u8(8), d:u8(7),
                                         value(d, 9, 2), d:u8(5), d:u8(4), d:u8(3)), 3, 8)
    rows:number("Alarm Code", value(d, 11, 2), 11, 2)
end

function rules.extended_display(rows, d)
    rows:add("Line 1", latin1(d, 2, 20), 2, 20)
    rows:add("Line 2", latin1(d, 22, 20), 22, 20)
end

function rules.name(rows, d)
    rows:add("Name", utf8_text(d, 3, 64), 3, 64)
end

function rules.dispense_order(rows, d)
    for slot = 0, 11 do
        rows:number(string.format("Dispense Slot %d", slot), d:u8(2 + slot), 2 + slot, 1)
    end
end

local function reply_rows(rows, d, request, type)
    local layout = T.replies[d:u8(1)]
    if d.n < 2 or not layout then return end
    emit_rows(rows, d, layout.rows)
    if layout.rule ~= "" then rules[layout.rule](rows, d, request, type) end
end

-- The first three spaces at a multiple of three bytes that end by limit (0-based), or nil. Each
-- search starts past the last one found, so a dump full of spaces is still read once.
local function component_marker(s, limit)
    local from = 1
    while true do
        local at = s:find("   ", from, true)
        if not at or at + 2 > limit then return nil end
        if (at - 1) % 3 == 0 then return at - 1 end
        from = at + 1
    end
end

-- The collected data of a Get All Parameters sequence: names, optional three-space marker with
-- per-component entries, "END", then big-endian 16-bit values.
local function parameter_dump_rows(rows, dump)
    local s, n = dump.s, dump.n
    local e = s:find("END", 1, true)
    if not e then return end
    e = e - 1
    local v = e + 3
    local function list(name)
        if v + 2 > n then return false end
        local hi, lo = byte(s, v + 1, v + 2)
        v = v + 2
        return rows:add(name, tostring(hi * 256 + lo))
    end
    -- Characters with the byte's code, 0x00 included, as the tester's listing shows them.
    local function chars(from, to)
        local text = s:sub(from + 1, to)
        if not text:find("[\128-\255]") then return text end
        local out = {}
        for at = from, to - 1 do out[#out + 1] = utf8_char(byte(s, at + 1)) end
        return table.concat(out)
    end
    local function list_names(from, to)
        local at = from
        while at + 3 <= to do
            if not list(chars(at, at + 3)) then return false end
            at = at + 3
        end
        return true
    end
    local marker = component_marker(s, e)
    if not marker then
        list_names(0, e)
        return
    end
    if not list_names(0, marker) then return end
    local suffixes = {}
    for at = marker + 3, e - 3, 3 do suffixes[#suffixes + 1] = chars(at + 1, at + 3) end
    for c = 1, 12 do
        local digit = string.format("%01X", c)
        for _, suffix in ipairs(suffixes) do
            if not list(digit .. suffix) then return end
        end
    end
end

local function cycle_info_rows(rows, block, code)
    local l = T.cycle_info[code]
    local function group(labels, offset, width)
        for i, label in ipairs(labels) do
            rows:number(label, value(block, offset + (i - 1) * width, width))
        end
    end
    for c = 1, l.components do
        rows:add(string.format(l.component_heading, c), "")
        group(l.component_rows, l.component_stride * (c - 1), l.component_width)
    end
    rows:add(l.cycle_heading, "")
    group(l.cycle_rows, l.cycle_offset, l.cycle_width)
    rows:add(l.extrusion_heading, "")
    group(l.extrusion_rows, l.extrusion_offset, l.extrusion_width)
end

-- ---------------------------------------------------------------------------------------------
-- Request fields, the inverse of the tester's payload descriptions

local function item_of(choice, index)
    if not choice then return tostring(index) end
    return choice.items[index] or tostring(index)
end

local function index_in(list, wanted)
    for i = 0, #list do
        if list[i] == wanted then return i end
    end
    return nil
end

local function request_fields(rows, d, code, type)
    local payload = T.payloads[code]
    if not payload then return end
    local layout = (T.layouts[type] or {})[code] or {choices = {}, entries = {}, addresses = {}}
    local at = 2
    local function entry(n) return layout.entries[n] or string.format("Entry %d", n) end
    local function choice(n) return layout.choices[n] end
    local function choice_label(n)
        return choice(n) and choice(n).label or string.format("Choice %d", n)
    end
    local function number(label, width)
        rows:number(label, value(d, at, width), at, width)
        at = at + width
    end
    local function index_text(n, v)
        if v == 0xFF then return "(none)" end
        return item_of(choice(n), v)
    end
    local C = T.constants
    for _, p in ipairs(payload) do
        local k = p.kind
        if k == "entry_u8" or k == "entry_be16" or k == "entry_be24" or k == "entry_be32" then
            local width = ({entry_u8 = 1, entry_be16 = 2, entry_be24 = 3, entry_be32 = 4})[k]
            for n = p.field, p.field + p.count - 1 do number(entry(n), width) end
        elseif k == "entry_sum_be32" then
            number("Sum", 4)
        elseif k == "choice_index" then
            for n = p.field, p.field + p.count - 1 do
                rows:add(choice_label(n), index_text(n, d:u8(at)), at, 1)
                at = at + 1
            end
        elseif k == "choice_index_plus_one" then
            rows:add(choice_label(p.field), index_text(p.field, d:u8(at) - 1), at, 1)
            at = at + 1
        elseif k == "choice_is_item_u8" or k == "choice_is_item_be16" then
            local width = k == "choice_is_item_u8" and 1 or 2
            local index = value(d, at, width) == 1 and p.value or 1 - p.value
            rows:add(choice_label(p.field), item_of(choice(p.field), index), at, width)
            at = at + width
        elseif k == "address" then
            rows:add(layout.addresses[p.field] or string.format("Address %d", p.field),
                     string.format("%d.%d.%d.%d", d:u8(at), d:u8(at + 1), d:u8(at + 2),
                                   d:u8(at + 3)), at, 4)
            at = at + 4
        elseif k == "zeros" then
            at = at + p.count
        elseif k == "parameter_code" then
            rows:add(choice_label(p.field), parameter_label({u8 = function(_, i)
                return d:u8(at + i - 2) end}), at, 3)
            at = at + 3
        elseif k == "component_block" then
            local st = T.software_types[type] or {}
            if st.four then
                for c = 1, 4 do
                    rows:add(choice_label(c), item_of(choice(c), c - 1), at, 1)
                    at = at + 1
                    number(entry(c), 2)
                end
                at = at + 24
            elseif st.twelve then
                for c = 1, 12 do
                    rows:add(choice_label(c), index_text(c, d:u8(at)), at, 1)
                    at = at + 1
                    number(entry(c), 2)
                end
            end
        elseif k == "abort_flag" then
            local index = index_in(C.abort_bytes, d:u8(at))
            rows:add(choice_label(p.field), index and item_of(choice(p.field), index)
                     or tostring(d:u8(at)), at, 1)
            at = at + 1
        elseif k == "precision_ratio" then
            local v = d:u8(at)
            local items = choice(p.field) and choice(p.field).items or {}
            local text = v == C.precision_ratio_status[0] and items[#items] or items[v]
            rows:add(choice_label(p.field), text or tostring(v), at, 1)
            at = at + 1
        elseif k == "weight_units" then
            local v, index = d:u8(at), nil
            if v == 0 then index = 0 end
            for i = 1, 8 do if v == 2 ^ (i - 1) then index = i end end
            rows:add(choice_label(p.field), index and item_of(choice(p.field), index)
                     or index_text(p.field, v), at, 1)
            at = at + 1
        elseif k == "key_code" then
            local index = index_in(C.key_codes, d:u8(at))
            local text = index and item_of(choice(p.field), index) or tostring(d:u8(at))
            rows:add(choice_label(p.field), (text:gsub("%s+$", "")), at, 1)
            at = at + 1
        elseif k == "tag_letters" then
            local index
            for i = 0, #C.tag_letters, 2 do
                if C.tag_letters[i] == d:u8(at) and C.tag_letters[i + 1] == d:u8(at + 1) then
                    index = i / 2
                end
            end
            rows:add(choice_label(p.field), index and item_of(choice(p.field), index)
                     or "(none)", at, 2)
            at = at + 2
        elseif k == "function_value" then
            if at < d.n then
                local index = index_in(C.function_instructions, d:u8(at))
                rows:add(choice_label(p.field), index and item_of(choice(p.field), index)
                         or string.format("0x%02X", d:u8(at)), at, 1)
                at = at + 1
                number(entry(1), 1)
            end
        elseif k == "date_time" then
            local function bcd(i) local b = d:u8(at + i); return rshift(b, 4) * 10 + band(b, 15) end
            rows:add(entry(1), decimal(bcd(7)), at + 7, 1)
            rows:add(entry(2), decimal(bcd(6)), at + 6, 1)
            rows:add(entry(3), decimal(bcd(5)), at + 5, 1)
            rows:add(choice_label(1), item_of(choice(1), d:u8(at + 4) - 1), at + 4, 1)
            rows:add(entry(4), decimal(bcd(3)), at + 3, 1)
            rows:add(entry(5), decimal(bcd(2)), at + 2, 1)
            rows:add(entry(6), decimal(bcd(1)), at + 1, 1)
            at = at + 8
        elseif k == "name_block" then
            rows:add(entry(p.field), utf8_text(d, at, 64), at, 64)
            at = at + 64
        end
    end
    return rows
end

-- ---------------------------------------------------------------------------------------------
-- Sequences: the state of the first pass, kept per frame for later visits

local pass = {request = nil, sequence = nil}
-- Per frame number, kept small because a capture may hold millions of frames: for a reply, the
-- leading bytes of the request it answers (false for a request); for the frame that completes a
-- sequence, the bytes the sequence collected.
local answers = {}
local completed = {}

local function is_sequence(code)
    return code == T.sequence.all_parameters or code == T.sequence.cycle_info or
           code == T.sequence.cycle_info_ex
end

-- The most one sequence may collect: what the tester itself could, 65535 packets of Get All
-- Parameters read into 64-byte reply buffers. A sequence that outgrows it is not the tester's and
-- is no longer followed, so that no capture makes the dissector hold more.
local most_collected = (64 - 7) + 65534 * (64 - 5)

-- Adds the bytes from `from` up to the check byte; false once the sequence holds too much.
local function append(seq, d, from)
    local part = d.s:sub(from + 1, d.n - 1)
    seq.size = seq.size + #part
    if seq.size > most_collected then return false end
    seq.parts[#seq.parts + 1] = part
    return true
end

local function packet_of(code, request)
    return code == T.sequence.all_parameters and value(request, 2, 2) or request:u8(2)
end

-- Follows a sequence reply; returns the collected bytes when the reply completes the sequence.
local function follow_sequence(d, request)
    local code = d:u8(1)
    local packet = packet_of(code, request)
    local seq = pass.sequence
    if packet == 1 or not seq or seq.code ~= code then
        seq = {code = code, parts = {}, size = 0, total = 0}
        pass.sequence = seq
    end
    local complete
    if code == T.sequence.all_parameters then
        if d.n < (packet == 1 and 7 or 6) then pass.sequence = nil; return nil end
        if packet == 1 then seq.total = value(d, 4, 2) end
        if not append(seq, d, packet == 1 and 6 or 4) then pass.sequence = nil; return nil end
        complete = packet >= seq.total and seq.total >= 1
    else
        if d.n < 6 then pass.sequence = nil; return nil end
        if not append(seq, d, 2) then pass.sequence = nil; return nil end
        complete = packet == 5
    end
    if not complete then return nil end
    pass.sequence = nil
    return table.concat(seq.parts)
end

function ostrel.init()
    pass = {request = nil, sequence = nil}
    answers = {}
    completed = {}
end

-- ---------------------------------------------------------------------------------------------
-- The dissector

local function command_text(type, code)
    local list = T.commands[type]
    return (list and list[code]) or string.format("Cmd %02X", code)
end

function ostrel.dissector(tvb, pinfo, tree)
    local length = tvb:len()
    if length < 2 then return 0 end
    pinfo.cols.protocol = "Ostrel"

    local tagged = table_value()
    local type = tagged and tagged.value or ostrel.prefs.software_type
    local reply
    if pinfo.p2p_dir == 0 or pinfo.p2p_dir == 1 then
        reply = pinfo.p2p_dir == 1
    else
        reply = pinfo.src_port == 9999
    end
    local d = frame(tvb:raw(0, length))
    local code = d:u8(1)

    local answered = answers[pinfo.number]
    if answered == nil then
        if reply then
            answered = pass.request or ""
            if is_sequence(code) then
                completed[pinfo.number] = follow_sequence(d, frame(answered))
            end
        else
            answered = false
            -- Replies read no further into their request than its parameter code.
            pass.request = d.s:sub(1, 5)
        end
        answers[pinfo.number] = answered
    end
    local request = frame(answered or "")
    local command = reply and request:u8(1) or code
    local packet = reply and is_sequence(code) and packet_of(code, request)

    local tree_item = tree:add(ostrel, tvb(), "Ostrel Protocol")
    tree_item:add(f.direction, reply and "Reply" or "Request")
    tree_item:add(f.software_type, type):append_text(
        T.software_types[type] and (" (" .. T.software_types[type].name .. ")") or "")
    tree_item:add(f.device, tvb(0, 1))
    tree_item:add(f.command, tvb(1, 1))
    local text = command_text(type, command)
    tree_item:add(f.command_text, text)

    if not reply and is_sequence(code) and length >= 4 then
        local width = code == T.sequence.all_parameters and 2 or 1
        tree_item:add(f.packet, tvb(2, width))
    elseif packet then
        tree_item:add(f.packet, packet):set_generated()
        if code == T.sequence.all_parameters and packet == 1 and length >= 7 then
            tree_item:add(f.packet_total, tvb(4, 2))
        end
    end

    -- The frame check: one's complement of the byte sum before it.
    local sum = byte_sum(d.s, 1, length - 1)
    local expected = band(255 - band(sum, 0xFF), 0xFF)
    local check = d:u8(length - 1)
    local passed = check == expected
    local check_item = tree_item:add(f.checksum, tvb(length - 1, 1))
    local status = tree_item:add(f.checksum_status, passed and "Passed" or "Failed")
    if not passed then
        check_item:append_text(string.format(" [should be 0x%02X]", expected))
        status:add_proto_expert_info(bad_checksum)
    end

    local info = (reply and "Reply: " or "Request: ") .. text
    if packet then info = info .. string.format(", packet %d", packet) end
    if not reply and is_sequence(code) and length >= 4 then
        local n = code == T.sequence.all_parameters and value(d, 2, 2) or d:u8(2)
        info = info .. string.format(", packet %d", n)
    end
    if not passed then info = info .. " [checksum failed]" end
    pinfo.cols.info = info

    if length > 3 then tree_item:add(f.data, tvb(2, length - 3)) end
    -- The checksum byte is never data: decoders read bytes before it, missing bytes as 0.
    local data = frame(d.s, length - 1)
    if reply then
        if not is_sequence(code) then
            reply_rows(new_rows(tree_item, tvb, "Reply values", length - 1), data, request, type)
        elseif completed[pinfo.number] then
            local block = frame(completed[pinfo.number])
            if code == T.sequence.all_parameters then
                parameter_dump_rows(new_rows(tree_item, tvb, "Parameter dump", 0), block)
            else
                cycle_info_rows(new_rows(tree_item, tvb, "Cycle information", 0), block, code)
            end
        end
    elseif not is_sequence(code) then
        request_fields(new_rows(tree_item, tvb, "Request fields", length - 1, f.field,
                                f.field_value), data, code, type)
    end
    return length
end

DissectorTable.get("tcp.port"):add(9999, ostrel)
