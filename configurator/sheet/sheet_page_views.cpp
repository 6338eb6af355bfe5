/*
 * Builds the Qt widgets of the sheet's pages (Network Settings, OP_Mode, Serial Settings, Access
 * Control, Password) over their page models, each view keeping a reference to its model. Combo
 * choices and the groupBox check boxes write into the model as soon as the user acts, while the
 * Network and Password views copy their entries only when collect() is called, and problemEntry()
 * turns the model's refusal into the widget that should take the focus. SheetPageView gives every
 * page the optional blinking import notice, a body layout that the subclasses fill, and the
 * check-box note under it. Access Control rebuilds its tree from the model's node list after every
 * change and opens the grant and port dialogs on forms loaded from the selected entry.
 */
#include "configurator/sheet/sheet_page_views.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <functional>

#include "configurator/config/mode_details.h"
#include "configurator/sheet/address_edit.h"
#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/qt_text.h"

namespace vexor::sheet {
namespace {

// Word wrap lets a long notice break over several lines instead of widening the page.
QLabel* wrappedLabel(const char* text, QWidget* parent) {
    auto* label = new QLabel(qs(text), parent);
    label->setWordWrap(true);
    return label;
}

// A report-style list of the ports: the given columns, one row per port (its number and text),
// full-row selection, the first row current; `select` hears of the row the user makes current.
template <std::size_t N>
QTreeWidget* portList(const config::ListColumn (&columns)[N], const std::vector<QString>& texts,
                      std::function<void(int)> select, QWidget* parent) {
    auto* list = new QTreeWidget(parent);
    list->setAccessibleName(QStringLiteral("Ports"));
    list->setRootIsDecorated(false);
    list->setUniformRowHeights(true);
    list->setSelectionMode(QAbstractItemView::SingleSelection);
    list->setSelectionBehavior(QAbstractItemView::SelectRows);
    QStringList headings;
    int width = 0;
    for (const config::ListColumn& c : columns) {
        headings << qs(c.heading);
        width += c.width;
    }
    list->setHeaderLabels(headings);
    for (std::size_t i = 0; i < N; ++i) list->setColumnWidth(static_cast<int>(i), columns[i].width);
    // The minimum width is the sum of the column widths plus the frame on both sides and a small
    // margin; columns of 40 and 120 with a 1-pixel frame give 40 + 120 + 2 + 4 = 166.
    list->setMinimumWidth(width + 2 * list->frameWidth() + 4);
    // Row p shows the port number p + 1 in the first column and texts[p] in the second, so row
    // indexes stay zero-based while the shown numbers start at 1.
    for (std::size_t p = 0; p < texts.size(); ++p)
        new QTreeWidgetItem(list, {QString::number(p + 1), texts[p]});
    // The first row becomes current before the signal is connected, so `select` is not called for
    // it; the caller shows its own current port.
    if (list->topLevelItemCount() > 0) list->setCurrentItem(list->topLevelItem(0));
    QObject::connect(list, &QTreeWidget::currentItemChanged, list,
                     [list, select](QTreeWidgetItem* item) {
                         // The item can be null when the list loses its current row; the index
                         // passed on is the row's zero-based position, which is the port.
                         if (item) select(list->indexOfTopLevelItem(item));
                     });
    return list;
}

// A group's check box: its state goes into the page model, then the page updates its controls.
QCheckBox* groupBox(const char* text, bool& checked, std::function<void()> update,
                    QWidget* parent) {
    auto* box = new QCheckBox(qs(text), parent);
    box->setChecked(checked);
    // The lambda keeps a reference to `checked`, so that model flag must outlive the box; the
    // model is written before `update` runs, because the update reads the model.
    QObject::connect(box, &QCheckBox::toggled, parent, [&checked, update](bool on) {
        checked = on;
        update();
    });
    return box;
}

// The label sits in `column` and the combo in `column + 1`; the buddy lets the label's mnemonic
// focus the combo, and the combo's accessible name is the label text.
QComboBox* comboWithLabel(QGridLayout* grid, int row, int column, const char* text,
                          QWidget* parent) {
    auto* combo = new QComboBox(parent);
    auto* label = new QLabel(qs(text), parent);
    label->setBuddy(combo);
    combo->setAccessibleName(qs(text));
    grid->addWidget(label, row, column);
    grid->addWidget(combo, row, column + 1);
    return combo;
}

// Clearing first lets the same combo be filled again; `row` selects the model's current choice.
void fillCombo(QComboBox* combo, const std::vector<config::Choice>& choices, int row) {
    combo->clear();
    for (const config::Choice& c : choices) combo->addItem(qs(c.label));
    combo->setCurrentIndex(row);
}

}  // namespace

// --- Every page ----------------------------------------------------------------------------------

SheetPageView::SheetPageView(bool importMode, QWidget* parent) : QWidget(parent) {
    auto* top = new QVBoxLayout(this);
    // Only in import mode does the page get the notice, its icon and the blink timer; otherwise
    // blink_ stays null.
    if (importMode) {
        auto* row = new QHBoxLayout;
        importIcon_ = new QLabel(this);
        importIcon_->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxInformation).pixmap(32));
        importIcon_->setAccessibleName(QStringLiteral("Import notice icon"));
        // Blinking must not move the notice.
        QSizePolicy keep = importIcon_->sizePolicy();
        keep.setRetainSizeWhenHidden(true);
        importIcon_->setSizePolicy(keep);
        row->addWidget(importIcon_, 0, Qt::AlignTop);
        row->addWidget(wrappedLabel(config::kImportNotice, this), 1);
        top->addLayout(row);
        // The timer is not started here; showEvent starts it the first time the page is shown.
        blink_ = new QTimer(this);
        blink_->setInterval(config::kImportBlinkMs);
        connect(blink_, &QTimer::timeout, this,
                [this] { importIcon_->setVisible(importIcon_->isHidden()); });
    }
    // The body takes the spare height (stretch 1), which keeps the check-box note at the bottom.
    body_ = new QVBoxLayout;
    top->addLayout(body_, 1);
    top->addWidget(wrappedLabel(config::kCheckBoxNote, this));
}

void SheetPageView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // blink_ is null outside import mode; the isActive test keeps a later show from restarting the
    // timer and resetting its interval.
    if (blink_ && !blink_->isActive()) blink_->start();
}

// --- Network Settings ----------------------------------------------------------------------------

NetworkPageView::NetworkPageView(config::NetworkPage& page, bool importMode, QWidget* parent)
    : SheetPageView(importMode, parent), page_(page) {
    auto* grid = new QGridLayout;
    int row = 0;
    // `row` and `grid` are captured by reference and `row` advances on each call, so the order of
    // the calls below is the order of the grid rows.
    auto display = [&](const char* label, const std::string& value) {
        auto* text = new QLabel(qs(value), this);
        // The value can be selected and copied with the mouse but not edited.
        text->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // The accessible name drops the colon: "Model Name:" becomes "Model Name".
        text->setAccessibleName(qs(label).remove(QLatin1Char(':')));
        grid->addWidget(new QLabel(qs(label), this), row, 0);
        grid->addWidget(text, row++, 1);
        return text;
    };
    modelName = display("Model Name:", page_.modelName);
    mac = display("MAC address", page_.mac);
    serial = display("Serial Number", page_.serial);

    // The check box goes in column 0 and its control in column 1; setChecked runs before the
    // toggled connection, so building the row does not call updateEnabled, and the flag reaches
    // the model only in collect().
    auto group = [&](const char* label, bool checked, QWidget* control) {
        auto* box = new QCheckBox(qs(label), this);
        box->setChecked(checked);
        control->setAccessibleName(qs(label));
        grid->addWidget(box, row, 0);
        grid->addWidget(control, row++, 1);
        connect(box, &QCheckBox::toggled, this, [this] { updateEnabled(); });
        return box;
    };
    nameEdit = new QLineEdit(qs(page_.serverName), this);
    // Every character the record can hold takes one byte there and one UTF-16 unit here; the
    // page refuses the others by name on leaving.
    nameEdit->setMaxLength(static_cast<int>(config::kServerNameChars));
    nameBox = group("Server Name", page_.nameChecked, nameEdit);
    ipEdit = new AddressEdit(this);
    ipEdit->setText(qs(page_.ip));
    ipBox = group("IP Address", page_.ipChecked, ipEdit);
    netmaskEdit = new AddressEdit(this);
    netmaskEdit->setText(qs(page_.netmask));
    netmaskBox = group("Netmask", page_.netmaskChecked, netmaskEdit);
    gatewayEdit = new AddressEdit(this);
    gatewayEdit->setText(qs(page_.gateway));
    gatewayBox = group("Gateway", page_.gatewayChecked, gatewayEdit);
    ipConfig = new QComboBox(this);
    fillCombo(ipConfig, page_.ipConfigChoices, page_.ipConfigRow);
    ipConfigBox = group(page_.ipConfigCaption, page_.ipConfigChecked, ipConfig);
    // The IP configuration row goes into the model at once, not in collect(); activated fires only
    // on a user choice, not on setCurrentIndex.
    connect(ipConfig, &QComboBox::activated, this, [this](int r) { page_.ipConfigRow = r; });
    grid->setColumnStretch(1, 1);
    body()->addLayout(grid);
    body()->addStretch(1);
    // Applies the initial checked states, since no toggled signal fired while the rows were built.
    updateEnabled();
}

void NetworkPageView::updateEnabled() {
    nameEdit->setEnabled(nameBox->isChecked());
    ipEdit->setEnabled(ipBox->isChecked());
    netmaskEdit->setEnabled(netmaskBox->isChecked());
    gatewayEdit->setEnabled(gatewayBox->isChecked());
    // The IP configuration combo also needs the model's ipConfigEnabled, so a checked box can
    // still leave it disabled.
    ipConfig->setEnabled(ipConfigBox->isChecked() && page_.ipConfigEnabled);
}

void NetworkPageView::collect() {
    page_.nameChecked = nameBox->isChecked();
    page_.ipChecked = ipBox->isChecked();
    page_.netmaskChecked = netmaskBox->isChecked();
    page_.gatewayChecked = gatewayBox->isChecked();
    page_.ipConfigChecked = ipConfigBox->isChecked();
    // Only the server name is composed with typedText; the three addresses are converted as they
    // stand.
    page_.serverName = typedText(nameEdit->text());
    page_.ip = ipEdit->text().toStdString();
    page_.netmask = netmaskEdit->text().toStdString();
    page_.gateway = gatewayEdit->text().toStdString();
}

QWidget* NetworkPageView::problemEntry() const {
    const auto refusal = page_.refusal();
    // With no refusal the switch gets Entry::Ip, and any entry other than Name, Netmask or Gateway
    // falls to the default, so both give the IP entry.
    switch (refusal ? refusal->entry : config::NetworkPage::Entry::Ip) {
        case config::NetworkPage::Entry::Name:
            return nameEdit;
        case config::NetworkPage::Entry::Netmask:
            return netmaskEdit;
        case config::NetworkPage::Entry::Gateway:
            return gatewayEdit;
        default:
            return ipEdit;
    }
}

// --- OP_Mode -------------------------------------------------------------------------------------

OpModePageView::OpModePageView(config::OpModePage& page, ServerRecord& working, bool importMode,
                               QWidget* parent)
    : SheetPageView(importMode, parent), page_(page), working_(working) {
    // The box writes page_.checked straight into the model on each toggle, then updateEnabled
    // reads it.
    modeBox = groupBox(
        "Change OP_Mode", page_.checked, [this] { updateEnabled(); }, this);
    portLabel = new QLabel(this);
    mode = new QComboBox(this);
    mode->setAccessibleName(QStringLiteral("OP_Mode"));
    // The combo is filled once with every choice; showPort selects the row that belongs to the
    // current port.
    for (const config::Choice& c : page_.choices) mode->addItem(qs(c.label));
    std::vector<QString> texts;
    for (int p = 0; p < page_.portCount(); ++p) texts.push_back(qs(page_.modeText(p)));
    ports = portList(
        config::OpModePage::kColumns, texts,
        [this](int port) {
            // The model learns of the port first, because showPort reads the label and the mode
            // row from the model.
            page_.selectPort(port);
            showPort();
        },
        this);
    moreSettings = new QPushButton(QStringLiteral("More Settings"), this);

    body()->addWidget(modeBox);
    auto* choose = new QHBoxLayout;
    choose->addWidget(portLabel);
    choose->addWidget(mode, 1);
    body()->addLayout(choose);
    body()->addWidget(ports, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(moreSettings);
    body()->addLayout(buttons);

    // Only the current port's row text is refreshed after the model changes its mode; topLevelItem
    // returns null for an index outside the list, hence the test.
    connect(mode, &QComboBox::activated, this, [this](int row) {
        page_.chooseMode(row);
        if (QTreeWidgetItem* item = ports->topLevelItem(page_.currentPort))
            item->setText(1, qs(page_.modeText(page_.currentPort)));
    });
    connect(moreSettings, &QPushButton::clicked, this, [this] { openDetails(); });
    // A double-click opens the details only while the page is checked, matching the More Settings
    // button, which is enabled only then.
    connect(ports, &QTreeWidget::itemDoubleClicked, this, [this] {
        if (page_.checked) openDetails();
    });
    showPort();
    updateEnabled();
}

void OpModePageView::updateEnabled() {
    // All four controls follow the model's checked flag together.
    for (QWidget* w : {static_cast<QWidget*>(portLabel), static_cast<QWidget*>(mode),
                       static_cast<QWidget*>(ports), static_cast<QWidget*>(moreSettings)})
        w->setEnabled(page_.checked);
}

void OpModePageView::showPort() {
    portLabel->setText(qs(page_.portLabel()));
    mode->setCurrentIndex(page_.modeRow());
}

// No dialog opens when the model returns no form; on OK the dialog writes into working_ itself, so
// exec's result is not needed here.
void OpModePageView::openDetails() {
    std::optional<config::DetailForm> form = page_.moreSettings(working_);
    if (!form) return;
    DetailDialog dialog(working_, page_.currentPort, std::move(*form), this);
    dialog.exec();
}

// --- Serial Settings -----------------------------------------------------------------------------

namespace {
// The labels are in the order of config::kSerialChoices, which the loop below pairs with them by
// index.
constexpr const char* kSerialLabels[] = {"Baud Rate",    "Parity",    "Data Bits", "Stop Bit",
                                         "Flow Contorl", "UART FIFO", "Interface"};
// Compilation fails if the two lists ever differ in length.
static_assert(std::size(kSerialLabels) == std::size(config::kSerialChoices));
}  // namespace

SerialPageView::SerialPageView(config::SerialPage& page, bool importMode, QWidget* parent)
    : SheetPageView(importMode, parent), page_(page) {
    serialBox = groupBox(
        "Change Serial Port Settings", page_.checked, [this] { updateEnabled(); }, this);
    body()->addWidget(serialBox);
    auto* grid = new QGridLayout;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        // Two label-and-combo pairs per grid row: i = 5 gives row 2 with the label in column 2 and
        // the combo in column 3, and i = 6 starts row 3 at column 0.
        const int r = static_cast<int>(i / 2), c = static_cast<int>(i % 2) * 2;
        choices[i] = comboWithLabel(grid, r, c, kSerialLabels[i], this);
        for (const config::Choice& ch : page_.choices(config::kSerialChoices[i])) choices[i]->addItem(qs(ch.label));
        // `i` is captured by value so each combo writes its own setting; `ports` is assigned only
        // below, which is sound because the lambda runs on user activation, after the constructor
        // has finished.
        connect(choices[i], &QComboBox::activated, this, [this, i](int row) {
            page_.choose(config::kSerialChoices[i], row);
            if (QTreeWidgetItem* item = ports->topLevelItem(page_.currentPort))
                item->setText(1, qs(page_.rowText(page_.currentPort)));
        });
    }
    // Columns 1 and 3 hold the combos, so they take the spare width.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);
    body()->addLayout(grid);
    std::vector<QString> texts;
    for (int p = 0; p < page_.portCount(); ++p) texts.push_back(qs(page_.rowText(p)));
    ports = portList(
        config::SerialPage::kColumns, texts,
        [this](int port) {
            page_.selectPort(port);
            showPort();
        },
        this);
    body()->addWidget(ports, 1);
    showPort();
    updateEnabled();
}

// Finds the combo by the setting's position in config::kSerialChoices; a setting not in that list
// gives null.
QComboBox* SerialPageView::choice(config::SheetChoice which) const {
    for (std::size_t i = 0; i < choices.size(); ++i)
        if (config::kSerialChoices[i] == which) return choices[i];
    return nullptr;
}

// Every combo follows the checked flag, and the Interface combo also needs the model's
// interfaceEnabled.
void SerialPageView::updateEnabled() {
    for (std::size_t i = 0; i < choices.size(); ++i)
        choices[i]->setEnabled(page_.checked && (config::kSerialChoices[i] != config::SheetChoice::Interface ||
                                                 page_.interfaceEnabled));
    ports->setEnabled(page_.checked);
}

void SerialPageView::showPort() {
    // Each combo is set to the row the model holds for the current port.
    for (std::size_t i = 0; i < choices.size(); ++i)
        choices[i]->setCurrentIndex(page_.row(config::kSerialChoices[i]));
}

// --- Access Control ------------------------------------------------------------------------------

AccessPageView::AccessPageView(config::AccessPage& page, bool importMode, QWidget* parent)
    : SheetPageView(importMode, parent), page_(page) {
    // Toggling the box calls updateButtons, which also enables or disables the view combo and the
    // tree.
    accessBox = groupBox(
        "Change Access Table (for Host Based/Driver Mode use only)", page_.checked,
        [this] { updateButtons(); }, this);
    body()->addWidget(accessBox);
    auto* by = new QHBoxLayout;
    auto* byLabel = new QLabel(QStringLiteral("Access control list by"), this);
    view = new QComboBox(this);
    view->addItems({QStringLiteral("IP Address"), QStringLiteral("Port")});
    view->setAccessibleName(byLabel->text());
    byLabel->setBuddy(view);
    by->addWidget(byLabel);
    by->addWidget(view);
    by->addStretch(1);
    body()->addLayout(by);

    tree = new QTreeWidget(this);
    tree->setHeaderHidden(true);
    tree->setAccessibleName(QStringLiteral("Access control list"));
    // Wide enough for an address and a netmask side by side, allowing for three indentation steps
    // and a small margin.
    tree->setMinimumWidth(
        fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255    255.255.255.255")) +
        3 * tree->indentation() + 8);
    auto* row = new QHBoxLayout;
    row->addWidget(tree, 1);
    auto* buttons = new QVBoxLayout;
    addIp = new QPushButton(QStringLiteral("Add &IP"), this);
    addPort = new QPushButton(QStringLiteral("Add &Port"), this);
    remove = new QPushButton(QStringLiteral("&Remove"), this);
    modify = new QPushButton(QStringLiteral("&Modify"), this);
    removeAll = new QPushButton(QStringLiteral("Remove &All"), this);
    for (QPushButton* b : {addIp, addPort, remove, modify, removeAll}) buttons->addWidget(b);
    buttons->addStretch(1);
    row->addLayout(buttons);
    body()->addLayout(row, 1);
    body()->addWidget(
        wrappedLabel("Tip: Select \"Remove All\" to grant access to all users.", this));

    connect(view, &QComboBox::activated, this, [this](int r) {
        // Row 0 ("IP Address") selects the by-address view; any other row selects the by-port
        // view.
        page_.list.setView(r == 0 ? config::AccessView::ByAddress : config::AccessView::ByPort);
        rebuild();
    });
    // The current item is mapped back to the model by its position in items_; an item not found
    // there, such as null, leaves the model's selection as it was.
    connect(tree, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* item) {
        for (std::size_t i = 0; i < items_.size(); ++i)
            if (items_[i] == item) page_.list.select(static_cast<int>(i));
        updateButtons();
    });
    connect(addIp, &QPushButton::clicked, this, [this] { onAddIp(); });
    connect(addPort, &QPushButton::clicked, this, [this] { onAddPort(); });
    connect(modify, &QPushButton::clicked, this, [this] { onModify(); });
    // Removes the model's selected node, then shows the list again.
    connect(remove, &QPushButton::clicked, this, [this] {
        page_.list.remove();
        rebuild();
    });
    connect(removeAll, &QPushButton::clicked, this, [this] { onRemoveAll(); });
    rebuild();
}

void AccessPageView::rebuild() {
    // Clearing and refilling the tree would emit currentItemChanged and overwrite the model's
    // selection, so the tree's signals stay blocked until the end of this method.
    const QSignalBlocker quiet(tree);
    tree->clear();
    items_.clear();
    // parents[d] holds the last item placed at depth d, so a node at depth d hangs under parents[d
    // - 1]; nodes must therefore come in tree order, each at most one level deeper than the
    // previous.
    std::vector<QTreeWidgetItem*> parents;  // the last item at each depth
    for (const config::AccessNode& n : page_.list.nodes()) {
        QTreeWidgetItem* item =
            n.depth == 0 ? new QTreeWidgetItem(tree) : new QTreeWidgetItem(parents[n.depth - 1]);
        item->setText(0, qs(n.text));
        // Cutting the vector to the node's depth drops the deeper items, so depths 0, 1, 1, 0 put
        // both 1s under the first top-level node and start a new top-level item for the last.
        parents.resize(static_cast<std::size_t>(n.depth));
        parents.push_back(item);
        items_.push_back(item);
    }
    tree->expandAll();
    // Restores the model's selected node as the current item; selected() must index a node of the
    // list just built.
    if (!items_.empty())
        tree->setCurrentItem(items_[static_cast<std::size_t>(page_.list.selected())]);
    updateButtons();
}

void AccessPageView::updateButtons() {
    // Every control needs the page's checked flag, and each button also needs the list's own
    // permission for it.
    const bool on = page_.checked;
    const config::AccessButtons b = page_.list.buttons();
    view->setEnabled(on);
    tree->setEnabled(on);
    addIp->setEnabled(on && b.addIp);
    addPort->setEnabled(on && b.addPort);
    remove->setEnabled(on && b.remove);
    modify->setEnabled(on && b.modify);
    removeAll->setEnabled(on && b.removeAll);
}

void AccessPageView::onAddIp() {
    // A full list shows the model's message instead of the dialog.
    if (!page_.list.canAdd()) {
        showMessage(this, config::kAccessFullMessage);
        return;
    }
    config::AccessGrantForm form;
    form.load(0, kNoAddress);
    AccessGrantDialog dialog(form, this);
    // Cancel leaves the list untouched; only an accepted form is added.
    if (dialog.exec() != QDialog::Accepted) return;
    page_.list.addEntry(form.resultAddress(), form.resultNetmask());
    rebuild();
}

void AccessPageView::onAddPort() {
    const config::AccessNode& node = page_.list.nodes()[static_cast<std::size_t>(page_.list.selected())];
    // A node with a negative entry index is not an entry, so there is nothing to add ports to.
    if (node.entry < 0) return;
    const config::AccessEntry& e = page_.list.entries()[static_cast<std::size_t>(node.entry)];
    config::AddPortForm form;
    // The form starts from the selected entry's address, netmask and the list's port count; an
    // accepted dialog sets the entry flags from the form.
    form.load(e.address, e.netmask, page_.list.portCount());
    AddPortDialog dialog(form, this);
    if (dialog.exec() != QDialog::Accepted) return;
    page_.list.setEntryFlags(form.resultFlags());
    rebuild();
}

void AccessPageView::onModify() {
    const config::AccessNode& node = page_.list.nodes()[static_cast<std::size_t>(page_.list.selected())];
    // As for Add Port, only a node that refers to an entry can be modified.
    if (node.entry < 0) return;
    const config::AccessEntry& e = page_.list.entries()[static_cast<std::size_t>(node.entry)];
    config::AccessGrantForm form;
    // The grant dialog opens on the entry's current address and netmask, and an accepted form
    // replaces them.
    form.load(e.address, e.netmask);
    AccessGrantDialog dialog(form, this);
    if (dialog.exec() != QDialog::Accepted) return;
    page_.list.modifyEntry(form.resultAddress(), form.resultNetmask());
    rebuild();
}

void AccessPageView::onRemoveAll() {
    // Anything but Yes, including closing the box, keeps the list as it is.
    if (QMessageBox::question(this, qs(kMessageCaption), qs(config::kRemoveAllQuestion),
                              QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes)
        return;
    page_.list.removeAll();
    rebuild();
}

// --- Password ------------------------------------------------------------------------------------

PasswordPageView::PasswordPageView(config::PasswordPage& page, bool importMode, QWidget* parent)
    : SheetPageView(importMode, parent), page_(page) {
    passwordBox = new QCheckBox(QStringLiteral("&Change Password"), this);
    passwordBox->setChecked(page_.checked);
    body()->addWidget(passwordBox);
    auto* grid = new QGridLayout;
    // Each entry hides its text, is limited to config::kPasswordChars characters, and takes its
    // accessible name from the label without '&' and ':', so "Con&firm Password:" becomes "Confirm
    // Password".
    auto entry = [&](int r, const char* label, const std::string& text) {
        auto* edit = new QLineEdit(qs(text), this);
        edit->setEchoMode(QLineEdit::Password);
        edit->setMaxLength(static_cast<int>(config::kPasswordChars));
        auto* l = new QLabel(qs(label), this);
        l->setBuddy(edit);
        edit->setAccessibleName(l->text().remove(QLatin1Char('&')).remove(QLatin1Char(':')));
        grid->addWidget(l, r, 0);
        grid->addWidget(edit, r, 1);
        return edit;
    };
    newPassword = entry(0, "&New Password:", page_.newPassword);
    confirmPassword = entry(1, "Con&firm Password:", page_.confirmPassword);
    grid->setColumnStretch(1, 1);
    body()->addLayout(grid);
    body()->addStretch(1);
    // This check box is not a groupBox: its state reaches the model only in collect(), and the
    // connection comes after setChecked, so updateEnabled is called once below for the initial
    // state.
    connect(passwordBox, &QCheckBox::toggled, this, [this] { updateEnabled(); });
    updateEnabled();
}

void PasswordPageView::updateEnabled() {
    newPassword->setEnabled(passwordBox->isChecked());
    confirmPassword->setEnabled(passwordBox->isChecked());
}

void PasswordPageView::collect() {
    page_.checked = passwordBox->isChecked();
    // Both passwords are composed with typedText, so the model compares and stores them in the
    // same form.
    page_.newPassword = typedText(newPassword->text());
    page_.confirmPassword = typedText(confirmPassword->text());
}

QWidget* PasswordPageView::problemEntry() const {
    const auto refusal = page_.refusal();
    // Only a refusal that names the new password focuses it; any other refusal, or none, focuses
    // the confirmation.
    return refusal && refusal->entry == config::PasswordPage::Entry::New ? newPassword : confirmPassword;
}

}  // namespace vexor::sheet
