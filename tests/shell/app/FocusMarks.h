#pragma once

// How a test sees where the keyboard is: the pixels a focus mark adds to a picture.

#include "tests/support/TestSupport.h"

#include <QImage>
#include <QRect>

namespace focus_marks {

// Pixels of `rect` that differ from `plain` in `marked` and stand out at least 3:1 from what
// `plain` shows there: a mark a user can see, not a shade.
inline int markPixels(const QImage& plain, const QImage& marked, const QRect& rect) {
    int count = 0;
    const QRect area = rect & plain.rect() & marked.rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor before = plain.pixelColor(x, y), after = marked.pixelColor(x, y);
            if (before != after && test::contrastRatio(before, after) >= 3.0) ++count;
        }
    return count;
}

} // namespace focus_marks
