// One configurator per user and display: in-process, and with the real program.
#include "configurator/app/single_instance.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>

#include "configurator/app/tests/app_test_support.h"

namespace vexor::app {
namespace {

TEST(SingleInstance, ASecondStartHandsOverToTheFirst) {
    const QString key = QStringLiteral("vxcfgui-test-%1").arg(getpid());
    SingleInstance first(key);
    SingleInstance stranger(key + QStringLiteral("-other"));
    EXPECT_FALSE(stranger.handedOver());
    ASSERT_TRUE(first.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    SingleInstance second(key);
    EXPECT_TRUE(second.handedOver());
    EXPECT_TRUE(testing::waitFor([&] { return raised.count() == 1; }, 5000));
}

// The real program: a second start on the same display ends at once, the first keeps running;
// another display gets a window of its own.
TEST(SingleInstance, TheProgramRunsOncePerDisplay) {
    const QString program = QStringLiteral(OV_BIN_DIR "/vxcfgui");
    if (access(program.toLocal8Bit().constData(), X_OK) != 0)
        GTEST_SKIP() << "vxcfgui is not built";
    auto start = [&](QProcess& p, const QString& display) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        env.insert(QStringLiteral("DISPLAY"), display);
        p.setProcessEnvironment(env);
        p.setProgram(program);
        p.start();
        return p.waitForStarted(5000);
    };
    const QString display = QStringLiteral(":test-%1").arg(getpid());
    QProcess first, second, other;
    ASSERT_TRUE(start(first, display));
    // The first listens once it is up; until then a second start would be a first one too.
    const QByteArray oldDisplay = qgetenv("DISPLAY");
    qputenv("DISPLAY", display.toLocal8Bit());
    const QString name = SingleInstance().name();
    qputenv("DISPLAY", oldDisplay);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            QLocalSocket s;
            s.connectToServer(name);
            return s.waitForConnected(100);
        },
        20000));
    ASSERT_TRUE(start(second, display));
    EXPECT_TRUE(second.waitForFinished(10000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(first.state(), QProcess::Running);
    ASSERT_TRUE(start(other, display + QStringLiteral("-b")));
    EXPECT_FALSE(other.waitForFinished(1500));
    for (QProcess* p : {&first, &other}) {
        p->terminate();
        if (!p->waitForFinished(5000)) {
            p->kill();
            p->waitForFinished(5000);
        }
    }
}

}  // namespace
}  // namespace vexor::app
