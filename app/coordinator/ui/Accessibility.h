#pragma once

// What the toolkit tells assistive technology (a screen reader, over the desktop's
// accessibility bus) about two kinds of widget it describes poorly on Linux: a drop-down list
// is named by its label, not by the value it shows (the value stays its value), and a
// top-level window made of a plain widget is a window, named by its title, not a filler.
// Main thread, once the QApplication exists (the toolkit's own descriptions are registered
// then, and later ones take precedence); installing again changes nothing.

namespace mornex {

void installAccessibleInterfaces();

} // namespace mornex
