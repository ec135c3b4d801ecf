#pragma once

// The style every window of the application draws with: the desktop's (or the one given),
// with what the keyboard is on always in sight:
// - a list without the focus shows its selection in the palette's inactive colours, which
//   the palette gets when it has none of its own (many give the active ones again);
// - the selection's fill is dark (or light) enough for its text to read;
// - a button with the focus has a ring in the accent colour, whether the focus came by Tab
//   or was put there as a window opened;
// - the menu bar's title it is on while it has the keyboard is drawn highlighted;
// - check boxes are edged in a colour well apart from any background, so an unchecked box
//   stays visible on either palette (a style may fill it with nearly the window's own colour).
// Main thread, once the QApplication exists; `main` installs it before any window opens.

#include <QColor>
#include <QPalette>
#include <QString>

namespace mornex {

// Over `baseStyle` (a style name, e.g. "Fusion"), or over the style in use when empty.
void installAppStyle(const QString& baseStyle = {});

// `palette` with a selection of its own for lists without the focus, when its inactive
// highlight is its active one: a grey between the field and its text, under the plain text
// colour. A palette that sets one keeps it.
QPalette withInactiveSelection(QPalette palette);

// `palette` with a selection its highlighted text reads on (5:1 or more), then a selection of its
// own for lists without the focus as above. The style gives it to every palette it polishes.
QPalette withReadableSelection(QPalette palette);

// `text` made fainter for what is said second (a summary, a date), but no fainter than reads at
// 4.5:1 on `background`.
QColor secondaryTextColor(const QColor& text, const QColor& background);

// The contrast ratio of two colours as the web's accessibility guidelines define it (1 to 21).
double contrastRatio(const QColor& a, const QColor& b);

} // namespace mornex
