// A four-part address entry: one line that takes up to four dot-separated parts of 0 to 255.
// Missing or empty parts read as 0 in the sheet model (fourPartAddress); the entry only keeps out
// what could never be an address part. Thread rules: the user-interface thread only.
#pragma once

#include <QLineEdit>

namespace vexor::sheet {

class AddressEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit AddressEdit(QWidget* parent = nullptr);
    QSize sizeHint() const override;
};

}  // namespace vexor::sheet
