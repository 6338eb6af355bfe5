// The configurator window against vexor-sim on loopback: the commands with their prompts and
// messages, how the searches change the list, the enabling rules, and the task dialogs.
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMenu>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QLabel>
#include <QKeyEvent>
#include <QTableView>
#include <QThread>
#include <cstring>
#include <set>

#include "configurator/app/prompts.h"
#include "configurator/app/server_list_model.h"
#include "configurator/app/tests/app_test_support.h"
#include "tests/support/child_process.h"
#include "configurator/config/setting_values.h"
#include "configurator/config/tests/fixtures.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/sheet/sheet_page_views.h"
#include "configurator/sheet/sheet_window.h"
#include "configurator/tasks/search_task.h"
#include "configurator/tasks/set_configuration_task.h"
#include "configurator/tasks/unlock_task.h"
#include "configurator/tasks/upgrade_task.h"

namespace vexor::app {
namespace {

using namespace testing;

// The window's tests drive vexor-sim; they are skipped where it is not built.
using ConfiguratorWindow = ov::testing::SimTest<ov::testing::Sim::Vexor>;

// A record as Specify by IP Address leaves it (found, identified, loaded unless it has a
// password, Fixed), put into the window's list; the search engine ticked by hand.
RecordPtr addByAddress(MainWindow& window, const std::shared_ptr<ProtocolContext>& protocol,
                       const char* address) {
    auto context = std::make_shared<SearchContext>();
    context->destination = ip(address);
    tasks::SearchTask search(protocol, context, true);
    search.start();
    EXPECT_TRUE(waitFor(
        [&] {
            QThread::msleep(50);
            search.tick();
            return search.ended();
        },
        15000));
    const auto found = search.finishedServers();
    EXPECT_EQ(found.size(), 1u) << address;
    if (found.empty()) return nullptr;
    window.document().merge(found);
    window.redraw();
    return found.front();
}

QString cell(const MainWindow& w, int row, int column) {
    return w.serverList()->model()->index(row, column).data().toString();
}

std::vector<std::string> texts(const std::vector<ModalScript::Box>& boxes) {
    std::vector<std::string> out;
    for (const auto& b : boxes) out.push_back(b.text.toStdString());
    return out;
}

// Picks an operating mode for the sheet's current port as a user does (the view acts on
// `activated`).
void chooseMode(sheet::ConfigurationSheetDialog& sheet, const char* label) {
    QComboBox* mode = sheet.opMode->mode;
    const int row = mode->findText(QString::fromLatin1(label));
    mode->setCurrentIndex(row);
    emit mode->activated(row);
}

struct Window {
    std::shared_ptr<ProtocolContext> protocol = simContext();
    MainWindow window{protocol};
    Window() {
        window.setHostNotice({});
        window.show();
    }
};

TEST_F(ConfiguratorWindow, SpecifyByAddressAsksAgainAndMergesFixedRecords) {
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.1,model=0x311,serial=101,name=First",
                               "127.94.0.2,model=0x334,serial=102,password=pw"}));
    Window w;
    ModalScript script;
    script.type("Search by IP Address", "0.0.0.0")
        .box()
        .type("Search by IP Address", "127.94.0.9")  // nobody there
        .box()
        .type("Search by IP Address", "127.94.0.1");
    w.window.specifyByAddress();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(texts(script.boxes), (std::vector<std::string>{"Please input the valid IP address.",
                                                             "Specified Vexor not found."}));
    for (const auto& b : script.boxes) {
        EXPECT_EQ(b.icon, QMessageBox::Critical);
        EXPECT_EQ(b.caption, QStringLiteral("Configurator"));
    }
    ASSERT_EQ(w.window.document().size(), 1u);
    EXPECT_EQ(cell(w.window, 0, 2), QStringLiteral("127.94.0.1"));
    EXPECT_EQ(cell(w.window, 0, 4), QStringLiteral(" Fixed"));
    EXPECT_TRUE(
        w.window.detailPane()->toPlainText().contains(QStringLiteral("Name           First\n")));

    // A second server is appended and selected; the first again replaces its own row.
    ModalScript more;
    more.type("Search by IP Address", "127.94.0.2").type("Search by IP Address", "127.94.0.1");
    w.window.specifyByAddress();
    w.window.specifyByAddress();
    ASSERT_EQ(w.window.document().size(), 2u);
    EXPECT_EQ(cell(w.window, 1, 4), QStringLiteral("Locked Fixed"));
    EXPECT_EQ(w.window.serverList()->currentIndex().row(), 1);  // the last row
    EXPECT_TRUE(more.boxes.empty());
}

// Two servers that report one address, one of them with a port in TCP Client mode: message 142
// after the search; "No" closes the window (and so ends the program).
TEST_F(ConfiguratorWindow, SameAddressWarningAfterASearch) {
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.71,model=0x311,serial=71"}));
    for (const auto answer : {QMessageBox::Yes, QMessageBox::No}) {
        Window w;
        // Already listed: a server in TCP Client mode that reports the simulator's address.
        config::test::Rec client(0x311, 0x02030000, 1);
        client.num(kCodeOpMode, kModeTcpClient);
        client.s->serial = 1;
        client.s->reportedAddress = client.s->replyAddress = ip("127.94.0.71");
        w.window.document().merge({std::make_shared<ServerRecord>(*client.s)});
        w.window.redraw();
        ModalScript script;
        script.type("Search by IP Address", "127.94.0.71").box(answer);
        w.window.specifyByAddress();
        ASSERT_TRUE(script.done());
        EXPECT_TRUE(script.boxes[0].text.startsWith(
            "Warning!\nThe same IP address Vexors with TCP Client/Pair Master mode setting "
            "detected."));
        EXPECT_EQ(script.boxes[0].icon, QMessageBox::Critical);
        EXPECT_TRUE(
            waitFor([&] { return w.window.isVisible() == (answer == QMessageBox::Yes); }, 2000));
        EXPECT_EQ(w.window.document().size(), 2u);
    }
}

// What a command needs selected: {rows} -> Upgrade, Modify, Import, Export, Unlock.
TEST_F(ConfiguratorWindow, EnablingRules) {
    Window w;
    auto record = [](std::uint16_t model, std::uint8_t serial, bool lockedPassword) {
        auto r = std::make_shared<ServerRecord>();
        r->model = model;
        r->serial = serial;
        r->mac = {2, 0x7C, 0x4B, 0, 0, serial};
        r->replyAddress = r->reportedAddress = ip("127.94.1.1") + (serial << 24);
        if (lockedPassword) {
            r->passwordSet = 1;
            r->flags |= kFlagLocked;
        }
        return r;
    };
    w.window.document().rebuild(
        {record(0x311, 1, false), record(0x311, 2, true), record(0x334, 3, false)});
    w.window.redraw();
    struct Case {
        std::vector<int> rows;
        std::array<bool, 5> enabled;
    };
    const Case cases[] = {
        {{}, {false, false, false, false, false}},     {{0}, {true, true, true, true, false}},
        {{1}, {true, true, true, true, true}},         {{0, 1}, {true, true, true, false, true}},
        {{0, 2}, {false, false, false, false, false}},  // two models
        {{1, 2}, {false, false, false, false, true}},
    };
    const char* names[] = {"Upgrade", "Modify Configuration", "Import Configuration",
                           "Export Configuration", "Unlock"};
    for (const Case& c : cases) {
        w.window.selectRows(c.rows);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(w.window.action(names[i])->isEnabled(), c.enabled[i])
                << names[i] << " with " << c.rows.size() << " rows";
        // The "Setting" menu follows the same rules.
        for (QAction* a : w.window.settingMenu()->actions()) {
            if (a->text() == QLatin1String("Unlock")) {
                EXPECT_EQ(a->isEnabled(), c.enabled[4]);
            }
            if (a->text() == QLatin1String("Export Configuration")) {
                EXPECT_EQ(a->isEnabled(), c.enabled[3]);
            }
        }
    }
    // The status-bar prompt and the tooltip of each command.
    const struct {
        const char *name, *prompt, *tip;
    } texts[] = {
        {"Broadcast Search", "Broadcast search for all Vexor on loacl LAN", "Broadcast Search"},
        {"Specify by IP Address", "Search for an Vexor with specific IP address",
         "Specify by IP Address"},
        {"Upgrade", "Upgrade firmware", "Upgrade Firmware"},
        {"Modify Configuration", "Modify configuration", "Modify Configuration"},
        {"Export Configuration", "Export configuration from Vexor to file", "Export"},
        {"Import Configuration", "Import configuration from file to Vexor", "Import"},
        {"Unlock", "Input password to unlock Vexor", "Unlock"},
    };
    for (const auto& t : texts) {
        EXPECT_EQ(w.window.action(t.name)->statusTip().toStdString(), t.prompt);
        EXPECT_EQ(w.window.action(t.name)->toolTip().toStdString(), t.tip);
    }
    EXPECT_TRUE(w.window.action("Broadcast Search")->isEnabled());
    EXPECT_TRUE(w.window.action("Specify by IP Address")->isEnabled());
    // Several servers with a locked one: message 135 names the first locked one.
    w.window.selectRows({0, 1});
    ModalScript script;
    script.box();
    w.window.modifyConfiguration();
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text.toStdString(),
              "Vexor 02:7C:4B:00:00:02 is password protected. Please select \"unlock\" function "
              "to get the rights.");
}

TEST_F(ConfiguratorWindow, UnlockWithWrongAndRightPasswordAndTheServerWithout) {
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.11,model=0x311,password=right", "127.94.0.12,model=0x311",
                               "127.94.0.13,model=0x311,password=right"}));
    Window w;
    for (const char* a : {"127.94.0.11", "127.94.0.12", "127.94.0.13"})
        addByAddress(w.window, w.protocol, a);
    w.window.selectRows({0, 1, 2});
    std::vector<std::string> rows;
    ModalScript script;
    QString counter;
    script.type("Input Password", "wrong").task("Unlock status", "Close", [&](TaskDialog& d) {
        rows = column(d, 1);
        counter = d.statusLine()->text();
    });
    w.window.unlock();
    EXPECT_EQ(rows, (std::vector<std::string>{"FAIL", "OK", "FAIL"}));
    EXPECT_EQ(counter, QStringLiteral("3 / 3"));
    EXPECT_EQ(cell(w.window, 0, 4), QStringLiteral("Locked Fixed"));

    script.type("Input Password", "right").task("Unlock status", "Close", [&](TaskDialog& d) {
        rows = column(d, 1);
    });
    w.window.unlock();
    EXPECT_EQ(rows, (std::vector<std::string>{"OK", "OK", "OK"}));
    EXPECT_EQ(cell(w.window, 0, 4), QStringLiteral("Unlocked Fixed"));
    EXPECT_EQ(cell(w.window, 1, 4), QStringLiteral(" Fixed"));
    EXPECT_FALSE(w.window.action("Unlock")->isEnabled());
    EXPECT_TRUE(script.boxes.empty());
}

// One locked server: Modify asks for the password, a wrong one shows 136 and asks again, Cancel
// ends without a message.
TEST_F(ConfiguratorWindow, PasswordPromptAsksAgainUntilCancel) {
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.21,model=0x311,password=right"}));
    Window w;
    addByAddress(w.window, w.protocol, "127.94.0.21");
    w.window.selectRows({0});
    ModalScript script;
    script.type("Input Password", "wrong").box().type("Input Password", nullptr);
    w.window.modifyConfiguration();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(texts(script.boxes), std::vector<std::string>{"Password error. Please try again."});
    EXPECT_EQ(cell(w.window, 0, 4), QStringLiteral("Locked Fixed"));
    EXPECT_EQ(std::count(script.seen.begin(), script.seen.end(), QStringLiteral("Configuration")),
              0);
}

// Several servers at once, one of which refuses its restart: per-server results, a backup of each
// server taken before it was written.
TEST_F(ConfiguratorWindow, ModifySeveralServersShowsEachResult) {
    ScratchState state;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.31,model=0x311,serial=31",
                               "127.94.0.32,model=0x311,serial=32,fault=restart-refused",
                               "127.94.0.33,model=0x311,serial=33"}));
    Window w;
    for (const char* a : {"127.94.0.31", "127.94.0.32", "127.94.0.33"})
        addByAddress(w.window, w.protocol, a);
    w.window.selectRows({0, 1, 2});
    w.window.serverList()->selectionModel()->setCurrentIndex(
        w.window.serverList()->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    std::vector<std::string> rows;
    std::set<std::string> steps;
    ModalScript script;
    script.sheetOk().task("Set Configuration", "Close", [&](TaskDialog& d) {
        rows = column(d, 1);
        for (const std::string& t : rows) steps.insert(t);
    });
    w.window.modifyConfiguration();
    EXPECT_TRUE(script.done());
    EXPECT_EQ(rows, (std::vector<std::string>{"OK", "FAIL", "OK"}));
    EXPECT_TRUE(steps.count("Restart...") + steps.count("Login...") + steps.count("Wait...") +
                    steps.count("Connecting") >
                0);
    // The template's row is selected afterwards.
    EXPECT_EQ(w.window.serverList()->currentIndex().row(), 1);
    const QDir backups(state.path() + "/vexor-configurator/backups");
    const QFileInfoList files = backups.entryInfoList(QDir::Files);
    EXPECT_EQ(files.size(), 3);
    for (const QFileInfo& f : files)
        EXPECT_EQ(f.permissions() & (QFile::ReadGroup | QFile::ReadOther), 0)
            << f.filePath().toStdString();
}

// Modify on two four-port servers through the real sheet: the ticked group (every port's operating
// mode, port 3 changed in the sheet) reaches both servers and nothing else does. Read back from the
// servers, each record is its own old one with just that byte changed: each keeps its name, and
// every port keeps its own TCP port.
TEST_F(ConfiguratorWindow, ModifyCarriesOnlyTheTickedGroupIntoEveryServer) {
    ScratchState state;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.81,model=0x334,serial=81,name=Hopper-A",
                               "127.94.0.82,model=0x334,serial=82,name=Hopper-B"}));
    Window w;
    // A server that was just written is restarting for a moment.
    const auto readBack = [&](const RecordPtr& server) {
        ServerRecord copy = *server;
        EXPECT_TRUE(waitFor(
            [&] {
                ConsoleConnection connection;
                if (getConfiguration(*w.protocol, copy, connection) == kOk) return true;
                QThread::msleep(100);
                return false;
            },
            10000));
        return copy;
    };
    std::vector<RecordPtr> servers;
    std::vector<ServerRecord> before;
    for (const char* a : {"127.94.0.81", "127.94.0.82"}) {
        servers.push_back(addByAddress(w.window, w.protocol, a));
        ASSERT_TRUE(servers.back());
        before.push_back(readBack(servers.back()));
    }
    ASSERT_EQ(before[0].portCount, 4u);
    ASSERT_NE(config::readNumber(before[0], kCodeServerTcpPort, 0),
              config::readNumber(before[0], kCodeServerTcpPort, 3));
    ASSERT_NE(config::readNumber(before[0], kCodeOpMode, 2), kModeTcpClient);

    w.window.selectRows({0, 1});
    w.window.serverList()->selectionModel()->setCurrentIndex(
        w.window.serverList()->model()->index(0, 0), QItemSelectionModel::NoUpdate);
    std::uint32_t mask = 0;
    std::vector<std::string> rows;
    ModalScript script;
    script
        .then([&](QWidget* widget) {
            auto* sheet = qobject_cast<sheet::ConfigurationSheetDialog*>(widget);
            if (!sheet || !sheet->isVisible()) return false;
            sheet->opMode->modeBox->setChecked(true);
            sheet->opMode->ports->setCurrentItem(sheet->opMode->ports->topLevelItem(2));
            chooseMode(*sheet, "TCP Client");
            QObject::connect(sheet, &QDialog::accepted, [&mask, sheet] { mask = sheet->mask(); });
            press(sheet->buttons()->button(QDialogButtonBox::Ok));
            return true;
        })
        .task("Set Configuration", "Close", [&](TaskDialog& d) { rows = column(d, 1); });
    w.window.modifyConfiguration();
    ASSERT_TRUE(script.done());
    EXPECT_EQ(mask, kGroupOpMode);
    EXPECT_EQ(rows, (std::vector<std::string>{"OK", "OK"}));

    for (std::size_t i = 0; i < servers.size(); ++i) {
        const ServerRecord after = readBack(servers[i]);
        ServerRecord expected = before[i];
        config::writeNumber(expected, kCodeOpMode, 2, kModeTcpClient);
        ASSERT_EQ(after.configLength, before[i].configLength);
        int changed = 0;
        for (std::size_t b = 0; b < after.configLength; ++b) {
            EXPECT_EQ(after.configRecord[b], expected.configRecord[b])
                << "server " << i << " byte " << b;
            changed += after.configRecord[b] != before[i].configRecord[b];
        }
        EXPECT_EQ(changed, 1) << "server " << i;
        EXPECT_EQ(config::readText(after, kCodeServerName), i == 0 ? "Hopper-A" : "Hopper-B");
    }
}

// Modify with the IP address and the operating modes ticked, a port set to TCP Client, while two
// listed servers report one address: message 143. "No" opens the sheet again (Cancel there ends
// the command and writes nothing); "Yes" goes on to Set Configuration.
TEST_F(ConfiguratorWindow, SameAddressCautionBeforeWritingModesAndAddress) {
    ScratchState state;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.91,model=0x311,serial=91"}));
    Window w;
    ASSERT_TRUE(addByAddress(w.window, w.protocol, "127.94.0.91"));
    // Another listed server that reports the same address.
    config::test::Rec twin(0x311, 0x02030000, 1);
    twin.s->serial = 2;
    twin.s->reportedAddress = twin.s->replyAddress = ip("127.94.0.91");
    w.window.document().merge({std::make_shared<ServerRecord>(*twin.s)});
    w.window.redraw();
    w.window.selectRows({0});

    int sheets = 0;
    const auto fillSheet = [&](bool ok) {
        return [&sheets, ok](QWidget* widget) {
            auto* sheet = qobject_cast<sheet::ConfigurationSheetDialog*>(widget);
            if (!sheet || !sheet->isVisible()) return false;
            ++sheets;
            if (!ok) {
                press(sheet->buttons()->button(QDialogButtonBox::Cancel));
                return true;
            }
            sheet->network->ipBox->setChecked(true);
            sheet->network->ipEdit->setText(QStringLiteral("127.94.0.91"));
            sheet->opMode->modeBox->setChecked(true);
            chooseMode(*sheet, "TCP Client");
            press(sheet->buttons()->button(QDialogButtonBox::Ok));
            return true;
        };
    };
    ModalScript refused;
    refused.then(fillSheet(true)).box(QMessageBox::No).then(fillSheet(false));
    w.window.modifyConfiguration();
    ASSERT_TRUE(refused.done());
    EXPECT_EQ(sheets, 2);
    ASSERT_EQ(refused.boxes.size(), 1u);
    EXPECT_TRUE(refused.boxes[0].text.startsWith(
        "Warning!\nUse Configurator to set the same IP address Vexors  to TCP Client/Pair Master "
        "mode will fail ."));
    EXPECT_EQ(refused.boxes[0].icon, QMessageBox::Critical);
    // Had a Set Configuration dialog opened, no step would close it and Modify would not return.

    ModalScript accepted;
    std::vector<std::string> rows;
    accepted.then(fillSheet(true))
        .box(QMessageBox::Yes)
        .task("Set Configuration", "Close", [&](TaskDialog& d) { rows = column(d, 1); });
    w.window.modifyConfiguration();
    ASSERT_TRUE(accepted.done());
    EXPECT_EQ(rows, std::vector<std::string>{"OK"});
}

TEST_F(ConfiguratorWindow, ExportThenImportIntoAnotherServerOfTheSameModel) {
    ScratchState state;
    QTemporaryDir dir;
    const QString file = dir.path() + "/first.txt";
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.41,model=0x311,serial=41,name=Kiln-feed",
                               "127.94.0.42,model=0x311,serial=42,name=Other",
                               "127.94.0.43,model=0x334,serial=43"}));
    Window w;
    for (const char* a : {"127.94.0.41", "127.94.0.42", "127.94.0.43"})
        addByAddress(w.window, w.protocol, a);
    QString chosen = file;
    w.window.setFileChooser([&](FileKind) { return chosen; });

    w.window.selectRows({0});
    ModalScript script;
    script.box();
    w.window.exportConfiguration();
    ASSERT_EQ(texts(script.boxes), std::vector<std::string>{"Export configuration to file OK."});
    EXPECT_EQ(script.boxes[0].icon, QMessageBox::Information);
    ASSERT_TRUE(QFile::exists(file));

    w.window.selectRows({1});
    std::vector<std::string> rows;
    script.sheetOk().task("Set Configuration", "Close",
                          [&](TaskDialog& d) { rows = column(d, 1); });
    w.window.importConfiguration();
    EXPECT_EQ(rows, std::vector<std::string>{"OK"});
    EXPECT_STREQ(w.window.document().at(1)->serverName, "Kiln-feed");
    EXPECT_TRUE(w.window.detailPane()->toPlainText().contains(QStringLiteral("Kiln-feed")));

    // The import restarted the server; the checks below read it again once it answers.
    ASSERT_TRUE(waitFor([&] {
        ServerRecord probe = *w.window.document().at(1);
        ConsoleConnection connection;
        return getConfiguration(*w.protocol, probe, connection) == kOk;
    }));

    // The file's checks: another model, a first line that is not the header, no file.
    QFile blank(dir.path() + "/blank.txt");
    ASSERT_TRUE(blank.open(QIODevice::WriteOnly));
    blank.write("\n[Vexor Configuration File]\nModelName 311\n");
    blank.close();
    const struct {
        int row;
        QString path;
        const char* message;
    } cases[] = {
        {2, file, "Model type mismatch !"},
        {1, blank.fileName(), "File format error."},
        {1, dir.path() + "/missing.txt", "File not exist."},
    };
    for (const auto& c : cases) {
        w.window.selectRows({c.row});
        chosen = c.path;
        ModalScript checks;
        checks.box();
        w.window.importConfiguration();
        EXPECT_EQ(texts(checks.boxes), std::vector<std::string>{c.message});
    }
}

std::string makeImage(const QString& dir, const char* model) {
    const std::string path = (dir + "/image.rom").toStdString();
    // Through our own child-process helper rather than QProcess: Qt's process launcher is not
    // built with ThreadSanitizer, and after it the window thread's locking no longer reached
    // ThreadSanitizer, which then reported the workers' accesses as races.
    ov::testing::ChildProcess make;
    if (!make.start(OV_BIN_DIR "/vexor-sim", {"--make-image", path, "--model", model})) return {};
    return make.wait(10000) == 0 ? path : std::string();
}

TEST_F(ConfiguratorWindow, UpgradeShowsProgressAndAsksToRefreshOnlyAfterOk) {
    QTemporaryDir dir;
    const std::string image = makeImage(dir.path(), "0x311");
    ASSERT_FALSE(image.empty());
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.51,model=0x311,firmware=2.3,flash=1500",
                               "127.94.0.52,model=0x311,firmware=2.3,fault=stall"}));
    Window w;
    addByAddress(w.window, w.protocol, "127.94.0.51");
    addByAddress(w.window, w.protocol, "127.94.0.52");
    QString chosen = QString::fromStdString(image);
    w.window.setFileChooser([&](FileKind kind) {
        EXPECT_EQ(kind, FileKind::Firmware);
        return chosen;
    });

    // The whole upload: its texts, Close, then message 148 (No).
    w.window.selectRows({0});
    std::set<std::string> seen;
    ModalScript script;
    script.task("Upgrade Firmware", "Close", [&](TaskDialog& d) { seen.insert(column(d, 1)[0]); })
        .box(QMessageBox::No);
    w.window.upgrade();
    EXPECT_TRUE(seen.count("OK"));
    // On loopback the image may be out before the first tick that shows the row running, so
    // "Transmit" is not always drawn; the flash phase always is.
    EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const std::string& t) {
        return t.rfind("Write Flash - ", 0) == 0;
    }));
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_EQ(script.boxes[0].text.toStdString(),
              "Do you want to refresh the Vexor information now?");
    EXPECT_EQ(script.boxes[0].icon, QMessageBox::Question);

    // Stop while the stalled server is still taking the image: Cancel, no question.
    w.window.selectRows({1});
    ModalScript stop;
    stop.then([](QWidget* m) {
        auto* d = qobject_cast<TaskDialog*>(m);
        if (!d || column(*d, 1).empty()) return false;
        const std::string text = column(*d, 1)[0];
        if (text.rfind("Transmit - ", 0) != 0 && text.rfind("Write Flash - ", 0) != 0)
            return false;
        press(d->button());
        return true;
    });
    w.window.upgrade();
    EXPECT_TRUE(stop.done());
    EXPECT_TRUE(stop.boxes.empty());

    // An image above 1,024,000 bytes: refused with a message, nothing starts, Close asks nothing.
    QFile big(dir.path() + "/big.rom");
    ASSERT_TRUE(big.open(QIODevice::WriteOnly));
    big.write(QByteArray(1024001, '\x5a'));
    big.close();
    chosen = big.fileName();
    w.window.selectRows({0});
    int listed = -1;
    ModalScript refused;
    refused.box().task("Upgrade Firmware", "Stop",
                       [&](TaskDialog& d) { listed = d.list()->topLevelItemCount(); });
    w.window.upgrade();
    EXPECT_TRUE(refused.done());
    EXPECT_EQ(listed, 0);
    EXPECT_EQ(texts(refused.boxes),
              std::vector<std::string>{"The firmware file is larger than 1024000 bytes."});
}

// Every dialog closed while its workers are blocked in a server that does not answer: the dialog
// ends within its waits and the abandoned workers touch nothing freed (the ASan build runs this).
TEST_F(ConfiguratorWindow, ClosingTaskDialogsWhileWorkersAreBlocked) {
    QTemporaryDir dir;
    const std::string image = makeImage(dir.path(), "0x311");
    const int baseline = tasks::liveWorkerCount();
    {
        SimProcess sim;
        // The first holds every answer for a minute; the second answers datagrams late enough
        // that the identity query is still waiting when the search dialog is stopped.
        ASSERT_TRUE(startSim(sim, {"127.94.0.61,model=0x311,fault=delay,delay=60000",
                                   "127.94.0.62,model=0x311,fault=delay,delay=1500"}));
        auto protocol = simContext();
        protocol->settings.answerWaitMs = 60000;
        // As a search leaves it (its own datagrams are held too).
        auto record = std::make_shared<ServerRecord>();
        record->replyAddress = record->reportedAddress = ip("127.94.0.61");
        record->flags = kFlagFixed | kFlagIdentityKnown;
        record->model = 0x311;
        record->firmware = 0x02030000;
        const std::vector<RecordPtr> servers{record};
        const std::vector<std::shared_ptr<tasks::TaskEngine>> engines{
            std::make_shared<tasks::UnlockTask>(protocol, servers, "x"),
            std::make_shared<tasks::SetConfigurationTask>(protocol, servers, *record, 0),
            std::make_shared<tasks::UpgradeTask>(protocol, servers, image),
        };
        for (const auto& engine : engines) {
            auto dialog = std::make_unique<TaskDialog>(engine);
            QElapsedTimer opened;
            opened.start();
            ModalScript script;
            script.then([&](QWidget* m) {
                if (m != dialog.get() || opened.elapsed() < 400) return false;
                press(dialog->button());  // workers are blocked in their first answer
                return true;
            });
            QElapsedTimer timer;
            timer.start();
            dialog->exec();
            EXPECT_TRUE(script.done()) << engine->title();
            EXPECT_LT(timer.elapsed(), 8000) << engine->title();
            dialog.reset();
        }
        // The search: the first Stop ends the search, the second fails the unfinished row.
        auto context = std::make_shared<SearchContext>();
        context->destination = ip("127.94.0.62");
        context->timeoutMs = 2500;
        auto search = std::make_shared<tasks::SearchTask>(protocol, context, true);
        auto dialog = std::make_unique<TaskDialog>(search);
        std::vector<std::string> progress;
        ModalScript script;
        script.then([&](QWidget* m) {
            if (m != dialog.get() || column(*dialog, 3) != std::vector<std::string>{"Wait..."})
                return false;
            press(dialog->button());
            press(dialog->button());
            return true;
        });
        QObject::connect(dialog.get(), &QDialog::finished, [&] { progress = column(*dialog, 3); });
        EXPECT_EQ(dialog->exec(), QDialog::Accepted);
        EXPECT_EQ(progress, std::vector<std::string>{"Fail"});
        EXPECT_TRUE(search->finishedServers().empty());
        dialog.reset();
        search.reset();
    }
    // The simulator has gone: every abandoned worker's connection is closed and it ends.
    EXPECT_TRUE(waitFor([&] { return tasks::liveWorkerCount() <= baseline; }, 15000));
}

// The list's columns fit their widest texts (the reply address with the reported one in brackets,
// "Unlocked Fixed") beside the details, empty and full, without a horizontal scroll bar; a search
// by address that finds a server the full list cannot take says so and changes nothing.
TEST_F(ConfiguratorWindow, ColumnsFitAndAFullListSaysWhyNothingWasAdded) {
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.71,model=0x311,serial=71"}));
    Window w;
    QTableView* list = w.window.serverList();
    QApplication::processEvents();
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "empty list";
    std::vector<RecordPtr> full;
    for (int i = 0; i < 256; ++i) {
        auto r = std::make_shared<ServerRecord>();
        r->model = 0x311;
        r->serial = static_cast<std::uint16_t>(1000 + i);
        r->mac = {0xDD, 0xDD, 0xDD, 0xDD, 0xDD, static_cast<std::uint8_t>(i)};
        r->replyAddress = ip("192.168.127.254");
        r->reportedAddress = ip("255.255.255.254");
        r->passwordSet = 1;
        full.push_back(r);
    }
    w.window.document().merge(full);
    w.window.redraw();
    QApplication::processEvents();
    ASSERT_EQ(w.window.document().size(), 256u);
    EXPECT_EQ(list->horizontalScrollBar()->maximum(), 0) << "full list";
    EXPECT_EQ(cell(w.window, 0, 2), QStringLiteral("192.168.127.254(255.255.255.254)"));
    EXPECT_EQ(cell(w.window, 0, 4), QStringLiteral("Unlocked Fixed"));
    for (int c = 1; c < list->model()->columnCount(); ++c)
        EXPECT_LT(list->fontMetrics().horizontalAdvance(cell(w.window, 0, c)),
                  list->columnWidth(c))
            << "column " << c;

    w.window.selectRows({7});
    const QModelIndexList selected = list->selectionModel()->selectedRows();
    ModalScript script;
    script.type("Search by IP Address", "127.94.0.71").box();
    w.window.specifyByAddress();
    EXPECT_TRUE(script.done());
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_TRUE(script.boxes[0].text.contains(QStringLiteral("not added"))) << texts(script.boxes)[0];
    EXPECT_TRUE(script.boxes[0].text.contains(QStringLiteral("256 servers")));
    EXPECT_EQ(script.boxes[0].caption, QStringLiteral("Configurator"));
    EXPECT_EQ(w.window.document().size(), 256u);
    EXPECT_EQ(list->selectionModel()->selectedRows(), selected);
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected[0].row(), 7);
}

// A single-server operation on a slow server: the busy cursor and the command's prompt while it
// runs, "Ready" afterwards, and input made meanwhile is dropped rather than delivered at the end.
TEST_F(ConfiguratorWindow, ASlowSingleServerOperationShowsBusyAndDropsInput) {
    ScratchState state;
    QTemporaryDir dir;
    SimProcess sim;
    ASSERT_TRUE(startSim(sim, {"127.94.0.72,model=0x311,serial=72",
                               "127.94.0.73,model=0x311,serial=73,fault=delay,delay=400"}));
    Window w;
    addByAddress(w.window, w.protocol, "127.94.0.72");
    addByAddress(w.window, w.protocol, "127.94.0.73");
    ASSERT_EQ(w.window.document().size(), 2u);
    w.window.setFileChooser([&](FileKind) { return dir.path() + "/slow.txt"; });
    QLabel* status = nullptr;
    for (QLabel* l : w.window.findChildren<QLabel*>())
        if (l->accessibleName() == QStringLiteral("Status")) status = l;
    ASSERT_NE(status, nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Ready"));

    w.window.selectRows({1});
    bool busyCursor = false;
    QString busyText;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (QCursor* c = QApplication::overrideCursor(); c && c->shape() == Qt::WaitCursor) {
            busyCursor = true;
            busyText = status->text();
            // A key that would move the current row to the first server.
            QCoreApplication::postEvent(w.window.serverList(),
                                        new QKeyEvent(QEvent::KeyPress, Qt::Key_Home, Qt::NoModifier));
        }
    });
    probe.start(50);
    ModalScript script;
    script.box();
    w.window.action(QStringLiteral("Export Configuration"))->trigger();
    probe.stop();
    QApplication::processEvents();
    EXPECT_TRUE(script.done());
    EXPECT_TRUE(busyCursor);
    EXPECT_EQ(busyText, w.window.action(QStringLiteral("Export Configuration"))->statusTip());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(status->text(), QStringLiteral("Ready"));
    EXPECT_EQ(w.window.serverList()->currentIndex().row(), 1);
}

// Texts from a device are shown decoded and with their control characters escaped: a name cannot
// add a line to the detail pane. The password prompt sends what the server holds (Windows-1252)
// and refuses, by name, a character that a server's password cannot hold.
TEST_F(ConfiguratorWindow, DeviceTextsAreShownSafelyAndPasswordsEncodedWhole) {
    Window w;
    auto forged = std::make_shared<ServerRecord>();
    forged->model = 0x311;
    forged->replyAddress = ip("10.77.0.5");
    forged->reportedAddress = forged->replyAddress;
    std::strcpy(forged->serverName, "F\x1b\nIP Address     10.77.0.99 M\xfcller");
    w.window.document().merge({forged});
    w.window.redraw();
    w.window.selectRows({0});
    const QString pane = w.window.detailPane()->toPlainText();
    EXPECT_EQ(pane.count(QStringLiteral("\nIP Address")), 1) << pane.toStdString();
    EXPECT_TRUE(pane.contains(
        QStringLiteral("Name           F\\x1B\\x0AIP Address     10.77.0.99 M\u00fcller\n")))
        << pane.toStdString();
    EXPECT_FALSE(pane.contains(QChar(0x1B)));

    PasswordDialog prompt;
    prompt.field()->setText(QStringLiteral("Gr\u00fcn\u20ac"));
    EXPECT_EQ(prompt.password(), "Gr\xfcn\x80");
    prompt.field()->setText(QStringLiteral("\u0141\u00f3d\u017a"));
    // OK is refused with the message; the prompt stays until the test cancels it.
    ModalScript script;
    script.box().then([&](QWidget* m) {
        if (m != &prompt) return false;
        prompt.reject();
        return true;
    });
    QTimer::singleShot(0, &prompt, [&] { prompt.accept(); });
    EXPECT_EQ(prompt.exec(), QDialog::Rejected);
    EXPECT_TRUE(script.done());
    ASSERT_EQ(script.boxes.size(), 1u);
    EXPECT_TRUE(script.boxes[0].text.startsWith(QStringLiteral("Character 1 of the password")))
        << texts(script.boxes)[0];
    EXPECT_FALSE(script.boxes[0].text.contains(QChar(0x0141)));
}

}  // namespace
}  // namespace vexor::app
