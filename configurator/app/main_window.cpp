/*
 * The configurator's main window: a table view over a ServerListModel built on document_, a
 * read-only details dock for the focused record, and one set of actions shared by the menus, the
 * toolbar and a right-click menu. Each action's triggered handler puts the action's status tip in
 * commandPrompt_ for the length of its slot, so runStep can show it during busy work. Commands on
 * servers take the selected records through commandTargets, check them (firmware family, lock,
 * loaded settings), run a task engine inside a modal TaskDialog, and then call redraw so the
 * selection and enabled actions match the refreshed model. Searches either rebuild document_ or
 * merge one server into it.
 */
#include "configurator/app/main_window.h"

#include <stdio.h>
#include <string.h>

#include <QAction>
#include <QApplication>
#include <QContextMenuEvent>
#include <QDockWidget>
#include <QFile>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QStatusBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QToolBar>
#include <atomic>

#include "configurator/app/messages.h"
#include "configurator/app/prompts.h"
#include "configurator/app/server_list_model.h"
#include "configurator/app/task_dialog.h"
#include "configurator/config/config_export.h"
#include "configurator/config/config_import.h"
#include "configurator/config/families.h"
#include "configurator/config/safe_files.h"
#include "configurator/config/server_checks.h"
#include "configurator/hosttables/host_entry_access.h"
#include "configurator/protocol/change_mask.h"
#include "configurator/protocol/console.h"
#include "configurator/protocol/discovery.h"
#include "configurator/sheet/configuration_sheet_dialog.h"
#include "configurator/tasks/import_flow.h"
#include "configurator/tasks/search_task.h"
#include "configurator/tasks/server_step.h"
#include "configurator/tasks/set_configuration_task.h"
#include "configurator/tasks/unlock_task.h"
#include "configurator/tasks/upgrade_task.h"

// The icons are compiled into this static library: registered once, from the global namespace.
static void initIcons() {
    // Q_INIT_RESOURCE must be expanded outside any namespace, which is why this wrapper is a
    // global static function called from the constructor.
    Q_INIT_RESOURCE(vxcfgui);
}

namespace vexor::app {
namespace {

// Holds one command's texts; buildActions turns each into a QAction whose status tip and tooltip
// come from the prompt.
struct CommandText {
    const char* menu;  // menu text with its '&'
    const char* icon;  // toolbar icon, or nullptr
    const char* prompt;
};

// Status-bar prompt "\n" tooltip.
constexpr CommandText kSearch{"&Broadcast Search", "search",
                              "Broadcast search for all Vexor on loacl LAN\nBroadcast Search"};
constexpr CommandText kSpecify{"&Specify by IP Address", "search-address",
                               "Search for an Vexor with specific IP address\nSpecify by IP "
                               "Address"};
constexpr CommandText kUpgrade{"&Upgrade", "upgrade", "Upgrade firmware\nUpgrade Firmware"};
constexpr CommandText kModify{"&Modify Configuration", "modify",
                              "Modify configuration\nModify Configuration"};
constexpr CommandText kExport{"&Export Configuration", "export",
                              "Export configuration from Vexor to file\nExport"};
constexpr CommandText kImport{"&Import Configuration", "import",
                              "Import configuration from file to Vexor\nImport"};
constexpr CommandText kUnlock{"&Unlock", "unlock", "Input password to unlock Vexor\nUnlock"};

// Only bit 0 of passwordSet counts; any other bits are ignored here.
bool hasPassword(const ServerRecord& r) {
    return (r.passwordSet & 1) != 0;
}

// Both a password and the locked flag are needed: a server flagged locked but with no password
// counts as unlocked and is never prompted for.
bool locked(const ServerRecord& r) {
    return hasPassword(r) && (r.flags & kFlagLocked);
}

// Removes every '&', so "E&xit" compares as "Exit"; action() matches names this way.
QString plain(QString text) {
    return text.remove(QLatin1Char('&'));
}

}  // namespace

// Runs one step on the record under a busy state: the busy cursor and the command's prompt, no
// input taken, the window painting; the step's copy of the record comes back once its worker ended.
int MainWindow::runStep(const RecordPtr& record, tasks::ServerStep step) {
    // The engine is shared with the dialog and kept here so its outcome can still be read after
    // exec returns.
    auto engine = std::make_shared<tasks::ServerStepTask>(protocol_, record, step);
    // The current status text is saved and restored afterwards, so each nested call puts back
    // whatever it found.
    const QString idle = ready_->text();
    statusBar()->clearMessage();
    // Commands started from an action or a double click have their status tip here; any other
    // caller gets "Working...".
    ready_->setText(commandPrompt_.isEmpty() ? QStringLiteral("Working...") : commandPrompt_);
    TaskDialog busy(engine, this);
    // exec is modal: no input reaches the window, but the event loop keeps painting it.
    busy.exec();
    ready_->setText(idle);
    // Callers compare this result with kOk.
    return engine->stepOutcome().result;
}

MainWindow::MainWindow(std::shared_ptr<ProtocolContext> protocol, QWidget* parent)
    : QMainWindow(parent), protocol_(std::move(protocol)), hostNotice_(takeHostEntriesNotice) {
    initIcons();
    setWindowTitle(kAppTitle);
    setAccessibleName(kAppTitle);
    setWindowIcon(QIcon(QStringLiteral(":/vxcfgui/icons/configurator.svg")));
    // Message 129 comes from worker threads: shown in this thread, one at a time.
    protocol_->messageHandler = [](int id) {
        // One flag for all calls: exchange returns the old value, so while a message is queued or
        // on screen, further reports are dropped.
        static std::atomic<bool> showing{false};
        if (id != kMsgSocketInit || showing.exchange(true)) return;
        QCoreApplication* app = QCoreApplication::instance();
        // Without an application object there is no thread to post to, so nothing is shown.
        if (!app) return;
        // A queued call on the application object runs the lambda in the application's thread, not
        // in the worker that reported.
        QMetaObject::invokeMethod(
            app,
            [] {
                showMessage(QApplication::activeWindow(), kMsgSocketInit);
                // Cleared only after showMessage returns, so the next report can queue a new
                // message.
                showing = false;
            },
            Qt::QueuedConnection);
    };

    // The model is built over document_; after document_ changes, model_->refresh() has to run
    // before rows are read or selected.
    model_ = new ServerListModel(document_, this);
    list_ = new QTableView(this);
    list_->setModel(model_);
    list_->setAccessibleName(QStringLiteral("Server list"));
    // Whole rows, several at a time, with no editing in place.
    list_->setSelectionBehavior(QAbstractItemView::SelectRows);
    list_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setWordWrap(false);
    list_->setShowGrid(false);
    list_->setTabKeyNavigation(false);
    list_->verticalHeader()->hide();
    // Row height is the font's height plus 6 pixels.
    list_->verticalHeader()->setDefaultSectionSize(list_->fontMetrics().height() + 6);
    list_->horizontalHeader()->setHighlightSections(false);
    list_->horizontalHeader()->setAccessibleName(QStringLiteral("Server list columns"));
    list_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
    // Without stretching, the widths set below stay as computed.
    list_->horizontalHeader()->setStretchLastSection(false);
    // The columns' widths, or wider where this font's texts would not fit: the address column
    // holds the reply address and, where the server reports another, that one in brackets.
    const QString widest[] = {QString(), QStringLiteral("VX-B1M"),
                              QStringLiteral("255.255.255.255(255.255.255.255)"),
                              QStringLiteral("DD:DD:DD:DD:DD:DD"), QStringLiteral("Unlocked Fixed")};
    // Twice the focus-frame margin, plus two average characters, plus 8; with a margin of 1 and
    // 7-pixel characters this is 2 + 14 + 8 = 24.
    const int padding = 2 * list_->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr,
                                                        list_) +
                        list_->fontMetrics().averageCharWidth() * 2 + 8;
    // Starts with both frame sides and one scroll bar width; each column's width is added in the
    // loop.
    int listWidth = 2 * list_->frameWidth() +
                    list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_);
    for (int c = 0; c < model_->columnCount(); ++c) {
        // A column gets the model's width, or the widest text plus padding when that is larger.
        const int width =
            std::max(ServerListModel::columnWidth(c),
                     list_->fontMetrics().horizontalAdvance(widest[c]) + padding);
        list_->setColumnWidth(c, width);
        listWidth += width;
    }
    // The selection stays visible when the list has no focus.
    QPalette palette = list_->palette();
    // The inactive colour group gets the active highlight colours.
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     palette.color(QPalette::Active, QPalette::Highlight));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText,
                     palette.color(QPalette::Active, QPalette::HighlightedText));
    list_->setPalette(palette);
    setCentralWidget(list_);
    // Selection decides which commands are enabled, while the details follow the current row; a
    // current-only change therefore refreshes just the details.
    connect(list_->selectionModel(), &QItemSelectionModel::selectionChanged, this, [this] {
        updateActions();
        updateDetail();
    });
    connect(list_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this] { updateDetail(); });
    // Acts like the Modify command, but calls the slot directly, so it sets and clears
    // commandPrompt_ itself as the action handler would.
    connect(list_, &QTableView::doubleClicked, this, [this] {
        updateActions();
        updateDetail();
        commandPrompt_ = modify_->statusTip();
        modifyConfiguration();
        commandPrompt_.clear();
    });

    detail_ = new QPlainTextEdit(this);
    detail_->setReadOnly(true);
    detail_->setLineWrapMode(QPlainTextEdit::NoWrap);
    detail_->setAccessibleName(QStringLiteral("Server details"));
    // The TypeWriter hint and fixed pitch let Qt pick another monospace font where Courier New is
    // missing.
    QFont fixed(QStringLiteral("Courier New"));
    fixed.setStyleHint(QFont::TypeWriter);
    fixed.setFixedPitch(true);
    fixed.setPixelSize(12);
    detail_->setFont(fixed);
    dock_ = new QDockWidget(QStringLiteral("Details"), this);
    dock_->setObjectName(QStringLiteral("details"));
    dock_->setAccessibleName(QStringLiteral("Details"));
    // Movable only: the details cannot be closed or floated.
    dock_->setFeatures(QDockWidget::DockWidgetMovable);
    dock_->setWidget(detail_);
    addDockWidget(Qt::RightDockWidgetArea, dock_);
    // Starts 300 pixels wide, the same width the window size below allows for.
    resizeDocks({dock_}, {300}, Qt::Horizontal);

    // Actions come first because buildMenus adds these action pointers to menus and the toolbar.
    buildActions();
    buildMenus();

    // runStep reads and writes ready_, so no command may run before this label exists.
    ready_ = new QLabel(QStringLiteral("Ready"), this);
    ready_->setAccessibleName(QStringLiteral("Status"));
    statusBar()->addWidget(ready_, 1);
    statusBar()->setAccessibleName(QStringLiteral("Status bar"));

    // chooseFile calls this function and returns an empty string when it is unset.
    chooseFile_ = [this](FileKind kind) {
        QFileDialog dialog(this);
        // Qt's own dialog is used instead of the platform's.
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        if (kind == FileKind::Firmware) {
            dialog.setWindowTitle(QStringLiteral("Open"));
            dialog.setFileMode(QFileDialog::ExistingFile);
            dialog.setNameFilters(
                {QStringLiteral("Firmware Files (*.rom)"), QStringLiteral("All Files (*.*)")});
            dialog.setDefaultSuffix(QStringLiteral("rom"));
        } else {
            dialog.setWindowTitle(QStringLiteral("Open"));
            // Both configuration kinds take any name, including one that does not exist yet, while
            // the accept mode stays AcceptOpen.
            dialog.setFileMode(QFileDialog::AnyFile);
            dialog.setNameFilters(
                {QStringLiteral("Text Files (*.txt)"), QStringLiteral("All Files (*.*)")});
            dialog.setDefaultSuffix(QStringLiteral("txt"));
        }
        // An empty string means cancel; every caller returns early on it.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return QString();
        return dialog.selectedFiles().first();
    };
    // Every column of a full list fits beside the details without a horizontal scroll bar.
    resize(std::max(760, listWidth + 300 + 24), 480);
    // Nothing is selected yet, so every command that needs a selection starts disabled.
    updateActions();
}

// The message handler stays: abandoned workers may still read it, and it only posts to the
// application object.
MainWindow::~MainWindow() = default;

// The same QAction objects go into the menus, the toolbar and the Setting menu, so one setEnabled
// call reaches every place a command appears.
void MainWindow::buildActions() {
    auto make = [this](const CommandText& c, void (MainWindow::*slot)()) {
        auto* a = new QAction(QString::fromLatin1(c.menu), this);
        const QStringList parts = QString::fromLatin1(c.prompt).split(QLatin1Char('\n'));
        // value() returns an empty string when the prompt has no second part.
        a->setStatusTip(parts.value(0));
        a->setToolTip(parts.value(1));
        if (c.icon)
            a->setIcon(QIcon(QStringLiteral(":/vxcfgui/icons/%1.svg").arg(QLatin1String(c.icon))));
        // commandPrompt_ holds the status tip only while the slot runs, so runStep shows it during
        // that command's busy work.
        connect(a, &QAction::triggered, this, [this, a, slot] {
            commandPrompt_ = a->statusTip();
            (this->*slot)();
            commandPrompt_.clear();
        });
        return a;
    };
    search_ = make(kSearch, &MainWindow::broadcastSearch);
    specify_ = make(kSpecify, &MainWindow::specifyByAddress);
    upgrade_ = make(kUpgrade, &MainWindow::upgrade);
    modify_ = make(kModify, &MainWindow::modifyConfiguration);
    export_ = make(kExport, &MainWindow::exportConfiguration);
    import_ = make(kImport, &MainWindow::importConfiguration);
    unlock_ = make(kUnlock, &MainWindow::unlock);
    // Help, About and Exit have no CommandText and therefore no status tip or tooltip.
    help_ = new QAction(QStringLiteral("Help Topics"), this);
    help_->setShortcut(QKeySequence::HelpContents);
    connect(help_, &QAction::triggered, this, [this] { showHelp(this); });
    about_ = new QAction(QStringLiteral("&About Configurator..."), this);
    connect(about_, &QAction::triggered, this, [this] { showAbout(this); });
    exit_ = new QAction(QStringLiteral("E&xit"), this);
    connect(exit_, &QAction::triggered, this, &QWidget::close);
}

void MainWindow::buildMenus() {
    QMenu* locate = menuBar()->addMenu(QStringLiteral("&Locate Server"));
    locate->addAction(search_);
    locate->addAction(specify_);
    locate->addSeparator();
    locate->addAction(exit_);
    menuBar()->addMenu(QStringLiteral("&Firmware"))->addAction(upgrade_);
    QMenu* config = menuBar()->addMenu(QStringLiteral("&Configuration"));
    config->addAction(modify_);
    config->addSeparator();
    config->addAction(export_);
    config->addAction(import_);
    config->addSeparator();
    config->addAction(unlock_);

    toolbar_ = addToolBar(QStringLiteral("Toolbar"));
    toolbar_->setObjectName(QStringLiteral("toolbar"));
    toolbar_->setAccessibleName(QStringLiteral("Toolbar"));
    toolbar_->setIconSize(QSize(24, 24));
    toolbar_->setMovable(false);
    toolbar_->addAction(search_);
    toolbar_->addAction(specify_);
    toolbar_->addSeparator();
    toolbar_->addAction(upgrade_);
    toolbar_->addSeparator();
    toolbar_->addAction(modify_);
    toolbar_->addAction(unlock_);
    toolbar_->addSeparator();
    toolbar_->addAction(import_);
    toolbar_->addAction(export_);
    // Toolbar buttons take their action's tooltip as their accessible name.
    for (QAction* a : toolbar_->actions())
        if (QWidget* w = toolbar_->widgetForAction(a)) w->setAccessibleName(a->toolTip());

    QMenu* view = menuBar()->addMenu(QStringLiteral("&View"));
    QAction* toolbarToggle = toolbar_->toggleViewAction();
    toolbarToggle->setText(QStringLiteral("&Toolbar"));
    view->addAction(toolbarToggle);
    // A separate checkable action, checked at first because the status bar starts visible.
    QAction* statusToggle = view->addAction(QStringLiteral("&Status Bar"));
    statusToggle->setCheckable(true);
    statusToggle->setChecked(true);
    connect(statusToggle, &QAction::toggled, this,
            [this](bool on) { statusBar()->setVisible(on); });

    QMenu* help = menuBar()->addMenu(QStringLiteral("&Help"));
    help->addAction(help_);
    help->addSeparator();
    help->addAction(about_);

    // Its items forward to the command actions, so they run the same handler and prompt; each item
    // copies its command's enabled state whenever that command changes.
    settingMenu_ = new QMenu(QStringLiteral("Setting"), this);
    settingMenu_->setAccessibleName(QStringLiteral("Setting"));
    auto item = [this](const char* text, QAction* command) {
        QAction* a = settingMenu_->addAction(QString::fromLatin1(text));
        connect(a, &QAction::triggered, command, &QAction::trigger);
        connect(command, &QAction::changed, a,
                [a, command] { a->setEnabled(command->isEnabled()); });
    };
    item("Unlock", unlock_);
    settingMenu_->addSeparator();
    item("Modify Configuration", modify_);
    item("Upgrade Firmware", upgrade_);
    settingMenu_->addSeparator();
    item("Export Configuration", export_);
    item("Import Configuration", import_);
}

// Finds a command by its menu text without '&', for example "Modify Configuration" finds modify_;
// returns null when nothing matches.
QAction* MainWindow::action(const QString& name) const {
    for (QAction* a :
         {search_, specify_, upgrade_, modify_, export_, import_, unlock_, help_, about_, exit_})
        if (plain(a->text()) == name) return a;
    return nullptr;
}

// Sorted ascending, so front() is the topmost selected row.
std::vector<int> MainWindow::selectedRows() const {
    std::vector<int> rows;
    for (const QModelIndex& i : list_->selectionModel()->selectedRows()) rows.push_back(i.row());
    std::sort(rows.begin(), rows.end());
    return rows;
}

// Rows for which document_.at returns null are skipped.
std::vector<RecordPtr> MainWindow::selectedRecords() const {
    std::vector<RecordPtr> records;
    for (int row : selectedRows())
        if (RecordPtr r = document_.at(static_cast<std::size_t>(row))) records.push_back(r);
    return records;
}

// The current row can differ from the selection; with no current index this returns null.
RecordPtr MainWindow::focusedRecord() const {
    const QModelIndex current = list_->currentIndex();
    return current.isValid() ? document_.at(static_cast<std::size_t>(current.row())) : nullptr;
}

// Each row is selected from MarkerColumn through StatusColumn, replacing the old selection; the
// first row becomes current without changing the selection.
void MainWindow::selectRows(const std::vector<int>& rows) {
    QItemSelection selection;
    for (int row : rows)
        selection.select(model_->index(row, ServerListModel::MarkerColumn),
                         model_->index(row, ServerListModel::StatusColumn));
    list_->selectionModel()->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!rows.empty())
        list_->selectionModel()->setCurrentIndex(
            model_->index(rows.front(), ServerListModel::MarkerColumn),
            QItemSelectionModel::NoUpdate);
    updateActions();
    updateDetail();
}

// mixedModels_ becomes true as soon as a selected record's model differs from the first one's:
// upgrade, modify and import need one model, export exactly one record, and unlock at least one
// locked record.
void MainWindow::updateActions() {
    const std::vector<RecordPtr> records = selectedRecords();
    mixedModels_ = false;
    for (const RecordPtr& r : records)
        if (r->model != records.front()->model) mixedModels_ = true;
    const bool some = !records.empty() && !mixedModels_;
    upgrade_->setEnabled(some);
    modify_->setEnabled(some);
    import_->setEnabled(some);
    export_->setEnabled(records.size() == 1);
    unlock_->setEnabled(
        document_.size() > 0 &&
        std::any_of(records.begin(), records.end(), [](const RecordPtr& r) { return locked(*r); }));
}

// The text is only replaced when it differs, so an unchanged record keeps its scroll position.
void MainWindow::updateDetail() {
    const RecordPtr r = focusedRecord();
    const QString text =
        r ? QString::fromStdString(ServerDocument::detailText(*r)) : QString();
    if (detail_->toPlainText() != text) detail_->setPlainText(text);
}

// Rows beyond the refreshed count are dropped: rows {2, 5} with four rows left keep {2}. The old
// current row is restored afterwards, because selectRows made the first kept row current.
void MainWindow::redraw() {
    const std::vector<int> rows = selectedRows();
    const QModelIndex current = list_->currentIndex();
    model_->refresh();
    std::vector<int> keep;
    for (int row : rows)
        if (row < model_->rowCount()) keep.push_back(row);
    selectRows(keep);
    if (current.isValid() && current.row() < model_->rowCount())
        list_->selectionModel()->setCurrentIndex(
            model_->index(current.row(), ServerListModel::MarkerColumn),
            QItemSelectionModel::NoUpdate);
    updateActions();
    updateDetail();
}

// A modal dialog open over the window is raised too, so it does not stay hidden behind the window.
void MainWindow::bringToFront() {
    if (isMinimized()) showNormal();
    show();
    raise();
    activateWindow();
    if (QWidget* modal = QApplication::activeModalWidget()) {
        modal->raise();
        modal->activateWindow();
    }
}

void MainWindow::contextMenuEvent(QContextMenuEvent* event) {
    // The event position is mapped into the list's parent's coordinates to test it against the
    // list's geometry; clicks outside the list, or with nothing selected, show no menu.
    if (!list_->geometry().contains(list_->parentWidget()->mapFrom(this, event->pos())) ||
        selectedRows().empty())
        return;
    settingMenu_->popup(event->globalPos());
}

QString MainWindow::chooseFile(FileKind kind) {
    return chooseFile_ ? chooseFile_(kind) : QString();
}

// ---- checks and prompts ----

bool MainWindow::firmwareGate(const ServerRecord& record) {
    // A known family for this model and firmware is required; otherwise the firmware notice is
    // shown as an error.
    if (config::findFamily(record.model, record.firmware)) return true;
    showText(this, QString::fromStdString(config::firmwareNotice(record)), QMessageBox::Critical);
    return false;
}

// Repeats until a password unlocks the server or the prompt is cancelled; a cancel returns false.
bool MainWindow::unlockIfLocked(const RecordPtr& record) {
    if (!locked(*record)) return true;
    for (;;) {
        std::optional<std::string> password = askPassword(this);
        if (!password) return false;
        // The password field is zeroed first, so a shorter password leaves zeros after it; a
        // longer one is cut to kPasswordSize bytes.
        std::memset(record->password, 0, sizeof record->password);
        std::memcpy(record->password, password->data(), std::min(password->size(), kPasswordSize));
        // The typed password is wiped as soon as it has been copied into the record.
        explicit_bzero(password->data(), password->size());
        if (runStep(record, tasks::ServerStep::Unlock) == kOk) return true;
        showMessage(this, kMsgPasswordError);
    }
}

// Stops at the first locked record and names it by its MAC address.
bool MainWindow::lockedCheck(const std::vector<RecordPtr>& records) {
    for (const RecordPtr& r : records) {
        if (locked(*r)) {
            showMessage(this, kMsgPasswordProtected, QString::fromStdString(ov::macText(r->mac)));
            return false;
        }
    }
    return true;
}

bool MainWindow::loadConfiguration(const RecordPtr& record) {
    // On failure the list is redrawn before the message, so the record's current state is on
    // screen behind it.
    if (runStep(record, tasks::ServerStep::Load) == kOk) return true;
    redraw();
    showMessage(this, kMsgGetConfigFail);
    return false;
}

// Only a broadcast, or a record without kFlagFixed, can need host entries; an empty notice text
// shows nothing.
void MainWindow::hostNoticeOnce(const std::vector<RecordPtr>& records, bool broadcast) {
    const bool needsEntries =
        broadcast || std::any_of(records.begin(), records.end(),
                                 [](const RecordPtr& r) { return !(r->flags & kFlagFixed); });
    if (!needsEntries || !hostNotice_) return;
    const std::string notice = hostNotice_();
    if (!notice.empty()) showText(this, QString::fromStdString(notice), QMessageBox::Information);
}

// The close is queued through a zero timer, so the running command returns first and the window
// closes from the event loop.
bool MainWindow::checkSameAddress() {
    if (!config::clientOrMasterShareAddress(document_.servers())) return true;
    if (showMessage(this, kMsgSameAddressFound) == QMessageBox::Yes) return true;
    // "No" ends the program.
    QTimer::singleShot(0, this, &QWidget::close);
    return false;
}

// ---- searches ----

std::vector<RecordPtr> MainWindow::runSearch(std::uint32_t destination, bool byAddress,
                                             bool* foundAny) {
    // Model filter 0 and a 1000 ms timeout for every search.
    auto context = std::make_shared<SearchContext>();
    context->destination = destination;
    context->modelFilter = 0;
    context->timeoutMs = 1000;
    auto engine = std::make_shared<tasks::SearchTask>(protocol_, context, byAddress);
    TaskDialog dialog(engine, this);
    dialog.exec();
    // foundAny reports whether any server answered, even when the task did not end and the
    // returned list is empty.
    if (foundAny) *foundAny = engine->foundCount() > 0;
    return engine->ended() ? engine->finishedServers() : std::vector<RecordPtr>{};
}

// A broadcast replaces the whole list; the model is refreshed before the same-address check so the
// new servers are on screen behind its prompt.
void MainWindow::broadcastSearch() {
    hostNoticeOnce({}, true);
    const std::vector<RecordPtr> found = runSearch(kNoAddress, false, nullptr);
    document_.rebuild(found);
    model_->refresh();
    if (!checkSameAddress()) return;
    selectRows(document_.size() > 0 ? std::vector<int>{0} : std::vector<int>{});
    list_->setFocus();
}

void MainWindow::specifyByAddress() {
    // The dialog is filled with the last address typed; an address that no server answers sends
    // the user back to it, and cancel leaves.
    for (;;) {
        AddressDialog dialog(lastAddress_, this);
        if (dialog.exec() != QDialog::Accepted) return;
        lastAddress_ = dialog.field()->text();
        bool any = false;
        const std::vector<RecordPtr> found = runSearch(dialog.address(), true, &any);
        if (!any) {
            showMessage(this, kMsgNotFound);
            continue;
        }
        // A negative row means the list is full and nothing was added; otherwise the last row is
        // selected.
        const int row = document_.merge(found);
        if (row < 0) {
            showText(this,
                     QStringLiteral("The server at %1 was found but not added: the server list "
                                    "holds %2 servers, as many as it can. A Broadcast Search "
                                    "starts the list anew with the servers it finds.")
                         .arg(lastAddress_)
                         .arg(document_.size()),
                     QMessageBox::Warning);
            return;
        }
        model_->refresh();
        if (!checkSameAddress()) return;
        selectRows({static_cast<int>(document_.size()) - 1});
        list_->setFocus();
        return;
    }
}

// ---- the commands on selected servers ----

void MainWindow::upgrade() {
    const std::vector<RecordPtr> records = commandTargets();
    if (records.empty()) return;
    // A single target may be unlocked with a password prompt; with several, every one must already
    // be unlocked.
    if (records.size() == 1 ? !unlockIfLocked(records.front()) : !lockedCheck(records)) {
        redraw();
        return;
    }
    const QString path = chooseFile(FileKind::Firmware);
    redraw();
    if (path.isEmpty()) return;
    // The file is only opened to test that it can be read; it closes at the end of this statement,
    // and the task gets the path.
    if (QFile file(path); !file.open(QIODevice::ReadOnly)) {
        showMessage(this, kMsgFileNotExist);
        return;
    }
    auto engine = std::make_shared<tasks::UpgradeTask>(protocol_, records, path.toStdString());
    TaskDialog dialog(engine, this);
    const int result = dialog.exec();
    redraw();
    // A refused image started nothing: there is nothing new to look at.
    const bool refused = engine->message().id != 0 || !engine->message().text.empty();
    if (result == QDialog::Accepted && !refused &&
        showMessage(this, kMsgRefresh) == QMessageBox::Yes)
        refreshVersions(records);
}

// The broadcast rebuilds the list; only upgraded records still in it and flagged kFlagFixed are
// asked for their identity again.
void MainWindow::refreshVersions(const std::vector<RecordPtr>& upgraded) {
    broadcastSearch();
    // Servers added by address are not in a broadcast's answers: ask each of them again.
    for (const RecordPtr& r : upgraded) {
        const auto& list = document_.servers();
        if (std::find(list.begin(), list.end(), r) == list.end() || !(r->flags & kFlagFixed))
            continue;
        runStep(r, tasks::ServerStep::Identity);
    }
    redraw();
}

// One password is used for every target; the local copy is wiped once the engine has been built.
void MainWindow::unlock() {
    const std::vector<RecordPtr> records = commandTargets();
    if (records.empty()) return;
    std::optional<std::string> password = askPassword(this);
    if (!password) return;
    auto engine = std::make_shared<tasks::UnlockTask>(protocol_, records, *password);
    explicit_bzero(password->data(), password->size());
    TaskDialog dialog(engine, this);
    dialog.exec();
    redraw();
}

// The sheet repeats until it is cancelled (redraw and return) or the address caution is absent or
// accepted; then the task writes copy under mask to every target, and focus is reselected if it is
// still in the list.
void MainWindow::editAndApply(const std::vector<RecordPtr>& targets, ServerRecord& copy,
                              std::uint32_t mask, bool importMode, const RecordPtr& focus) {
    for (;;) {
        if (!sheet::runConfigurationSheet(this, copy, mask, static_cast<int>(targets.size()),
                                          importMode)) {
            redraw();
            return;
        }
        if (!tasks::sameAddressCaution(mask, copy, document_.servers()) ||
            showMessage(this, kMsgSameAddressSetting) == QMessageBox::Yes)
            break;
    }
    auto engine = std::make_shared<tasks::SetConfigurationTask>(protocol_, targets, copy, mask);
    TaskDialog dialog(engine, this);
    dialog.exec();
    model_->refresh();
    const auto& list = document_.servers();
    const auto at = std::find(list.begin(), list.end(), focus);
    if (at != list.end())
        selectRows({static_cast<int>(at - list.begin())});
    else
        redraw();
}

// For one record, firmware, lock and loaded settings are checked in that order, stopping at the
// first failure. For several, none may be locked, and the template is the focused record if it is
// among them, otherwise the first.
RecordPtr MainWindow::prepareTemplate(const std::vector<RecordPtr>& records, bool import) {
    if (records.size() == 1) {
        const RecordPtr r = records.front();
        if (firmwareGate(*r) && unlockIfLocked(r) && loadConfiguration(r)) return r;
        redraw();
        return nullptr;
    }
    if (!lockedCheck(records)) return nullptr;
    RecordPtr r = focusedRecord();
    if (!r || std::find(records.begin(), records.end(), r) == records.end()) r = records.front();
    // A template already loaded, with a family and a known firmware, is used without reading it
    // again.
    const bool loaded = (r->flags & kFlagConfigLoaded) && r->family;
    if (loaded && config::findFamily(r->model, r->firmware)) return r;
    // Import refuses an unknown firmware outright instead of loading the settings.
    if (import) {
        showText(this, QString::fromStdString(config::firmwareNotice(*r)), QMessageBox::Critical);
        return nullptr;
    }
    // Modify reads the template's own settings to fill the sheet.
    return firmwareGate(*r) && loadConfiguration(r) ? r : nullptr;
}

// An empty selection shows the select-a-server message; otherwise the host-entry notice may be
// shown.
std::vector<RecordPtr> MainWindow::commandTargets() {
    std::vector<RecordPtr> records = selectedRecords();
    if (records.empty())
        showMessage(this, kMsgSelectServer);
    else
        hostNoticeOnce(records, false);
    return records;
}

// The sheet edits a private copy, so the template itself is left unchanged by the editing; mask 0
// in edit mode.
void MainWindow::modifyConfiguration() {
    const std::vector<RecordPtr> records = commandTargets();
    if (records.empty()) return;
    const RecordPtr templ = prepareTemplate(records, false);
    if (!templ) return;
    const std::shared_ptr<ServerRecord> copy = tasks::privateCopy(*templ);
    editAndApply(records, *copy, 0, false, templ);
}

void MainWindow::exportConfiguration() {
    const std::vector<RecordPtr> selected = selectedRecords();
    // Several selected servers get their own message before any other check runs.
    if (selected.size() > 1) {
        showMessage(this, kMsgOneServerOnly);
        return;
    }
    const std::vector<RecordPtr> records = commandTargets();
    if (records.empty()) return;
    const RecordPtr r = prepareTemplate(records, false);
    if (!r) return;
    redraw();
    const QString path = chooseFile(FileKind::ConfigurationSave);
    if (path.isEmpty()) return;
    std::string error;
    // Any export failure is reported with kMsgFileNotExist.
    if (!config::exportConfigurationFile(path.toStdString(), *r, error)) {
        showMessage(this, kMsgFileNotExist);
        return;
    }
    showMessage(this, kMsgExportOk);
}

void MainWindow::importConfiguration() {
    const std::vector<RecordPtr> records = commandTargets();
    if (records.empty()) return;
    const RecordPtr source = prepareTemplate(records, true);
    if (!source) return;
    const std::shared_ptr<ServerRecord> copy = tasks::privateCopy(*source);
    redraw();
    const QString path = chooseFile(FileKind::ConfigurationOpen);
    if (path.isEmpty()) return;

    // The file must open and then match every target's model; the first problem found is shown and
    // the import stops.
    tasks::ImportFile file;
    tasks::ImportProblem problem = file.open(path.toStdString());
    if (problem == tasks::ImportProblem::None) problem = file.checkModels(records);
    if (problem != tasks::ImportProblem::None) {
        showTaskMessage(this, file.message(problem));
        return;
    }
    std::uint32_t mask = 0;
    // importInto fills the copy and sets in mask the settings the file supplied; the sheet then
    // opens in import mode with them.
    file.importInto(*copy, mask);
    editAndApply(records, *copy, mask, true, source);
}

}  // namespace vexor::app
