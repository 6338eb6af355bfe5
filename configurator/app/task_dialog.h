// The modal progress dialog of one task engine ("Broadcast Search", "Unlock status", "Set
// Configuration", "Upgrade Firmware"): a list with the engine's columns and row texts, its status
// line, and the "Stop"/"Close" button, in the frame the engine declares. A 100 ms timer, and the
// engine's wake (a queued call from its workers), call the engine's tick() and show what it
// yields; the dialog ends when the engine says so, Accepted for OK and Rejected for Cancel.
//
// An engine with the Busy frame (a single server's step) gets an invisible modal dialog instead:
// the busy cursor while it runs, the windows below take no input, and it ends on the wake.
//
// The engine does the work and owns every thread; the dialog only draws. Destroying the dialog
// while workers are still blocked is safe: the engine abandons them (task_engine.h).
#pragma once

#include <QDialog>
#include <QTimer>
#include <memory>
#include <vector>

#include "configurator/tasks/task_engine.h"

class QLabel;
class QPushButton;
class QTreeWidget;

namespace vexor::app {

class TaskDialog : public QDialog {
    Q_OBJECT
public:
    TaskDialog(std::shared_ptr<tasks::TaskEngine> engine, QWidget* parent = nullptr);
    ~TaskDialog() override;

    tasks::TaskEngine& engine() { return *engine_; }
    QTreeWidget* list() const { return list_; }
    QPushButton* button() const { return button_; }
    QLabel* statusLine() const { return status_; }

    // Starts the engine and the timer, then runs the dialog modally.
    int exec() override;
    void reject() override;  // Escape and the window's close button

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    void onTick();
    void onButton();
    void show_();
    void finishIfEnded();

    std::shared_ptr<tasks::TaskEngine> engine_;
    QTimer timer_;
    QLabel* status_ = nullptr;
    QTreeWidget* list_ = nullptr;
    QPushButton* button_ = nullptr;
    std::vector<int> textWidths_;  // of each shown text in pixels, row by row
    bool started_ = false;
};

}  // namespace vexor::app
