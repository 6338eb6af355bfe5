#include "configurator/sheet/configuration_sheet_dialog.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QMessageBox>
#include <QVBoxLayout>

#include "configurator/config/sheet_pages.h"

namespace vexor::sheet {

bool runConfigurationSheet(QWidget* parent, ServerRecord& working, std::uint32_t& mask,
                           int selectedServers, bool importMode) {
    ConfigurationSheet model;
    model.open(working, mask, selectedServers, importMode);
    QDialog dialog(parent);
    dialog.setWindowTitle(QString::fromUtf8(kSheetCaption));
    auto* layout = new QVBoxLayout(&dialog);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    layout->addWidget(buttons);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    while (dialog.exec() == QDialog::Accepted) {
        const ConfigurationSheet::Outcome outcome = model.accept(SheetPage::Network);
        if (outcome.accepted) {
            mask = outcome.mask;
            return true;
        }
        QMessageBox::warning(&dialog, QStringLiteral("Configurator"),
                             QString::fromStdString(outcome.message));
    }
    return false;
}

}  // namespace vexor::sheet
