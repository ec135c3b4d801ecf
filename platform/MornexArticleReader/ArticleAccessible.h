#pragma once

// The rendered article as assistive technology sees it: a read-only, multi-line text (as the
// toolkit's own text views are) holding the article in reading order, with the caret the
// keyboard moves, its selection, and the links, headings and lists as parts of their own.
// The rows are drawn, not widgets, so without this a screen reader finds an empty pane.

namespace MornexArticleReader {

// Registers the interface for article views with the toolkit; once is enough, more is harmless.
void installArticleAccessibility();

} // namespace MornexArticleReader
