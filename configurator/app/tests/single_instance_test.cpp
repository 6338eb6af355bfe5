// One configurator per user and display: in-process, and with the real program.
#include "configurator/app/single_instance.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "configurator/app/tests/app_test_support.h"

namespace vexor::app {
namespace {

constexpr uid_t kStranger = 65534;  // nobody

// Sets an environment variable (unset: nullptr) for the scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const QByteArray* value) : name_(name), old_(qgetenv(name)) {
        had_ = qEnvironmentVariableIsSet(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    ~ScopedEnv() {
        if (had_)
            qputenv(name_, old_);
        else
            qunsetenv(name_);
    }

private:
    const char* name_;
    QByteArray old_;
    bool had_ = false;
};

// Reads all one peer sends until it closes, or the time is up.
long drain(int fd, int ms) {
    long total = 0;
    char buffer[256];
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              end - std::chrono::steady_clock::now())
                              .count();
        pollfd p{fd, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) return total;
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) return total;
        total += n;
    }
}

// A child process running as another user; what it reports is one number.
class StrangerProcess {
public:
    ~StrangerProcess() { finish(); }

    // `body` runs in the child after the fork, as root until it drops to the stranger itself;
    // only system calls in it. `stop` is readable (end of file) when the test wants it to end.
    template <typename Body>
    bool start(Body body) {
        int control[2], report[2];
        if (pipe2(control, O_CLOEXEC) != 0 || pipe2(report, O_CLOEXEC) != 0) return false;
        pid_ = fork();
        if (pid_ < 0) return false;
        if (pid_ == 0) {
            close(control[1]);
            close(report[0]);
            const long value = body(control[0]);
            (void)!write(report[1], &value, sizeof value);
            _exit(0);
        }
        close(control[0]);
        close(report[1]);
        stop_ = control[1];
        report_ = report[0];
        return true;
    }
    pid_t pid() const { return pid_; }
    bool ended() {
        if (pid_ > 0 && waitpid(pid_, &status_, WNOHANG) == pid_) pid_ = 0;
        return pid_ <= 0;
    }
    // Tells it to end and returns its number (-1 when it reported none).
    long finish() {
        if (stop_ >= 0) close(stop_);
        stop_ = -1;
        long value = -1;
        if (report_ >= 0) {
            pollfd p{report_, POLLIN, 0};
            if (poll(&p, 1, 20000) > 0 && read(report_, &value, sizeof value) != sizeof value)
                value = -1;
            close(report_);
            report_ = -1;
        }
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            pid_ = 0;
        }
        return value;
    }

private:
    pid_t pid_ = 0;
    int status_ = 0;
    int stop_ = -1, report_ = -1;
};

bool dropToStranger() {
    return setgroups(0, nullptr) == 0 && setgid(kStranger) == 0 && setuid(kStranger) == 0;
}

// Listens as the stranger on every path (a missing folder is made, the stranger's and open to
// all) until told to stop; reports the bytes that reached it over all connections.
long squat(const std::vector<std::string>& paths, int stop) {
    std::vector<pollfd> fds{{stop, POLLIN, 0}};
    for (const std::string& path : paths) {
        const std::string folder = path.substr(0, path.rfind('/'));
        if (mkdir(folder.c_str(), 0777) == 0) {
            (void)!chown(folder.c_str(), kStranger, kStranger);
            chmod(folder.c_str(), 0777);
        }
        // Bound as root so that it can sit even in root's own folders; the peer credentials
        // that a client sees are those of listen(), after the drop.
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", path.c_str());
        unlink(path.c_str());
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return -2;
        chmod(path.c_str(), 0777);
        fds.push_back({fd, POLLIN, 0});
    }
    if (!dropToStranger()) return -3;
    for (std::size_t i = 1; i < fds.size(); ++i)
        if (listen(fds[i].fd, 8) != 0) return -4;
    long received = 0;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        if (poll(fds.data(), fds.size(), 200) <= 0) continue;
        if (fds[0].revents) break;
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (!(fds[i].revents & POLLIN)) continue;
            const int client = accept(fds[i].fd, nullptr, nullptr);
            if (client < 0) continue;
            received += drain(client, 2000);
            close(client);
        }
    }
    return received;
}

// The private folders of a test: XDG_RUNTIME_DIR as a desktop session makes it, and a temporary
// folder open to all like /tmp.
struct Folders {
    QTemporaryDir runtime, temp;
    bool ok() {
        return runtime.isValid() && temp.isValid() &&
               chmod(QFile::encodeName(runtime.path()).constData(), 0700) == 0 &&
               chmod(QFile::encodeName(temp.path()).constData(), 01777) == 0;
    }
};

std::string local(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

pid_t listenerPid(const QString& path) {
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(100)) return -1;
    ucred cred{};
    socklen_t length = sizeof cred;
    getsockopt(static_cast<int>(s.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred, &length);
    return cred.pid;
}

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

// Another user listening first, where the program looks and on the name it once used in the
// temporary folder, neither keeps the program from starting nor hears from it.
TEST(SingleInstance, AStrangersListenerIsIgnored) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run a listener as another user";
    const QString program = QStringLiteral(OV_BIN_DIR "/vxcfgui");
    if (access(program.toLocal8Bit().constData(), X_OK) != 0)
        GTEST_SKIP() << "vxcfgui is not built";
    Folders folders;
    ASSERT_TRUE(folders.ok());
    const QByteArray display = QStringLiteral(":squat-%1").arg(getpid()).toLocal8Bit();
    const QByteArray runtime = QFile::encodeName(folders.runtime.path());
    const QByteArray temp = QFile::encodeName(folders.temp.path());
    ScopedEnv d("DISPLAY", &display), w("WAYLAND_DISPLAY", nullptr), x("XDG_RUNTIME_DIR", &runtime),
        t("TMPDIR", &temp);
    QString looked = SingleInstance().name();
    if (!looked.startsWith(QLatin1Char('/'))) looked = QDir::tempPath() + QLatin1Char('/') + looked;
    const QString oldName =
        QStringLiteral("%1/vxcfgui-%2-%3")
            .arg(QDir::tempPath())
            .arg(geteuid())
            .arg(QString::fromLatin1(
                QCryptographicHash::hash("|" + display, QCryptographicHash::Sha256)
                    .toHex()
                    .left(16)));
    std::vector<std::string> paths{local(looked)};
    if (looked != oldName) paths.push_back(local(oldName));
    StrangerProcess squatter;
    ASSERT_TRUE(squatter.start([&](int stop) { return squat(paths, stop); }));
    ASSERT_TRUE(testing::waitFor([&] {
        for (const std::string& p : paths) {
            struct stat st {};
            if (stat(p.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
        }
        return listenerPid(QString::fromStdString(paths[0])) > 0;
    }));

    QProcess vxcfgui;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    vxcfgui.setProcessEnvironment(env);  // DISPLAY, XDG_RUNTIME_DIR and TMPDIR as set above
    vxcfgui.setProgram(program);
    vxcfgui.start();
    ASSERT_TRUE(vxcfgui.waitForStarted(5000));
    // Started normally: it listens where it looked, in place of the stranger.
    EXPECT_TRUE(testing::waitFor(
        [&] {
            return vxcfgui.state() != QProcess::Running ||
                   listenerPid(looked) == static_cast<pid_t>(vxcfgui.processId());
        },
        30000));
    EXPECT_EQ(vxcfgui.state(), QProcess::Running);
    EXPECT_EQ(squatter.finish(), 0);
    vxcfgui.terminate();
    if (!vxcfgui.waitForFinished(5000)) {
        vxcfgui.kill();
        vxcfgui.waitForFinished(5000);
    }
}

// Where XDG_RUNTIME_DIR is missing, the folder in the temporary folder is used only when it is
// this user's own and private: one that a stranger made first is not trusted.
TEST(SingleInstance, TheFallbackFolderIsPrivate) {
    Folders folders;
    ASSERT_TRUE(folders.ok());
    const QByteArray temp = QFile::encodeName(folders.temp.path());
    ScopedEnv x("XDG_RUNTIME_DIR", nullptr), t("TMPDIR", &temp);
    const QString key = QStringLiteral("vxcfgui-test");
    {
        SingleInstance first(key);
        ASSERT_TRUE(first.name().startsWith(folders.temp.path() + QLatin1Char('/')));
        const QString folder = QFileInfo(first.name()).path();
        struct stat st {};
        ASSERT_EQ(lstat(local(folder).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u);
        EXPECT_EQ(st.st_uid, geteuid());
        ASSERT_TRUE(first.listen());
        EXPECT_TRUE(SingleInstance(key).handedOver());
    }
    rmdir(local(folders.temp.path() + QStringLiteral("/vxcfgui-%1").arg(geteuid())).c_str());
    if (geteuid() != 0) return;
    // The stranger makes the folder first and listens inside it.
    const std::string squatted =
        local(folders.temp.path()) + "/vxcfgui-" + std::to_string(geteuid()) + "/" + local(key);
    StrangerProcess squatter;
    ASSERT_TRUE(squatter.start([&](int stop) { return squat({squatted}, stop); }));
    ASSERT_TRUE(
        testing::waitFor([&] { return listenerPid(QString::fromStdString(squatted)) > 0; }));
    SingleInstance newcomer(key);
    EXPECT_FALSE(newcomer.handedOver());
    EXPECT_NE(local(newcomer.name()), squatted);
    EXPECT_EQ(squatter.finish(), 0);
}

// A connection from another user is dropped unread: it cannot raise the window, nor learn that
// one runs.
TEST(SingleInstance, TheRunningInstanceIgnoresAStranger) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to connect as another user";
    Folders folders;
    ASSERT_TRUE(folders.ok());
    const QByteArray runtime = QFile::encodeName(folders.runtime.path());
    const QByteArray temp = QFile::encodeName(folders.temp.path());
    ScopedEnv x("XDG_RUNTIME_DIR", &runtime), t("TMPDIR", &temp);
    SingleInstance first(QStringLiteral("vxcfgui-test"));
    ASSERT_TRUE(first.listen());
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    // Opened up so that the stranger gets as far as the listener's own check.
    QString path = first.name();
    if (!path.startsWith(QLatin1Char('/'))) path = QDir::tempPath() + QLatin1Char('/') + path;
    const std::string socketPath = local(path);
    chmod(local(QFileInfo(path).path()).c_str(), 0711);
    chmod(socketPath.c_str(), 0777);
    StrangerProcess stranger;
    ASSERT_TRUE(stranger.start([&](int) -> long {
        if (!dropToStranger()) return -3;
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
        if (fd < 0 || connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            return -2;
        (void)!write(fd, "raise\n", 6);
        return drain(fd, 5000);
    }));
    ASSERT_TRUE(testing::waitFor([&] { return stranger.ended(); }, 20000));
    EXPECT_EQ(stranger.finish(), 0);
    QApplication::processEvents();
    EXPECT_EQ(raised.count(), 0);
}

// Passwords pass through the window program: another process of its user may neither read its
// memory nor get a core dump of it. It runs here as another user; its /proc files then belong to
// root.
TEST(SingleInstance, TheProgramIsNotDumpable) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to run the program as another user";
    const std::string program = OV_BIN_DIR "/vxcfgui";
    if (access(program.c_str(), X_OK) != 0) GTEST_SKIP() << "vxcfgui is not built";
    Folders folders;
    ASSERT_TRUE(folders.ok());
    const std::string temp = local(folders.temp.path());
    const std::string display = ":dump-" + std::to_string(getpid());
    StrangerProcess window;
    ASSERT_TRUE(window.start([&](int) -> long {
        if (!dropToStranger()) return -3;
        unsetenv("XDG_RUNTIME_DIR");
        setenv("TMPDIR", temp.c_str(), 1);
        setenv("DISPLAY", display.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "offscreen", 1);
        execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        return -127;
    }));
    const std::string status = "/proc/" + std::to_string(window.pid()) + "/status";
    // Up and listening: past the start of main().
    const std::string socketFolder = temp + "/vxcfgui-" + std::to_string(kStranger);
    ASSERT_TRUE(testing::waitFor(
        [&] {
            struct stat st {};
            return window.ended() || stat(socketFolder.c_str(), &st) == 0;
        },
        30000));
    struct stat st {};
    ASSERT_EQ(stat(status.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 0u) << "the program is dumpable";
}

}  // namespace
}  // namespace vexor::app
