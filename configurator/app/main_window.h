// The Vexor Configurator's main window "Configurator": menus, toolbar, status bar, the server list
// and the docked detail pane; every command with its enabling rule, checks, prompts and task
// dialogs.
//
// Threads: the user-interface thread. The steps on one server that a command runs itself (unlock,
// get configuration, identity) and the task dialogs run in their engines' workers
// (configurator/tasks) while the window keeps painting.
#pragma once

#include <QMainWindow>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "configurator/app/server_document.h"
#include "configurator/protocol/protocol_context.h"
#include "configurator/tasks/server_step.h"

class QAction;
class QDockWidget;
class QLabel;
class QMenu;
class QPlainTextEdit;
class QTableView;
class QToolBar;

namespace vexor::app {

class ServerListModel;

enum class FileKind { Firmware, ConfigurationOpen, ConfigurationSave };

class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The context is filled (local addresses, family lookup, ports); the window installs its
    // message handler (message 129, shown in the user-interface thread).
    explicit MainWindow(std::shared_ptr<ProtocolContext> protocol, QWidget* parent = nullptr);
    ~MainWindow() override;

    // The file dialogs; tests put their own here. Returns "" for Cancel.
    using FileChooser = std::function<QString(FileKind)>;
    void setFileChooser(FileChooser chooser) { chooseFile_ = std::move(chooser); }
    // The notice about missing rights for temporary host entries (hosttables); tests replace it.
    void setHostNotice(std::function<std::string()> notice) { hostNotice_ = std::move(notice); }

    ServerDocument& document() { return document_; }
    QTableView* serverList() const { return list_; }
    QPlainTextEdit* detailPane() const { return detail_; }
    QDockWidget* detailDock() const { return dock_; }
    QToolBar* toolBar() const { return toolbar_; }
    // The command's action by its menu text without '&' ("Broadcast Search", "Unlock", ...).
    QAction* action(const QString& name) const;
    QMenu* settingMenu() const { return settingMenu_; }

    // Selects the rows (and focuses the first), as a click would.
    void selectRows(const std::vector<int>& rows);
    // Rereads the document into the list and the detail pane.
    void redraw();
    // Raises the window (restoring it when minimised) and its open modal dialog.
    void bringToFront();

    // The commands.
    void broadcastSearch();
    void specifyByAddress();
    void upgrade();
    void modifyConfiguration();
    void exportConfiguration();
    void importConfiguration();
    void unlock();

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void buildActions();
    void buildMenus();
    void updateActions();
    void updateDetail();
    std::vector<int> selectedRows() const;
    std::vector<RecordPtr> selectedRecords() const;
    RecordPtr focusedRecord() const;

    // The checks and prompts the commands share; false ends the command.
    bool firmwareGate(const ServerRecord& record);
    bool unlockIfLocked(const RecordPtr& record);
    bool lockedCheck(const std::vector<RecordPtr>& records);
    bool loadConfiguration(const RecordPtr& record);
    bool checkSameAddress();
    // The selected records; none after message 132.
    std::vector<RecordPtr> commandTargets();
    // The record whose configuration fills the sheet or the export: for one server, after the
    // firmware gate, the password prompt and a fresh read; for several, the focused one after the
    // locked check. nullptr when the command ends.
    RecordPtr prepareTemplate(const std::vector<RecordPtr>& records, bool import);
    void hostNoticeOnce(const std::vector<RecordPtr>& records, bool broadcast);
    // Runs the search dialog; its finished records.
    std::vector<RecordPtr> runSearch(std::uint32_t destination, bool byAddress, bool* foundAny);
    // The sheet (with the same-address caution) and then the Set Configuration dialog.
    void editAndApply(const std::vector<RecordPtr>& targets, ServerRecord& copy, std::uint32_t mask,
                      bool importMode, const RecordPtr& focus);
    // After an upgrade that the user chose to refresh: the versions the upgraded servers report.
    void refreshVersions(const std::vector<RecordPtr>& upgraded);
    QString chooseFile(FileKind kind);
    // kOk or the step's failure code.
    int runStep(const RecordPtr& record, tasks::ServerStep step);

    std::shared_ptr<ProtocolContext> protocol_;
    ServerDocument document_;
    ServerListModel* model_ = nullptr;
    QTableView* list_ = nullptr;
    QDockWidget* dock_ = nullptr;
    QPlainTextEdit* detail_ = nullptr;
    QToolBar* toolbar_ = nullptr;
    QLabel* ready_ = nullptr;
    QMenu* settingMenu_ = nullptr;
    QAction *search_ = nullptr, *specify_ = nullptr, *upgrade_ = nullptr, *modify_ = nullptr,
            *export_ = nullptr, *import_ = nullptr, *unlock_ = nullptr, *help_ = nullptr,
            *about_ = nullptr, *exit_ = nullptr;
    FileChooser chooseFile_;
    std::function<std::string()> hostNotice_;
    bool mixedModels_ = false;
    QString lastAddress_;
    QString commandPrompt_;  // the running command's status text
};

}  // namespace vexor::app
