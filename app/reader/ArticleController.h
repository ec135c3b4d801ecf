#pragma once

// The reader pane: renders the article the coordinator shows, fetches and removes full
// text, marks the article read, follows in-article links and footnotes, and offers the
// appearance, headings, image and preview actions. Main thread only.

#include "app/coordinator/ui/PaneCommands.h"
#include "app/coordinator/ui/ViewControllers.h"
#include "app/reader/Popovers.h"
#include "app/reader/ReaderOperations.h"
#include "platform/MornexArticleReader/ArticleDataSource.h"
#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/Plinth/ObjectID.h"
#include "platform/VIZidivuviv/Clock.h"

#include <QPointer>
#include <QRectF>

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QImage;
class QLabel;
class QMenu;
class QObject;
class QStackedLayout;
class QWidget;

namespace Plinth {
class ArticleContent;
class TUArticleContent;
} // namespace Plinth

namespace MornexArticleReader {
class ArticleView;
class ParagraphCell;
} // namespace MornexArticleReader

namespace VIZidivuviv {
class HVLogger;
}

namespace mornex {

class BaseCoordinator;
class MacCoordinator;
class ReaderPrefs;
class ReaderState;

class ArticleController : public ArticleVC,
                          public ReaderCommands,
                          public HeadingsListDelegate,
                          public MornexArticleReader::TextViewDelegate,
                          public MornexArticleReader::MatchArticleContent {
public:
    // Coordinator: the shared one unless given (tests).
    explicit ArticleController(std::shared_ptr<MacCoordinator> coordinator = nullptr);
    ~ArticleController() override;

    static const VIZidivuviv::HVLogger& logger();

    // The root view (made on first use).
    QWidget* view();
    MornexArticleReader::ArticleView* articleView() const { return articleView_; }
    const std::shared_ptr<Plinth::Article>& article() const { return representedObject(); }

    // --- States ---
    bool isProcessing() const { return isProcessing_; }
    void setIsProcessing(bool v);
    enum class ViewState { empty, processing, showing };
    ViewState state() const { return state_; }
    // The processing view comes up only once processing has lasted this long: an article
    // ready sooner goes straight from the one before to itself, and the pane's views neither
    // hide nor show (each would be told to a listening screen reader).
    static constexpr double kProcessingViewDelay = 0.25;  // seconds
    void updateState();
    QLabel* emptyLabel() const { return emptyLabel_; }
    QWidget* processingView() const { return processingView_; }
    const std::vector<std::shared_ptr<Plinth::ArticleContent>>& headings() const { return headings_; }

    // --- Rendering ---
    void setupArticle();
    void reloadIfCurrent(const std::shared_ptr<Plinth::Article>& article);
    void markShownArticle(bool read, std::function<void()> completion = {});
    // Re-applies the reader preferences when they changed; reloads the table in any case.
    void updateViewConstraints();

    // --- Content commands (a QAction or QAbstractButton sender is disabled meanwhile) ---
    // `automatic`: started by showing an article whose feed asks for full text.
    void getFullText(QObject* sender, bool automatic = false);
    void removeFullText(QObject* sender);
    void getFullText() override { getFullText(nullptr); }
    void removeFullText() override { removeFullText(nullptr); }
    void redownloadArticle() override;
    void redownload(const std::shared_ptr<Plinth::Article>& article) override;
    // A full-text fetch or removal for the shown article is under way.
    bool isChangingContent() const override;
    static void setSenderEnabled(QObject* sender, bool enabled);

    // --- Toolbar ---
    bool validateReaderToolbarItem(UserInterfaceItem& item);
    bool validateToolbarItem(UserInterfaceItem& item) override { return validateReaderToolbarItem(item); }
    // Each toggle has the window validate its toolbar again once the change is stored.
    void markUnreadToolbarAction() override;
    void bookmarkToolbarAction() override;
    void bookmarkShownArticle(bool bookmarked, std::function<void()> completion = {});
    void openArticleInBrowser() override;
    // `anchor` is the toolbar item's widget; without one the appearance command beeps and
    // the headings command does nothing.
    void showAppearancePopover(QWidget* anchor) override;
    void showHeadingsPopover(QWidget* anchor) override;
    void scrollToHeading(const std::shared_ptr<Plinth::TUArticleContent>& heading) override;
    Popover* appearancePopover();
    Popover* headingsPopover();
    Popover* footnotePopover();

    // --- Image preview ---
    void onDoubleClick(QObject* sender);
    int numberOfPreviewItems() const;
    std::optional<std::string> previewItemAt(int index) const;

    // --- Links and footnotes ---
    bool textViewClickedOnLink(MornexArticleReader::ParagraphCell& textView, const QString& link,
                               int characterIndex) override;
    bool handleFootnoteLink(const std::string& ref, MornexArticleReader::ParagraphCell* textView, int characterIndex,
                            std::shared_ptr<Plinth::ArticleContent> content);
    std::optional<int> contentRow(const std::shared_ptr<Plinth::ArticleContent>& content) const;
    bool scrollToContentRow(int index);
    bool showInlineFootnoteIfNeeded(MornexArticleReader::ParagraphCell* textView, const QRectF& textRect,
                                    const std::shared_ptr<Plinth::ArticleContent>& content);

    // --- Image menu ---
    void menuNeedsUpdate(QMenu& menu);
    void downloadImage(QAction* item);
    void saveImage(const QImage& image, const std::string& name);

    // Seams for the platform's panels and sounds (tests replace them).
    std::function<void()> beep;
    std::function<void(const std::exception_ptr&)> errorPresenter;
    std::function<void(const std::string&)> openURL;
    // Asks where to save: the proposed name in, the chosen path out (empty: cancelled).
    std::function<std::string(const std::string& proposedName)> savePanel;
    // The article list's reload of one row (set by the window).
    std::function<void(const std::shared_ptr<Plinth::Article>&)> reloadArticleRow;
    ReaderOperations operations;
    // How long until the second scroll to a heading or a footnote (tests shorten them).
    int headingRescrollMs = 1000;
    int footnoteRescrollMs = 250;

    void presentError(const std::exception_ptr& error) override;

protected:
    void loadView() override;
    void representedObjectChanged() override;

private:
    void viewDidLoad();
    void showProcessingViewLater();
    void cancelProcessingView();
    void render(bool allowAutoFullText);
    void didRender();
    // The header takes the shown article's feed when it arrives or is changed (renamed).
    void updateShownFeed(bool feedChanged = false);
    bool loadContent(Plinth::Article& article) const;
    void finishFullText(QObject* sender, const Plinth::ObjectID& fetchedFor, bool automatic, bool shown);
    std::shared_ptr<MacCoordinator> coordinator() const;
    Popover* popover(std::unique_ptr<Popover>& slot);
    std::weak_ptr<ArticleController> weakSelf() {
        return std::static_pointer_cast<ArticleController>(shared_from_this());
    }

    std::weak_ptr<MacCoordinator> coordinator_;
    QPointer<QWidget> root_;  // owned by the split view once placed there
    QStackedLayout* stack_ = nullptr;
    MornexArticleReader::ArticleView* articleView_ = nullptr;
    QWidget* emptyView_ = nullptr;
    QLabel* emptyLabel_ = nullptr;
    QWidget* processingView_ = nullptr;
    QMenu* menu_ = nullptr;
    ReaderState* readerState_ = nullptr;
    // The values last pushed to the type factory: plain values, since every live preferences
    // object follows the settings.
    std::optional<MornexArticleReader::FontPrefs> prefs_;
    bool isProcessing_ = false;
    ViewState state_ = ViewState::empty;
    // The timer that brings the processing view up; `processingTurn_` tells a callback of a
    // cancelled timer (already on its way to the main thread) from the current one.
    std::shared_ptr<VIZidivuviv::Clock> clock_;
    std::optional<VIZidivuviv::Clock::TimerID> processingTimer_;
    std::uint64_t processingTurn_ = 0;
    std::vector<std::shared_ptr<Plinth::ArticleContent>> headings_;
    std::unique_ptr<Popover> headingsPopover_, appearancePopover_, footnotePopover_;
    std::shared_ptr<Plinth::Article> shown_;  // the article of the last change step
    std::vector<QMetaObject::Connection> connections_;
    std::shared_ptr<void> storeObservation_;
    bool constraintsPending_ = false;
    // Identifiers with a full-text fetch or removal under way, and those shown again while
    // their fetch runs (that fetch shows them when it ends).
    std::set<std::string> contentWork_, awaitingFetch_;
};

} // namespace mornex
