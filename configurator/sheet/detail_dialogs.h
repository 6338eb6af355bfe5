// The dialogs that the sheet opens: the operating-mode detail dialogs (built from the layout of
// the mode, mode_details.h) and the Access Control page's "Add Access Grant IP" and "Add Port".
// Each shows a form of the sheet model and collects what was typed into it; checks, conversions
// and the order of writing are the model's. Thread rules: the user-interface thread only.
#pragma once

#include <QDialog>
#include <string>
#include <vector>

#include "configurator/config/mode_details.h"
#include "configurator/protocol/server_record.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QRadioButton;

namespace vexor::sheet {

// The caption of every message box of the configurator.
inline constexpr const char* kMessageCaption = "Configurator";
void showMessage(QWidget* parent, const std::string& text);
// Gives a refused entry the focus (and selects its text), also after the window is active again.
void focusEntry(QWidget* entry);

// One use of a mode's detail dialog on one port of the working copy. OK checks the entries in the
// dialog's order; the first that fails shows its message and takes the focus, and the dialog stays
// open. When all pass, the settings go into the record at once (in the dialog's set order).
class DetailDialog : public QDialog {
    Q_OBJECT
public:
    DetailDialog(ServerRecord& record, int port, config::DetailForm form, QWidget* parent = nullptr);

    // The widgets of field i (null where the field has none), for tests and screenshots.
    QLineEdit* entry(int field) const { return widgets_[static_cast<std::size_t>(field)].entry; }
    QCheckBox* delimiterBox(int field) const {
        return widgets_[static_cast<std::size_t>(field)].box;
    }
    QComboBox* connectMode() const { return connectMode_; }
    const config::DetailForm& form() const { return form_; }

    void accept() override;

private:
    struct FieldWidgets {
        QLineEdit* entry = nullptr;
        QCheckBox* box = nullptr;
        std::vector<QWidget*> row;  // everything shown for the field, hidden together
    };
    void collect();

    ServerRecord& record_;
    int port_;
    config::DetailForm form_;
    std::vector<FieldWidgets> widgets_;
    QComboBox* connectMode_ = nullptr;
};

// "Add Access Grant IP": one host or one address range. On OK the form holds what was entered.
class AccessGrantDialog : public QDialog {
    Q_OBJECT
public:
    AccessGrantDialog(config::AccessGrantForm& form, QWidget* parent = nullptr);

    QRadioButton* singleHost() const { return single_; }
    QRadioButton* groupOfHost() const { return group_; }
    QLineEdit* addressEntry() const { return address_; }
    QLineEdit* netmaskEntry() const { return netmask_; }

    void accept() override;

private:
    void showForm();

    config::AccessGrantForm& form_;
    QRadioButton* single_;
    QRadioButton* group_;
    QLineEdit* address_;
    QLineEdit* netmask_;
};

// "Add Port": the ports one access entry grants; every row starts selected.
class AddPortDialog : public QDialog {
    Q_OBJECT
public:
    AddPortDialog(config::AddPortForm& form, QWidget* parent = nullptr);

    QListWidget* ports() const { return ports_; }

    void accept() override;

private:
    config::AddPortForm& form_;
    QListWidget* ports_;
};

}  // namespace vexor::sheet
