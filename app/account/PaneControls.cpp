/*
 * Provides the building blocks for preference panes: a form layout with common margins, and check
 * and combo boxes tied to a getter and a setter. The getter fills the control when it is made and
 * the setter runs when the user changes it. Later changes to the value from elsewhere are not
 * noticed, so a pane that needs them must update the control itself.
 */
#include "app/account/PaneControls.h"

#include "platform/system/Constants.h"

#include <QLabel>
#include <QLineEdit>

namespace mornex::account {

QFormLayout* paneForm(QWidget& view) {
    auto* form = new QFormLayout(&view);
    form->setContentsMargins(24, 20, 24, 20);
    form->setVerticalSpacing(10);
    return form;
}

void nameCheckBoxesByTheirText(QFormLayout& form) {
    for (int row = 0; row < form.rowCount(); ++row) {
        auto* field = form.itemAt(row, QFormLayout::FieldRole);
        auto* label = form.itemAt(row, QFormLayout::LabelRole);
        auto* box = field ? qobject_cast<QCheckBox*>(field->widget()) : nullptr;
        auto* text = label ? qobject_cast<QLabel*>(label->widget()) : nullptr;
        // A form row given a text label makes that label the field's buddy, so a group heading
        // such as "Updates:" would stand as the label of the first box beneath it. Fields other
        // than check boxes keep theirs.
        if (box && text && text->buddy() == box) text->setBuddy(nullptr);
    }
}

QCheckBox* boundCheckBox(const char* name, const std::string& title, std::function<bool()> get,
                         std::function<void(bool)> set) {
    auto* box = new QCheckBox(QString::fromStdString(localized(title)));
    box->setObjectName(name);
    // Set before connecting, so the initial value is not written back. The callbacks live as long
    // as the box, and whatever they capture must too.
    box->setChecked(get());
    QObject::connect(box, &QCheckBox::toggled, box, [set = std::move(set)](bool on) { set(on); });
    return box;
}

QComboBox* boundComboBox(const char* name, const std::vector<std::string>& choices, std::function<std::string()> get,
                         std::function<void(const std::string&)> set, bool editable) {
    auto* box = new QComboBox;
    box->setObjectName(name);
    box->setEditable(editable);
    // Typed text is passed to the setter but does not become a new entry in the list.
    if (editable) box->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& c : choices) box->addItem(QString::fromStdString(localized(c)));
    box->setCurrentText(QString::fromStdString(get()));
    // Stores the text, then shows what the getter returns: if 7 is typed and the setter keeps 5,
    // the box goes back to 5.
    auto apply = [box, get, set](const QString& text) {
        set(text.toStdString());
        // What was stored may differ from what was typed.
        const QSignalBlocker block(box);
        box->setCurrentText(QString::fromStdString(get()));
    };
    // activated comes only from a choice by the user, so setting the text in code does not call
    // the setter.
    QObject::connect(box, &QComboBox::activated, box, [box, apply](int index) { apply(box->itemText(index)); });
    if (editable)
        QObject::connect(box->lineEdit(), &QLineEdit::editingFinished, box, [box, apply] { apply(box->currentText()); });
    return box;
}

} // namespace mornex::account
