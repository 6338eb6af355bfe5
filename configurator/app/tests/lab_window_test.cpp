// Broadcast Search from the window, inside a network lab (scripts/lab, root only): 25 servers,
// some outside the configurator's subnet and two with passwords. The window's main thread enters
// the lab's configurator namespace, so the search, its workers and the host entries stay there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QTableView>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdlib>

#include "configurator/app/main_window.h"
#include "configurator/app/task_dialog.h"
#include "configurator/app/tests/app_test_support.h"
#include "configurator/config/families.h"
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
    protocol->familyLookup = findFamily;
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
    window.resize(980, 560);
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
