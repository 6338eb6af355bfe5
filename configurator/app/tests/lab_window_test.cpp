// Broadcast Search from the window, inside a network lab (scripts/lab, root only): 25 servers,
// some outside the configurator's subnet and two with passwords; and servers that share one
// address, each of which must get its own exchanges. The window's main thread enters the lab's
// configurator namespace, so the search, its workers and the host entries stay there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QTableView>
#include <QTemporaryDir>
#include <QThread>
#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

#include "configurator/app/main_window.h"
#include "configurator/app/server_list_model.h"
#include "configurator/app/task_dialog.h"
#include "configurator/app/tests/app_test_support.h"
#include "configurator/config/families.h"
#include "configurator/config/setting_values.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/setting_codes.h"
#include "configurator/tasks/search_task.h"
#include "tests/e2e/lab_env.h"

namespace vexor::app {
namespace {

// This thread inside the lab's configurator namespace for the life of the object.
class InNamespace {
public:
    explicit InNamespace(const std::string& name) {
        own_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
        const int fd = open(("/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
        entered_ = fd >= 0 && setns(fd, CLONE_NEWNET) == 0;
        if (fd >= 0) close(fd);
    }
    ~InNamespace() {
        if (entered_) setns(own_, CLONE_NEWNET);
        if (own_ >= 0) close(own_);
    }
    bool entered() const { return entered_; }

private:
    int own_ = -1;
    bool entered_ = false;
};

// The context a front end makes: this namespace's addresses, the real host tables.
std::shared_ptr<ProtocolContext> labContext() {
    auto protocol = std::make_shared<ProtocolContext>();
    EXPECT_GT(protocol->localAddresses.loadFromInterfaces(), 0);
    protocol->familyLookup = config::findFamily;
    return protocol;
}

TEST(ConfiguratorLab, BroadcastSearchRebuildsTheList) {
    e2e::Lab lab(1);
    if (!lab.ok()) GTEST_SKIP() << lab.reason();
    // 23 servers of every model in the configurator's subnet and in a foreign one, and two with
    // passwords in the foreign subnet.
    ASSERT_TRUE(lab.startSim({"--fleet", "23", "--base", "10.77.0.130", "--server",
                              "10.100.0.5,model=0x311,serial=905,password=pw", "--server",
                              "10.100.0.6,model=0x334,serial=906,password=pw"}));
    const std::vector<std::string> served = lab.simLines(25);
    ASSERT_EQ(served.size(), 25u);

    InNamespace inside(lab.var("LAB_CFG"));
    ASSERT_TRUE(inside.entered());
    auto protocol = labContext();
    MainWindow window(protocol);
    window.setHostNotice({});
    window.show();

    // Before: the first fleet server added by address (it comes back from the search as found,
    // not Fixed), and a Fixed server that does not answer (kept).
    auto missing = std::make_shared<ServerRecord>();
    missing->model = 0x311;
    missing->serial = 4242;
    missing->mac = {2, 0x7C, 0x4B, 9, 9, 9};
    missing->replyAddress = missing->reportedAddress = testing::ip("10.77.0.250");
    window.document().merge({missing});
    testing::ModalScript specify;
    specify.type("Search by IP Address", "10.77.0.130");
    window.specifyByAddress();
    ASSERT_EQ(window.document().size(), 2u);
    const RecordPtr first = window.document().at(1);
    ASSERT_NE(first->flags & kFlagFixed, 0u);

    int mostRunning = 0;
    bool rowsShown = false;
    auto watch = std::make_unique<testing::ModalScript>();
    watch->then([&](QWidget* w) {
        auto* d = qobject_cast<TaskDialog*>(w);
        auto* engine = d ? dynamic_cast<tasks::SearchTask*>(&d->engine()) : nullptr;
        if (!engine) return false;
        auto& search = *engine;
        int running = 0;
        for (std::size_t i = 0; i < search.foundCount(); ++i) {
            const int s = search.rowState(static_cast<int>(i)) & 0xFFF;
            running += s == tasks::SearchTask::kIdentity || s == tasks::SearchTask::kLoading;
        }
        mostRunning = std::max(mostRunning, running);
        rowsShown |= d->list()->topLevelItemCount() > 0;
        return false;  // watched to its end
    });
    window.broadcastSearch();
    watch.reset();

    EXPECT_EQ(mostRunning, 10);  // batches of ten
    EXPECT_TRUE(rowsShown);
    const auto& list = window.document().servers();
    ASSERT_EQ(list.size(), 26u);
    EXPECT_EQ(list[0], missing);  // kept Fixed records first
    EXPECT_NE(list[1], first);    // replaced in place by the found one
    EXPECT_EQ(list[1]->serial, first->serial);
    EXPECT_EQ(list[1]->flags & kFlagFixed, 0u);
    int locked = 0;
    for (const auto& r : list) {
        if (r == missing) continue;
        if (r->passwordSet & 1) {
            ++locked;
            EXPECT_EQ(r->flags & kFlagConfigLoaded, 0u) << r->serial;
            EXPECT_NE(r->flags & kFlagLocked, 0u);
        }
    }
    EXPECT_EQ(locked, 2);
    // The first row is selected and shown.
    EXPECT_EQ(window.serverList()->currentIndex().row(), 0);
    EXPECT_TRUE(window.isVisible());

    // An upgrade that the user chose to refresh: the list shows the version the server reports.
    QTemporaryDir scratch;
    const std::string image = (scratch.path() + "/image.rom").toStdString();
    const RecordPtr target = list[1];
    char model[8];
    std::snprintf(model, sizeof model, "0x%x", target->model);
    ASSERT_EQ(std::system((std::string(OV_BIN_DIR) + "/vexor-sim --make-image " + image +
                           " --model " + model + " --version 7.1 >/dev/null")
                              .c_str()),
              0);
    window.setFileChooser([&](FileKind) { return QString::fromStdString(image); });
    window.selectRows({1});
    testing::ModalScript upgrade;
    upgrade.task("Upgrade Firmware", "Close").box(QMessageBox::Yes);
    window.upgrade();
    EXPECT_TRUE(upgrade.done());
    const auto& after = window.document().servers();
    const auto again = std::find_if(after.begin(), after.end(), [&](const RecordPtr& r) {
        return r->serial == target->serial && r->mac == target->mac;
    });
    ASSERT_NE(again, after.end());
    EXPECT_EQ((*again)->firmware, 0x07010000u);
}

}  // namespace
}  // namespace vexor::app

namespace vexor::app {
namespace {

// The pictures of the README (docs/configurator/*.png): run under Xvfb with SHOT_DIR set, e.g.
// SHOT_DIR=docs/configurator QT_QPA_PLATFORM=xcb xvfb-run -s '-screen 0 1280x900x24'
// build/asan/bin/vexor_app_lab_test --gtest_filter='*Screenshots*'. Skipped without SHOT_DIR.
TEST(ConfiguratorLab, Screenshots) {
    const QString dir = qEnvironmentVariable("SHOT_DIR");
    if (dir.isEmpty()) GTEST_SKIP() << "SHOT_DIR is not set";
    e2e::Lab lab(1);
    if (!lab.ok()) GTEST_SKIP() << lab.reason();
    ASSERT_TRUE(lab.startSim({"--fleet", "16", "--base", "10.77.0.130", "--server",
                              "10.100.0.10,model=0x311,password=vexor,name=Line-3-blender",
                              "--server", "10.100.0.11,model=0x311,password=vexor,name=Dryer-bank",
                              "--server", "10.100.0.12,model=0x301,name=Silo-feed", "--server",
                              "10.77.0.200,model=0x211,legacy"}));
    QTemporaryDir scratch;
    const std::string image = (scratch.path() + "/image.rom").toStdString();
    ASSERT_EQ(std::system((std::string(OV_BIN_DIR) + "/vexor-sim --make-image " + image +
                           " --model 0x311 >/dev/null")
                              .c_str()),
              0);
    testing::ScratchState state;

    InNamespace inside(lab.var("LAB_CFG"));
    ASSERT_TRUE(inside.entered());
    auto protocol = labContext();
    MainWindow window(protocol);
    window.setHostNotice({});
    window.resize(window.width(), 560);  // the default width: every column fits
    window.show();
    QApplication::processEvents();

    auto save = [&](QWidget* w, const char* name) {
        QApplication::processEvents();
        EXPECT_TRUE(w->grab().save(dir + "/" + QLatin1String(name) + ".png")) << name;
    };
    // Shoots a task dialog once mid-way (when `midway` holds for a row text) and at its end.
    auto shootTask = [&](testing::ModalScript& script, const QString& title, const char* name,
                         std::function<bool(const std::string&)> midway) {
        auto shotMid = std::make_shared<bool>(false);
        script.then([=](QWidget* w) {
            auto* d = qobject_cast<TaskDialog*>(w);
            if (!d || d->windowTitle() != title) return false;
            if (!*shotMid) {
                for (const std::string& t : testing::column(*d, d->list()->columnCount() - 1))
                    if (midway(t)) {
                        *shotMid = true;
                        save(d, (std::string(name) + "-running").c_str());
                        break;
                    }
            }
            bool allDone = d->list()->topLevelItemCount() > 0;
            for (const std::string& t : testing::column(*d, d->list()->columnCount() - 1))
                allDone &= t == "Finish" || t == "Fail" || t == "OK" || t == "FAIL";
            if (d->button()->text() == QLatin1String("Close") ||
                (title == QLatin1String("Broadcast Search") && allDone)) {
                save(d, (std::string(name) + "-done").c_str());
                if (d->button()->text() == QLatin1String("Close")) testing::press(d->button());
                return true;
            }
            return false;
        });
    };
    auto startsWith = [](const char* prefix) {
        return [prefix](const std::string& t) { return t.rfind(prefix, 0) == 0; };
    };

    testing::ModalScript search;
    shootTask(search, "Broadcast Search", "search", startsWith("Wait..."));
    window.broadcastSearch();
    ASSERT_EQ(window.document().size(), 20u);
    window.selectRows({0});
    save(&window, "main-window");

    // Unlock the two locked servers; the password prompt first.
    std::vector<int> lockedRows;
    for (std::size_t i = 0; i < window.document().size(); ++i)
        if (window.document().at(i)->passwordSet & 1) lockedRows.push_back(static_cast<int>(i));
    ASSERT_EQ(lockedRows.size(), 2u);
    window.selectRows(lockedRows);
    testing::ModalScript unlock;
    unlock.then([&](QWidget* w) {
        if (w->windowTitle() != QLatin1String("Input Password")) return false;
        w->findChild<QLineEdit*>()->setText(QStringLiteral("vexor"));
        save(w, "password-prompt");
        testing::press(w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        return true;
    });
    shootTask(unlock, "Unlock status", "unlock",
              [](const std::string& t) { return t != "Starting..."; });
    window.unlock();

    // Modify the six servers of one model at once.
    std::vector<int> sameModel;
    for (std::size_t i = 0; i < window.document().size(); ++i)
        if (window.document().at(i)->model == 0x311) sameModel.push_back(static_cast<int>(i));
    window.selectRows(sameModel);
    testing::ModalScript modify;
    modify.sheetOk();
    shootTask(modify, "Set Configuration", "set-configuration", [](const std::string& t) {
        return t == "Connecting" || t == "Login..." || t == "Load..." || t == "Update..." ||
               t == "Upload" || t == "Restart...";
    });
    window.modifyConfiguration();

    // The servers restart after their writes (a second in the simulator).
    testing::waitFor([] { return false; }, 2500);
    window.selectRows(sameModel);
    window.setFileChooser([&](FileKind) { return QString::fromStdString(image); });
    testing::ModalScript upgrade;
    shootTask(upgrade, "Upgrade Firmware", "upgrade",
              [](const std::string& t) { return t.rfind("Write Flash - ", 0) == 0; });
    upgrade.box(QMessageBox::No);
    window.upgrade();
    EXPECT_TRUE(upgrade.done());

    testing::ModalScript about;
    about.then([&](QWidget* w) {
        if (w->windowTitle() != QLatin1String("About Configurator")) return false;
        save(w, "about");
        testing::press(w->findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok));
        return true;
    });
    window.action("About Configurator...")->trigger();
    EXPECT_TRUE(about.done());
    window.selectRows({0});
    save(&window, "main-window-unlocked");
}

}  // namespace
}  // namespace vexor::app

// Two servers that share one address ("twins"), each in a server side of its own with its own MAC
// on the wire: a pair inside the configurator's subnet and a pair at a factory address outside
// it. The configurator's kernel has learned a neighbour entry for each address before the search,
// as any traffic to it leaves behind in the field; that entry points at one of the two, so every
// exchange that trusted it reached the same twin.
namespace vexor::app {
namespace {

struct Twin {
    int side;  // server side NAME-srvK
    const char* address;
    std::uint16_t serial;
    const char* name;
    const char* mac;
    const char* password;  // "" for none
};

constexpr Twin kTwins[] = {
    {1, "10.77.0.200", 3001, "Twin-A", "02:7c:4b:30:01:0a", ""},
    {2, "10.77.0.200", 3002, "Twin-B", "02:7c:4b:30:02:0b", ""},
    {1, "192.168.127.254", 3003, "Twin-A", "02:7c:4b:30:03:0a", ""},
    {2, "192.168.127.254", 3004, "Twin-B", "02:7c:4b:30:04:0b", "pw"},
};

// vexor-sim's arguments for the twins of one side; a write's restart kept short.
std::vector<std::string> simArgs(int side) {
    std::vector<std::string> args{"--restart-ms", "200"};
    for (const Twin& t : kTwins) {
        if (t.side != side) continue;
        std::string s = std::string(t.address) + ",model=0x304,serial=" + std::to_string(t.serial) +
                        ",name=" + t.name + ",mac=" + t.mac;
        if (*t.password) s += std::string(",password=") + t.password;
        args.insert(args.end(), {"--server", s});
    }
    return args;
}

// vexor-sim in a further server side: the Lab object serves only one. Stopped, and reaped (the
// lab made this process a child subreaper), when the object goes.
class SideSim {
public:
    SideSim(const e2e::Lab& lab, int side, const std::vector<std::string>& args)
        : lab_(lab), side_("srv" + std::to_string(side)) {
        std::string command = e2e::kLabScript + " serve --sim " + e2e::kSimProgram + " " +
                              lab.var("LAB") + " " + side_ + " --";
        for (const std::string& a : args) command += " '" + a + "'";  // fixed strings
        const auto [status, output] = e2e::runCommand(command);
        const std::size_t at = output.find("LAB_SIM_PID=");
        if (status == 0 && at != std::string::npos) pid_ = std::atoi(output.c_str() + at + 12);
        if (pid_ <= 0) std::fprintf(stderr, "scripts/lab serve failed: %s", output.c_str());
    }
    ~SideSim() {
        if (pid_ <= 0) return;
        e2e::runCommand(e2e::kLabScript + " unserve " + lab_.var("LAB") + " " + side_);
        waitpid(pid_, nullptr, 0);  // unserve has ended it
    }
    SideSim(const SideSim&) = delete;
    SideSim& operator=(const SideSim&) = delete;
    bool ok() const { return pid_ > 0; }

private:
    const e2e::Lab& lab_;
    std::string side_;
    pid_t pid_ = 0;
};

// What the configurator may change on its side: permanent neighbours, every route, the rules.
std::string configuratorTablesAndRules(const e2e::Lab& lab) {
    return lab.configuratorTables() + "--\n" +
           e2e::Lab::tableText(lab.exec("cfg", "ip -4 rule show").second);
}

// One datagram to the discard port makes this side's kernel resolve the address by ARP and keep a
// learned entry. An address outside the subnet needs a route for that moment only.
bool learnNeighbour(const e2e::Lab& lab, const std::string& address, bool foreign) {
    if (foreign) lab.exec("cfg", "ip route add " + address + "/32 dev eth0");
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(9);
    to.sin_addr.s_addr = testing::ip(address.c_str());
    sendto(fd, "x", 1, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    close(fd);
    const bool learned = testing::waitFor(
        [&] {
            return lab.exec("cfg", "ip -4 neigh show " + address + " dev eth0")
                       .second.find("lladdr") != std::string::npos;
        },
        5000);
    if (foreign) lab.exec("cfg", "ip route del " + address + "/32 dev eth0");
    return learned;
}

// A twin's configuration read inside its own server side, where its address is local: what the
// server really holds, whatever the configurator's host entries did. Waits out a restart.
std::optional<ServerRecord> readOnItsSide(const e2e::Lab& lab, const Twin& t,
                                          const ServerRecord& listed) {
    ServerRecord copy = listed;
    copy.flags |= kFlagFixed;  // plain routing inside the side, no host entries
    copy.replyAddress = testing::ip(t.address);
    std::snprintf(copy.password, sizeof copy.password, "%s", t.password);
    ProtocolContext side;
    side.familyLookup = config::findFamily;
    side.settings.answerWaitMs = 2000;
    Result rc = kErrTimeout;
    std::thread reader([&] {
        InNamespace inside(lab.var("LAB_SRV" + std::to_string(t.side)));
        if (!inside.entered()) return;
        QDeadlineTimer deadline(10000);
        while (!deadline.hasExpired()) {
            ConsoleConnection connection;
            rc = getConfiguration(side, copy, connection);
            if (rc == kOk) break;
            QThread::msleep(100);  // the server is restarting: ask again
        }
    });
    reader.join();
    if (rc != kOk) return std::nullopt;
    return copy;
}

// Ends a command that waits on a dialog its script did not expect (a password prompt for a row
// that carries the other twin's identity, message 137 after a read that went astray): once the
// time is up every modal dialog is closed, a task dialog by its button, and the test fails.
class Watchdog : public QObject {
public:
    explicit Watchdog(int ms) : deadline_(ms) {
        connect(&timer_, &QTimer::timeout, this, [this] {
            QWidget* w = QApplication::activeModalWidget();
            if (!w || !deadline_.hasExpired()) return;
            ADD_FAILURE() << "unexpected dialog \"" << w->windowTitle().toStdString() << "\"";
            if (auto* task = qobject_cast<TaskDialog*>(w))
                testing::press(task->button());  // Stop, then force
            else if (auto* dialog = qobject_cast<QDialog*>(w))
                dialog->reject();
        });
        timer_.start(200);
    }

private:
    QDeadlineTimer deadline_;
    QTimer timer_;
};

std::string fileServerName(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return "(no file)";
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("ServerName\t")) return line.mid(11).trimmed().toStdString();
    return "(no ServerName line)";
}

TEST(ConfiguratorLab, TwinsAtOneAddressKeepTheirOwnRowsAndWrites) {
    e2e::Lab lab(2);
    if (!lab.ok()) GTEST_SKIP() << lab.reason();
    // Both sides own both addresses (side 1 already owns 10.77.0.128/25).
    ASSERT_EQ(lab.exec("srv2", "ip route add local 10.77.0.200/32 dev lo").first, 0);
    for (const char* side : {"srv1", "srv2"})
        ASSERT_EQ(lab.exec(side, "ip route add local 192.168.127.254/32 dev lo").first, 0);
    ASSERT_TRUE(lab.startSim(simArgs(1), "srv1"));
    SideSim second(lab, 2, simArgs(2));
    ASSERT_TRUE(second.ok());
    testing::ScratchState state;
    QTemporaryDir scratch;

    InNamespace inside(lab.var("LAB_CFG"));
    ASSERT_TRUE(inside.entered());
    ASSERT_TRUE(learnNeighbour(lab, "10.77.0.200", false));
    ASSERT_TRUE(learnNeighbour(lab, "192.168.127.254", true));
    const std::string tablesBefore = configuratorTablesAndRules(lab);

    auto protocol = labContext();
    MainWindow window(protocol);
    window.setHostNotice({});
    window.show();
    window.broadcastSearch();
    ASSERT_EQ(window.document().size(), 4u);

    // Rows are told apart by the MAC of the search reply, which the identity query keeps.
    auto rowOf = [&](const Twin& t) {
        for (std::size_t i = 0; i < window.document().size(); ++i)
            if (ov::macText(window.document().at(i)->mac) ==
                QString::fromLatin1(t.mac).toUpper().toStdString())
                return static_cast<int>(i);
        return -1;
    };
    auto detailLine = [](const char* label, const QString& value) {
        return QString::fromLatin1(label).leftJustified(15) + value + '\n';
    };
    auto checkRow = [&](const Twin& t, const char* name) {
        const int row = rowOf(t);
        ASSERT_GE(row, 0) << t.mac << " is not listed";
        window.selectRows({row});
        const QString detail = window.detailPane()->toPlainText();
        EXPECT_TRUE(detail.contains(detailLine("Name", QString::fromLatin1(name))))
            << t.mac << ":\n"
            << detail.toStdString();
        EXPECT_TRUE(detail.contains(detailLine("Serial No", QString::asprintf("%05d", t.serial))))
            << t.mac << ":\n"
            << detail.toStdString();
        const auto* list = window.serverList()->model();
        EXPECT_EQ(list->index(row, ServerListModel::AddressColumn).data().toString(),
                  QString::fromLatin1(t.address));
    };
    for (const Twin& t : kTwins) checkRow(t, t.name);
    // Commands on rows that carry the wrong twin would only repeat the failure.
    ASSERT_FALSE(HasFailure());

    // Export Configuration of each row writes that twin's own name.
    QString chosen;
    window.setFileChooser([&](FileKind) { return chosen; });
    for (const Twin& t : kTwins) {
        SCOPED_TRACE(t.mac);
        chosen = scratch.filePath(QString::number(t.serial) + ".txt");
        window.selectRows({rowOf(t)});
        testing::ModalScript script;
        if (*t.password) script.type("Input Password", t.password);
        script.box();
        Watchdog guard(20000);
        window.exportConfiguration();
        ASSERT_TRUE(script.done());
        ASSERT_EQ(script.boxes.size(), 1u);
        EXPECT_EQ(script.boxes[0].text, QStringLiteral("Export configuration to file OK."));
        EXPECT_EQ(fileServerName(chosen), t.name);
    }

    // An import into the first twin of each pair, its own file under a new name: it reaches that
    // twin, and the other one's configuration stays as it was, byte for byte.
    for (std::size_t a = 0; a < std::size(kTwins); a += 2) {
        const Twin &first = kTwins[a], &other = kTwins[a + 1];
        SCOPED_TRACE(first.address);
        const auto otherBefore = readOnItsSide(lab, other, *window.document().at(rowOf(other)));
        ASSERT_TRUE(otherBefore);
        QFile exported(scratch.filePath(QString::number(first.serial) + ".txt"));
        ASSERT_TRUE(exported.open(QIODevice::ReadOnly));
        QByteArray text = exported.readAll();
        const QByteArray from = QByteArray("ServerName\t") + first.name + "\r\n";  // as written
        ASSERT_TRUE(text.contains(from));
        text.replace(from, "ServerName\tRenamed-A\r\n");
        chosen = scratch.filePath(QStringLiteral("import.txt"));
        QFile import(chosen);
        ASSERT_TRUE(import.open(QIODevice::WriteOnly | QIODevice::Truncate));
        import.write(text);
        import.close();

        window.selectRows({rowOf(first)});
        std::vector<std::string> rows;
        testing::ModalScript script;
        script.sheetOk().task("Set Configuration", "Close",
                              [&](TaskDialog& d) { rows = testing::column(d, 1); });
        Watchdog guard(20000);
        window.importConfiguration();
        ASSERT_TRUE(script.done());
        EXPECT_EQ(rows, std::vector<std::string>{"OK"});

        const auto firstAfter = readOnItsSide(lab, first, *window.document().at(rowOf(first)));
        const auto otherAfter = readOnItsSide(lab, other, *window.document().at(rowOf(other)));
        ASSERT_TRUE(firstAfter && otherAfter);
        EXPECT_EQ(config::readText(*firstAfter, kCodeServerName), "Renamed-A");
        EXPECT_EQ(config::readText(*otherAfter, kCodeServerName), other.name);
        ASSERT_EQ(otherAfter->configLength, otherBefore->configLength);
        EXPECT_TRUE(std::equal(otherAfter->configRecord.begin(),
                               otherAfter->configRecord.begin() + otherAfter->configLength,
                               otherBefore->configRecord.begin()));
        checkRow(first, "Renamed-A");
        checkRow(other, other.name);
    }

    EXPECT_EQ(configuratorTablesAndRules(lab), tablesBefore);
}

}  // namespace
}  // namespace vexor::app
