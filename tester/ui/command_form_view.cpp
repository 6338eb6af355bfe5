#include "tester/ui/command_form_view.h"

#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <map>
#include <vector>

#include "tester/ui/ip_address_edit.h"

namespace ostrel::ui {

namespace {

// Columns: choice label, choice (and the fields over it), spare room, entry label, entry.
constexpr int kEntryLabelColumn = 3;
constexpr int kEntryColumn = 4;

QString fromUtf8(const std::string& text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

CommandFormView::CommandFormView(CommandForm& form, QWidget* parent)
    : QWidget(parent), form_(form) {
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(3);

    const QFontMetrics metrics = fontMetrics();
    // Wide enough for the longest label and list item that any layout puts there.
    const int choiceLabelWidth = metrics.horizontalAdvance(QStringLiteral("Default Gateway")) + 8;
    const int choiceWidth =
        metrics.horizontalAdvance(QStringLiteral("Precision On: Hopper 12")) + 48;
    const int entryLabelWidth = metrics.horizontalAdvance(QStringLiteral("Target Thruput")) + 8;
    const int entryWidth = metrics.horizontalAdvance(QStringLiteral("0000000000000000")) + 12;

    for (int i = 0; i < kFormChoices; ++i) {
        const auto at = static_cast<std::size_t>(i);
        auto* label = new QLabel(this);
        auto* combo = new QComboBox(this);
        combo->setEditable(true);
        combo->setInsertPolicy(QComboBox::NoInsert);
        combo->setCompleter(nullptr);
        combo->setFixedWidth(choiceWidth);
        combo->setMaxVisibleItems(20);
        label->setBuddy(combo);
        choiceLabels_[at] = label;
        choices_[at] = combo;
        grid->addWidget(label, i, 0);
        grid->addWidget(combo, i, 1);
        connect(combo, &QComboBox::currentIndexChanged, this, [this, i](int index) {
            if (!rendering_) form_.choice(i + 1).select(index);
        });
        connect(combo, &QComboBox::editTextChanged, this, [this, i](const QString& text) {
            if (!rendering_) form_.choice(i + 1).type(text.toStdString());
        });
    }
    for (int i = 0; i < kFormEntries; ++i) {
        const auto at = static_cast<std::size_t>(i);
        auto* label = new QLabel(this);
        auto* edit = new QLineEdit(this);
        edit->setFixedWidth(entryWidth);
        label->setBuddy(edit);
        entryLabels_[at] = label;
        entries_[at] = edit;
        grid->addWidget(label, i, kEntryLabelColumn);
        grid->addWidget(edit, i, kEntryColumn);
        connect(edit, &QLineEdit::textChanged, this, [this, i](const QString& text) {
            if (!rendering_) form_.entry(i + 1).text = text.toStdString();
        });
    }
    for (int i = 0; i < kFormAddresses; ++i) {
        auto* edit = new IpAddressEdit(this);
        edit->setFixedWidth(choiceWidth);
        addresses_[static_cast<std::size_t>(i)] = edit;
        // Over the row of choice i + 2.
        grid->addWidget(edit, i + 1, 1);
        connect(edit, &IpAddressEdit::edited, this, [this, i, edit] {
            if (rendering_) return;
            FormAddress& address = form_.address(i + 1);
            const auto octets = edit->octets();
            address.set(octets[0], octets[1], octets[2], octets[3]);
            address.blank = edit->isBlank();
        });
    }
    displayBox_ = new QPlainTextEdit(this);
    displayBox_->setAccessibleName(QStringLiteral("Display"));
    displayBox_->setReadOnly(true);
    displayBox_->setLineWrapMode(QPlainTextEdit::NoWrap);
    displayBox_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    displayBox_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QFont mono(QStringLiteral("Monospace"));
    mono.setStyleHint(QFont::TypeWriter);
    displayBox_->setFont(mono);
    grid->addWidget(displayBox_, 0, 0, 2, 2);

    // Every row keeps its height whether or not a layout shows it, so fields never move.
    const int rowHeight = choices_[0]->sizeHint().height();
    for (int i = 0; i < kFormChoices; ++i) grid->setRowMinimumHeight(i, rowHeight);
    displayBox_->setFixedHeight(2 * rowHeight + grid->verticalSpacing());
    grid->setColumnMinimumWidth(0, choiceLabelWidth);
    grid->setColumnMinimumWidth(1, choiceWidth);
    grid->setColumnMinimumWidth(kEntryLabelColumn, entryLabelWidth);
    grid->setColumnMinimumWidth(kEntryColumn, entryWidth);
    // Spare width goes between the two halves; the left fields keep the choices' width, so the
    // address entries and the display box line up with them.
    grid->setColumnStretch(2, 1);
    // The layout ignores columns whose fields are all hidden, and the form starts empty: reserve
    // the room of the widest layout so that the window's fixed size fits every command.
    setMinimumWidth(choiceLabelWidth + choiceWidth + entryLabelWidth + entryWidth +
                    4 * grid->horizontalSpacing());

    render();
}

void CommandFormView::renderChoice(int n) {
    const FormChoice& model = form_.choice(n);
    QComboBox* combo = choice(n);
    combo->clear();
    for (const std::string& item : model.items) combo->addItem(fromUtf8(item));
    combo->setCurrentIndex(model.selected);
    combo->setEditText(fromUtf8(model.text));
    combo->setEnabled(model.enabled);
    combo->setVisible(model.visible);
}

void CommandFormView::render() {
    rendering_ = true;
    for (int n = 1; n <= kFormChoices; ++n) {
        renderChoice(n);
        // Rows 2-4 carry the label of the address entry that lies over them, when it is shown.
        const FormChoice& model = form_.choice(n);
        const FormAddress* over =
            n >= 2 && n <= 4 && form_.address(n - 1).visible ? &form_.address(n - 1) : nullptr;
        QLabel* label = choiceLabel(n);
        label->setText(fromUtf8(over ? over->label : model.label));
        label->setVisible(model.visible || over);
        label->setBuddy(over ? static_cast<QWidget*>(address(n - 1)) : choice(n));
    }
    for (int n = 1; n <= kFormEntries; ++n) {
        const FormEntry& model = form_.entry(n);
        entry(n)->setText(fromUtf8(model.text));
        entry(n)->setEnabled(model.enabled);
        entry(n)->setVisible(model.visible);
        entryLabel(n)->setText(fromUtf8(model.label));
        entryLabel(n)->setVisible(model.visible);
    }
    for (int n = 1; n <= kFormAddresses; ++n) {
        const FormAddress& model = form_.address(n);
        address(n)->setOctets(model.octets, model.blank);
        address(n)->setEnabled(model.enabled);
        address(n)->setVisible(model.visible);
        address(n)->setFieldName(fromUtf8(model.label).trimmed());
    }
    nameRepeatedFields();
    rendering_ = false;
    renderDisplayBox();
}

void CommandFormView::nameRepeatedFields() {
    // A screen reader names a field by its label; where several fields share one ("Comp. Type"),
    // each gets its position in the name ("Comp. Type 3"). The screen shows the labels unchanged.
    std::vector<std::pair<QWidget*, QString>> fields;
    for (int n = 1; n <= kFormChoices; ++n) {
        if (choiceLabel(n)->buddy() == choice(n))
            fields.emplace_back(choice(n), fromUtf8(form_.choice(n).label).trimmed());
    }
    for (int n = 1; n <= kFormEntries; ++n)
        fields.emplace_back(entry(n), fromUtf8(form_.entry(n).label).trimmed());
    std::map<QString, int> uses, seen;
    for (const auto& [field, label] : fields) {
        if (field->isVisibleTo(this) && !label.isEmpty()) ++uses[label];
    }
    for (const auto& [field, label] : fields) {
        const bool repeated = field->isVisibleTo(this) && uses[label] > 1;
        const QString name =
            repeated ? QStringLiteral("%1 %2").arg(label).arg(++seen[label]) : QString();
        field->setAccessibleName(name);
        // On Linux a combo box reports its text as its name; the text box inside an editable
        // one, which has the focus, carries the name that tells the rows apart.
        if (auto* combo = qobject_cast<QComboBox*>(field); combo && combo->lineEdit())
            combo->lineEdit()->setAccessibleName(name);
    }
}

void CommandFormView::renderDisplayBox() {
    QString text = fromUtf8(form_.displayBox.text);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    displayBox_->setPlainText(text);
    displayBox_->setVisible(form_.displayBox.visible);
    if (form_.displayBox.visible) displayBox_->raise();
}

}  // namespace ostrel::ui
