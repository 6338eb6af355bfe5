/*
 * Keeps a line edit to dot-separated parts of 0 to 255 and widens its size hint so the widest
 * address fits.
 */
#include "configurator/sheet/address_edit.h"

#include <QFontMetrics>
#include <QRegularExpressionValidator>

namespace vexor::sheet {

AddressEdit::AddressEdit(QWidget* parent) : QLineEdit(parent) {
    // Every part is optional, so empty and half-typed text match; a fourth dot or a part over 255
    // does not.
    static const QRegularExpression parts(
        QStringLiteral("((25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[0-9]?[0-9])?\\.){0,3}"
                       "(25[0-5]|2[0-4][0-9]|1[0-9][0-9]|[0-9]?[0-9])?"));
    setValidator(new QRegularExpressionValidator(parts, this));
}

QSize AddressEdit::sizeHint() const {
    // Room for the widest address with the frame's margins.
    QSize hint = QLineEdit::sizeHint();
    hint.setWidth(std::max(
        hint.width(), fontMetrics().horizontalAdvance(QStringLiteral("255.255.255.255 ")) + 16));
    return hint;
}

}  // namespace vexor::sheet
