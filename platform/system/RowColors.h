#pragma once

// The colours a row delegate paints with, from the same state the style fills the row by:
// a list without the focus (or in a window in the background) draws its selection in the
// palette's inactive colours, whatever colour group the view handed over. Main thread.

#include <QPalette>
#include <QStyleOptionViewItem>

namespace mornex {

// `option`'s palette, answering in the colour group of the row's state.
inline QPalette rowPalette(const QStyleOptionViewItem& option) {
    QPalette palette = option.palette;
    if (!(option.state & QStyle::State_Enabled)) palette.setCurrentColorGroup(QPalette::Disabled);
    else palette.setCurrentColorGroup(option.state & QStyle::State_Active ? QPalette::Active : QPalette::Inactive);
    return palette;
}

} // namespace mornex
