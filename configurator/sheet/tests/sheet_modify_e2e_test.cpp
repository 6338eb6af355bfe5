// Modify through the sheet against vexor-sim on loopback: a four-port server's configuration is
// read, one port's operating mode and its TCP Server port are changed through the widgets, the
// set-configuration engine writes the checked group, and the record read back from the server
// differs from the one read before in exactly those settings' bytes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "configurator/config/setting_values.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/sheet_page_views.h"
#include "configurator/sheet/sheet_window.h"
#include "configurator/sheet/tests/sheet_test_support.h"
#include "configurator/tasks/set_configuration_task.h"
#include "configurator/tasks/tests/task_fixtures.h"

namespace vexor::sheet {
namespace {

using namespace vexor::sheet::testing;

// Ports of their own: the task and vxcfg tests may run with a simulator at the same time.
constexpr std::uint16_t kUdpPort = 43129;
constexpr std::uint16_t kTcpPort = 46100;
constexpr const char* kServer = "127.94.11.1";

// As Specify by IP Address finds it (the search by address gives the model's ports and masks,
// the identity query the rest), then Modify reads its configuration.
std::shared_ptr<ServerRecord> readServer(const ProtocolContext& protocol) {
    SearchContext search;
    search.destination = vexor::testing::ip(kServer);
    EXPECT_EQ(vexor::search(protocol, search), kOk);
    if (search.servers.total != 1) {
        ADD_FAILURE() << "found " << search.servers.total << " servers";
        return std::make_shared<ServerRecord>();
    }
    auto record = search.servers.items[0];
    record->replyAddress = vexor::testing::ip(kServer);
    SocketSet sockets;
    std::atomic<int> stop{0};
    EXPECT_EQ(identityWorker(protocol, sockets, *record, stop), kOk);
    ConsoleConnection connection;
    EXPECT_EQ(getConfiguration(protocol, *record, connection), kOk);
    return record;
}

using SheetModify = ov::testing::SimTest<ov::testing::Sim::Vexor>;

TEST_F(SheetModify, OnePortsModeAndTcpPortReachTheServer) {
    ov::testing::SimProcess sim;
    ASSERT_TRUE(tasks::testing::startSim(sim, {std::string(kServer) + ",model=0x334,serial=77"},
                                         kUdpPort, kTcpPort));
    const auto protocol = tasks::testing::simContext(kUdpPort, kTcpPort);

    const auto server = readServer(*protocol);
    ASSERT_TRUE(server->flags & kFlagConfigLoaded);
    ASSERT_EQ(server->portCount, 4u);
    const ServerRecord before = *server;
    ASSERT_EQ(config::readNumber(before, kCodeOpMode, 1), kModeTcpServer);
    ASSERT_NE(config::readNumber(before, kCodeServerTcpPort, 1), 6102u);

    // The sheet on a copy: port 2's TCP Server port through More Settings, then its mode.
    ServerRecord working = *server;
    ConfigurationSheetDialog sheet(working, 0, 1, false);
    sheet.show();
    sheet.opMode->modeBox->setChecked(true);
    sheet.opMode->ports->setCurrentItem(sheet.opMode->ports->topLevelItem(1));
    whenModal([](QWidget* w) {
        auto* d = qobject_cast<DetailDialog*>(w);
        ASSERT_NE(d, nullptr);
        d->entry(d->form().field(kCodeServerTcpPort))->setText("6102");
        press(d, QDialogButtonBox::Ok);
    });
    sheet.opMode->moreSettings->click();
    choose(sheet.opMode->mode, "TCP Client");
    press(&sheet, QDialogButtonBox::Ok);
    ASSERT_EQ(sheet.result(), QDialog::Accepted);
    ASSERT_EQ(sheet.mask(), kGroupOpMode);
    ASSERT_EQ(config::readNumber(working, kCodeOpMode, 1), kModeTcpClient);
    ASSERT_EQ(config::readNumber(working, kCodeServerTcpPort, 1), 6102u);

    tasks::SetConfigurationTask task(
        protocol, {server}, working, sheet.mask(),
        [](const ServerRecord&, std::string&) { return std::string("(not kept by this test)"); });
    task.start();
    ASSERT_TRUE(tasks::testing::tickUntil(
        task, [&] { return task.buttonText() == "Close"; }, 20000));
    EXPECT_EQ(task.rows().at(0).at(1), "OK");
    task.stop();

    const auto after = readServer(*protocol);
    ServerRecord expected = before;
    config::writeNumber(expected, kCodeServerTcpPort, 1, 6102);
    config::writeNumber(expected, kCodeOpMode, 1, kModeTcpClient);
    ASSERT_EQ(after->configLength, before.configLength);
    int changed = 0;
    for (std::size_t i = 0; i < before.configLength; ++i) {
        EXPECT_EQ(after->configRecord[i], expected.configRecord[i]) << "byte " << i;
        changed += after->configRecord[i] != before.configRecord[i];
    }
    // The mode byte and the port's two bytes (one of which may have been equal already).
    EXPECT_GE(changed, 2);
    EXPECT_LE(changed, 3);
    EXPECT_EQ(config::readNumber(*after, kCodeOpMode, 1), kModeTcpClient);
    EXPECT_EQ(config::readNumber(*after, kCodeServerTcpPort, 1), 6102u);
    EXPECT_EQ(config::readNumber(*after, kCodeOpMode, 0), kModeTcpServer);
}

}  // namespace
}  // namespace vexor::sheet
