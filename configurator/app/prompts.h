// The small modal dialogs of the main window: "Input Password", "Search by IP Address", the about
// box and the user guide ("Help Topics").
#pragma once

#include <QDialog>
#include <cstdint>
#include <optional>
#include <string>

class QLineEdit;

namespace vexor::app {

// "Input Password": one masked field "Password:" of at most 16 characters, "OK" and "Cancel".
class PasswordDialog : public QDialog {
    Q_OBJECT
public:
    explicit PasswordDialog(QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    // The entered text as the server holds it (Windows-1252, at most 16 bytes).
    std::string password() const;
    // Refuses, with a message naming it, a character that a server's password cannot hold.
    void accept() override;

private:
    QLineEdit* field_;
};

// Asks for a password; nullopt on Cancel.
std::optional<std::string> askPassword(QWidget* parent);

// "Search by IP Address": one address field, "OK" and "Cancel". OK with 0.0.0.0,
// 255.255.255.255 or no valid address shows message 131 and keeps the dialog open.
class AddressDialog : public QDialog {
    Q_OBJECT
public:
    explicit AddressDialog(const QString& last, QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }
    // Network order; valid after Accepted.
    std::uint32_t address() const { return address_; }
    void accept() override;

private:
    QLineEdit* field_;
    std::uint32_t address_ = 0;
};

// A dotted IPv4 text in network order; nullopt for anything else.
std::optional<std::uint32_t> parseAddress(const QString& text);

// "About Configurator": the program icon, "Vexor Configurator Ver. 1.4" and "OK".
void showAbout(QWidget* parent);

// The user guide, shown in a window of its own (non-modal).
void showHelp(QWidget* parent);

}  // namespace vexor::app
