// The six export writers against configuration files written out by hand, the file creation
// rules and the failure report.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "configurator/config/config_export.h"
#include "configurator/config/tests/fixtures.h"

namespace vexor::config {
namespace {

using test::Rec;

std::string readFile(const std::string& path) {
    // Read in binary mode so that the CR of each CR LF reaches the comparison unchanged.
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string golden(const char* name) {
    // OV_SOURCE_DIR locates the source tree. A missing golden file reads as empty, which the
    // caller's ASSERT_FALSE turns into a clear failure.
    return readFile(std::string(OV_SOURCE_DIR) + "/configurator/config/tests/golden/" + name);
}

// The golden files are kept with LF endings; the writers end every line with CR LF.
std::string withCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A '\r' is inserted before each '\n'. The input must have LF endings only, or a CR would
        // be doubled.
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string exported(const Rec& r, bool* ok = nullptr) {
    std::FILE* f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    // ok is optional so that tests which only need the text can omit it. The text is read back
    // whatever the writer returned.
    const bool result = exportConfiguration(f, *r.s);
    if (ok != nullptr) *ok = result;
    std::fflush(f);
    // The stream is rewound to its start before the loop reads back all that was written, in
    // 4096-byte chunks.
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
        // getline splits at '\n' only, so each CR stays at the end of its line and a line missing
        // its CR shows up as a difference.
        const bool me = static_cast<bool>(std::getline(e, el));
        const bool ma = static_cast<bool>(std::getline(a, al));
        ++line;
        if (!me && !ma) break;
        // ASSERT stops at the first differing line instead of reporting every shifted line after
        // it.
        ASSERT_EQ(el, al) << "first difference at line " << line;
        ASSERT_EQ(me, ma) << "files end at different lines, line " << line;
    }
    // The whole-text check also catches what line splitting hides, such as a missing final line
    // break.
    EXPECT_EQ(expected, actual);
}

struct GoldenCase {
    const char* name;
    Rec (*build)();
    // PrintTo makes gtest name the golden file in failure output instead of dumping the struct's
    // bytes.
    friend void PrintTo(const GoldenCase& c, std::ostream* os) { *os << c.name; }
};

class GoldenFile : public ::testing::TestWithParam<GoldenCase> {};

TEST_P(GoldenFile, WriterProducesTheFileByteForByte) {
    const Rec r = GetParam().build();
    // The writer needs the record's family routines bound, so a builder that leaves them unset
    // fails here first.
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
        // Parameter names may hold only letters, digits and underscores, so the extension is cut:
        // "writer_a_211.txt" becomes "writer_a_211".
        return n.substr(0, n.find('.'));
    });

TEST(Export, EveryLineEndsInCrLf) {
    const std::string text = exported(test::goldenF());
    ASSERT_FALSE(text.empty());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\n') {
            // Guards text[i - 1]: a file that begins with '\n' fails here instead of reading
            // before the buffer.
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
    // The newline inside the name becomes a blank, so "Password" cannot start a line of its own
    // and read as a key on import. The tab is kept.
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
    // The buffered case fails only when the writer flushes, so the result must include the flush.
    EXPECT_FALSE(exportConfiguration(full, *r.s));
    std::fclose(full);

    // Unbuffered, the first write already fails; the writer still runs to its end.
    full = std::fopen("/dev/full", "w");
    ASSERT_NE(full, nullptr);
    std::setvbuf(full, nullptr, _IONBF, 0);
    // With _IONBF every write fails at once, and the writer still has to report false.
    EXPECT_FALSE(exportConfiguration(full, *test::goldenF().s));
    std::fclose(full);
}

TEST(Export, RecordWithoutFamilyIsRefused) {
    ServerRecord server;
    std::FILE* f = std::tmpfile();
    ASSERT_NE(f, nullptr);
    EXPECT_FALSE(exportConfiguration(f, server));
    // A record without a family writes nothing, so the file position stays at 0. A null FILE is
    // refused too.
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    EXPECT_FALSE(exportConfiguration(nullptr, *test::goldenA().s));
}

class ExportFile : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "vxcfg-export-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place, so pattern holds the unique directory's name
        // afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern.c_str();
        path_ = dir_ + "/config.txt";
    }
    // remove_all also clears the links, FIFOs and victims the tests leave in the directory.
    void TearDown() override { std::filesystem::remove_all(dir_); }
    mode_t modeOf() const {
        struct stat st {};
        // lstat reports the link itself, not its target. Masking with 07777 keeps only the
        // permission, set-id and sticky bits.
        EXPECT_EQ(::lstat(path_.c_str(), &st), 0);
        return st.st_mode & 07777;
    }
    // Nothing but the target and what the test put there: no temporary file is left behind.
    std::size_t entries() const {
        return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir_),
                                                      std::filesystem::directory_iterator()));
    }
    std::string dir_, path_;
};

TEST_F(ExportFile, NewFileIsOwnerOnly) {
    // With umask 0 nothing narrows the mode, so 0600 shows the writer's own choice. The old mask
    // is restored before any assertion can return.
    const mode_t old = ::umask(0);
    std::string error;
    const bool ok = exportConfigurationFile(path_, *test::goldenA().s, error);
    ::umask(old);
    ASSERT_TRUE(ok) << error;
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_EQ(readFile(path_), withCrLf(golden("writer_a_211.txt")));
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ExportFile, ExistingFileIsReplacedWhole) {
    {
        std::ofstream out(path_);
        out << std::string(100000, 'x');
    }
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    std::string error;
    // The old file is 100000 bytes of 'x' with mode 0644. The result must equal the golden text
    // with no leftover tail, end up 0600, and leave no second entry behind.
    ASSERT_TRUE(exportConfigurationFile(path_, *test::goldenB().s, error)) << error;
    EXPECT_EQ(modeOf(), 0600u);
    EXPECT_EQ(readFile(path_), withCrLf(golden("writer_b_8211.txt")));
    EXPECT_EQ(entries(), 1u);
}

// A link planted in a shared folder must not redirect the export (which holds the password) into
// another file, and nothing may be truncated before the target is checked.
TEST_F(ExportFile, RefusedTargetsAreLeftAlone) {
    const std::string victim = dir_ + "/victim";
    {
        std::ofstream out(victim);
        out << "keep me";
    }
    ASSERT_EQ(::symlink(victim.c_str(), path_.c_str()), 0);
    std::string error;
    EXPECT_FALSE(exportConfigurationFile(path_, *test::goldenA().s, error));
    EXPECT_NE(error.find("symbolic link"), std::string::npos) << error;
    EXPECT_EQ(readFile(victim), "keep me");
    struct stat st {};
    ASSERT_EQ(::lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));

    const std::string fifo = dir_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    error.clear();
    EXPECT_FALSE(exportConfigurationFile(fifo, *test::goldenA().s, error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    // Three entries remain: the victim, the untouched link, and the FIFO.
    EXPECT_EQ(entries(), 3u);
}

TEST_F(ExportFile, AnotherUsersFileIsRefused) {
    if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    {
        std::ofstream out(path_);
        out << "planted";
    }
    // The file is given to a user and group other than root's, so the writer sees a file that is
    // not its own.
    ASSERT_EQ(::chown(path_.c_str(), 65534, 65534), 0);
    std::string error;
    EXPECT_FALSE(exportConfigurationFile(path_, *test::goldenA().s, error));
    EXPECT_NE(error.find("belongs to another user"), std::string::npos) << error;
    EXPECT_EQ(readFile(path_), "planted");
    EXPECT_EQ(entries(), 1u);
}

TEST_F(ExportFile, FailedWriteKeepsTheOldFile) {
    {
        std::ofstream out(path_);
        out << "previous export";
    }
    ServerRecord unbound;  // no family: the writer fails
    std::string error;
    // The writer fails before the target is replaced, so the previous contents stay and no
    // temporary file is left.
    EXPECT_FALSE(exportConfigurationFile(path_, unbound, error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(readFile(path_), "previous export");
    EXPECT_EQ(entries(), 1u);

    // An open in a missing directory fails, and the system's error text ("No such file or
    // directory") reaches the caller's message.
    EXPECT_FALSE(exportConfigurationFile(dir_ + "/no/such/file.txt", *test::goldenA().s, error));
    EXPECT_NE(error.find("No such file"), std::string::npos) << error;
}

}  // namespace
}  // namespace vexor::config
