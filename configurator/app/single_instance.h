// One running configurator per user and display: the first start listens on a local socket named
// after the user and the display; a later start connects, asks the first to raise its window and
// ends.
#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

namespace vexor::app {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `key` names the instance (tests pass their own); empty: the user and the display.
    explicit SingleInstance(QString key = {}, QObject* parent = nullptr);
    ~SingleInstance() override;

    // True when another instance runs: it has been asked to raise its window.
    bool handedOver();
    // Starts listening; false when the socket cannot be made.
    bool listen();
    const QString& name() const { return name_; }

signals:
    void raiseRequested();

private:
    QString name_;
    QLocalServer* server_ = nullptr;
};

}  // namespace vexor::app
