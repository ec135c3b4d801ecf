#pragma once

// The article list's row heights. Each row is as tall as its content at the list's width,
// measured (a count of lines) when its content is read near the screen or comes on screen,
// and kept as the size of its table row; a row not measured yet is as tall as a row of one
// title line. A new width, font or
// summary setting measures the rows on screen at once and the others as they come on screen.
// A row changing height above the first one on screen keeps that one in place. Main thread.

#include <QObject>

#include <cstddef>
#include <cstdint>
#include <unordered_map>

namespace mornex {

class ArticleListModel;
class ArticleRowDelegate;
class ArticleListTableView;

class RowHeights : public QObject {
    Q_OBJECT
public:
    RowHeights(ArticleListTableView* view, ArticleListModel* model, ArticleRowDelegate* delegate);

    // The rows' layout, the width or the font changed: every height is measured again.
    void invalidate();
    // Measures the rows on screen not measured for the current layout.
    void measureShown();
    // Rows measured for the current layout (at most kMaxMeasured).
    std::size_t measuredRows() const { return measured_.size(); }
    static constexpr std::size_t kMaxMeasured = 4096;

private:
    void measure(int first, int last, bool onlyStale);
    void measureNearScreen(int first, int last);
    void listReset();
    void applyDefaultHeight();

    ArticleListTableView* view_;
    ArticleListModel* model_;
    ArticleRowDelegate* delegate_;
    // Row → the layout generation it was measured for; the heights live in the table.
    std::unordered_map<int, std::uint32_t> measured_;
    std::uint32_t generation_ = 1;
    int defaultHeight_ = 0;
    bool applying_ = false;
};

} // namespace mornex
