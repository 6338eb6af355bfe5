/*
 * Holds the Qt side of the detail dialogs and the shared message helpers. showMessage and
 * focusEntry report a problem and put the caret on the entry at fault. DetailDialog builds its
 * widgets from the layout its DetailForm carries, copies them back into the form in collect(), and
 * lets the form's accept write into the record or name the failing field. AccessGrantDialog and
 * AddPortDialog edit a form held by reference. The grant dialog re-reads the form after each radio
 * choice, and both dialogs write back only on OK.
 */
#include "configurator/sheet/detail_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QRadioButton>
#include <QTimer>
#include <QVBoxLayout>
#include <map>

#include "configurator/config/settings_sheet.h"
#include "configurator/sheet/address_edit.h"
#include "configurator/sheet/qt_text.h"

namespace vexor::sheet {
namespace {

// The connection to QDialog::accept dispatches virtually, so each dialog's own accept override
// runs its checks on OK.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Wide enough for the longest text the entry's kind holds.
int entryWidth(const QWidget* w, config::FieldKind kind) {
    // Address fields are sized for the widest dotted address, Delimiter fields for a
    // three-character sample, every other kind for six digits; the extra 16 pixels cover the
    // frame.
    const QFontMetrics m = w->fontMetrics();
    const QString sample = kind == config::FieldKind::Address     ? QStringLiteral("255.255.255.255")
                           : kind == config::FieldKind::Delimiter ? QStringLiteral("FFF")
                                                          : QStringLiteral("655350");
    return m.horizontalAdvance(sample) + 16;
}

}  // namespace

void showMessage(QWidget* parent, const std::string& text) {
    QMessageBox::warning(parent, qs(kMessageCaption), qs(text));
}

void focusEntry(QWidget* entry) {
    // A null entry, meaning no field to point at, is ignored.
    if (!entry) return;
    auto apply = [entry] {
        entry->setFocus(Qt::OtherFocusReason);
        // Selecting a line edit's text lets the user retype the rejected value at once.
        if (auto* line = qobject_cast<QLineEdit*>(entry)) line->selectAll();
    };
    apply();
    // The message box's window hands the activation back through the event queue, and the
    // activation restores the focus that the window had before the box.
    QTimer::singleShot(0, entry, apply);
}

// --- Detail dialogs ------------------------------------------------------------------------------

DetailDialog::DetailDialog(ServerRecord& record, int port, config::DetailForm form, QWidget* parent)
    : QDialog(parent), record_(record), port_(port), form_(std::move(form)) {
    // widgets_ gets one slot per layout field, so collect() and accept can index widgets by field
    // number.
    const config::DetailLayout& layout = *form_.layout;
    setWindowTitle(qs(layout.title));
    widgets_.resize(layout.fields.size());

    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;  // label or box | entry | unit | hint
    int gridRow = 0;
    // The UDP address tables: a group per block, a row per label, a column per column head.
    std::map<std::string, QGridLayout*> blocks;
    std::map<std::string, std::map<std::string, int>> blockRows, blockColumns;

    for (std::size_t i = 0; i < layout.fields.size(); ++i) {
        const config::DetailField& f = layout.fields[i];
        FieldWidgets& w = widgets_[i];
        QWidget* entryWidget = nullptr;
        // A ConnectMode field becomes the combo box, whose row is kept in form_.connectRow. Its
        // w.entry stays null, so collect skips it, and a problem naming it focuses nothing.
        if (f.kind == config::FieldKind::ConnectMode) {
            connectMode_ = new QComboBox(this);
            for (const config::Choice& c : config::choiceTable(config::ChoiceTable::ConnectMode))
                connectMode_->addItem(qs(c.label));
            connectMode_->setCurrentIndex(form_.connectRow);
            entryWidget = connectMode_;
        } else {
            w.entry = new QLineEdit(this);
            w.entry->setText(qs(form_.text[i]));
            w.entry->setMinimumWidth(entryWidth(this, f.kind));
            if (f.kind == config::FieldKind::Delimiter && f.maxChars > 0) w.entry->setMaxLength(f.maxChars);
            if (f.kind == config::FieldKind::FixedPort) w.entry->setReadOnly(true);
            entryWidget = w.entry;
        }

        // Fields with a non-empty block go into that block's table and skip the plain grid. They
        // get no check box, unit, hint or visibility setting.
        if (*f.block != '\0') {
            // The map slot starts null on a block's first use, so each block gets one group box,
            // added in order of first appearance.
            QGridLayout*& g = blocks[f.block];
            if (!g) {
                auto* box = new QGroupBox(qs(f.block), this);
                g = new QGridLayout(box);
                top->addWidget(box);
            }
            auto& rows = blockRows[f.block];
            auto& columns = blockColumns[f.block];
            // Rows and columns are numbered from 1 in order of first appearance, with row 0 and
            // column 0 holding the heads. For example, fields (A,x), (A,y), (B,x) put A in row 1,
            // B in row 2, x in column 1 and y in column 2.
            if (!columns.count(f.column)) {
                const int c = static_cast<int>(columns.size()) + 1;
                columns[f.column] = c;
                g->addWidget(new QLabel(qs(f.column), this), 0, c, Qt::AlignHCenter);
            }
            if (!rows.count(f.label)) {
                const int r = static_cast<int>(rows.size()) + 1;
                rows[f.label] = r;
                g->addWidget(new QLabel(qs(f.label), this), r, 0);
            }
            g->addWidget(entryWidget, rows[f.label], columns[f.column]);
            entryWidget->setAccessibleName(qs(f.label) + QLatin1Char(' ') + qs(f.column));
            continue;
        }

        // A Delimiter field's check box stands in for its label and switches the field on or off;
        // its state goes to form_.checked.
        if (f.kind == config::FieldKind::Delimiter) {
            w.box = new QCheckBox(qs(f.label), this);
            w.box->setChecked(form_.checked[i]);
            grid->addWidget(w.box, gridRow, 0);
            w.row.push_back(w.box);
        } else {
            auto* label = new QLabel(qs(f.label), this);
            label->setBuddy(entryWidget);
            grid->addWidget(label, gridRow, 0);
            w.row.push_back(label);
        }
        entryWidget->setAccessibleName(qs(f.label));
        grid->addWidget(entryWidget, gridRow, 1);
        w.row.push_back(entryWidget);
        if (*f.unit) {
            auto* unit = new QLabel(qs(f.unit), this);
            grid->addWidget(unit, gridRow, 2);
            w.row.push_back(unit);
        }
        if (*f.hint) {
            auto* hint = new QLabel(qs(f.hint), this);
            grid->addWidget(hint, gridRow, 3);
            w.row.push_back(hint);
        }
        // Hidden fields still take a grid row and keep their values; the form decides which ones
        // show.
        for (QWidget* x : w.row) x->setVisible(form_.shown[i]);
        ++gridRow;
    }
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);
    top->addStretch(1);
    top->addWidget(okCancel(this));
    // SetMinimumSize keeps the dialog from shrinking below what its visible rows need.
    top->setSizeConstraint(QLayout::SetMinimumSize);
}

void DetailDialog::collect() {
    for (std::size_t i = 0; i < widgets_.size(); ++i) {
        if (widgets_[i].entry) form_.text[i] = widgets_[i].entry->text().toStdString();
        if (widgets_[i].box) form_.checked[i] = widgets_[i].box->isChecked();
    }
    if (connectMode_) form_.connectRow = connectMode_->currentIndex();
}

void DetailDialog::accept() {
    collect();
    // form_.accept both checks the fields and writes them into record_. A problem keeps the dialog
    // open, shows its message and focuses the field it names.
    if (auto problem = form_.accept(record_, port_)) {
        showMessage(this, problem->message);
        focusEntry(widgets_[static_cast<std::size_t>(problem->field)].entry);
        return;
    }
    QDialog::accept();
}

// --- "Add Access Grant IP" -----------------------------------------------------------------------

AccessGrantDialog::AccessGrantDialog(config::AccessGrantForm& form, QWidget* parent)
    : QDialog(parent), form_(form) {
    setWindowTitle(qs(config::AccessGrantForm::kTitle));
    single_ = new QRadioButton(QStringLiteral("&Single Host"), this);
    group_ = new QRadioButton(QStringLiteral("A &Group of Host"), this);
    address_ = new AddressEdit(this);
    netmask_ = new AddressEdit(this);
    auto* addressLabel = new QLabel(QStringLiteral("&IP Address"), this);
    auto* netmaskLabel = new QLabel(QStringLiteral("Net&mask"), this);
    addressLabel->setBuddy(address_);
    netmaskLabel->setBuddy(netmask_);
    address_->setAccessibleName(QStringLiteral("IP Address"));
    netmask_->setAccessibleName(QStringLiteral("Netmask"));

    auto* top = new QVBoxLayout(this);
    auto* choice = new QHBoxLayout;
    choice->addWidget(single_);
    choice->addWidget(group_);
    choice->addStretch(1);
    top->addLayout(choice);
    auto* grid = new QGridLayout;
    grid->addWidget(addressLabel, 0, 0);
    grid->addWidget(address_, 0, 1);
    grid->addWidget(netmaskLabel, 1, 0);
    grid->addWidget(netmask_, 1, 1);
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);
    top->addStretch(1);
    top->addWidget(okCancel(this));
    top->setSizeConstraint(QLayout::SetMinimumSize);

    // Only the address is filled here. showForm fills the radio state and netmask from the form,
    // and runs again after each choice so the entry matches what the form then holds.
    address_->setText(qs(form_.address));
    showForm();
    connect(single_, &QRadioButton::clicked, this, [this] {
        form_.chooseSingleHost();
        showForm();
    });
    connect(group_, &QRadioButton::clicked, this, [this] {
        form_.chooseGroup();
        showForm();
    });
}

void AccessGrantDialog::showForm() {
    single_->setChecked(form_.singleHost);
    group_->setChecked(!form_.singleHost);
    netmask_->setText(qs(form_.netmask));
    netmask_->setEnabled(form_.netmaskEnabled());
}

void AccessGrantDialog::accept() {
    form_.address = address_->text().toStdString();
    // The netmask is read back only for a group; for a single host the form keeps its own value.
    if (!form_.singleHost) form_.netmask = netmask_->text().toStdString();
    QDialog::accept();
}

// --- "Add Port" ----------------------------------------------------------------------------------

AddPortDialog::AddPortDialog(config::AddPortForm& form, QWidget* parent) : QDialog(parent), form_(form) {
    setWindowTitle(qs(config::AddPortForm::kTitle));
    auto* top = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    // Address and netmask are shown as plain labels; this dialog edits only the port selection.
    auto* address = new QLabel(qs(form_.address), this);
    auto* netmask = new QLabel(qs(form_.netmask), this);
    address->setAccessibleName(QStringLiteral("IP Address"));
    netmask->setAccessibleName(QStringLiteral("Netmask"));
    grid->addWidget(new QLabel(QStringLiteral("IP Address"), this), 0, 0);
    grid->addWidget(address, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Netmask"), this), 1, 0);
    grid->addWidget(netmask, 1, 1);
    grid->setColumnStretch(1, 1);
    top->addLayout(grid);

    ports_ = new QListWidget(this);
    ports_->setAccessibleName(QStringLiteral("Ports"));
    ports_->setSelectionMode(QAbstractItemView::MultiSelection);
    // form_.selected is indexed like form_.rows, with one list item per row carrying its starting
    // selection.
    for (std::size_t i = 0; i < form_.rows.size(); ++i) {
        auto* item = new QListWidgetItem(qs(form_.rows[i]), ports_);
        item->setSelected(form_.selected[i]);
    }
    top->addWidget(ports_, 1);
    top->addWidget(okCancel(this));
}

void AddPortDialog::accept() {
    // Selections go back by position, which holds because the list keeps the rows' order.
    for (int i = 0; i < ports_->count(); ++i)
        form_.selected[static_cast<std::size_t>(i)] = ports_->item(i)->isSelected();
    QDialog::accept();
}

}  // namespace vexor::sheet
