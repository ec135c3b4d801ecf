/*
 * Shows search results as one flat list of headings, feeds and articles, moves a choice through it
 * with keys passed in by the search field, and opens the chosen row through a weakly held
 * delegate. New results, feed changes and deletions of shown articles rebuild the rows inside a
 * model reset, while changed read and bookmark marks are patched in place. Around a reset the view
 * remembers the chosen row and finds it again by feed or article identifier. Sizes and painting
 * follow the row's kind, and article rows are left to the article list's own row delegate.
 */
#include "app/articles/search/SearchResultsView.h"

#include "app/articles/ArticleRow.h"
#include "app/articles/ArticleRowDelegate.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/ui/Accessibility.h"
#include "app/sheets/search/SearchController.h"
#include "platform/Plinth/Managed.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/system/Constants.h"
#include "platform/system/FeedIcon.h"
#include "platform/system/ImageProxy.h"
#include "platform/system/SymbolPixmap.h"

#include <QAccessible>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>

#include <algorithm>

namespace mornex {

namespace {

// `feed` is none for an article whose feed is not stored: its row names its author alone.
ArticleRowContent rowContent(const Plinth::TUArticle& a, const Plinth::TUFeed* feed) {
    ArticleRowContent c;
    c.id = a.sourceObjectID();
    c.identifier = a.identifier;
    c.feedID = a.feedID;
    c.title = a.title.value_or("");
    c.summary = a.summary;
    // Text from the content stands in only when the title is missing or empty; an article with
    // neither keeps an empty title and contentTextMode as it was.
    if (c.title.empty() && a.textFromContent) {
        c.contentTextMode = true;
        c.contentText = *a.textFromContent;
    }
    c.author = a.author.value_or("");
    if (a.timestamp) c.timestamp = a.timestamp->secondsSince1970;
    c.isRead = a.metadata && a.metadata->isRead;
    c.isBookmarked = a.metadata && a.metadata->isBookmarked;
    c.state = a.state;
    std::vector<CoverEnclosure> enclosures;
    for (const auto& e : a.enclosures) enclosures.push_back({e.type, e.url});
    c.coverAddress = coverImageProxyURL(a.coverImage, enclosures, true);
    if (feed) {
        c.feedTitle = feed->displayTitle();
        c.feedIcon = feedIconSource(*feed);
    }
    return c;
}

constexpr int kFeedIcon = 12;

// Section titles and feed rows are drawn here; article rows as the article list draws them.
class SearchResultsDelegate : public ArticleRowDelegate {
public:
    using ArticleRowDelegate::ArticleRowDelegate;

    // Hands the inherited article drawing its content from this model. Null for headings, feeds
    // and messages, and for an index of another model.
    const ArticleRowContent* rowContent(const QModelIndex& index) const override {
        auto* model = qobject_cast<const SearchResultsModel*>(index.model());
        return model ? model->articleRow(index.row()) : nullptr;
    }

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto* model = qobject_cast<const SearchResultsModel*>(index.model());
        if (!model || model->kind(index.row()) == SearchResultsModel::Kind::article)
            return ArticleRowDelegate::sizeHint(option, index);
        const int line = option.fontMetrics.height();
        const auto kind = model->kind(index.row());
        // Heights follow the font: with a line of 16 pixels a message takes 48, a heading 26 and a
        // feed row 24.
        return {SearchResultsView::kWidth, kind == SearchResultsModel::Kind::message ? 3 * line
                                           : kind == SearchResultsModel::Kind::section ? line + 10 : line + 8};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        auto* model = qobject_cast<const SearchResultsModel*>(index.model());
        // Leaves before painter->save(), so the save and restore below stay paired on both paths.
        if (!model || model->kind(index.row()) == SearchResultsModel::Kind::article) {
            ArticleRowDelegate::paint(painter, option, index);
            return;
        }
        const auto& row = model->rowAt(index.row());
        const QPalette& pal = option.palette;
        painter->save();
        QRect r = option.rect.adjusted(10, 0, -10, 0);
        if (row.kind == SearchResultsModel::Kind::message) {
            painter->setFont(option.font);
            painter->setPen(pal.color(QPalette::PlaceholderText));
            painter->drawText(r, Qt::AlignCenter | Qt::TextWordWrap, row.title);
        } else if (row.kind == SearchResultsModel::Kind::section) {
            QFont f = option.font;
            f.setBold(true);
            painter->setFont(f);
            painter->setPen(pal.color(QPalette::PlaceholderText));
            painter->drawText(r, Qt::AlignLeft | Qt::AlignBottom, row.title);
        } else {
            const bool selected = option.state & QStyle::State_Selected;
            if (selected) painter->fillRect(option.rect, pal.color(QPalette::Highlight));
            else if (option.state & QStyle::State_MouseOver) painter->fillRect(option.rect, pal.color(QPalette::AlternateBase));
            // The feed's favicon from its own address; a feed without one gets the dashed square.
            const QRect icon(r.left(), r.center().y() - kFeedIcon / 2, kFeedIcon, kFeedIcon);
            const qreal ratio = painter->device()->devicePixelRatioF();
            if (!row.feed->faviconURI) {
                painter->drawPixmap(icon, symbolPixmap("square.dashed",
                                                       pal.color(selected ? QPalette::HighlightedText : QPalette::PlaceholderText),
                                                       kFeedIcon, ratio));
            } else {
                // The image may arrive after this delegate is gone, so the callback holds a
                // guarded pointer. When it does arrive, onImageArrived asks for a repaint, and
                // that paint asks for the icon again.
                QPointer<const SearchResultsDelegate> self(this);
                QImage image = loadedFeedIcon(*row.feed->faviconURI, [self] {
                    if (self && self->onImageArrived) self->onImageArrived();
                });
                // While it loads, or when it cannot be had: the feed's letter avatar.
                if (image.isNull()) image = defaultFavicon(feedIconSource(*row.feed), QSize(kFeedIcon, kFeedIcon), ratio);
                paintFeedIcon(*painter, icon, image);
            }
            painter->setPen(pal.color(selected ? QPalette::HighlightedText : QPalette::Text));
            painter->setFont(option.font);
            // The title starts 18 pixels in, the 12 of the icon and a gap of 6, and is elided to
            // the width left after the same 18.
            painter->drawText(r.adjusted(18, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter,
                              option.fontMetrics.elidedText(row.title, Qt::ElideRight, r.width() - 18));
        }
        painter->restore();
    }
};

} // namespace

// Shares ownership of the view model and the coordinator. The coordinator may be null: feeds are
// then not checked against it, and articles get no feed. The rows are built once here, so results
// already in the view model show without waiting for a signal.
SearchResultsModel::SearchResultsModel(std::shared_ptr<SearchResultsViewModel> model,
                                       std::shared_ptr<BaseCoordinator> coordinator, QObject* parent)
    : QAbstractListModel(parent), model_(std::move(model)), coordinator_(std::move(coordinator)) {
    connect(model_.get(), &SearchResultsViewModel::feedsChanged, this, &SearchResultsModel::rebuild);
    connect(model_.get(), &SearchResultsViewModel::articlesChanged, this, &SearchResultsModel::rebuild);
    // A feed unsubscribed while the results show leaves them, with its articles.
    if (coordinator_) connect(coordinator_.get(), &BaseCoordinator::feedsChanged, this, &SearchResultsModel::rebuild);
    // An article deleted while the results show (its feed deleted) leaves them.
    if (auto controller = Plinth::PersistenceController::shared()) {
        QPointer<SearchResultsModel> self(this);
        // Compares the deleted ids with the articles shown, so deletions elsewhere in the store
        // cost no reset. It returns right after rebuild(), which replaces the rows this loop is
        // walking.
        deletions_ = controller->viewContext()->addChangeObserver([self](const Plinth::ChangeNotification& note) {
            if (!self || note.deleted.empty()) return;
            for (const auto& row : self->rows_)
                if (row.article && std::find(note.deleted.begin(), note.deleted.end(), row.article->sourceObjectID()) !=
                                       note.deleted.end())
                    return self->rebuild();
        });
    }
    rebuild();
}

// Whether the article of a result is still in the store, as the same article; a value that
// names no stored row (made without a store) counts as stored.
bool SearchResultsModel::isStored(const Plinth::TUArticle& article) const {
    const auto& id = article.sourceObjectID();
    auto controller = Plinth::PersistenceController::shared();
    if (id.isNull() || id.isTemporaryID() || !controller) return true;
    auto stored = Plinth::Managed::object<Plinth::Article>(id, *controller->viewContext());
    // The object id alone is not enough: a record marked deleted, or one that now carries another
    // identifier, does not count as this article.
    return stored && !stored->isDeleted() && stored->identifier() == article.identifier;
}

SearchResultsModel::~SearchResultsModel() = default;

// The same text again causes no reset. No text at all is a state of its own: rebuild() then shows
// neither the "Type at least" message nor "No results".
void SearchResultsModel::setSearchText(const std::optional<std::string>& text) {
    if (text == searchText_) return;
    searchText_ = text;
    rebuild();
}

// Builds the whole list anew between beginResetModel() and endResetModel(). The message helper
// ends the reset itself, so a path that returns through it must not reach the call at the bottom;
// each path ends the reset exactly once.
void SearchResultsModel::rebuild() {
    beginResetModel();
    rows_.clear();
    auto message = [this](const QString& text) {
        rows_.push_back({Kind::message, text, nullptr, nullptr, {}});
        endResetModel();
    };
    // Earlier results stay in the view model while the text is too short: they are not shown.
    if (searchText_ && graphemeCount(*searchText_) < kSearchMinimumCharacters)
        return message(QString::fromStdString(localized("Type at least %1 characters to search."))
                           .arg(kSearchMinimumCharacters));
    rows_.push_back({Kind::section, QString::fromStdString(localized("Feeds")), nullptr, nullptr, {}});
    for (const auto& feed : model_->feeds()) {
        // A feed unsubscribed since the search leads nowhere.
        if (!feed || (coordinator_ && !coordinator_->feed(feed->feedID))) continue;
        rows_.push_back({Kind::feed, QString::fromStdString(feed->displayTitle()), feed, nullptr, {}});
    }
    // An article is found whether or not its feed is stored (a bookmark the service keeps of a
    // feed that left); one no longer stored (its feed deleted since the search) is left out.
    std::vector<Row> articleRows;
    // Collected apart from rows_, because the heading above them depends on whether any article is
    // left after this loop.
    for (const auto& article : model_->articles()) {
        if (!article || !isStored(*article)) continue;
        // The feed is looked up by id in the coordinator at each rebuild. When it is not there,
        // the row's feed stays null, and activateRow() later passes that null on.
        auto stored = coordinator_ ? coordinator_->feed(article->feedID) : nullptr;
        auto feed = stored ? Plinth::HVManagedObject::object(stored, &Plinth::TUFeed::cache()) : nullptr;
        Row row{Kind::article, QString::fromStdString(article->title.value_or("")), feed, article, {}};
        row.content = rowContent(*article, feed.get());
        articleRows.push_back(std::move(row));
    }
    // With feeds subscribed, the "Articles" heading shows even over an empty section; without any,
    // it needs at least one article.
    if ((coordinator_ && !coordinator_->feeds().empty()) || !articleRows.empty()) {
        rows_.push_back({Kind::section, QString::fromStdString(localized("Articles")), nullptr, nullptr, {}});
        std::move(articleRows.begin(), articleRows.end(), std::back_inserter(rows_));
    }
    // Headings do not count as results. Two headings and nothing else become the single "No
    // results" row when there is a search text, and stay as they are when there is none.
    const bool found = std::any_of(rows_.begin(), rows_.end(), [](const Row& r) { return r.kind != Kind::section; });
    if (!found && searchText_) {
        rows_.clear();
        return message(QString::fromStdString(localized("No results")));
    }
    endResetModel();
}

// Brings the marks of the shown articles up to date from the store without a reset, so the choice
// and the scroll position are kept. Needs the persistence controller, and does nothing when there
// is none.
void SearchResultsModel::refreshMarks() {
    std::vector<Plinth::ObjectID> ids;
    // Contents with a temporary id or no entity name no stored row; they are not asked for and
    // keep the marks they were built with.
    for (const auto& row : rows_)
        if (row.kind == Kind::article && row.content.id.entity() && !row.content.id.isTemporaryID()) ids.push_back(row.content.id);
    auto controller = Plinth::PersistenceController::shared();
    if (ids.empty() || !controller) return;
    std::vector<Plinth::ArticleRow> stored;
    try {
        // A few dozen rows by their keys.
        stored = Plinth::ArticlesStore::shared().rows(ids, *controller->viewContext());
    } catch (...) {
        return;  // the marks shown stay
    }
    for (const auto& marks : stored) {
        // Rows are matched by id, not by position, since rows_ also holds headings and feeds and
        // the store may return fewer rows than asked for.
        for (std::size_t r = 0; r < rows_.size(); ++r) {
            auto& c = rows_[r].content;
            if (rows_[r].kind != Kind::article || c.id != marks.id) continue;
            // Bookmarked outranks read: an article that is both gets the bookmarked state, while
            // its isRead flag stays true.
            const int state = marks.isBookmarked ? Plinth::TUArticle::bookmarked
                              : marks.isRead     ? Plinth::TUArticle::read
                                                 : Plinth::TUArticle::unread;
            // Rows whose marks already agree send no dataChanged and so cause no repaint.
            if (c.isRead == marks.isRead && c.isBookmarked == marks.isBookmarked && c.state == state) continue;
            c.isRead = marks.isRead;
            c.isBookmarked = marks.isBookmarked;
            c.state = state;
            const QModelIndex changed = index(int(r));
            emit dataChanged(changed, changed);
        }
    }
}

// A flat list: a valid parent is a row, and rows have no children, as Qt expects of list models.
int SearchResultsModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant SearchResultsModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const Row& row = rows_[std::size_t(index.row())];
    // An article row is named as the article list names its rows.
    if (role == Qt::AccessibleTextRole && row.kind == Kind::article)
        return row.content.accessibleText(Plinth::ArticlesStore::shared().now().secondsSince1970);
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) return row.title;
    return {};
}

Qt::ItemFlags SearchResultsModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    const auto k = kind(index.row());
    // Headings and messages stay enabled but cannot be selected. A click on one still reaches
    // activateRow(), which opens nothing for these kinds.
    return k == Kind::section || k == Kind::message ? Qt::ItemIsEnabled : Qt::ItemIsEnabled | Qt::ItemIsSelectable;
}

// Throws std::out_of_range for a row outside the list, as rowAt() does, so callers check the range
// first; articleRow() returns null instead.
SearchResultsModel::Kind SearchResultsModel::kind(int row) const {
    return rows_.at(std::size_t(row)).kind;
}

const SearchResultsModel::Row& SearchResultsModel::rowAt(int row) const {
    return rows_.at(std::size_t(row));
}

// The pointer leads into rows_ and is good only until the next rebuild().
const ArticleRowContent* SearchResultsModel::articleRow(int row) const {
    if (row < 0 || row >= int(rows_.size()) || rows_[std::size_t(row)].kind != Kind::article) return nullptr;
    return &rows_[std::size_t(row)].content;
}

// Compares identifiers rather than pointers or positions, as a rebuild can bring new objects in
// another order. Headings and messages match nothing, so they give -1, as does a result that has
// gone.
int SearchResultsModel::rowShowing(const Row& like) const {
    for (std::size_t r = 0; r < rows_.size(); ++r) {
        const Row& row = rows_[r];
        if (row.kind != like.kind) continue;
        if (row.kind == Kind::feed && row.feed && like.feed && row.feed->feedID == like.feed->feedID) return int(r);
        if (row.kind == Kind::article && row.article && like.article && row.article->identifier == like.article->identifier)
            return int(r);
    }
    return -1;
}

// Both shared pointers are moved into the model, which is a child of this view, so the body below
// reads the coordinator back from the model. The delegate is held weakly and is not kept alive by
// the view.
SearchResultsView::SearchResultsView(std::shared_ptr<SearchResultsViewModel> model,
                                     std::shared_ptr<BaseCoordinator> coordinator, std::weak_ptr<SearchResultsViewDelegate> delegate,
                                     QWidget* parent)
    : QListView(parent), model_(new SearchResultsModel(std::move(model), std::move(coordinator), this)),
      delegate_(std::move(delegate)) {
    setModel(model_);
    auto* rows = new SearchResultsDelegate(this);
    QPointer<SearchResultsView> self(this);
    // An icon does not say which rows wait for it, so the whole viewport is repainted.
    rows->onImageArrived = [self] {
        if (self) self->viewport()->update();
    };
    setItemDelegate(rows);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    setFixedWidth(kWidth);
    // The search field keeps the typing focus; the keys that choose a row are handed over.
    setFocusPolicy(Qt::NoFocus);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAccessibleName(QString::fromStdString(localized("Search Results")));
    connect(this, &QListView::clicked, this, [this](const QModelIndex& index) { activateRow(index.row()); });
    // beginResetModel() sends this before rebuild() clears the rows, the last moment the chosen
    // one can be read. The row is copied, as a reference into rows_ would not outlive the reset.
    connect(model_, &QAbstractItemModel::modelAboutToBeReset, this, [this] {
        const int row = selectedRow();
        chosenBeforeReset_.reset();
        if (row >= 0) chosenBeforeReset_ = model_->rowAt(row);
    });
    // Marks changed while the results show (Ctrl+D on the article behind them).
    if (auto owner = model_->coordinator()) {
        for (auto changed : {&BaseCoordinator::totalUnreadChanged, &BaseCoordinator::totalBookmarksChanged})
            connect(owner.get(), changed, this, [this] {
                // Hidden results skip the read from the store; showEvent() catches up when they
                // show again.
                if (isVisible()) model_->refreshMarks();
            });
    }
    // Connected after setModel(), so it runs after the list view's own handling of the reset,
    // which drops the selection; a row chosen earlier would be lost again. When the old result is
    // gone, nothing is chosen.
    connect(model_, &QAbstractItemModel::modelReset, this, [this] {
        updateGeometry();
        if (!chosenBeforeReset_) return;
        const int row = model_->rowShowing(*chosenBeforeReset_);
        chosenBeforeReset_.reset();
        if (row >= 0) selectRow(row);
    });
}

QSize SearchResultsView::sizeHint() const {
    int height = 2 * frameWidth();
    // Stops adding once the limit is reached, so a long result list does not measure rows that
    // could not fit; the sum is then cut to kMaxHeight.
    for (int r = 0; r < model_->rowCount() && height < kMaxHeight; ++r) height += sizeHintForRow(r);
    return {kWidth, std::min(height, kMaxHeight)};
}

void SearchResultsView::showEvent(QShowEvent* event) {
    QListView::showEvent(event);
    model_->refreshMarks();
}

void SearchResultsView::resizeEvent(QResizeEvent* event) {
    QListView::resizeEvent(event);
    // Article rows are as tall as their text at the viewport's width, and a scroll bar coming
    // or going changes that width: rows measured at the other one would overlap or gape.
    if (viewport()->width() == measuredWidth_) return;
    // Stored before the layout, which can itself show or hide the scroll bar and lead back here; a
    // call at the same width then returns at once.
    measuredWidth_ = viewport()->width();
    doItemsLayout();
}

// A row counts as chosen only when it is both current and selected, since Qt can keep a current
// index that is not selected. -1 means none.
int SearchResultsView::selectedRow() const {
    const QModelIndex current = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    return current.isValid() && selectionModel()->isSelected(current) ? current.row() : -1;
}

void SearchResultsView::selectRow(int row) {
    if (row < 0) {
        // Clears the current index as well as the selection, so currentChanged() runs with an
        // invalid index and can give the screen reader's focus back to the field.
        selectionModel()->clear();
        return;
    }
    const QModelIndex index = model_->index(row);
    selectionModel()->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect);
    scrollTo(index);
}

// Moves the choice by step, 1 or -1, to the next row that can be chosen, and tells whether the key
// was used. A step of 0 would never leave a row that cannot be chosen.
bool SearchResultsView::moveSelection(int step) {
    const int count = model_->rowCount();
    const int from = selectedRow();
    int target = -1;
    // With none chosen, Down starts at row 0 and Up at the last row. With feeds at 1 and 2, a
    // heading at 3 and an article at 4, Down from 2 passes over 3 and lands on 4.
    for (int r = from < 0 ? (step > 0 ? 0 : count - 1) : from + step; r >= 0 && r < count; r += step) {
        if (SearchResultsModel::isChoosable(model_->kind(r))) {
            target = r;
            break;
        }
    }
    if (target >= 0) {
        selectRow(target);
        return true;
    }
    if (from < 0) return false;  // nothing to choose: the key is the field's
    // Up past the first row goes back to the field; Down past the last stays there.
    if (step < 0) selectRow(-1);
    return true;
}

// True means the key was used here; false leaves it to the caller. The keypad flag is dropped
// first, so Enter on the keypad counts as a plain key.
bool SearchResultsView::handleKey(const QKeyEvent& event) {
    const auto modifiers = event.modifiers() & ~Qt::KeypadModifier;
    const bool plain = modifiers == Qt::NoModifier;
    switch (event.key()) {
    case Qt::Key_Down:
    case Qt::Key_Tab:
        return plain && moveSelection(1);
    case Qt::Key_Up:
        // With none chosen, Up is refused here, because moveSelection(-1) would otherwise jump to
        // the last row.
        return plain && selectedRow() >= 0 && moveSelection(-1);
    case Qt::Key_Backtab:
        // Backtab comes with Shift held, so asking for no modifiers would refuse it every time.
        return selectedRow() >= 0 && moveSelection(-1);
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        const int row = selectedRow();
        if (!plain || row < 0) return false;
        activateRow(row);
        return true;
    }
    case Qt::Key_Escape:
        // Escape first drops the choice; pressed again with none chosen, it is left unhandled.
        if (selectedRow() < 0) return false;
        selectRow(-1);
        return true;
    default:
        return false;
    }
}

void SearchResultsView::initViewItemOption(QStyleOptionViewItem* option) const {
    QListView::initViewItemOption(option);
    // Its popover is a window of its own, shown from the active one without taking it over.
    const QWidget* from = window()->parentWidget() ? window()->parentWidget()->window() : window();
    // Styles may draw a selection differently in an inactive window. The popover counts as active
    // while the window it belongs to is, so the chosen row keeps its active look as the user
    // types.
    if (isActiveWindow() || from->isActiveWindow()) option->state |= QStyle::State_Active;
}

// The field keeps the keyboard, so the toolkit tells no one of the chosen row: the row takes
// the screen reader's focus as it is chosen, and the field takes it back when none is.
void SearchResultsView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QListView::currentChanged(current, previous);
    if (!accessibilityHeard() || !isVisible()) return;
    QAccessibleInterface* told = current.isValid() ? accessibleItem(*this, current) : nullptr;
    // The focus goes back only when a row was current before; otherwise there is nothing to
    // announce.
    if (!told && previous.isValid() && QApplication::focusWidget())
        told = QAccessible::queryAccessibleInterface(QApplication::focusWidget());
    if (!told) return;
    QAccessibleEvent focus(told, QAccessible::Focus);
    tellAccessibility(focus);
}

void SearchResultsView::keyPressEvent(QKeyEvent* event) {
    // An ignored key event goes on to the parent widget, as Qt does with events a widget does not
    // accept. QListView's own key handling is not called.
    if (handleKey(*event)) event->accept();
    else event->ignore();
}

// Clicks and Return both end here. Nothing opens when the delegate is gone or the row is out of
// range, and headings and messages match neither branch. An article may be passed with a null
// feed.
void SearchResultsView::activateRow(int row) {
    auto delegate = delegate_.lock();
    if (row < 0 || row >= model_->rowCount() || !delegate) return;
    const auto& r = model_->rowAt(row);
    if (r.kind == SearchResultsModel::Kind::feed) delegate->openFeedInMainWindow(*r.feed);
    else if (r.kind == SearchResultsModel::Kind::article) delegate->openArticleInMainWindow(*r.article, r.feed.get());
}

} // namespace mornex
