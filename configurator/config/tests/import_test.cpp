// Reading configuration files: the line rules, key and field lookups, conversions, the header
// checks, the family readers, and export followed by import for every layout.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "configurator/config/config_export.h"
#include "configurator/config/config_import.h"
#include "configurator/config/default_record.h"
#include "configurator/config/tests/fixtures.h"

namespace vexor::config {
namespace {

using test::ip;
using test::Rec;

// A FILE over a copy of the text (tmpfile: fmemopen cannot hold NUL bytes reliably).
class TextFile {
public:
    // The text is written to a temporary file and rewound, so a reader starts at the first byte.
    // The file is closed when the object goes out of scope.
    explicit TextFile(const std::string& text) : f_(std::tmpfile()) {
        std::fwrite(text.data(), 1, text.size(), f_);
        std::rewind(f_);
    }
    ~TextFile() { std::fclose(f_); }
    std::FILE* get() const { return f_; }

private:
    std::FILE* f_;
};

// Runs the real writer into a temporary file and reads the whole result back in 4096-byte chunks.
// The text is then used exactly as a saved file would be.
std::string exported(const Rec& r) {
    std::FILE* f = std::tmpfile();
    // EXPECT rather than ASSERT: a failed export is reported, and whatever text was written is
    // still returned.
    EXPECT_TRUE(exportConfiguration(f, *r.s));
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// mask starts at 0, and importConfiguration sets a bit for each group of settings it found in the
// text. The caller gets the mask back to compare.
std::uint32_t importInto(Rec& r, const std::string& text) {
    TextFile file(text);
    std::uint32_t mask = 0;
    EXPECT_TRUE(importConfiguration(*r.s, file.get(), mask));
    return mask;
}

// Removes every CR byte. CR LF endings become LF, so the same export can be read with either
// ending.
std::string lf(const std::string& crlf) {
    std::string out;
    for (char c : crlf) {
        if (c != '\r') out += c;
    }
    return out;
}

// Compares only the family-length views from bytes(). Both sizes must match before the contents
// are compared.
bool sameBytes(const Rec& a, const Rec& b) {
    return a.bytes().size() == b.bytes().size() &&
           std::equal(a.bytes().begin(), a.bytes().end(), b.bytes().begin());
}

TEST(Conversions, AddressDecimalHex) {
    struct AddressCase {
        const char* text;
        std::uint32_t address;
        std::uint32_t access;
    };
    const AddressCase addresses[] = {
        {"10.1.2.3", 0x0A010203, 0x0A010203},
        {"", kNoAddress, 0},
        {"0.0.0.0", kNoAddress, 0},
        {"255.255.255.255", kNoAddress, kNoAddress},
        {"1.2.3", kNoAddress, kNoAddress},
        {"1.2.3.4.5", kNoAddress, kNoAddress},
        {"300.1.1.1", kNoAddress, kNoAddress},
        {"abc", kNoAddress, kNoAddress},
        {"255.255.255.0", 0xFFFFFF00, 0xFFFFFF00},
    };
    for (const AddressCase& c : addresses) {
        EXPECT_EQ(convertAddress(c.text), c.address) << c.text;
        EXPECT_EQ(convertAccessAddress(c.text), c.access) << c.text;
    }
    struct NumberCase {
        const char* text;
        std::uint32_t decimal;
        std::uint32_t hex;
    };
    // Decimal conversion stops at the first non-digit, so "12abc" is 12 and "0x1F" is 0. Hex
    // accepts a 0x prefix and both letter cases. "-1" wraps to 0xFFFFFFFF in both conversions.
    const NumberCase numbers[] = {
        {"12", 12, 0x12},
        {"12abc", 12, 0x12ABC},
        {"", 0, 0},
        {"abc", 0, 0xABC},
        {"0x1F", 0, 0x1F},
        {"C0", 0, 0xC0},
        {"zz", 0, 0},
        {"-1", 0xFFFFFFFF, 0xFFFFFFFF},
        {"65536", 65536, 0x65536},
    };
    for (const NumberCase& c : numbers) {
        EXPECT_EQ(convertDecimal(c.text), c.decimal) << c.text;
        EXPECT_EQ(convertHex(c.text), c.hex) << c.text;
    }
}

TEST(ConfigFileText, ValuesAndFieldsByTheFileRules) {
    // Covers these lines: a commented line, a key given twice, an empty value, blanks around the
    // key and value, a lower-case key, a longer key, and numbered and port-prefixed keys. The last
    // line has neither a value nor a line ending.
    const std::string text =
        "[Vexor Configuration File]\r\n"
        "# ServerName\tcommented\r\n"
        "ServerName\tmy server\r\n"
        "ServerName\tsecond\r\n"
        "Password\t\r\n"
        "  Netmask  \t 255.0.0.0 trailing\n"
        "serverName\tlower\r\n"
        "ServerNameX\tlonger\r\n"
        "AccessIPMaskFlag1\t\t0.0.0.0\t0\r\n"
        "P2SIPBeginEnd3\t1.1.1.1\t1.1.1.2\r\n"
        "AccessIP12\t9.9.9.9\r\n"
        "RAWTCPport\t4001\t4002\r\n"
        "TCPConnect";
    const ConfigFileText t(text);
    // value() returns one blank-separated word, taken from the first ServerName line; the later
    // duplicate is not used.
    EXPECT_EQ(t.value("D_CONF_NODE_NAME", 0), "my");  // the first word after the key
    EXPECT_EQ(t.text("D_CONF_NODE_NAME", 0), "my server");
    EXPECT_EQ(t.text("D_CONF_PASSWORD", 0), "");
    // text() returns the rest of the line after the key and its surrounding blanks, with inner
    // blanks kept. The LF-only ending is handled as well.
    EXPECT_EQ(t.text("D_CONF_NODE_IPMASK", 0), "255.0.0.0 trailing");
    // A key with no line gives kNoValue, while a key whose line is empty gives "". Callers can
    // tell absent from blank this way.
    EXPECT_EQ(t.text("D_CONF_NODE_GATEWAY", 0), kNoValue);
    EXPECT_EQ(t.value("D_CONF_PASSWORD", 0), "");
    // With index -1 the unnumbered Netmask line is still found.
    EXPECT_EQ(t.value("D_CONF_NODE_IPMASK", -1), "255.0.0.0");
    // The last line has no value and no line ending but still counts as present, with an empty
    // value.
    EXPECT_EQ(t.value("D_CONF_TCP_MODE", 0), "");
    EXPECT_EQ(t.value("D_CONF_NODE_GATEWAY", 0), kNoValue);
    // The index is appended to the file key: 12 finds AccessIP12. The text has no AccessIP1 line,
    // so index 1 gives kNoValue.
    EXPECT_EQ(t.value("D_CONF_ASPP_LINK_TABLE_ipaddr", 12), "9.9.9.9");
    EXPECT_EQ(t.value("D_CONF_ASPP_LINK_TABLE_ipaddr", 1), kNoValue);
    EXPECT_EQ(t.value("NOT_A_KEY", 0), kNoValue);

    // Fields are tab-separated and field 0 is the key itself. Two adjacent tabs make an empty
    // field 1, and a field past the end of the line is "".
    EXPECT_EQ(t.field("D_CONF_ASPP_TABLE", 1, 0, 0), "AccessIPMaskFlag1");
    EXPECT_EQ(t.field("D_CONF_ASPP_TABLE", 1, 1, 0), "");
    EXPECT_EQ(t.field("D_CONF_ASPP_TABLE", 1, 2, 0), "0.0.0.0");
    EXPECT_EQ(t.field("D_CONF_ASPP_TABLE", 1, 3, 0), "0");
    EXPECT_EQ(t.field("D_CONF_ASPP_TABLE", 1, 4, 0), "");
    // The fourth argument also goes into the key, as fileKeyFor shows, where 4 and 16 give
    // P16DIPBeginEndPort4. 3 and 2 find the P2SIPBeginEnd3 line; 3 and 1 ask for a line the text
    // lacks.
    EXPECT_EQ(t.field("D_CONF_SIP_BEGIN_END", 3, 2, 2), "1.1.1.2");
    EXPECT_EQ(t.field("D_CONF_SIP_BEGIN_END", 3, 1, 1), kNoValue);
    EXPECT_EQ(t.field("D_CONF_RAW_PNO", 0, 2, 0), "4002");
    EXPECT_EQ(t.field("D_CONF_RAW_PNO", 0, 3, 0), "");
    EXPECT_EQ(fileKeyFor("D_CONF_DIP_BEGIN_END_PORT", 4, 16), "P16DIPBeginEndPort4");
}

TEST(ConfigFileText, LongLinesStayOneLine) {
    // The tail of an overlong line would read as a live Password entry if it became a line.
    const std::string longLine = "ServerName\t" + std::string(188, 'n') + "Password\tstolen";
    ASSERT_GT(longLine.size(), kMaxLineLength);
    for (const char* ending : {"\n", "\r\n"}) {
        const std::string text = longLine + ending + "Gateway\t\t1.2.3.4" + ending;
        const ConfigFileText fromString(text);
        TextFile file(text);
        const ConfigFileText fromFile = ConfigFileText::read(file.get());
        // The string constructor and read() from a file must split lines identically. Each gives
        // exactly two lines, with the name cut at 188 characters.
        for (const ConfigFileText* t : {&fromString, &fromFile}) {
            EXPECT_EQ(t->lineCount(), 2u);
            EXPECT_EQ(t->value("D_CONF_NODE_NAME", 0), std::string(188, 'n'));
            EXPECT_EQ(t->value("D_CONF_PASSWORD", 0), kNoValue);
            EXPECT_EQ(t->value("D_CONF_NODE_GATEWAY", 0), "1.2.3.4");
        }
    }
    // Exactly 199 characters followed by CR LF: the CR is not part of the value.
    const std::string exact = "Password\t" + std::string(190, 'p');
    ASSERT_EQ(exact.size(), kMaxLineLength);
    TextFile file(exact + "\r\n");
    EXPECT_EQ(ConfigFileText::read(file.get()).value("D_CONF_PASSWORD", 0), std::string(190, 'p'));
}

TEST(ConfigFileText, ReadsFromTheStartWhereverTheFileStands) {
    TextFile file("ServerName\tfirst\nModelName\t211\nGateway\t\t1.1.1.1\n");
    // The stream is moved into the second line first. read() must still start from the top, so the
    // first line's value is found.
    std::fseek(file.get(), 20, SEEK_SET);
    const ConfigFileText t = ConfigFileText::read(file.get());
    EXPECT_EQ(t.value("D_CONF_NODE_NAME", 0), "first");
    // A NUL byte ends what counts of its line.
    const ConfigFileText withNul(std::string("ServerName\tab\0cd\nPassword\tx\n", 28));
    EXPECT_EQ(withNul.value("D_CONF_NODE_NAME", 0), "ab");
    EXPECT_EQ(withNul.value("D_CONF_PASSWORD", 0), "x");
}

TEST(ImportHeader, FirstLineAndModelLine) {
    struct Case {
        const char* text;
        int result;
        long long model;
    };
    // The first line must start with the header text, and anything after it is allowed. The
    // ModelName value is read as hex, and the key matches as a prefix ("ModelNameX"). A blank
    // first line, a truncated header or an empty file is a format error. A zero, missing or
    // commented model is "no model". Text that does not convert ("0x311") or overflows gives model
    // -1 with result 0.
    const Case cases[] = {
        {"[Vexor Configuration File]\r\n# [Model Name]\r\nModelName\t311\r\nNext\r\n", 0, 0x311},
        {"[Vexor Configuration File] and more\nModelName 8211\n", 0, 0x8211},
        {"[Vexor Configuration File]\nModelNameX\tAbC\n", 0, 0xABC},
        {"\n[Vexor Configuration File]\nModelName\t311\n", kImportFormatError, 0},
        {"[Vexor Configuration", kImportFormatError, 0},
        {"", kImportFormatError, 0},
        {"[Vexor Configuration File]\nServerName\tx\n", kImportNoModel, 0},
        {"[Vexor Configuration File]\nModelName\t0\n", kImportNoModel, 0},
        {"[Vexor Configuration File]\nModelName\n", kImportNoModel, 0},
        {"[Vexor Configuration File]\n# ModelName\t311\n", kImportNoModel, 0},
        {"[Vexor Configuration File]\nModelName\t0x311\n", 0, -1},
        {"[Vexor Configuration File]\nModelName\t123456789012345678901\n", 0, -1},
    };
    for (const Case& c : cases) {
        TextFile file(c.text);
        // Starts at 99 so that the test can see whether a successful read overwrote it.
        long long model = 99;
        EXPECT_EQ(readImportHeader(file.get(), model), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(model, c.model) << c.text;
        }
    }
    // The file's model must equal the record's model exactly: 0x8211 does not match 0x211, and -1
    // matches nothing.
    EXPECT_EQ(checkImportModel(0x8211, 0x211), kImportModelMismatch);
    EXPECT_EQ(checkImportModel(0x311, 0x311), kImportHeaderOk);
    EXPECT_EQ(checkImportModel(-1, 0xFFFF), kImportModelMismatch);
    EXPECT_STREQ(importHeaderMessage(kImportFormatError), "File format error.");
    EXPECT_STREQ(importHeaderMessage(kImportNoModel), "Import file did not specified ModelName !");
    EXPECT_STREQ(importHeaderMessage(kImportModelMismatch), "Model type mismatch !");
    // Success has no message, so a caller can show the returned text only when it is not null.
    EXPECT_EQ(importHeaderMessage(kImportHeaderOk), nullptr);

    // The file is left behind the model line.
    TextFile file("[Vexor Configuration File]\nModelName\t211\nAfter\n");
    long long model = 0;
    ASSERT_EQ(readImportHeader(file.get(), model), 0);
    char line[16] = {};
    ASSERT_NE(std::fgets(line, sizeof line, file.get()), nullptr);
    EXPECT_STREQ(line, "After\n");
}

// ---- Export, then import into a record whose carried settings were changed: the import must
// restore exactly the exported record, and name the groups it found. ----

void scramble211(Rec& r) {
    // Changes every setting a family-211 file carries, so an import that skipped any group would
    // fail the byte comparison. The IP address is left alone because the exported file comments it
    // out.
    r.text(kCodeServerName, "other").text(kCodePassword, "otherpw");
    r.addr(kCodeNetmask, "255.0.0.0").addr(kCodeGateway, "1.1.1.1");
    r.addr(kCodePairMasterRemoteIp, "2.2.2.2").num(kCodeIpConfig, 0).num(kCodeOpMode, kModeUdp);
    r.num(kCodeBaudRate, 1).num(kCodeDataBits, 0).num(kCodeStopBits, 0).num(kCodeParity, 0x20);
    r.num(kCodeFlowControl, 0).num(kCodeUartFifo, 0).num(kCodeServerInactivity, 1);
    r.num(kCodePairMasterAlive, 99).num(kCodeUdpLocalPort, 1).num(kCodeServerDelimiter1On, 0);
    r.num(kCodeServerDelimiter2On, 1).num(kCodeDelimiterChar1, 0x55).num(kCodeDelimiterChar2, 0x66);
    r.num(kCodeClientConnectMode, 0).num(kCodeServerForceTransmit, 7).num(kCodeServerTcpPort, 9);
    for (int n = 1; n <= 4; ++n) {
        r.addr(udpDestBeginCode(n), "3.3.3.3").addr(udpDestEndCode(n), "3.3.3.4");
        r.num(udpDestPortCode(n), 33).addr(udpSourceBeginCode(n), "4.4.4.4");
        r.addr(udpSourceEndCode(n), "4.4.4.5");
    }
    r.access(5, "5.5.5.5", "255.255.255.255", 0x7);
}

void scramble311(Rec& r, bool longLayout) {
    r.text(kCodeServerName, "other").text(kCodePassword, "otherpw");
    r.addr(kCodeNetmask, "255.0.0.0").addr(kCodeGateway, "1.1.1.1");
    r.addr(kCodePairMasterRemoteIp, "2.2.2.2").num(kCodeIpConfig, 1).num(kCodeOpMode, kModeUdp);
    r.num(kCodeBaudRate, 1).num(kCodeDataBits, 0).num(kCodeStopBits, 0).num(kCodeParity, 0x20);
    r.num(kCodeFlowControl, 0x80).num(kCodeUartFifo, 1).num(kCodePairMasterAlive, 99);
    for (int code : {21, 23, 31, 33, 59, 61}) r.num(code, 0x0041);
    for (int code : {19, 25, 26, 29, 35, 36, 58, 63, 64}) r.num(code, 11);
    for (int code : {20, 28, 65}) r.addr(code, "6.6.6.6");
    r.num(kCodeClientConnectMode, 1);
    for (int n = 1; n <= 4; ++n) {
        r.addr(udpDestBeginCode(n), "3.3.3.3").addr(udpDestEndCode(n), "3.3.3.4");
        r.num(udpDestPortCode(n), 33).addr(udpSourceBeginCode(n), "4.4.4.4");
        r.addr(udpSourceEndCode(n), "4.4.4.5");
    }
    if (longLayout) {
        r.num(kCodeHostDelimiter1, kDelimiterOff).num(kCodeHostDelimiter2, 0x0042);
        r.num(kCodeHostForceTransmit, 1);
    }
    r.access(5, "5.5.5.5", "255.255.255.255", 0x7);
}

// Scrambles every port slot of a multi-port record. f303 switches to that family's delimiter codes
// and its values for flow and FIFO.
void scramblePorts(Rec& r, bool f303) {
    r.text(kCodeServerName, "other").text(kCodePassword, "otherpw");
    r.addr(kCodeNetmask, "255.0.0.0").addr(kCodeGateway, "1.1.1.1").num(kCodeIpConfig, 1);
    // The remote IP is changed only for one-port records outside family 303.
    if (!f303 && r.s->portCount == 1) r.addr(kCodeRemoteIp, "2.2.2.2");
    // Interface settings are changed only for non-303 models above 0x304. So 0x334 gets them and
    // 0x301 does not.
    const bool interfaces = !f303 && r.s->model > 0x304;
    for (int p = 0; p < static_cast<int>(r.s->portCount); ++p) {
        r.num(kCodeOpMode, kModeTcpClient, p).num(kCodeBaudRate, 1, p);
        r.num(kCodeIoControl, 0x0B, p).num(kCodeFlowControl, f303 ? 0xC0 : 0x80, p);
        r.num(kCodeUartFifo, f303 ? 0 : 1, p).num(kCodeHostAlive, 77, p);
        r.num(kCodeUdpLocalPort, 1, p);
        for (int n = 1; n <= 4; ++n) {
            r.addr(udpDestBeginCode(n), "3.3.3.3", p).addr(udpDestEndCode(n), "3.3.3.4", p);
            r.num(udpDestPortCode(n), 33, p).addr(udpSourceBeginCode(n), "4.4.4.4", p);
            r.addr(udpSourceEndCode(n), "4.4.4.5", p);
        }
        r.num(kCodeServerTcpPort, 12, p).addr(kCodeServerDestIp, "6.6.6.6", p);
        r.addr(kCodeClientDestIp, "7.7.7.7", p).num(kCodeClientConnectMode, 1, p);
        r.num(kCodeServerInactivity, 13, p).num(kCodeServerForceTransmit, 14, p);
        if (f303) {
            r.num(kCodeDelimiterBits, 0, p).num(kCodeDelimiterChar1, 0x41, p);
            r.num(kCodeDelimiterChar2, 0x42, p);
        } else {
            if (interfaces) r.num(kCodeInterfaceA, 1, p).num(kCodeInterfaceB, 1, p);
            for (int code : {21, 23, 31, 33, 59, 61, 85, 86}) r.num(code, 0x0043, p);
            for (int code : {29, 35, 36, 63, 87}) r.num(code, 15, p);
        }
    }
    r.access(5, "5.5.5.5", "255.255.255.255", 0x7);
}

// The file cannot tell 0.0.0.0 from 255.255.255.255 (both "not set", both written empty) and
// reads them as 255.255.255.255; records that already say so survive unchanged.
void unsetAddressesAsAllOnes(Rec& r) {
    // Rewrites every 0 address among the listed single codes, per-port codes and all four UDP
    // ranges to kNoAddress. After that, export followed by import can reproduce the record byte
    // for byte.
    const int slots = portSlots(r.s->family);
    for (int code : {11, 12, 13, 15, 17, 65, 69, 83}) {
        if (r.address(code) == 0) r.addr(code, kNoAddress);
    }
    for (int code : {20, 28, 74}) {
        for (int p = 0; p < slots; ++p) {
            if (r.address(code, p) == 0) r.addr(code, kNoAddress, p);
        }
    }
    for (int n = 1; n <= 4; ++n) {
        for (int code :
             {udpDestBeginCode(n), udpDestEndCode(n), udpSourceBeginCode(n), udpSourceEndCode(n)}) {
            for (int p = 0; p < slots; ++p) {
                if (r.address(code, 0, p) == 0) r.addr(code, kNoAddress, p);
            }
        }
    }
}

// name labels the case in test output, through PrintTo and the suite's naming function. build
// creates the record and scramble changes a copy of it.
struct RoundTripCase {
    const char* name;
    Rec (*build)();
    void (*scramble)(Rec&);
    friend void PrintTo(const RoundTripCase& c, std::ostream* os) { *os << c.name; }
};

class RoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

// Build and normalise the record, then export it. Scramble a copy and make sure it differs,
// otherwise the comparison would prove nothing. Import the file into the copy, then require
// identical bytes.
TEST_P(RoundTrip, ImportRestoresTheExportedRecord) {
    Rec original = GetParam().build();
    unsetAddressesAsAllOnes(original);
    const std::string file = exported(original);
    Rec target(original);
    GetParam().scramble(target);
    ASSERT_FALSE(sameBytes(original, target));
    // The commented IP address is never read; everything else the file lists comes back.
    const std::uint32_t expectedMask = kGroupName | kGroupNetmask | kGroupGateway | kGroupIpConfig |
                                       kGroupOpMode | kGroupSerial | kGroupAccess | kGroupPassword;
    EXPECT_EQ(importInto(target, file), expectedMask);
    EXPECT_TRUE(sameBytes(original, target));
    // Repeats the check byte by byte so that a failure names the first differing offset, in hex.
    for (std::size_t i = 0; i < original.bytes().size(); ++i) {
        ASSERT_EQ(original.bytes()[i], target.bytes()[i]) << "byte 0x" << std::hex << i;
    }
    // Either line ending reads the same.
    Rec again(original);
    GetParam().scramble(again);
    EXPECT_EQ(importInto(again, lf(file)), expectedMask);
    EXPECT_TRUE(sameBytes(original, again));
}

// One case per layout, named by family and record length or by port count. The three port-based
// families share scramblePorts.
INSTANTIATE_TEST_SUITE_P(
    Families, RoundTrip,
    ::testing::Values(
        RoundTripCase{"f211_852", &test::goldenA, &scramble211},
        RoundTripCase{"f211_955", &test::goldenB, &scramble211},
        RoundTripCase{"f311_1030", [] { return test::golden311(false); },
                      [](Rec& r) { scramble311(r, false); }},
        RoundTripCase{"f311_1139", [] { return test::golden311(true); },
                      [](Rec& r) { scramble311(r, true); }},
        RoundTripCase{"f3xx_4ports", &test::goldenE4, [](Rec& r) { scramblePorts(r, false); }},
        RoundTripCase{"f3xx_1port", &test::goldenE1, [](Rec& r) { scramblePorts(r, false); }},
        RoundTripCase{"f303", &test::goldenF, [](Rec& r) { scramblePorts(r, true); }}),
    [](const auto& info) { return std::string(info.param.name); });

// Reads the checked-in golden files from the source tree into fresh records. A chosen set of
// fields is compared against the fixture builders.
TEST(Import, GoldenFilesReadIntoEmptyRecords) {
    // The hand-written files, not the writer's output, fill fresh records.
    struct Case {
        Rec (*build)();
        std::uint16_t model;
        std::uint32_t firmware;
        std::uint32_t ports;
        const char* file;
    };
    const Case cases[] = {
        {&test::goldenA, 0x211, 0x01030000, 1, "writer_a_211.txt"},
        {&test::goldenE4, 0x334, 0x02030000, 4, "writer_e_334.txt"},
        {&test::goldenF, 0x308, 0x01240000, 8, "writer_f_308.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        std::FILE* f = std::fopen(
            (std::string(OV_SOURCE_DIR) + "/configurator/config/tests/golden/" + c.file).c_str(),
            "r");
        ASSERT_NE(f, nullptr);
        Rec r(c.model, c.firmware, c.ports);
        std::uint32_t mask = 0;
        // The return value is not checked here; the fields compared below are.
        importConfiguration(*r.s, f, mask);
        std::fclose(f);
        const Rec want = c.build();
        EXPECT_EQ(r.str(kCodeServerName), want.str(kCodeServerName));
        EXPECT_EQ(r.str(kCodePassword), want.str(kCodePassword));
        // The golden files comment out the IP address line, so the fresh record keeps 0.
        EXPECT_EQ(r.address(kCodeIpAddress), 0u);  // commented out
        EXPECT_EQ(r.address(kCodeNetmask), want.address(kCodeNetmask));
        // Compares slot p of each value read at port 0, for every port of the case.
        for (int p = 0; p < static_cast<int>(c.ports); ++p) {
            EXPECT_EQ(r.u8(kCodeOpMode, p), want.u8(kCodeOpMode, p)) << p;
            EXPECT_EQ(r.u8(kCodeParity, p), want.u8(kCodeParity, p)) << p;
            EXPECT_EQ(r.u16(kCodeServerTcpPort, p), want.u16(kCodeServerTcpPort, p)) << p;
            EXPECT_EQ(r.u16(kCodeServerDelimiter1, p), want.u16(kCodeServerDelimiter1, p)) << p;
        }
        EXPECT_EQ(r.get(kCodeAccessTable), want.get(kCodeAccessTable));
    }
}

// A CR LF header with a commented label line and the given model. Only the text after it varies
// between tests.
std::string header(const char* model) {
    return std::string("[Vexor Configuration File]\r\n# [Model Name]\r\nModelName\t") + model +
           "\r\n";
}

TEST(Import, MissingKeysLeaveEverythingAlone) {
    // Each family starts from its default record with 16 ports. The header always names 311, and
    // an empty file is imported as well. Neither text may change a byte or report a group.
    for (auto [model, firmware] : {std::pair{0x211, 0x01030000}, std::pair{0x311, 0x02030000},
                                   std::pair{0x302, 0x02030000}, std::pair{0x303, 0x01240000}}) {
        Rec r(static_cast<std::uint16_t>(model), static_cast<std::uint32_t>(firmware), 16);
        const std::vector<std::uint8_t> bytes = makeDefaultRecord(r.s->model, r.s->firmware);
        std::copy(bytes.begin(), bytes.end(), r.bytes().begin());
        const Rec before(r);
        // importInto still expects importConfiguration to return true here: the mismatched model
        // line and the empty text are not rejected, they just yield mask 0.
        EXPECT_EQ(importInto(r, header("311") + "# nothing but comments\r\n#ServerName\tx\r\n"),
                  0u);
        EXPECT_TRUE(sameBytes(before, r));
        EXPECT_EQ(importInto(r, ""), 0u);
        EXPECT_TRUE(sameBytes(before, r));
    }
}

TEST(Import, SingleKeysAndTheirGroups) {
    Rec r(0x211, 0x01040000, 1);
    r.addr(kCodeIpAddress, "10.0.0.1").text(kCodePassword, "old");
    // Names and passwords are the rest of their line, so that names with blanks survive a file.
    EXPECT_EQ(importInto(r, header("211") + "ServerName\tmy server \t\r\n"), kGroupName);
    EXPECT_EQ(r.str(kCodeServerName), "my server");
    EXPECT_EQ(importInto(r, header("211") + "Password\t\r\n"), kGroupPassword);
    EXPECT_EQ(r.str(kCodePassword), "");
    // A commented IP address line leaves the stored address as it was.
    EXPECT_EQ(importInto(r, header("211") + "#IPAddress\t10.9.9.9\r\n"), 0u);
    EXPECT_EQ(r.address(kCodeIpAddress), ip("10.0.0.1"));
    EXPECT_EQ(importInto(r, header("211") + "IPAddress\t10.9.9.9\r\n"), kGroupIp);
    EXPECT_EQ(r.address(kCodeIpAddress), ip("10.9.9.9"));
    r.addr(kCodeGateway, "0.0.0.0");
    EXPECT_EQ(importInto(r, exported(r)) & kGroupGateway, kGroupGateway);
    EXPECT_EQ(r.address(kCodeGateway), kNoAddress);
    // Values that do not convert.
    EXPECT_EQ(importInto(r, header("211") + "Netmask\t\tgarbage\r\nBaudRate\tfast\r\n"),
              kGroupNetmask | kGroupSerial);
    EXPECT_EQ(r.address(kCodeNetmask), kNoAddress);
    EXPECT_EQ(r.u8(kCodeBaudRate), 0u);
    // Family 211 takes the flag bits straight.
    importInto(r, header("211") + "DeliCharFlag\t2\r\nDelimiter1\t0D\r\nDelimiter2\t0x0a\r\n");
    EXPECT_EQ(r.u16(kCodeServerDelimiter1), 0xFF0Du);
    EXPECT_EQ(r.u16(kCodeServerDelimiter2), 0x000Au);
}

TEST(Import, AccessTableListsOnlyWhatTheFileHas) {
    Rec r(0x311, 0x02030000, 1);
    r.access(1, "9.9.9.9", "255.255.255.255", 0xFF).access(2, "8.8.8.8", "255.0.0.0", 0x1);
    // The file lists only entry 1's address and mask. The flag word becomes 0 and every other
    // entry is cleared, including entry 2, which was set before the import.
    EXPECT_EQ(importInto(r, header("311") + "AccessIP1\t10.1.0.0\r\nAccessMask1\t255.255.0.0\r\n"),
              kGroupAccess);
    const auto table = r.get(kCodeAccessTable);
    EXPECT_EQ(be32(table, 6), ip("10.1.0.0"));
    EXPECT_EQ(be32(table, 10), ip("255.255.0.0"));
    EXPECT_EQ(le16(table, 14), 0u);
    // Offsets 16 to 645 cover entries 2 to 64.
    EXPECT_TRUE(std::all_of(table.begin() + 16, table.begin() + 646,
                            [](std::uint8_t b) { return b == 0; }));
    // A "match any" netmask and an empty entry come back as they were written.
    importInto(r, header("311") +
                      "AccessIP1\t10.1.0.0\r\nAccessMask1\t0.0.0.0\r\nAccessPFlag1\tffff\r\n"
                      "AccessIP2\t\r\nAccessMask2\t0.0.0.0\r\nAccessPFlag2\t0\r\n");
    const auto again = r.get(kCodeAccessTable);
    EXPECT_EQ(be32(again, 10), 0u);
    EXPECT_EQ(le16(again, 14), 0xFFFFu);
    EXPECT_TRUE(
        std::all_of(again.begin() + 16, again.begin() + 26, [](std::uint8_t b) { return b == 0; }));
}

// Every kind of access-table entry comes back byte for byte through every family's reader: the
// file writes 0.0.0.0 and 255.255.255.255 addresses alike (empty), so the reader tells them apart
// by the rest of the entry.
TEST(Import, AccessTableEntriesOfEveryKindRoundTrip) {
    struct Entry {
        int n;
        const char* address;
        const char* netmask;
        std::uint16_t flags;
    };
    const Entry entries[] = {
        {1, "10.1.0.0", "255.255.0.0", 0x3},     // a real grant
        {2, "0.0.0.0", "0.0.0.0", 0xFFFF},       // a grant to any host
        {3, "0.0.0.0", "0.0.0.0", 0},            // zero-filled
        {4, "0.0.0.0", "255.255.255.255", 0x1},  // no address, yet a grant
        {5, "192.168.7.9", "255.255.255.255", 0},
        {64, "172.16.0.0", "255.240.0.0", 0x8001},
    };
    struct Reader {
        std::uint16_t model;
        std::uint32_t firmware;
        std::uint32_t ports;
    };
    const Reader readers[] = {{0x211, 0x01030000, 1}, {0x211, 0x01040000, 1},
                              {0x311, 0x02020000, 1}, {0x311, 0x02030000, 1},
                              {0x304, 0x02030000, 4}, {0x308, 0x01240000, 8}};
    for (const Reader& reader : readers) {
        SCOPED_TRACE(testing::Message() << std::hex << reader.model << " " << reader.firmware);
        Rec original(reader.model, reader.firmware, reader.ports);
        const std::vector<std::uint8_t> plausible =
            makeDefaultRecord(reader.model, reader.firmware);
        std::copy(plausible.begin(), plausible.end(), original.bytes().begin());
        // The rest of the table holds the canonical empty entry.
        for (int n = 1; n <= 64; ++n) original.access(n, "255.255.255.255", "255.255.255.255", 0);
        for (const Entry& e : entries) original.access(e.n, e.address, e.netmask, e.flags);
        const std::string file = exported(original);

        Rec target(original);
        // Zeroes the target's table, so the import must rebuild every entry from the file rather
        // than keep the old bytes.
        std::array<std::uint8_t, kAccessTableSize> zeros{};
        target.f().set(target.bytes(), kCodeAccessTable, 0, zeros);
        ASSERT_NE(target.get(kCodeAccessTable), original.get(kCodeAccessTable));
        EXPECT_EQ(importInto(target, file) & kGroupAccess, kGroupAccess);
        const auto want = original.get(kCodeAccessTable), got = target.get(kCodeAccessTable);
        // Skips the header and names the failing entry from its offset, at ten bytes per entry.
        for (std::size_t i = kAccessHeaderSize; i < kAccessTableSize; ++i)
            ASSERT_EQ(got[i], want[i]) << "entry " << (i - kAccessHeaderSize) / 10 + 1;
        EXPECT_TRUE(sameBytes(original, target));
    }
}

TEST(Conversions, AccessEntryAddressByTheRestOfTheEntry) {
    struct Case {
        const char* text;
        std::uint32_t netmask;
        std::uint16_t flags;
        std::uint32_t address;
    };
    const Case cases[] = {
        {"", kNoAddress, 0, kNoAddress},  // the empty entry
        {"", kNoAddress, 0x1, 0},
        {"", 0, 0, 0},
        {"", 0, 0xFFFF, 0},
        {"", 0xFFFF0000, 0, 0},
        {"0.0.0.0", kNoAddress, 0, 0},  // written out, it means what it says
        {"255.255.255.255", 0, 0x2, kNoAddress},
        {"10.1.2.3", kNoAddress, 0, 0x0A010203},
    };
    for (const Case& c : cases)
        EXPECT_EQ(accessEntryAddress(c.text, c.netmask, c.flags), c.address)
            << '"' << c.text << "\" " << std::hex << c.netmask << " " << c.flags;
}

TEST(Import, PerPortLinesWithFewerValues) {
    Rec r(0x304, 0x02030000, 4);
    for (int p = 0; p < 4; ++p) r.num(kCodeBaudRate, 9, p).num(kCodeOpMode, kModeUdp, p);
    // The line has only two values for four ports. Ports 2 and 3 read the missing values as empty,
    // giving 0, while the op mode, absent from the file, keeps kModeUdp.
    EXPECT_EQ(importInto(r, header("304") + "BaudRate\t5\t6\r\n"), kGroupSerial);
    const auto baud = r.get(kCodeBaudRate);
    EXPECT_EQ(baud[0], 5);
    EXPECT_EQ(baud[1], 6);
    EXPECT_EQ(baud[2], 0);  // missing values read as empty
    EXPECT_EQ(baud[3], 0);
    EXPECT_EQ(r.u8(kCodeOpMode, 3), kModeUdp);
    // Delimiter flags decide the delimiter words; characters without flags are disabled.
    importInto(r, header("304") +
                      "RAWDeliCharFlag\t3\t1\t2\t5\r\nRAWDelimiter1\td\td\td\td\r\n"
                      "RAWDelimiter2\ta\ta\ta\ta\r\nCLIDelimiter1\t41\r\n");
    EXPECT_EQ(r.u16(kCodeServerDelimiter1, 0), 0x000Du);
    EXPECT_EQ(r.u16(kCodeServerDelimiter2, 0), 0x000Au);
    EXPECT_EQ(r.u16(kCodeServerDelimiter2, 1), 0xFFFFu);
    EXPECT_EQ(r.u16(kCodeServerDelimiter1, 2), 0xFFFFu);
    EXPECT_EQ(r.u16(kCodeServerDelimiter1, 3), 0xFFFFu);
    EXPECT_EQ(r.u16(kCodeServerDelimiter2, 3), 0xFFFFu);
    EXPECT_EQ(r.u16(kCodeClientDelimiter1, 0), 0xFFFFu);
}

TEST(Import, Family303FlowAndIoControl) {
    Rec r(0x303, 0x01240000, 16);
    // Family 303 reads flow control as hex per port: "c0" and "40".
    EXPECT_EQ(importInto(r, header("303") + "FlowControl\tc0\t40\r\n"), kGroupSerial);
    EXPECT_EQ(r.u8(kCodeFlowControl, 0), 0xC0u);
    EXPECT_EQ(r.u8(kCodeFlowControl, 1), 0x40u);
    // An IO control line without its flow line keeps the flow bits.
    importInto(r, header("303") + "IOControl\t43\r\n");
    EXPECT_EQ(r.u8(kCodeFlowControl, 0), 0xC0u);
    EXPECT_EQ(r.u8(kCodeParity, 0), 0x40u);
}

TEST(Import, ShortLayoutReaderIgnoresTheLongLayoutsLines) {
    Rec longer = test::golden311(true);
    // The model is changed so that the exported header names 0x311. The file still carries the
    // long layout's lines, such as ASPPDel1.
    longer.s->model = 0x311;
    const std::string file = exported(longer);
    ASSERT_NE(file.find("ASPPDel1\t2"), std::string::npos);
    Rec shorter(0x311, 0x02020000, 1);
    // Saves configRecord past the short layout's 1030 bytes. The import must not touch those
    // bytes.
    const std::vector<std::uint8_t> tail(shorter.s->configRecord.begin() + 1030,
                                         shorter.s->configRecord.end());
    importInto(shorter, file);
    EXPECT_EQ(shorter.u16(kCodeServerTcpPort), 4100u);
    // The fill byte 0x5A survives because the short layout has no host delimiter setting.
    EXPECT_EQ(shorter.get(kCodeHostDelimiter1, 0, 0x5A)[0], 0x5A);  // no such setting
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), shorter.s->configRecord.begin() + 1030));
}

TEST(Import, RecordWithoutFamilyReadsNothing) {
    // A default-constructed ServerRecord has no bound family. The import returns false and leaves
    // the mask at 0.
    ServerRecord server;
    TextFile file(header("211") + "ServerName\tx\r\n");
    std::uint32_t mask = 0;
    EXPECT_FALSE(importConfiguration(server, file.get(), mask));
    EXPECT_EQ(mask, 0u);
}

TEST(DefaultRecord, PlausibleForEveryRowAndStableThroughAFile) {
    // Checks each family-table row at its lowest firmware. The default record must be exactly the
    // family's size, hold the expected name, address and per-port defaults, and survive export and
    // import unchanged.
    for (const FamilyRow& row : familyTable()) {
        const std::uint32_t firmware = row.lowestFirmware;
        SCOPED_TRACE(testing::Message() << std::hex << row.model << " " << firmware);
        const std::vector<std::uint8_t> bytes = makeDefaultRecord(row.model, firmware);
        ASSERT_EQ(bytes.size(), row.routines->size());
        const int slots = portSlots(row.routines);
        Rec r(row.model, firmware, static_cast<std::uint32_t>(slots));
        std::copy(bytes.begin(), bytes.end(), r.bytes().begin());
        EXPECT_EQ(r.str(kCodeServerName), "Vexor");
        EXPECT_EQ(r.address(kCodeIpAddress), 0xC0A87FFEu);
        EXPECT_EQ(r.address(kCodeGateway), kNoAddress);
        for (int p = 0; p < slots; ++p) {
            EXPECT_EQ(r.u8(kCodeOpMode, p), kModeTcpServer);
            // Ports are numbered from 4001, so slot 3 is 4004.
            EXPECT_EQ(r.u16(kCodeServerTcpPort, p), 4001u + p);
            EXPECT_EQ(r.u8(kCodeBaudRate, p), 9u);
            EXPECT_EQ(r.u8(kCodeDataBits, p), 3u);
        }
        const Rec before(r);
        EXPECT_NE(importInto(r, exported(r)), 0u);
        EXPECT_TRUE(sameBytes(before, r));
    }
    // The options replace the name, the IP address and the first TCP port. Port slot 3 then gets
    // 5000 + 3 = 5003.
    DefaultRecordOptions options;
    options.name = "Custom";
    options.address = ip("127.0.0.5");
    options.firstTcpPort = 5000;
    const auto bytes = makeDefaultRecord(0x302, 0x02030000, options);
    Rec r(0x302, 0x02030000, 4);
    std::copy(bytes.begin(), bytes.end(), r.bytes().begin());
    EXPECT_EQ(r.str(kCodeServerName), "Custom");
    EXPECT_EQ(r.address(kCodeIpAddress), ip("127.0.0.5"));
    EXPECT_EQ(r.u16(kCodeServerTcpPort, 3), 5003u);
    // This model and firmware pair yields no bytes.
    EXPECT_TRUE(makeDefaultRecord(0x311, 0x02000000).empty());
}

}  // namespace
}  // namespace vexor::config
