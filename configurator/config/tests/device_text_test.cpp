// Device texts are Windows-1252 in the record and in the file and UTF-8 for people: what is typed
// is what the record holds, whole, or it is refused by name; record and file bytes pass through
// the sheet, the layouts, export and import unchanged.
#include "configurator/config/device_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "configurator/config/config_export.h"
#include "configurator/config/config_import.h"
#include "configurator/config/setting_values.h"
#include "configurator/config/sheet_pages.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/config/tests/sheet_fixtures.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::config {
namespace {

TEST(DeviceText, EveryByteIsOneCharacterAndComesBack) {
    std::set<std::string> shown;
    for (int b = 1; b < 256; ++b) {
        const std::string byte(1, static_cast<char>(b));
        const std::string text = decodeDeviceText(byte);
        EXPECT_TRUE(shown.insert(text).second) << "byte " << b << " looks like another";
        const EncodedText back = encodeDeviceText(text);
        EXPECT_TRUE(back.ok()) << b;
        EXPECT_EQ(back.bytes, byte) << b;
    }
    // The row where Windows-1252 differs from Latin-1, and the bytes it leaves unassigned.
    EXPECT_EQ(decodeDeviceText("\x80\x8A\x9F\xA0\xFC\xFF"), "€Š\u0178\u00A0üÿ");
    EXPECT_EQ(decodeDeviceText("\x81\x8D\x8F\x90\x9D"), "\u0081\u008D\u008F\u0090\u009D");
}

TEST(DeviceText, TypedTextEncodesOrNamesWhatNoFieldHolds) {
    struct Case {
        std::string typed;
        std::string bytes;  // up to the refused character
        std::optional<char32_t> refused;
        bool notUtf8;
    };
    const Case cases[] = {
        {"Grünxxxxxxxxxxxx", "Gr\xFCnxxxxxxxxxxxx", std::nullopt, false},
        {"Kessel € 2", "Kessel \x80 2", std::nullopt, false},
        {"Łódź", "", U'\u0141', false},
        {"Silo 中", "Silo ", U'\u4E2D', false},
        {"Bin 😀", "Bin ", U'\U0001F600', false},
        {"\u0080", "", U'\u0080', false},             // a C1 control that the € took the byte of
        {std::string("a\0b", 3), "a", U'\0', false},  // would end the text inside the field
        {"ab\xFC", "ab", 0xFC, true},                 // Latin-1, not UTF-8
        {"\xC0\xAF", "", 0xC0, true},                 // overlong
        {"\xED\xA0\x80", "", 0xED, true},             // surrogate
        {"x\xC3", "x", 0xC3, true},                   // cut sequence
    };
    for (const Case& c : cases) {
        const EncodedText e = encodeDeviceText(c.typed);
        EXPECT_EQ(e.bytes, c.bytes) << c.typed;
        EXPECT_EQ(e.refused, c.refused) << c.typed;
        EXPECT_EQ(e.notUtf8, c.notUtf8) << c.typed;
    }
    const std::string latin30 = "Pumpe " + std::string(23, 'B') + "ü";
    EXPECT_TRUE(fitsDeviceField(encodeDeviceText(latin30), 30));  // 31 bytes of UTF-8
    EXPECT_FALSE(fitsDeviceField(encodeDeviceText(latin30 + "x"), 30));
    EXPECT_FALSE(fitsDeviceField(encodeDeviceText("Łx"), 30));
    EXPECT_EQ(characterText(U'\u0141'), "\"Ł\" (U+0141)");
    EXPECT_EQ(characterText(U'\U0001F600'), "\"😀\" (U+1F600)");
    EXPECT_EQ(characterText(U'\u0081'), "U+0081");
    EXPECT_EQ(characterText(U'\t'), "U+0009");
}

// One server of every family; the 1139-byte 311 is where a cut "ü" was found.
struct Server {
    std::uint16_t model;
    std::uint32_t firmware;
};
constexpr Server kServers[] = {{0x311, test::kFirmware2_3},
                               {0x211, test::kFirmware1_4},
                               {0x334, test::kFirmware2_3},
                               {0x308, 0x01240000}};

std::string refusedMessage(const char* character, const char* entry) {
    return std::string("The character ") + character + " cannot be stored in the " + entry +
           ": servers keep Western European (Windows-1252) characters only.";
}

// Typed into the sheet and OK pressed: the record holds the text's Windows-1252 bytes whole, or
// the page stays with a message naming the character (or the limit) and nothing is written.
TEST(DeviceTextSheet, WhatIsTypedIsWhatTheRecordHolds) {
    const std::string latin30 = "Pumpe " + std::string(23, 'B') + "ü";
    const std::string latin16 = "Grünxxxxxxxxxxxx";
    struct Case {
        SheetPage page;
        std::string typed;
        std::string stored;   // empty: refused
        std::string message;  // of a refusal
    };
    const Case cases[] = {
        {SheetPage::Network, std::string(30, 'A'), std::string(30, 'A'), ""},
        {SheetPage::Network, latin30, "Pumpe " + std::string(23, 'B') + "\xFC", ""},
        {SheetPage::Network, "Kessel €", "Kessel \x80", ""},
        {SheetPage::Network, "Łódź", "", refusedMessage("\"Ł\" (U+0141)", "Server Name")},
        {SheetPage::Network, "Silo 中", "", refusedMessage("\"中\" (U+4E2D)", "Server Name")},
        {SheetPage::Network, latin30 + "x", "", "Please enter no more than 30 characters."},
        {SheetPage::Password, std::string(16, 'p'), std::string(16, 'p'), ""},
        {SheetPage::Password, latin16, "Gr\xFCnxxxxxxxxxxxx", ""},
        // A password's refused character is named by its place, never shown.
        {SheetPage::Password, "abŁ", "",
         "Character 3 of the New Password cannot be stored: servers keep Western European "
         "(Windows-1252) characters only."},
        {SheetPage::Password, latin16 + "x", "", "Please enter no more than 16 characters."},
    };
    for (const Server& s : kServers) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << std::hex << s.model << " " << c.typed);
            auto server = test::defaultServer(s.model, s.firmware);
            const auto before = server->configRecord;
            ConfigurationSheet sheet;
            sheet.open(*server, 0, 1, false);
            const bool name = c.page == SheetPage::Network;
            if (name) {
                sheet.network.nameChecked = true;
                sheet.network.serverName = c.typed;
            } else {
                sheet.password.checked = true;
                sheet.password.newPassword = sheet.password.confirmPassword = c.typed;
            }
            const ConfigurationSheet::Outcome outcome = sheet.accept(c.page);
            if (c.stored.empty()) {
                EXPECT_FALSE(outcome.accepted);
                EXPECT_EQ(outcome.message, c.message);
                EXPECT_TRUE(server->configRecord == before);
                if (name)
                    EXPECT_EQ(sheet.network.refusal()->entry, NetworkPage::Entry::Name);
                else
                    EXPECT_EQ(sheet.password.refusal()->entry, PasswordPage::Entry::New);
                continue;
            }
            ASSERT_TRUE(outcome.accepted) << outcome.message;
            EXPECT_EQ(outcome.mask, name ? kGroupName : kGroupPassword);
            EXPECT_EQ(readText(*server, name ? kCodeServerName : kCodePassword), c.stored);
        }
    }
    // The 1139-byte record byte by byte: the name's last byte is the whole "ü", the 0 behind it
    // is in place, and the password keeps its last character.
    auto server = test::defaultServer(0x311, test::kFirmware2_3);
    ConfigurationSheet sheet;
    sheet.open(*server, kGroupName | kGroupPassword, 1, false);
    sheet.network.serverName = latin30;
    sheet.password.newPassword = sheet.password.confirmPassword = latin16;
    ASSERT_TRUE(sheet.accept(SheetPage::Network).accepted);
    const auto& r = server->configRecord;
    EXPECT_EQ(std::string(r.begin() + 0x005, r.begin() + 0x023),
              "Pumpe " + std::string(23, 'B') + "\xFC");
    EXPECT_EQ(r[0x023], 0);
    EXPECT_EQ(std::string(r.begin() + 0x024, r.begin() + 0x034), "Gr\xFCnxxxxxxxxxxxx");
}

// Bytes 0x80-0x9D (every byte where Windows-1252 differs from Latin-1, the unassigned five
// included) in a record's name, and 0xF0-0xFF in its password.
const std::string kHighName(
    "\x80\x81\x82\x83\x84\x85\x86\x87\x88\x89\x8A\x8B\x8C\x8D\x8E\x8F\x90\x91\x92\x93\x94\x95"
    "\x96\x97\x98\x99\x9A\x9B\x9C\x9D");
const std::string kHighPassword("\xF0\xF1\xF2\xF3\xF4\xF5\xF6\xF7\xF8\xF9\xFA\xFB\xFC\xFD\xFE\xFF");

// A server's texts are shown decoded, and OK without an edit writes the very bytes back.
TEST(DeviceTextSheet, RecordBytesShowDecodedAndGoBackUnchanged) {
    for (const Server& s : kServers) {
        SCOPED_TRACE(testing::Message() << std::hex << s.model);
        auto server = test::defaultServer(s.model, s.firmware);
        writeText(*server, kCodeServerName, kHighName);
        writeText(*server, kCodePassword, kHighPassword);
        const auto before = server->configRecord;
        ConfigurationSheet sheet;
        sheet.open(*server, kGroupName | kGroupPassword, 1, true);
        EXPECT_EQ(sheet.network.serverName,
                  "€\u0081‚ƒ„…†‡ˆ‰Š‹Œ\u008DŽ\u008F\u0090‘’“”•–—˜™š›œ\u009D");
        EXPECT_EQ(sheet.password.newPassword, "ðñòóôõö÷øùúûüýþÿ");
        const ConfigurationSheet::Outcome outcome = sheet.accept(SheetPage::Network);
        ASSERT_TRUE(outcome.accepted) << outcome.message;
        EXPECT_EQ(outcome.mask, kGroupName | kGroupPassword);
        EXPECT_TRUE(server->configRecord == before);
    }
}

// Every text field of every layout keeps every byte it is given, up to its width.
TEST(DeviceTextLayouts, EveryTextFieldKeepsEveryByte) {
    struct Field {
        int code;
        std::size_t width;
    };
    const Field withSnmp[] = {{kCodeServerName, 30},
                              {kCodePassword, 16},
                              {kCodeSnmpLocation, 40},
                              {kCodeSnmpCommunity, 16},
                              {kCodeSnmpContact, 40}};
    for (const Server& s : kServers) {
        const bool snmp = s.model != 0x308;  // the 303 family has no SNMP texts
        for (const Field& f : std::span(withSnmp).first(snmp ? 5 : 2)) {
            SCOPED_TRACE(testing::Message()
                         << std::hex << s.model << " code " << std::dec << f.code);
            std::string bytes;
            for (std::size_t i = 0; i < f.width; ++i) bytes += static_cast<char>(0x80 + 3 * i);
            test::Rec r(s.model, s.firmware, 1);
            r.text(f.code, bytes.c_str());
            EXPECT_EQ(r.str(f.code), bytes);
        }
    }
}

std::string exported(const ServerRecord& server) {
    std::FILE* f = std::tmpfile();
    EXPECT_TRUE(exportConfiguration(f, server));
    std::rewind(f);
    std::string text;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    return text;
}

std::uint32_t imported(ServerRecord& server, const std::string& text) {
    std::FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    std::uint32_t mask = 0;
    EXPECT_TRUE(importConfiguration(server, f, mask));
    std::fclose(f);
    return mask;
}

// The file carries the record's bytes as they are, and the import puts them back as they are:
// no byte of 0x80-0xFF is converted, and a no-break space (0xA0) at the end is no blank.
TEST(DeviceTextFile, RecordBytesPassThroughExportAndImport) {
    const std::string name = "M\xFCller \x80\x81\x9F Linie\xA0";
    for (const Server& s : kServers) {
        SCOPED_TRACE(testing::Message() << std::hex << s.model);
        for (const std::string& text : {name, kHighName}) {
            auto server = test::defaultServer(s.model, s.firmware);
            writeText(*server, kCodeServerName, text);
            writeText(*server, kCodePassword, kHighPassword);
            const std::string file = exported(*server);
            EXPECT_NE(file.find("ServerName\t" + text + "\r\n"), std::string::npos);
            EXPECT_NE(file.find("Password\t" + kHighPassword + "\r\n"), std::string::npos);

            auto target = test::defaultServer(s.model, s.firmware);
            EXPECT_EQ(imported(*target, file) & (kGroupName | kGroupPassword),
                      kGroupName | kGroupPassword);
            EXPECT_EQ(readText(*target, kCodeServerName), text);
            EXPECT_EQ(readText(*target, kCodePassword), kHighPassword);
        }
    }
}

}  // namespace
}  // namespace vexor::config
