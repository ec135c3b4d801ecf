/*
 * Walks a menu tree and inserts '&' into titles that lack a mnemonic. Each menu, and the bar
 * itself, is one scope with its own set of taken letters, so the same letter may serve in two
 * different menus. Letters are compared in lower case.
 */
#include "app/coordinator/ui/MenuMnemonics.h"

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QSet>

namespace mornex {

namespace {

// The letter after a single '&', or none.
QChar existingMnemonic(const QString& text) {
    // A doubled "&&" is skipped as a pair: "Cut && &Paste" yields 'p'.
    for (int i = 0; i + 1 < text.size(); ++i) {
        if (text[i] != '&') continue;
        if (text[i + 1] == '&') {
            ++i;
            continue;
        }
        return text[i + 1].toLower();
    }
    return {};
}

void assign(const QList<QAction*>& actions) {
    QSet<QChar> taken;
    // Existing mnemonics are collected from all items first, so a letter given to an early item
    // cannot clash with one already set further down.
    for (auto* action : actions)
        if (QChar c = existingMnemonic(action->text()); !c.isNull()) taken.insert(c);
    for (auto* action : actions) {
        const QString text = action->text();
        if (action->isSeparator() || text.isEmpty() || !existingMnemonic(text).isNull()) continue;
        // Word starts first, then any letter or digit.
        QList<int> candidates;
        for (int i = 0; i < text.size(); ++i)
            if (text[i].isLetterOrNumber() && (i == 0 || !text[i - 1].isLetterOrNumber())) candidates.append(i);
        for (int i = 0; i < text.size(); ++i)
            if (text[i].isLetterOrNumber() && !candidates.contains(i)) candidates.append(i);
        // With 'm' taken, "Mark All Read" tries positions 0, 5 and 9 first and becomes "Mark &All
        // Read". If every letter is taken, the title stays unmarked.
        for (int i : candidates) {
            const QChar c = text[i].toLower();
            if (taken.contains(c)) continue;
            taken.insert(c);
            // Titles are in menu form already: a literal '&' is written "&&".
            QString marked = text;
            marked.insert(i, '&');
            action->setText(marked);
            break;
        }
    }
}

} // namespace

void assignMnemonics(QMenu* menu) {
    if (!menu) return;
    assign(menu->actions());
    for (auto* action : menu->actions())
        if (auto* sub = action->menu()) assignMnemonics(sub);
}

void assignMnemonics(QMenuBar* bar) {
    if (!bar) return;
    assign(bar->actions());
    for (auto* action : bar->actions())
        if (auto* menu = action->menu()) assignMnemonics(menu);
}

} // namespace mornex
