/*
 * Builds the main window's small dialogs: password entry, address entry, the about box and the
 * non-modal user guide. Both input dialogs override accept(), so OK first checks the field and
 * keeps the dialog open on bad input. Callers read password() or address() only after exec() has
 * returned Accepted. askPassword() wraps the password dialog in an optional, and showHelp() keeps
 * at most one guide window open, raising that window instead of opening a second.
 */
#include "configurator/app/prompts.h"

#include <string.h>

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTextBrowser>
#include <QVBoxLayout>

#include "common/net_address.h"
#include "configurator/app/messages.h"
#include "configurator/config/device_text.h"

namespace vexor::app {
namespace {

// The shared OK and Cancel row. Its accepted signal reaches QDialog::accept through a virtual
// call, so the overrides below run their checks on every OK.
QDialogButtonBox* okCancel(QDialog* dialog) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// The guide as rich text for QTextBrowser; only showHelp() shows it.
constexpr const char* kGuide = R"(<h2>Vexor Configurator</h2>
<p>The configurator finds the Vexor serial-to-Ethernet device servers on your network, shows them
in a list, and changes their settings and firmware, on one server or on several of the same model
at once.</p>
<h3>Finding servers</h3>
<ul>
<li><b>Broadcast Search</b> (menu Locate Server) asks every server on the local network to answer.
The list is rebuilt from the answers; servers that you added by address stay.</li>
<li><b>Specify by IP Address</b> asks one address. Use it for a server behind a router, where a
broadcast does not reach. Such servers are marked <i>Fixed</i> in the Status column.</li>
</ul>
<p>The pane beside the list shows the details of the server with the focus: name, addresses,
MAC address, serial number and firmware version.</p>
<h3>Passwords</h3>
<p>A server with a password reads <i>Locked</i> until you log in. Select it and choose
<b>Unlock</b> to enter its password; with one server selected, the other commands ask for the
password themselves. Several locked servers must be unlocked first.</p>
<h3>Changing settings</h3>
<ul>
<li><b>Modify Configuration</b> (or a double click) reads the server's settings and opens the
configuration sheet. Tick the pages whose settings you want to write; with several servers
selected, only the ticked settings are written to each of them.</li>
<li><b>Export Configuration</b> saves one server's settings to a text file.</li>
<li><b>Import Configuration</b> reads such a file, shows its settings in the sheet, and writes them
to the selected servers of the same model.</li>
</ul>
<p>Before a server is written, its current settings are saved in
<tt>~/.local/state/vexor-configurator/backups</tt>.</p>
<h3>Firmware</h3>
<p><b>Upgrade</b> (menu Firmware) sends a firmware image (<tt>*.rom</tt>) to the selected servers.
Each row shows the transfer and then the flash writing; the server restarts afterwards. When all
servers are done, the configurator offers to search again, so that the list shows the new
versions.</p>
<h3>Progress dialogs</h3>
<p>Every command that works on servers shows one row per server. <b>Stop</b> ends the work on the
servers still running; when everything has finished the button reads <b>Close</b>. In the search
dialog, Stop first ends the search and lets the servers found finish; a second Stop ends them
too.</p>
<h3>Servers in other subnets, and servers that share an address</h3>
<p>Every exchange with a server found by broadcast goes to that server's MAC address, through a
temporary ARP entry (and, for an address outside this computer's networks, a route that only the
configurator's own traffic to the server's ports follows). So a server at a factory address, or
two new servers that share one address, are each reached on their own. That needs the
CAP_NET_ADMIN capability, which the <tt>vexor-hostentry</tt> helper carries; without it, only
servers in your own subnets and those added by address can be configured. Replies come to UDP port
1029: allow them through the firewall.</p>
)";

}  // namespace

PasswordDialog::PasswordDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Input Password"));
    setAccessibleName(windowTitle());
    field_ = new QLineEdit(this);
    field_->setEchoMode(QLineEdit::Password);
    // The field takes at most 16 characters, and password() still cuts the encoded bytes to 16.
    field_->setMaxLength(16);
    field_->setAccessibleName(QStringLiteral("Password:"));
    auto* form = new QFormLayout;
    auto* label = new QLabel(QStringLiteral("Password:"), this);
    label->setBuddy(field_);
    form->addRow(label, field_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this));
    setMinimumWidth(280);
}

std::string PasswordDialog::password() const {
    // NFC runs first, so a letter typed as a base letter plus a combining mark becomes one
    // composed character before encoding.
    QByteArray typed = field_->text().normalized(QString::NormalizationForm_C).toUtf8();
    std::string bytes = config::encodeDeviceText(std::string_view(typed.constData(), typed.size())).bytes;
    // The UTF-8 copy of the secret is zeroed before it goes out of scope; explicit_bzero keeps the
    // compiler from dropping that write.
    explicit_bzero(typed.data(), static_cast<std::size_t>(typed.size()));
    // Caps the result at 16 bytes whatever the encoding produced.
    if (bytes.size() > 16) bytes.resize(16);
    return bytes;
}

void PasswordDialog::accept() {
    // The typed text is encoded again only to test it; only a successful encoding closes the
    // dialog with Accepted.
    QByteArray typed = field_->text().normalized(QString::NormalizationForm_C).toUtf8();
    const config::EncodedText encoded =
        config::encodeDeviceText(std::string_view(typed.constData(), typed.size()));
    explicit_bzero(typed.data(), static_cast<std::size_t>(typed.size()));
    if (encoded.ok()) {
        QDialog::accept();
        return;
    }
    // The character is named by its place only: the message must not show the secret.
    showText(this,
             QStringLiteral("Character %1 of the password cannot be part of a server's password: "
                            "servers keep Western European (Windows-1252) characters only.")
                 .arg(encoded.bytes.size() + 1),
             QMessageBox::Critical);
    // The place shown in the message is one past the number of bytes encoded. Returning without
    // QDialog::accept keeps the dialog open, with the cursor back in the field for a correction.
    field_->setFocus();
}

std::optional<std::string> askPassword(QWidget* parent) {
    PasswordDialog dialog(parent);
    // Any result other than Accepted, including closing the window, counts as Cancel.
    if (dialog.exec() != QDialog::Accepted) return std::nullopt;
    // The password is read while the dialog still exists, after accept() has checked it.
    return dialog.password();
}

AddressDialog::AddressDialog(const QString& last, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Search by IP Address"));
    setAccessibleName(windowTitle());
    field_ = new QLineEdit(last, this);
    field_->setAccessibleName(QStringLiteral("IP Address"));
    // Fifteen characters fit the longest dotted form, 255.255.255.255. The validator admits only
    // digits and dots, so this field only shapes the text, and accept() parses it.
    field_->setMaxLength(15);
    field_->setValidator(new QRegularExpressionValidator(
        QRegularExpression(QStringLiteral("[0-9.]{0,15}")), field_));
    auto* form = new QFormLayout;
    auto* label = new QLabel(QStringLiteral("IP Address"), this);
    label->setBuddy(field_);
    form->addRow(label, field_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(okCancel(this));
    setMinimumWidth(300);
}

void AddressDialog::accept() {
    // A failed parse, or an address that isUnset() reports, shows kMsgInvalidAddress and leaves
    // the dialog open. address_ changes only on success.
    const auto address = ov::parseDotted(field_->text().trimmed().toStdString());
    if (!address || address->isUnset()) {
        showMessage(this, kMsgInvalidAddress);
        return;
    }
    address_ = address->networkOrder();
    QDialog::accept();
}

void showAbout(QWidget* parent) {
    QDialog dialog(parent);
    dialog.setWindowTitle(QStringLiteral("About Configurator"));
    dialog.setAccessibleName(dialog.windowTitle());
    auto* icon = new QLabel(&dialog);
    // The icon comes from the Qt resource system and is drawn at 48 by 48 pixels.
    icon->setPixmap(QIcon(QStringLiteral(":/vxcfgui/icons/configurator.svg")).pixmap(48, 48));
    icon->setAccessibleName(QStringLiteral("Program icon"));
    auto* line = new QLabel(QStringLiteral("Vexor Configurator Ver. 1.4"), &dialog);
    line->setAccessibleName(line->text());
    auto* ok = new QDialogButtonBox(QDialogButtonBox::Ok, &dialog);
    ok->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    QObject::connect(ok, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    auto* row = new QHBoxLayout;
    row->addWidget(icon);
    row->addSpacing(12);
    row->addWidget(line, 1);
    auto* layout = new QVBoxLayout(&dialog);
    layout->addLayout(row);
    layout->addWidget(ok);
    // The dialog is modal and lives on the stack, so it is destroyed when this returns.
    dialog.exec();
}

void showHelp(QWidget* parent) {
    // The function-local QPointer clears itself when the dialog is deleted, which WA_DeleteOnClose
    // does on close. After the guide is closed, the next call builds a new one.
    static QPointer<QDialog> open;
    if (open) {
        open->raise();
        open->activateWindow();
        return;
    }
    // The guide is created on the heap with a parent and shown non-modally, so it outlives this
    // call while the main window stays usable.
    auto* dialog = new QDialog(parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowTitle(QStringLiteral("Configurator Help"));
    dialog->setAccessibleName(dialog->windowTitle());
    auto* text = new QTextBrowser(dialog);
    text->setAccessibleName(QStringLiteral("User guide"));
    text->setHtml(QString::fromUtf8(kGuide));
    auto* close = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    close->button(QDialogButtonBox::Close)->setAccessibleName(QStringLiteral("Close"));
    // The Close button's box emits rejected, which is routed to close(); with WA_DeleteOnClose
    // set, close() deletes the dialog.
    QObject::connect(close, &QDialogButtonBox::rejected, dialog, &QDialog::close);
    auto* layout = new QVBoxLayout(dialog);
    layout->addWidget(text);
    layout->addWidget(close);
    dialog->resize(560, 520);
    open = dialog;
    dialog->show();
}

}  // namespace vexor::app
