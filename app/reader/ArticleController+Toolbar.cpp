/*
 * Supplies the reader pane's toolbar state and actions, its popovers, and the image preview opened
 * by a double-click. Validation reads the shown article's metadata and the headings collected by
 * the last render, so toggles ask the window to validate again once their change has gone through.
 * The headings popover and scrollToHeading share one naming scheme for headings without a record,
 * and both depend on headings_ keeping its order between them. The preview reads its pictures from
 * the data source of the article view and skips entries that yield no URL.
 */
#include "app/reader/ArticleController.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/reader/ImagePreview.h"
#include "app/reader/ReaderPrefs.h"
#include "platform/MornexArticleReader/ArticleView.h"
#include "platform/MornexArticleReader/Cells.h"
#include "platform/MornexArticleReader/ImageSource.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/ArticleContent.h"
#include "platform/Plinth/model/TUArticleContent.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QListView>
#include <QPointer>
#include <QTimer>

namespace mornex {

using VIZidivuviv::assertMainThread;

// The result says whether the item is enabled; the read and bookmark items also get their symbol
// and title rewritten to name what a click would do next. Without an article every item is
// disabled, and an identifier not handled here is enabled.
bool ArticleController::validateReaderToolbarItem(UserInterfaceItem& item) {
    assertMainThread();
    auto a = article();
    if (!a) return false;
    const auto& id = item.identifier;
    if (id == "main.browser") return a->url().has_value();
    if (id == "main.read" || id == "main.bookmark") {
        auto meta = a->metadata();
        if (id == "main.read") {
            bool read = meta && meta->isRead();
            item.symbol = read ? "smallcircle.filled.circle" : "circle.inset.filled";
            item.title = read ? "Mark as Unread" : "Mark as Read";
        } else {
            bool bookmarked = meta && meta->isBookmarked();
            item.symbol = bookmarked ? "bookmark.fill" : "bookmark";
            item.title = bookmarked ? "Remove from Bookmarks" : "Mark as Bookmarked";
        }
        // Missing metadata was treated above as unread or not bookmarked, which gives the item a
        // label, but it stays disabled.
        return meta != nullptr;
    }
    // Two headings leave the item disabled, three enable it.
    if (id == "main.headings") return headings_.size() >= 3;
    return true;
}

namespace {
void revalidateToolbar() {
    if (auto* window = MainWindowCommands::shared()) window->validateToolbar();
}
} // namespace

// Asks for the opposite of the current state. Missing metadata counts as unread, so the request is
// then to mark as read.
void ArticleController::markUnreadToolbarAction() {
    auto a = article();
    if (!a) return;
    markShownArticle(!(a->metadata() && a->metadata()->isRead()), revalidateToolbar);
}

void ArticleController::bookmarkToolbarAction() {
    auto a = article();
    if (!a) return;
    bookmarkShownArticle(!(a->metadata() && a->metadata()->isBookmarked()), revalidateToolbar);
}

// Does nothing, and does not call `completion`, when the article has no identifier or already has
// the wanted state. On an error the error is presented instead and `completion` is skipped as
// well.
void ArticleController::bookmarkShownArticle(bool bookmarked, std::function<void()> completion) {
    assertMainThread();
    auto a = article();
    if (!a || !a->identifier()) return;
    if (a->metadata() && a->metadata()->isBookmarked() == bookmarked) return;
    auto self = std::static_pointer_cast<ArticleController>(shared_from_this());
    // The callback owns the controller and the article, so both outlive the request even if
    // another article is shown meanwhile.
    coordinator()->userBookmarked(bookmarked, *a->identifier(), [self, a, completion](bool, std::exception_ptr error) {
        if (error) return self->presentError(error);
        if (self->reloadArticleRow) self->reloadArticleRow(a);
        // Queued with root_ as context, so it runs from the event loop after this callback has
        // returned, and Qt drops it if the view is destroyed first.
        if (completion) QTimer::singleShot(0, self->root_, completion);
    });
}

void ArticleController::openArticleInBrowser() {
    auto a = article();
    if (!a || !a->url()) return;
    if (openURL) openURL(*a->url());
}

// Creates the popover in its slot on first use and reuses it afterwards. The slot keeps ownership;
// callers must not delete the pointer.
Popover* ArticleController::popover(std::unique_ptr<Popover>& slot) {
    if (!slot) slot = std::make_unique<Popover>();
    return slot.get();
}
Popover* ArticleController::appearancePopover() { return popover(appearancePopover_); }
Popover* ArticleController::headingsPopover() { return popover(headingsPopover_); }
Popover* ArticleController::footnotePopover() { return popover(footnotePopover_); }

void ArticleController::showAppearancePopover(QWidget* anchor) {
    assertMainThread();
    if (!anchor) {
        if (beep) beep();
        return;
    }
    auto* p = appearancePopover();
    // A second press of the toolbar item closes the popover.
    if (p->isShown()) return p->performClose();
    std::weak_ptr<ArticleController> weak = weakSelf();
    // The content is built anew at each opening, so it starts from the preferences in force. The
    // weak pointer keeps the popover, which the controller owns, from owning the controller in
    // return.
    p->setContent(new AppearanceView(readerState_->prefs(), [weak](const ReaderPrefs& prefs) {
        if (auto self = weak.lock()) self->readerState_->setPrefs(prefs.copy());
    }));
    p->show(anchor, anchor->rect());
}

void ArticleController::showHeadingsPopover(QWidget* anchor) {
    assertMainThread();
    if (!anchor) return;
    std::vector<std::shared_ptr<Plinth::TUArticleContent>> values;
    // An id made here must match the one scrollToHeading builds: the third heading without an id
    // becomes "heading-2" in both places.
    for (std::size_t i = 0; i < headings_.size(); ++i) {
        auto value = Plinth::TUArticleContent::with(*headings_[i]);
        // Nodes of a stored tree have no record id; their place in the list stands for it.
        if (value->id.empty()) value->id = "heading-" + std::to_string(i);
        values.push_back(std::move(value));
    }
    auto* p = headingsPopover();
    auto* list = new HeadingsListView(std::move(values), this);
    p->setContent(list);
    if (p->isShown()) return p->performClose();
    p->show(anchor, anchor->rect());
    // The arrow keys walk the headings, not the article behind.
    p->window()->activateWindow();
    list->list()->setFocus();
}

// Closes the popover first, then finds the heading's node in headings_, turns it into a table row
// and scrolls there. A heading that can no longer be matched leaves the article where it is.
void ArticleController::scrollToHeading(const std::shared_ptr<Plinth::TUArticleContent>& heading) {
    assertMainThread();
    if (headingsPopover_ && headingsPopover_->isShown()) headingsPopover_->performClose();
    if (!heading) return;
    // The heading's node: by its record when it has one, else by its place in the list.
    std::shared_ptr<Plinth::ArticleContent> node;
    for (std::size_t i = 0; i < headings_.size() && !node; ++i) {
        const auto& h = headings_[i];
        if (heading->hasSourceObject() ? h->objectID() == heading->sourceObjectID()
                                       : heading->id == "heading-" + std::to_string(i))
            node = h;
    }
    if (!node || !articleView_ || !articleView_->articleDataSource()) return;
    const auto& blocks = articleView_->articleDataSource()->expandedContent;
    // Compares pointers, so the node in headings_ has to be the very object that the data source
    // lists.
    auto it = std::find(blocks.begin(), blocks.end(), node);
    if (it == blocks.end()) return;
    // Content starts at row 1 of the table, so the block at index 4 is at row 5.
    int row = static_cast<int>(it - blocks.begin()) + 1;
    auto* table = articleView_->tableView();
    if (!table->rowViewAtRow(row, true) || row <= 0) return;
    // The heading goes to the top, where reading starts, not to whichever edge is nearer.
    table->scrollRowToTop(row);
    std::weak_ptr<ArticleController> weak = weakSelf();
    // Scrolls to the same row a second time after headingRescrollMs. The wait does not keep the
    // controller alive, hence the checks before the view is touched.
    QTimer::singleShot(headingRescrollMs, root_, [weak, row] {
        auto self = weak.lock();
        if (!self || !self->articleView_ || !self->articleView_->articleDataSource()) return;
        self->articleView_->tableView()->scrollRowToTop(row);
    });
}

// --- Image preview ---

void ArticleController::onDoubleClick(QObject* sender) {
    if (!articleView_ || sender != articleView_->tableView()) return;
    // The picture double-clicked, when it was one (a gallery's is the one in view).
    auto* table = articleView_->tableView();
    std::shared_ptr<Plinth::ArticleContent> clicked;
    // Rows below 1 hold no content block, so a double-click there leaves `clicked` empty and the
    // preview starts at the first picture.
    const int row = table->rowAtMouseLocation();
    if (auto* cell = row >= 1 ? table->rowViewAtRow(row, false) : nullptr) {
        if (auto* image = dynamic_cast<MornexArticleReader::ImageCell*>(cell)) {
            clicked = image->content.lock();
        } else if (auto* gallery = dynamic_cast<MornexArticleReader::GalleryCell*>(cell)) {
            if (auto* visible = gallery->visibleImageCell()) clicked = visible->content.lock();
        }
    }
    std::vector<std::string> urls;
    int first = 0;
    const auto source = articleView_->articleDataSource();  // there when there are items
    for (int i = 0; i < numberOfPreviewItems(); ++i) {
        auto url = previewItemAt(i);
        if (!url) continue;
        // `first` indexes `urls`, not the data source's images, since skipped entries shift the
        // positions. With four images of which the second has no URL, a click on the last gives 2,
        // not 3.
        if (clicked && source->images[static_cast<std::size_t>(i)].lock() == clicked) first = static_cast<int>(urls.size());
        urls.push_back(*url);
    }
    if (urls.empty()) return;
    auto* preview = new ImagePreview(std::move(urls), first, root_);
    // Qt deletes the preview when its window closes, so no pointer to it is kept.
    preview->setAttribute(Qt::WA_DeleteOnClose);
    preview->show();
}

int ArticleController::numberOfPreviewItems() const {
    if (!articleView_ || !articleView_->articleDataSource()) return 0;
    return static_cast<int>(articleView_->articleDataSource()->images.size());
}

// Gives no URL for an index out of range, a node that has since been released, or a node that is
// not an image. Callers must therefore expect gaps below numberOfPreviewItems().
std::optional<std::string> ArticleController::previewItemAt(int index) const {
    if (index < 0 || index >= numberOfPreviewItems()) return std::nullopt;
    auto node = articleView_->articleDataSource()->images[index].lock();
    if (!node || !Plinth::isImage(node->typed())) return std::nullopt;
    return node->url();
}

} // namespace mornex
