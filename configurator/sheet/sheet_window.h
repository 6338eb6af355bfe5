// The "Configuration" property sheet as a dialog: the five page views in a tab widget over one
// ConfigurationSheet model, OK and Cancel, no Apply. Leaving a page (another tab, or OK) runs the
// page's check; a refused check shows its message, keeps the page and focuses the entry.
// runConfigurationSheet (configuration_sheet_dialog.h) is the usual way in; tests build it
// directly. Thread rules: the user-interface thread only.
#pragma once

#include <QDialog>
#include <cstdint>

#include "configurator/config/sheet_pages.h"

class QTabWidget;
class QDialogButtonBox;

namespace vexor::sheet {

class NetworkPageView;
class OpModePageView;
class SerialPageView;
class AccessPageView;
class PasswordPageView;
class SheetPageView;

class ConfigurationSheetDialog : public QDialog {
    Q_OBJECT
public:
    ConfigurationSheetDialog(ServerRecord& working, std::uint32_t initialMask, int selectedServers,
                             bool importMode, QWidget* parent = nullptr);

    // The change mask after OK.
    std::uint32_t mask() const { return mask_; }

    QTabWidget* tabs() const { return tabs_; }
    QDialogButtonBox* buttons() const { return buttons_; }
    SheetPageView* page(config::SheetPage which) const;
    NetworkPageView* network;
    OpModePageView* opMode;
    SerialPageView* serial;
    AccessPageView* access;
    PasswordPageView* password;

    void accept() override;

private:
    void pageChanged(int index);
    // The leave check of the page on show; false (message shown, entry focused) when it must stay.
    bool leavePage(int index);

    config::ConfigurationSheet model_;
    QTabWidget* tabs_;
    QDialogButtonBox* buttons_;
    int shown_ = 0;
    std::uint32_t mask_ = 0;
};

}  // namespace vexor::sheet
