// One running configurator per user and display: the first start listens on a local socket named
// after the display, in a folder that only this user can enter; a later start connects, asks the
// first to raise its window and ends.
//
// Both ends check the other's uid (SO_PEERCRED) before anything passes: a listener of another
// user (a squatter on the name) is ignored, and a connection from another user is dropped unread.
// The folder is $XDG_RUNTIME_DIR when it is ours and 0700, else <temp>/vxcfgui-<uid>, made 0700
// and checked; when neither can be trusted the program runs without the single instance.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace vexor::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the socket inside the private folder (tests pass their own); empty: the
    // display's name.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance of this user runs: it has been asked to raise its window.
    bool handedOver();
    // Starts listening; false when the socket cannot be made or no private folder exists.
    bool listen();
    // The socket's path; empty when no private folder could be had.
    const QString& name() const { return name_; }

signals:
    void raiseRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace vexor::app
