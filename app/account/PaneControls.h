#pragma once

// Controls of the preference panes, each bound to a getter and a setter: the control shows
// what the getter reads when it is made and hands every change to the setter.

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QSpinBox>

#include <functional>
#include <string>
#include <vector>

namespace mornex::account {

QFormLayout* paneForm(QWidget& view);
// A check box in a row says what it switches, its own text: the row's label ("Browser:") stops
// naming it for a screen reader, which takes a control's label before its name.
void nameCheckBoxesByTheirText(QFormLayout& form);
QCheckBox* boundCheckBox(const char* name, const std::string& title, std::function<bool()> get,
                         std::function<void(bool)> set);
// With `editable` the user may type a value not in `choices`; it is handed over when the
// edit ends, and the box then shows what the getter reads.
QComboBox* boundComboBox(const char* name, const std::vector<std::string>& choices, std::function<std::string()> get,
                         std::function<void(const std::string&)> set, bool editable = false);

} // namespace mornex::account
