#pragma once

// The menu bar gives the keyboard back at Escape. The toolkit's menus leave their bar in
// charge of the keys when Escape closes them, so the next Down or Return opens a menu again
// instead of acting in the window; on this desktop Escape from a menu opened from the bar
// (by Alt+letter or a click) closes it and returns the keys to the widget that had them.
// Escape in a submenu still closes only the submenu. Main thread.

class QMenuBar;

namespace mornex {

// For the menus on `bar` now.
void leaveMenuBarOnEscape(QMenuBar* bar);

} // namespace mornex
