// The "Ostrel Command Settings" group: the command form drawn from the CommandForm model.
// Choices 1-15 on the left, entries 1-15 on the right, address entries 1-3 over the rows of
// choices 2-4 (showing their labels there), the display box over the rows of choices 1-2.
//
// render() draws the whole model; the user's edits go straight back into the model, which stays
// the truth (the request encoders read it).
// Thread rules: the user-interface thread only.
#pragma once

#include <QWidget>
#include <array>

#include "tester/protocol/command_form.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace ostrel::ui {

class IpAddressEdit;

class CommandFormView : public QWidget {
    Q_OBJECT
public:
    CommandFormView(CommandForm& form, QWidget* parent = nullptr);

    // Draws every field of the model: visibility, labels, items, selection, texts, enabling.
    void render();
    // Draws only the display box (its text changes when a display reply is decoded).
    void renderDisplayBox();

    // Fields by their 1-based numbers.
    QComboBox* choice(int n) const { return choices_.at(static_cast<std::size_t>(n - 1)); }
    QLabel* choiceLabel(int n) const { return choiceLabels_.at(static_cast<std::size_t>(n - 1)); }
    QLineEdit* entry(int n) const { return entries_.at(static_cast<std::size_t>(n - 1)); }
    QLabel* entryLabel(int n) const { return entryLabels_.at(static_cast<std::size_t>(n - 1)); }
    IpAddressEdit* address(int n) const { return addresses_.at(static_cast<std::size_t>(n - 1)); }
    QPlainTextEdit* displayBox() const { return displayBox_; }

private:
    void renderChoice(int n);
    void nameRepeatedFields();

    CommandForm& form_;
    bool rendering_ = false;
    std::array<QLabel*, kFormChoices> choiceLabels_{};
    std::array<QComboBox*, kFormChoices> choices_{};
    std::array<QLabel*, kFormEntries> entryLabels_{};
    std::array<QLineEdit*, kFormEntries> entries_{};
    std::array<IpAddressEdit*, kFormAddresses> addresses_{};
    QPlainTextEdit* displayBox_ = nullptr;
};

}  // namespace ostrel::ui
