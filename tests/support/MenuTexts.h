#pragma once

// Menu texts as a user reads them, and the check that every item of a menu can be reached
// by its own Alt+letter.

#include <QAction>
#include <QChar>
#include <QMenu>
#include <QString>

#include <set>
#include <string>
#include <vector>

namespace mornex::test {

// The letter after the single '&' of a title, lower-cased; null when there is none.
inline QChar mnemonicOf(const QString& text) {
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] != '&') return text[i + 1].toLower();
        ++i;
    }
    return {};
}

// The title without its mnemonic mark; "&&" reads "&".
inline std::string plainMenuText(const QString& text) {
    QString out;
    for (int i = 0; i < text.size(); ++i) {
        if (text[i] == '&' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out.toStdString();
}

// The items of `menu` and its submenus that have no mnemonic, or the one of an item before
// them in the same menu. Empty when every item has its own.
inline std::vector<std::string> mnemonicFaults(const QMenu& menu) {
    std::vector<std::string> faults;
    std::set<QChar> seen;
    for (auto* action : menu.actions()) {
        if (action->isSeparator() || !action->isVisible()) continue;
        const QChar c = mnemonicOf(action->text());
        if (c.isNull() || !seen.insert(c).second) faults.push_back(action->text().toStdString());
        if (action->menu())
            for (auto& fault : mnemonicFaults(*action->menu())) faults.push_back(fault);
    }
    return faults;
}

} // namespace mornex::test
