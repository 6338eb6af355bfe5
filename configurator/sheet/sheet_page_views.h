// The five pages of the "Configuration" sheet as widgets over their page models (sheet_pages.h).
// A page shows its model, hands every choice to it at once and copies its entries' texts into it
// with collect() before the model checks or writes anything. Thread rules: the user-interface
// thread only.
#pragma once

#include <QWidget>
#include <array>
#include <vector>

#include "configurator/config/sheet_pages.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTimer;
class QTreeWidget;
class QTreeWidgetItem;
class QVBoxLayout;

namespace vexor::sheet {

// What every page has: the import notice with its blinking icon (import mode only) above the
// page's own controls, and the note on the check boxes under them.
class SheetPageView : public QWidget {
    Q_OBJECT
public:
    SheetPageView(bool importMode, QWidget* parent);
    // Copies the entries' texts into the page model.
    virtual void collect() {}
    // The entry that takes the focus when leaving the page is refused.
    virtual QWidget* problemEntry() const { return nullptr; }
    QLabel* importIcon() const { return importIcon_; }
    QTimer* blinkTimer() const { return blink_; }

protected:
    QVBoxLayout* body() const { return body_; }
    void showEvent(QShowEvent* event) override;

private:
    QVBoxLayout* body_;
    QLabel* importIcon_ = nullptr;
    QTimer* blink_ = nullptr;
};

class NetworkPageView : public SheetPageView {
    Q_OBJECT
public:
    NetworkPageView(config::NetworkPage& page, bool importMode, QWidget* parent = nullptr);
    void collect() override;
    QWidget* problemEntry() const override;

    QCheckBox *nameBox, *ipBox, *netmaskBox, *gatewayBox, *ipConfigBox;
    QLineEdit *nameEdit, *ipEdit, *netmaskEdit, *gatewayEdit;
    QComboBox* ipConfig;
    QLabel *modelName, *mac, *serial;

private:
    void updateEnabled();
    config::NetworkPage& page_;
};

class OpModePageView : public SheetPageView {
    Q_OBJECT
public:
    OpModePageView(config::OpModePage& page, ServerRecord& working, bool importMode,
                   QWidget* parent = nullptr);

    QCheckBox* modeBox;
    QLabel* portLabel;
    QComboBox* mode;
    QTreeWidget* ports;
    QPushButton* moreSettings;

private:
    void updateEnabled();
    void showPort();
    void openDetails();
    config::OpModePage& page_;
    ServerRecord& working_;
};

class SerialPageView : public SheetPageView {
    Q_OBJECT
public:
    SerialPageView(config::SerialPage& page, bool importMode, QWidget* parent = nullptr);

    QCheckBox* serialBox;
    // In the order of kSerialChoices.
    std::array<QComboBox*, std::size(config::kSerialChoices)> choices{};
    QTreeWidget* ports;

    QComboBox* choice(config::SheetChoice which) const;

private:
    void updateEnabled();
    void showPort();
    config::SerialPage& page_;
};

class AccessPageView : public SheetPageView {
    Q_OBJECT
public:
    AccessPageView(config::AccessPage& page, bool importMode, QWidget* parent = nullptr);

    QCheckBox* accessBox;
    QComboBox* view;
    QTreeWidget* tree;
    QPushButton *addIp, *addPort, *remove, *modify, *removeAll;

    const config::AccessList& list() const { return page_.list; }
    // The tree's item of node i of the model's node list.
    QTreeWidgetItem* item(int node) const { return items_[static_cast<std::size_t>(node)]; }

private:
    void rebuild();
    void updateButtons();
    void onAddIp();
    void onAddPort();
    void onModify();
    void onRemoveAll();
    config::AccessPage& page_;
    std::vector<QTreeWidgetItem*> items_;
};

class PasswordPageView : public SheetPageView {
    Q_OBJECT
public:
    PasswordPageView(config::PasswordPage& page, bool importMode, QWidget* parent = nullptr);
    void collect() override;
    QWidget* problemEntry() const override;

    QCheckBox* passwordBox;
    QLineEdit *newPassword, *confirmPassword;

private:
    void updateEnabled();
    config::PasswordPage& page_;
};

}  // namespace vexor::sheet
