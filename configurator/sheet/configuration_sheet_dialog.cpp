/*
 * Builds the modal sheet: one tab per page view, each bound to its part of the sheet model, plus
 * OK and Cancel. Switching tabs first asks the model whether the page being left may be left. A
 * refusal shows the message, returns to that tab and focuses the entry at fault. OK collects every
 * page before the model's accept decides, and only an accepted outcome stores the mask and closes
 * the dialog. runConfigurationSheet runs the dialog and hands the mask back to the caller.
 */
#include "configurator/sheet/configuration_sheet_dialog.h"

#include <QDialogButtonBox>
#include <QSignalBlocker>
#include <QTabWidget>
#include <QVBoxLayout>

#include "configurator/sheet/detail_dialogs.h"
#include "configurator/sheet/sheet_page_views.h"
#include "configurator/sheet/sheet_window.h"

namespace vexor::sheet {

ConfigurationSheetDialog::ConfigurationSheetDialog(ServerRecord& working, std::uint32_t initialMask,
                                                   int selectedServers, bool importMode,
                                                   QWidget* parent)
    : QDialog(parent) {
    setWindowTitle(QString::fromUtf8(config::kSheetCaption));
    model_.open(working, initialMask, selectedServers, importMode);
    tabs_ = new QTabWidget(this);
    // Every page title in sight, as a property sheet shows them: the sheet grows to fit the tabs.
    tabs_->setUsesScrollButtons(false);
    tabs_->setElideMode(Qt::ElideNone);
    network = new NetworkPageView(model_.network, importMode);
    opMode = new OpModePageView(model_.opMode, model_.working(), importMode);
    serial = new SerialPageView(model_.serial, importMode);
    access = new AccessPageView(model_.access, importMode);
    password = new PasswordPageView(model_.password, importMode);
    // The array order must follow config::SheetPage and kPageTitles, because page(), leavePage and
    // accept cast tab indices straight to SheetPage.
    SheetPageView* const pages[] = {network, opMode, serial, access, password};
    for (std::size_t i = 0; i < std::size(pages); ++i)
        tabs_->addTab(pages[i], QString::fromUtf8(config::kPageTitles[i]));
    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) { pageChanged(index); });
    auto* top = new QVBoxLayout(this);
    top->addWidget(tabs_, 1);
    top->addWidget(buttons_);
}

SheetPageView* ConfigurationSheetDialog::page(config::SheetPage which) const {
    return static_cast<SheetPageView*>(tabs_->widget(static_cast<int>(which)));
}

bool ConfigurationSheetDialog::leavePage(int index) {
    auto* view = static_cast<SheetPageView*>(tabs_->widget(index));
    // The view writes its widgets into the model before leave checks them; a returned message
    // means the page may not be left.
    view->collect();
    const auto message = model_.leave(static_cast<config::SheetPage>(index));
    if (!message) return true;
    showMessage(this, *message);
    focusEntry(view->problemEntry());
    return false;
}

void ConfigurationSheetDialog::pageChanged(int index) {
    if (index == shown_) return;
    const int left = shown_;
    if (!leavePage(left)) {
        // The page stays: back to it before anything else is shown.
        const QSignalBlocker quiet(tabs_);
        tabs_->setCurrentIndex(left);
        focusEntry(page(static_cast<config::SheetPage>(left))->problemEntry());
        return;
    }
    shown_ = index;
}

void ConfigurationSheetDialog::accept() {
    // Every page is collected, not only the shown one, so the model's accept sees all of the
    // user's edits.
    for (int i = 0; i < tabs_->count(); ++i)
        static_cast<SheetPageView*>(tabs_->widget(i))->collect();
    const config::ConfigurationSheet::Outcome outcome = model_.accept(static_cast<config::SheetPage>(shown_));
    if (!outcome.accepted) {
        showMessage(this, outcome.message);
        focusEntry(page(static_cast<config::SheetPage>(shown_))->problemEntry());
        return;
    }
    // mask_ is what runConfigurationSheet reads back after exec returns.
    mask_ = outcome.mask;
    QDialog::accept();
}

bool runConfigurationSheet(QWidget* parent, ServerRecord& working, std::uint32_t& mask,
                           int selectedServers, bool importMode) {
    ConfigurationSheetDialog dialog(working, mask, selectedServers, importMode, parent);
    // On Cancel or close the caller's mask is left as it was.
    if (dialog.exec() != QDialog::Accepted) return false;
    mask = dialog.mask();
    return true;
}

}  // namespace vexor::sheet
