// The six export writers against configuration files written out by hand, the file creation
// rules and the failure report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

#include "configurator/config/config_export.h"
#include "configurator/config/tests/fixtures.h"

namespace vexor {
namespace {

using test::Rec;

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string golden(const char* name) {
    return readFile(std::string(OV_SOURCE_DIR) + "/configurator/config/tests/golden/" + name);
}

// The golden files are kept with LF endings; the writers end every line with CR LF.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string exported(const Rec& r, bool* ok = nullptr) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    const bool result = exportConfiguration(f, *r.s);
    if (ok != nullptr) *ok = result;
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    return text;
}

// Shows the first differing line, which a plain string comparison of 500 lines does not.
void expectSameFile(const std::string& expected, const std::string& actual) {
    std::istringstream e(expected), a(actual);
    std::string el, al;
    int line = 0;
    while (true) {
        const bool me = static_cast<bool>(std::getline(e, el));
        const bool ma = static_cast<bool>(std::getline(a, al));
        ++line;
        if (!me && !ma) break;
        ASSERT_EQ(el, al) << "first difference at line " << line;
        ASSERT_EQ(me, ma) << "files end at different lines, line " << line;
    }
    EXPECT_EQ(expected, actual);
}

struct GoldenCase {
    const char* name;
    Rec (*build)();
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class GoldenFile : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFile, WriterProducesTheFileByteForByte) {
    const Rec r = GetParam().build();
    ASSERT_NE(r.s->family, nullptr);
    bool ok = false;
    const std::string text = exported(r, &ok);
    EXPECT_TRUE(ok);
    const std::string expected = golden(GetParam().name);
    ASSERT_FALSE(expected.empty());
    expectSameFile(withCrLf(expected), text);
}

INSTANTIATE_TEST_SUITE_P(
    Writers, GoldenFile,
    ::testing::Values(GoldenCase{"writer_a_211.txt", &test::goldenA},
                      GoldenCase{"writer_b_8211.txt", &test::goldenB},
                      GoldenCase{"writer_c_311.txt", [] { return test::golden311(false); }},
                      GoldenCase{"writer_d_8311.txt", [] { return test::golden311(true); }},
                      GoldenCase{"writer_e_334.txt", &test::goldenE4},
                      GoldenCase{"writer_e_301.txt", &test::goldenE1},
                      GoldenCase{"writer_f_308.txt", &test::goldenF}),
    [](const auto& info) {
        std::string n = info.param.name;
        return n.substr(0, n.find('.'));
    });

TEST(Export, EveryLineEndsInCrLf) {
    const std::string text = exported(test::goldenF());
    ASSERT_FALSE(text.empty());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            ASSERT_GT(i, 0u);
            ASSERT_EQ(text[i - 1], '\r') << "at byte " << i;
        }
    }
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
}

TEST(Export, LineBreaksInsideTextsBecomeBlanks) {
    Rec r(0x211, 0x01040000, 1);
    r.text(kCodeServerName, "evil\nPassword\tx");
    const std::string text = exported(r);
    EXPECT_NE(text.find("ServerName\tevil Password\tx\r\n"), std::string::npos);
    EXPECT_EQ(text.find("\nPassword\tx"), std::string::npos);
}

TEST(Export, OnePortThreeHundredsHavePairSectionsAndNoInterface) {
    // Two-port model: neither the Pair Connection sections nor the interface lines.
    Rec two(0x302, 0x02030000, 2);
    const std::string text = exported(two);
    EXPECT_EQ(text.find("# Pair Connection (Master)"), std::string::npos);
    EXPECT_EQ(text.find("InterFace"), std::string::npos);
    // A zero mode byte reads as Pair Connection (Slave) in the first slot only.
    EXPECT_NE(text.find("OPMode\t8\t0\r\n"), std::string::npos);
    Rec d2(0x332, 0x02030000, 2);
    EXPECT_NE(exported(d2).find("InterFace\t0\t0\r\n"), std::string::npos);
}

TEST(Export, WriteFailureIsReported) {
    // /dev/full accepts the buffer and fails when it is flushed, like a full disk.
    std::FILE* full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    const Rec r = test::goldenA();
    EXPECT_FALSE(exportConfiguration(full, *r.s));
    std::fclose(full);

    // Unbuffered, the first write already fails; the writer still runs to its end.
    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    EXPECT_FALSE(exportConfiguration(full, *test::goldenF().s));
    std::fclose(full);
}

TEST(Export, RecordWithoutFamilyIsRefused) {
    ServerRecord server;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(exportConfiguration(f, server));
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    EXPECT_FALSE(exportConfiguration(nullptr, *test::goldenA().s));
}

class ExportFile : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/vxcfg-export-XXXXXX";
        ASSERT_NE(mkdtemp(dir), nullptr);
        dir_ = dir;
        path_ = dir_ + "/config.txt";
    }
    void TearDown() override {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    mode_t modeOf() const {
        struct stat st {};
        EXPECT_EQ(::stat(path_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    std::string dir_, path_;
};

TEST_F(ExportFile, NewFileIsOwnerOnly) {
    const mode_t old = ::umask(0);
    std::FILE* f = createExportFile(path_.c_str());
    ::umask(old);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_TRUE(exportConfiguration(f, *test::goldenA().s));
    EXPECT_EQ(std::fclose(f), 0);
    EXPECT_EQ(readFile(path_), withCrLf(golden("writer_a_211.txt")));
}

TEST_F(ExportFile, ExistingFileIsNarrowedAndTruncated) {
    {
        std::ofstream out(path_);
        out << std::string(100000, 'x');
    }
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    std::FILE* f = createExportFile(path_.c_str());
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_TRUE(exportConfiguration(f, *test::goldenB().s));
    std::fclose(f);
    EXPECT_EQ(readFile(path_), withCrLf(golden("writer_b_8211.txt")));
}

TEST_F(ExportFile, MissingDirectoryFails) {
    EXPECT_EQ(createExportFile((dir_ + "/no/such/file.txt").c_str()), nullptr);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(createExportFile(nullptr), nullptr);
}

}  // namespace
}  // namespace vexor
