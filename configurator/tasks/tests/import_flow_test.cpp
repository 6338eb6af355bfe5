// The import flow both front ends run: the file's errors before any server is touched, the model
// check per server, the import into a copy; and the same-address caution on edited settings.
#include "configurator/tasks/import_flow.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "configurator/config/config_export.h"
#include "configurator/config/config_import.h"
#include "configurator/config/safe_files.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/setting_codes.h"

namespace vexor::tasks {
namespace {

using config::test::Rec;

constexpr std::uint32_t kFirmware = 0x02030000;

class ImportFlow : public ::testing::Test {
protected:
    void SetUp() override {
        base = ::testing::TempDir() + "import_flow_" + std::to_string(getpid()) + "_";
    }
    void TearDown() override {
        for (const std::string& p : made) unlink(p.c_str());
    }
    std::string write(const std::string& name, const std::string& text) {
        const std::string path = base + name;
        std::ofstream(path, std::ios::binary) << text;
        made.push_back(path);
        return path;
    }
    // A file exported from a 0x311 server named "Imported" whose first port is a TCP client.
    std::string exported() {
        Rec r(0x311, kFirmware, 1);
        r.text(kCodeServerName, "Imported").num(kCodeOpMode, kModeTcpClient);
        const std::string path = base + "exported.txt";
        std::string error;
        EXPECT_TRUE(config::exportConfigurationFile(path, *r.s, error)) << error;
        made.push_back(path);
        return path;
    }
    static std::shared_ptr<ServerRecord> server(std::uint16_t model) {
        auto r = std::make_shared<ServerRecord>();
        r->model = model;
        return r;
    }

    std::string base;
    std::vector<std::string> made;
};

// Every way the file itself is refused, with the message the window shows for it (vxcfg prints
// the same text).
TEST_F(ImportFlow, RefusedFilesAndTheirMessages) {
    struct Case {
        const char* what;
        std::string path;
        ImportProblem problem;
        int id;
        std::string text;
    };
    const Case cases[] = {
        {"missing", base + "none.txt", ImportProblem::CannotOpen, kMsgFileNotExist,
         "File not exist."},
        {"a folder", ::testing::TempDir(), ImportProblem::CannotOpen, kMsgFileNotExist,
         "File not exist."},
        {"too large", write("big.txt", std::string(config::kMaxConfigurationFileBytes + 1, 'x')),
         ImportProblem::TooLarge, kMsgFileFormat, "File format error."},
        {"empty", write("empty.txt", ""), ImportProblem::Unreadable, kMsgFileFormat,
         "File format error."},
        {"bad first line", write("first.txt", "[Other File]\nModelName 311\n"),
         ImportProblem::Header, 0, config::kTextFormatError},
        {"no model line", write("model.txt", "[Vexor Configuration File]\nServerName x\n"),
         ImportProblem::Header, 0, config::kTextNoModel},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ImportFile file;
        const ImportProblem problem = file.open(c.path);
        EXPECT_EQ(problem, c.problem);
        EXPECT_EQ(file.message(problem).id, c.id);
        EXPECT_EQ(file.message(problem).text, c.text);
        if (c.problem == ImportProblem::TooLarge) {
            EXPECT_FALSE(file.loadError().empty());
        }
    }
}

TEST_F(ImportFlow, StopFlagEndsTheReading) {
    const std::atomic<int> stop{1};
    ImportFile file;
    const ImportProblem problem = file.open(exported(), &stop);
    EXPECT_EQ(problem, ImportProblem::Stopped);
    EXPECT_EQ(file.message(problem).id, kMsgFileNotExist);
}

// The file's model against every server: one other model among them refuses the whole import.
TEST_F(ImportFlow, ModelCheckPerServer) {
    struct Case {
        std::vector<std::uint16_t> models;
        ImportProblem problem;
    };
    const Case cases[] = {{{0x311}, ImportProblem::None},
                          {{0x311, 0x311, 0x311}, ImportProblem::None},
                          {{0x311, 0x334}, ImportProblem::ModelMismatch},
                          {{0x334, 0x311}, ImportProblem::ModelMismatch}};
    const std::string path = exported();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.models.size());
        std::vector<std::shared_ptr<ServerRecord>> servers;
        for (std::uint16_t m : c.models) servers.push_back(server(m));
        ImportFile file;
        ASSERT_EQ(file.open(path), ImportProblem::None);
        const ImportProblem problem = file.checkModels(servers);
        EXPECT_EQ(problem, c.problem);
        if (problem != ImportProblem::None) {
            EXPECT_EQ(file.message(problem).id, 0);
            EXPECT_EQ(file.message(problem).text, config::kTextModelMismatch);
        }
    }
}

// The import works on the copy it is given: the file's settings and their groups.
TEST_F(ImportFlow, ImportsIntoTheCopy) {
    ImportFile file;
    ASSERT_EQ(file.open(exported()), ImportProblem::None);
    Rec target(0x311, kFirmware, 1);
    target.text(kCodeServerName, "Before");
    ASSERT_EQ(file.checkModels({server(0x311)}), ImportProblem::None);
    std::uint32_t mask = 0;
    file.importInto(*target.s, mask);
    EXPECT_EQ(target.str(kCodeServerName), "Imported");
    EXPECT_EQ(target.u8(kCodeOpMode), kModeTcpClient);
    EXPECT_TRUE(mask & kGroupName);
    EXPECT_TRUE(mask & kGroupOpMode);
}

// The caution needs both groups edited, a client or master port in the edit, and two servers of
// one reported address.
TEST(SameAddressCaution, NeedsTheGroupsTheModeAndASharedAddress) {
    struct Case {
        std::uint32_t mask;
        std::uint8_t mode;
        bool sameAddress;
        bool caution;
    };
    const Case cases[] = {
        {kGroupOpMode | kGroupIp, kModeTcpClient, true, true},
        {kGroupOpMode | kGroupIp, kModePairMaster, true, true},
        {kGroupOpMode | kGroupIp, kModeTcpServer, true, false},
        {kGroupOpMode | kGroupIp, kModeTcpClient, false, false},
        {kGroupOpMode, kModeTcpClient, true, false},
        {kGroupIp | kGroupName, kModeTcpClient, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.mask << " " << int(c.mode) << " " << c.sameAddress);
        Rec edited(0x311, kFirmware, 1);
        edited.num(kCodeOpMode, c.mode);
        auto a = std::make_shared<ServerRecord>(), b = std::make_shared<ServerRecord>();
        a->reportedAddress = config::test::ip("10.0.0.5");
        b->reportedAddress = config::test::ip(c.sameAddress ? "10.0.0.5" : "10.0.0.6");
        EXPECT_EQ(sameAddressCaution(c.mask, *edited.s, {a, b}), c.caution);
    }
}

}  // namespace
}  // namespace vexor::tasks
