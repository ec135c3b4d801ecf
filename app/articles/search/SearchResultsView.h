#pragma once

// The search popover's content: a "Feeds" section and, for a user with subscribed feeds or
// articles found, an "Articles" section whose rows look like the article list's (an article
// of no stored feed among them, named by its author alone). A click, or Return on the row
// chosen with the arrow keys, hands the feed or the article to the delegate (the main window),
// which opens it. Main thread.

#include "app/articles/ArticleRow.h"

#include <QAbstractListModel>
#include <QListView>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QKeyEvent;

namespace Plinth {
class TUArticle;
class TUFeed;
} // namespace Plinth

namespace mornex {

class BaseCoordinator;
class SearchResultsViewModel;

class SearchResultsViewDelegate {
public:
    virtual ~SearchResultsViewDelegate() = default;
    virtual void openFeedInMainWindow(const Plinth::TUFeed& feed) = 0;
    virtual void openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) = 0;
};

// The rows: section titles, feeds and articles, rebuilt from the view model on each delivery.
class SearchResultsModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum class Kind { section, feed, article, message };
    struct Row {
        Kind kind = Kind::section;
        QString title;
        std::shared_ptr<Plinth::TUFeed> feed;
        std::shared_ptr<Plinth::TUArticle> article;
        ArticleRowContent content;
    };

    SearchResultsModel(std::shared_ptr<SearchResultsViewModel> model, std::shared_ptr<BaseCoordinator> coordinator,
                       QObject* parent = nullptr);
    ~SearchResultsModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    Kind kind(int row) const;
    const Row& rowAt(int row) const;
    const ArticleRowContent* articleRow(int row) const;
    // The row showing the same feed or article as `like`, or -1.
    int rowShowing(const Row& like) const;
    const std::shared_ptr<BaseCoordinator>& coordinator() const { return coordinator_; }
    static bool isChoosable(Kind kind) { return kind == Kind::feed || kind == Kind::article; }
    // Re-reads the view model and the subscribed feeds.
    void rebuild();
    // Reads the articles' read and bookmark marks as stored now: the results were found
    // earlier, and the article opened from them since is read.
    void refreshMarks();
    // The text searched for: under the minimum length the rows say what is needed, and a
    // search that found nothing says so.
    void setSearchText(const std::optional<std::string>& text);

private:
    bool isStored(const Plinth::TUArticle& article) const;

    std::shared_ptr<SearchResultsViewModel> model_;
    std::optional<std::string> searchText_;
    std::shared_ptr<BaseCoordinator> coordinator_;
    std::vector<Row> rows_;
    std::shared_ptr<void> deletions_;
};

class SearchResultsView : public QListView {
    Q_OBJECT
public:
    SearchResultsView(std::shared_ptr<SearchResultsViewModel> model, std::shared_ptr<BaseCoordinator> coordinator,
                      std::weak_ptr<SearchResultsViewDelegate> delegate, QWidget* parent = nullptr);

    SearchResultsModel* resultsModel() const { return model_; }
    void setSearchText(const std::optional<std::string>& text) { model_->setSearchText(text); }
    // What a click on `row` does (also for tests).
    void activateRow(int row);
    // The keys of a completion list. The search field keeps the typing focus and hands them
    // over while the results show: Down and Tab go into the results and on through feeds and
    // articles, Up and Shift+Tab back (past the first row, to the field), Return opens the
    // chosen row, Escape goes back to the field. False when the key is not used here (Escape
    // with no row chosen, Return with none): the field, or the popover, does its own with it.
    bool handleKey(const QKeyEvent& event);
    // The row chosen with the keys, or -1.
    int selectedRow() const;
    // As tall as its rows, up to kMaxHeight: the popover covers no more of the window.
    QSize sizeHint() const override;

    static constexpr int kWidth = 305;
    static constexpr int kMaxHeight = 480;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    void keyPressEvent(QKeyEvent* event) override;
    // The field types for the results: the chosen row is drawn as a list with the keyboard
    // draws its selection, though the list never takes the focus.
    void initViewItemOption(QStyleOptionViewItem* option) const override;

private:
    // Chooses the next feed or article row `step` away from the chosen one; -1 before the
    // first one leaves the results. False when there is no row to choose.
    bool moveSelection(int step);
    void selectRow(int row);

    SearchResultsModel* model_;
    // The row chosen before the rows were rebuilt (a later delivery, a sync), chosen again.
    std::optional<SearchResultsModel::Row> chosenBeforeReset_;
    // The viewport width the rows were measured at.
    int measuredWidth_ = -1;
    // Held weakly: the view may outlive whoever opens the results (a popover torn down late).
    std::weak_ptr<SearchResultsViewDelegate> delegate_;
};

} // namespace mornex
