#pragma once

// Alt+letter mnemonics for menus, as Linux users expect them. Main thread.

class QMenu;
class QMenuBar;

namespace mornex {

// Gives every item of `menu` (and of its submenus) that has none a mnemonic: the first
// letter of one of its words not yet taken in that menu, else any free letter of it.
void assignMnemonics(QMenu* menu);
// The same for the menus' titles on the bar, then for each menu.
void assignMnemonics(QMenuBar* bar);

} // namespace mornex
