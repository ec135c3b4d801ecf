#pragma once

// What the toolkit tells assistive technology (a screen reader, over the desktop's
// accessibility bus) about the kinds of widget it describes poorly on Linux: a drop-down list
// is named by its label, not by the value it shows (the value stays its value, and is its
// text); a one-line text field gives its text in runs that cover it; a top-level window made
// of a plain widget or a frame is a window, named by its title, not a filler, and a panel that
// shows over the active window without taking the keyboard is active with it. A scroll bar
// without the keyboard tells its value once it has rested, not at every step (any update
// handler installed before is passed everything else).
// Main thread, once the QApplication exists (the toolkit's own descriptions are registered
// then, and later ones take precedence); installing again changes nothing.

#include <Qt>

#include <functional>

class QAbstractItemView;
class QAccessibleEvent;
class QAccessibleInterface;
class QModelIndex;

namespace mornex {

void installAccessibleInterfaces();

// Tells assistive technology of a change, as QAccessible::updateAccessibility does, and the
// listener of this process, if any (a test: without a platform bridge, which the offscreen
// platform never has, the toolkit drops every event). Main thread.
void tellAccessibility(QAccessibleEvent& event);
// Whether anything hears what is told: worth working out what to tell.
bool accessibilityHeard();
void setAccessibilityListener(std::function<void(QAccessibleEvent&)> listener);

// The item `index` of `view` (its cell, list item or tree item) as assistive technology knows
// it, or null.
QAccessibleInterface* accessibleItem(QAbstractItemView& view, const QModelIndex& index);

// Tells the current item of `view` as taking the focus, while the view has the keyboard. `anew`:
// described anew first, for an item whose state changed (expanded, selected): the desktop's
// screen reader passes over an item it has met, as over a changed name.
void tellCurrentItem(QAbstractItemView& view, bool anew);
// The keyboard entered `view` (by Tab, Shift+Tab, a command), not by a click on a row: its
// current item is told once the view itself has been, so that the screen reader ends on the row
// the keys act on rather than on the list.
void tellCurrentItemAfterFocusIn(QAbstractItemView& view, Qt::FocusReason reason);

} // namespace mornex
