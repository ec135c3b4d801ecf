#include "app/shell/MainWindowController.h"

#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "app/shell/HVURLHandler.h"
#include "app/shell/MainToolbarDelegate.h"
#include "app/shell/PaneLookup.h"
#include "app/shell/SearchPopover.h"
#include "app/shell/SplitViewController.h"
#include "app/sheets/SheetPresenter.h"
#include "app/shell/Symbols.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/TUArticle.h"
#include "platform/Plinth/model/TUFeed.h"
#include "platform/Plinth/model/TUFolder.h"
#include "platform/system/Constants.h"
#include "platform/system/DisplayAhead.h"
#include "platform/system/NotificationCenter.h"
#include "platform/system/Settings.h"
#include "platform/VIZidivuviv/CoalescingQueue.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QCloseEvent>
#include <QImage>
#include <QLabel>
#include <QProgressBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSplitter>
#include <QStatusBar>
#include <QTimer>
#include <QToolBar>
#include <QWindow>

#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>

namespace mornex::shell {

using VIZidivuviv::assertMainThread;
namespace T = ToolbarItem;

void MainWindowView::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    if (event->type() == QEvent::PaletteChange || event->type() == QEvent::StyleChange) emit appearanceChanged();
    if (event->type() == QEvent::ActivationChange && isActiveWindow()) controller_.validateToolbar();
}

void MainWindowView::closeEvent(QCloseEvent* event) {
    emit closing();
    QMainWindow::closeEvent(event);
}

void MainWindowAdapter::setTitle(const std::string& title) {
    MainWindow::setTitle(title);
    apply();
}

void MainWindowAdapter::setSubtitle(const std::string& subtitle) {
    MainWindow::setSubtitle(subtitle);
    apply();
}

// The desktop's title bar has one line: the subtitle follows the title.
void MainWindowAdapter::apply() {
    if (!window_) return;
    auto text = title().empty() ? std::string("Mornex") : title();
    if (!subtitle().empty()) text += " \u2014 " + subtitle();
    window_->setWindowTitle(QString::fromStdString(text));
}

bool MainWindowAdapter::isVisible() const { return window_ && window_->isVisible(); }

namespace {

#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif

// The window's backing store at the window's size, when it is an image in this process's memory.
QImage* sizedStoreImage(QWidget& window) {
    auto* store = window.backingStore();
    if (!store) return nullptr;
    store->resize(window.size());
    auto* device = store->paintDevice();
    if (!device || device->devType() != QInternal::Image) return nullptr;
    auto* image = static_cast<QImage*>(device);
    return image->isNull() ? nullptr : image;
}

// A window's first paint touches every page of a backing store that is new memory (shared
// memory under X11), one page fault each: on virtual machines that is a good part of the paint.
// Made present in one call, its pages are there before the paint. A kernel without the call
// leaves them to the paint, as before. Only asks the kernel: safe on memory freed meanwhile.
void makePresent(const unsigned char* bytes, std::size_t size) {
    const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    const auto first = reinterpret_cast<std::uintptr_t>(bytes);
    const auto begin = first & ~(page - 1);
    ::madvise(reinterpret_cast<void*>(begin), first + size - begin, MADV_POPULATE_WRITE);
}

} // namespace

// A page of new memory is slow to take the first time it is written on virtual machines (the
// host faults too), even once the page is present: a whole first paint writes thousands. The
// store is made while the launch's window waits for its lists, and another thread makes its
// pages present and writes each once, rewriting the byte it reads. A lock taken per page lets
// the main thread stop it at once before anything paints, resizes or frees the store.
class StoreWarmUp {
public:
    static std::shared_ptr<StoreWarmUp> start(QWidget& window) {
        auto* image = sizedStoreImage(window);
        if (!image) return nullptr;
        auto warm = std::make_shared<StoreWarmUp>();
        // A resize before the show could make a new store and free this one under the thread.
        class ResizeStops : public QObject {
        public:
            ResizeStops(QWidget& window, std::weak_ptr<StoreWarmUp> warm) : QObject(&window), warm_(std::move(warm)) {
                window.installEventFilter(this);
            }
            bool eventFilter(QObject*, QEvent* event) override {
                if (event->type() == QEvent::Resize)
                    if (auto warm = warm_.lock()) warm->stop();
                return false;
            }

        private:
            std::weak_ptr<StoreWarmUp> warm_;
        };
        new ResizeStops(window, warm);
        auto* bytes = image->bits();
        const auto size = static_cast<std::size_t>(image->sizeInBytes());
        std::thread([warm, bytes, size] {
            makePresent(bytes, size);
            const auto page = static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
            bool whole = true;
            for (std::size_t at = 0; at < size && whole; at += page) {
                std::lock_guard lock(warm->mutex_);
                whole = !warm->stopped_;
                if (whole) {
                    auto* byte = reinterpret_cast<volatile unsigned char*>(bytes + at);
                    *byte = *byte;
                }
            }
            warm->whole_ = whole;
            warm->ended_ = true;
        }).detach();
        return warm;
    }
    // Main thread: once this returns, the thread writes nothing more.
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }

    bool ended() const { return ended_; }
    // Every page of the store was written before anything stopped the thread.
    bool whole() const { return ended_ && whole_; }

private:
    std::mutex mutex_;
    bool stopped_ = false;
    bool whole_ = false;  // written before `ended_` is set
    std::atomic<bool> ended_ = false;
};

bool MainWindowAdapter::firstFrameWarmUpEnded() const { return !warmUp_ || warmUp_->ended(); }

void MainWindowAdapter::warmFirstFrame() {
    if (!window_ || shownOnce_ || warmUp_ || window_->isVisible()) return;
    window_->winId();  // the native window, not mapped yet
    askTitleEncodingAhead();
    warmUp_ = StoreWarmUp::start(*window_);
    // The server makes the store's own copy while the window waits for its lists.
    sendQueuedRequests();
}

namespace {

// The window server shows a window as soon as it is mapped, empty (black) until its first paint
// arrives, and the toolkit paints a new window only once the server has reported it exposed: a
// round trip and a whole first paint after the map. So the window is painted as it is about to
// be mapped, and the painted store follows the map at once: the first frame holds the window
// drawn. The updates the show queued for the window and its widgets would paint it all once
// more, so they go first; the exposure then only copies the store again.
// `storeReady`: the store's pages were written ahead, nothing to make present.
void showDrawn(QWidget& window, bool storeReady) {
    window.winId();  // the native window, not mapped yet
    auto* native = window.windowHandle();
    const auto paint = QObject::connect(native, &QWindow::visibleChanged, &window, [&window, storeReady](bool visible) {
        if (!visible || window.isMinimized()) return;
        QCoreApplication::removePostedEvents(&window, QEvent::UpdateLater);
        for (auto* widget : window.findChildren<QWidget*>()) QCoreApplication::removePostedEvents(widget, QEvent::UpdateLater);
        if (auto* image = sizedStoreImage(window); image && !storeReady)
            makePresent(image->bits(), static_cast<std::size_t>(image->sizeInBytes()));
        window.setAttribute(Qt::WA_Mapped);
        window.repaint();
    });
    window.show();
    QObject::disconnect(paint);
    if (auto* store = window.backingStore(); store && window.testAttribute(Qt::WA_Mapped)) {
        store->flush(QRegion(window.rect()), native);
        if (auto* view = qobject_cast<MainWindowView*>(&window)) emit view->firstFrameSent();
    }
}

} // namespace

void MainWindowAdapter::makeKeyAndOrderFront() {
    if (!window_) return;
    if (warmUp_) warmUp_->stop();
    // A minimised window is restored as it was (maximised stays maximised).
    if (window_->isMinimized()) window_->setWindowState(window_->windowState() & ~Qt::WindowMinimized);
    if (std::exchange(shownOnce_, true)) window_->show();
    else showDrawn(*window_, warmUp_ && warmUp_->whole());
    window_->raise();
    window_->activateWindow();
    if (auto* handle = window_->windowHandle()) handle->requestActivate();
}

namespace {
// What the window shows while Reset App removes the account: a line that says so, and a busy bar.
QWidget* makeResetPage() {
    auto* page = new QWidget;
    page->setObjectName("resetUnderWay");
    auto* layout = new QVBoxLayout(page);
    layout->addStretch(1);
    auto* title = new QLabel(QString::fromStdString(localized("Resetting Mornex…")));
    title->setObjectName("resetTitle");
    QFont font = title->font();
    font.setPointSizeF(font.pointSizeF() * 1.4);
    font.setBold(true);
    title->setFont(font);
    title->setAlignment(Qt::AlignHCenter);
    auto* detail = new QLabel(QString::fromStdString(
        localized("The account's feeds and articles are being removed from this computer. This can take a moment.")));
    detail->setAlignment(Qt::AlignHCenter);
    detail->setWordWrap(true);
    auto* busy = new QProgressBar;
    busy->setObjectName("resetBusy");
    busy->setRange(0, 0);  // no end known: a busy bar
    busy->setTextVisible(false);
    busy->setFixedWidth(240);
    busy->setAccessibleName(title->text());
    layout->addWidget(title);
    layout->addSpacing(6);
    layout->addWidget(detail);
    layout->addSpacing(14);
    layout->addWidget(busy, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return page;
}

// The live controllers, to find the shell's controller behind the delegate's base pointer.
std::vector<MainWindowController*>& liveControllers() {
    static std::vector<MainWindowController*> live;
    return live;
}
} // namespace

std::shared_ptr<MainWindowController> MainWindowController::from(const std::shared_ptr<mornex::MainWindowController>& base) {
    for (auto* live : liveControllers()) {
        if (static_cast<mornex::MainWindowController*>(live) == base.get()) return std::shared_ptr<MainWindowController>(base, live);
    }
    return nullptr;
}

MainWindowController::MainWindowController(std::shared_ptr<MacCoordinator> coordinator)
    : coordinator_(std::move(coordinator)) {
    openURL = [](const std::string& url) { HVURLHandler::shared().handle(url); };
    auto list = makeArticleListPane(coordinator_);
    auto reader = makeReaderPane();
    connectPanes(list, reader);
    setup(makeSidebarPane(), std::move(list), std::move(reader));
}

MainWindowController::MainWindowController(std::shared_ptr<MacCoordinator> coordinator, Pane sidebar, Pane list,
                                           Pane reader)
    : coordinator_(std::move(coordinator)) {
    openURL = [](const std::string& url) { HVURLHandler::shared().handle(url); };
    setup(std::move(sidebar), std::move(list), std::move(reader));
}

MainWindowController::~MainWindowController() {
    std::erase(liveControllers(), this);
    if (MainWindowCommands::shared() == this) MainWindowCommands::shared() = nullptr;
    if (searchPopover_) delete searchPopover_.data();
    if (view_) delete view_.data();
}

void MainWindowController::setup(Pane sidebar, Pane list, Pane reader) {
    assertMainThread();
    liveControllers().push_back(this);
    view_ = new MainWindowView(*this);
    view_->setObjectName("mainWindow");
    view_->setWindowTitle("Mornex");
    view_->setUnifiedTitleAndToolBarOnMac(true);
    window = std::make_shared<MainWindowAdapter>(view_);
    split_ = std::make_shared<SplitViewController>(std::move(sidebar), std::move(list), std::move(reader));
    auto* content = new QStackedWidget;
    content->setObjectName("mainContent");
    content->addWidget(split_->splitView());
    content->addWidget(makeResetPage());
    view_->setCentralWidget(content);
    connect(split_.get(), &SplitViewController::sheetPresented, this,
            [this](std::shared_ptr<ViewController> sheet) { showPresentedSheet(sheet, coordinator_, view_); });
    toolbarDelegate_ = new MainToolbarDelegate(this);
    toolbarDelegate_->setCoordinator(coordinator_);
    auto* toolbar = new QToolBar(view_);
    view_->addToolBar(Qt::TopToolBarArea, toolbar);
    toolbarDelegate_->buildToolbar(toolbar, this);
    view_->setMinimumSize(minimumWidth, minimumHeight);
    view_->resize(1280, 800);
    connect(view_, &MainWindowView::closing, this, [this] { saveWindowState(); });
    // Reset App's wipe takes seconds on a large store: the window says so until the launch
    // screen, and offers nothing of the account meanwhile.
    if (coordinator_)
        connect(coordinator_.get(), &BaseCoordinator::resettingAppChanged, this, [this, content, toolbar](bool resetting) {
            content->setCurrentIndex(resetting ? 1 : 0);
            toolbar->setEnabled(!resetting);
            if (resetting) clearSearch();
            else validateToolbar();
        });
    connect(view_, &MainWindowView::appearanceChanged, this, [] {
        NotificationCenter::defaultCenter().post(NotificationName::appAppearanceChanged, QApplication::palette());
    });
}

void MainWindowController::warmFirstFrame() {
    assertMainThread();
    if (auto adapter = std::dynamic_pointer_cast<MainWindowAdapter>(window); adapter && coordinator_ && coordinator_->user())
        adapter->warmFirstFrame();
}

void MainWindowController::windowDidLoad() {
    assertMainThread();
    toolbarDelegate_->setSplitVC(split_.get());
    if (auto* delegate = AppDelegate::shared(); delegate && !delegate->mainWindowController) {
        delegate->mainWindowController = shared_from_this();
        MainWindowCommands::shared() = this;
    }
    if (auto stored = SettingsStore::shared().storedText(geometryKey))
        view_->restoreGeometry(QByteArray::fromBase64(QByteArray::fromStdString(*stored)));
    split_->restoreDividerPositions();
    // A shown article's read or bookmark state can change anywhere (a menu, a sync): every
    // change the window's context learns of asks for one validation.
    if (auto controller = Plinth::PersistenceController::shared()) {
        QPointer<MainWindowController> self(this);
        storeObservation_ = controller->viewContext()->addChangeObserver([self](const Plinth::ChangeNotification&) {
            if (self) self->requestValidation();
        });
    }
    validateToolbar();
}

void MainWindowController::requestValidation() {
    if (validationQueued_) return;
    validationQueued_ = true;
    QTimer::singleShot(0, this, [this] {
        validationQueued_ = false;
        validateToolbar();
    });
}

void MainWindowController::saveWindowState() const {
    if (!view_) return;
    SettingsStore::shared().setStoredText(geometryKey, view_->saveGeometry().toBase64().toStdString());
    split_->saveDividerPositions();
}

ReaderCommands* MainWindowController::reader() const {
    return coordinator_ ? readerCommands(coordinator_->splitVC()) : nullptr;
}

std::shared_ptr<Plinth::Article> MainWindowController::shownArticle() const {
    if (!coordinator_) return nullptr;
    auto* articleVC = splitPane<ArticleVC>(coordinator_->splitVC(), 2);
    return articleVC ? articleVC->representedObject() : nullptr;
}

std::vector<std::string> MainWindowController::sharingItems(const Plinth::Article& article) {
    std::vector<std::string> items;
    if (auto title = article.title()) items.push_back(*title);
    if (auto url = article.url()) items.push_back(*url);
    return items;
}

std::string MainWindowController::feedResultAddress(std::int64_t feedID) {
    return "mornex://feed/" + std::to_string(feedID);
}

std::string MainWindowController::articleResultAddress(const std::optional<std::int64_t>& feedID,
                                                       const std::string& identifier) {
    if (feedID) return "mornex://feed/" + std::to_string(*feedID) + "/article/" + identifier;
    return "mornex://article/" + identifier;
}

bool MainWindowController::validateUserInterfaceItem(UserInterfaceItem& item) const {
    auto* commands = reader();
    auto article = commands ? shownArticle() : nullptr;
    if (item.identifier == T::read || item.identifier == T::bookmark) {
        if (!article) return false;
        auto meta = article->metadata();
        if (item.identifier == T::read) {
            const bool read = meta && meta->isRead();
            item.title = localized(read ? "Mark as Unread" : "Mark as Read");
            item.symbol = read ? "smallcircle.filled.circle" : "circle.inset.filled";
        } else {
            const bool bookmarked = meta && meta->isBookmarked();
            item.title = localized(bookmarked ? "Remove from Bookmarks" : "Mark as Bookmarked");
            item.symbol = bookmarked ? "bookmark.fill" : "bookmark";
        }
        return true;
    }
    if (item.identifier == T::appearance || item.identifier == T::share || item.identifier == T::headings ||
        item.identifier == T::browser) {
        return commands && commands->validateToolbarItem(item);
    }
    return true;
}

void MainWindowController::validateToolbar() {
    assertMainThread();
    toolbarDelegate_->updateSortingAndMarkReadItems();
    for (const auto& identifier : toolbarDelegate_->itemIdentifiers()) {
        auto* action = toolbarDelegate_->item(identifier);
        if (!action || identifier == T::markRead || identifier == T::sorting) continue;
        UserInterfaceItem item{identifier, action->text().toStdString(), {}};
        bool enabled = toolbarDelegate_->validateToolbarItem(identifier);
        const bool readerItem = identifier == T::read || identifier == T::bookmark;
        if (readerItem) {
            // Without an article the items keep their last title and image.
            enabled = validateUserInterfaceItem(item);
            if (enabled) {
                action->setText(QString::fromStdString(item.title));
                action->setToolTip(action->text());
                action->setIcon(symbolIcon(item.symbol));
            }
        } else {
            enabled = enabled && validateUserInterfaceItem(item);
        }
        action->setEnabled(enabled);
    }
}

void MainWindowController::updateSortingAndMarkReadItems() {
    toolbarDelegate_->updateSortingAndMarkReadItems();
    validateToolbar();
}

void MainWindowController::didClickNew() {
    assertMainThread();
    if (coordinator_) coordinator_->showNewFeedVC(std::nullopt);
}

void MainWindowController::didClickNewFolder() {
    assertMainThread();
    if (!coordinator_ || !coordinator_->splitVC()) return;
    coordinator_->splitVC()->presentAsSheet(
        std::make_shared<NewFolderVC>(std::make_shared<Plinth::TUFolder>(), std::weak_ptr<BaseCoordinator>(coordinator_)));
}

void MainWindowController::didClickNewSmartFolder() {
    assertMainThread();
    if (coordinator_ && coordinator_->splitVC()) coordinator_->splitVC()->presentAsSheet(std::make_shared<SmartFolderController>());
}

void MainWindowController::markUnread() {
    assertMainThread();
    if (auto* r = reader()) r->markUnreadToolbarAction();
    validateToolbar();
}

void MainWindowController::bookmark() {
    assertMainThread();
    if (auto* r = reader()) r->bookmarkToolbarAction();
    validateToolbar();
}

void MainWindowController::openInBrowser() {
    assertMainThread();
    if (auto* r = reader()) r->openArticleInBrowser();
}

void MainWindowController::share() {
    assertMainThread();
    auto article = reader() ? shownArticle() : nullptr;
    auto* anchor = toolbarDelegate_->itemWidget(T::share);
    if (!article || !anchor) return;
    // The desktop has no sharing service: offer copying what would be shared.
    QMenu menu;
    for (const auto& text : sharingItems(*article)) {
        auto value = QString::fromStdString(text);
        // An address's '&' is a letter of it, not a mnemonic mark.
        menu.addAction(QString::fromStdString(localized("Copy")) + " \u201c" + value.left(60).replace('&', "&&") + "\u201d",
                       [value] { QApplication::clipboard()->setText(value); });
    }
    assignMnemonics(&menu);
    if (!menu.isEmpty()) menu.exec(anchor->mapToGlobal(QPoint(0, anchor->height())));
}

void MainWindowController::showAppearanceOptions() {
    assertMainThread();
    if (auto* r = reader()) r->showAppearancePopover(toolbarDelegate_->itemWidget(T::appearance));
}

void MainWindowController::onHeadings() {
    assertMainThread();
    if (auto* r = reader()) r->showHeadingsPopover(toolbarDelegate_->itemWidget(T::headings));
}

void MainWindowController::markAllRead() {
    assertMainThread();
    if (auto* list = coordinator_ ? listCommands(coordinator_->splitVC()) : nullptr) list->markAllRead();
}

SearchPopover* MainWindowController::searchPopover() {
    if (!searchPopover_) {
        searchPopover_ = new SearchPopover(view_);
        if (makeSearchResultsView) searchPopover_->setContent(makeSearchResultsView());
        // The field keeps the focus, with the caret after the text, or its text still chosen
        // (Find chose it, so that typing starts a new search).
        connect(searchPopover_, &SearchPopover::willShow, this, [this] {
            QPointer<QLineEdit> field = toolbarDelegate_->searchField();
            const bool chosen = field && field->hasSelectedText() && field->selectedText() == field->text();
            QTimer::singleShot(0, this, [field, chosen] {
                if (!field) return;
                const auto stripped = field->text().trimmed();
                field->setFocus();
                if (chosen) field->selectAll();
                else field->setCursorPosition(int(stripped.size()));
            });
        });
    }
    return searchPopover_;
}

bool MainWindowController::isSearchPopoverShown() const { return searchPopover_ && searchPopover_->isVisible(); }

void MainWindowController::onSearch() {
    assertMainThread();
    auto* field = toolbarDelegate_->searchField();
    const auto text = field ? field->text().trimmed().toStdString() : std::string();
    if (!text.empty()) {
        searchText_ = text;
        if (auto* results = qobject_cast<SearchResultsView*>(searchPopover()->content())) results->setSearchText(text);
        if (!isSearchPopoverShown()) searchPopover()->showRelativeTo(field);
    } else {
        searchText_.reset();
    }
    VIZidivuviv::CoalescingQueue::standard().add(this, "_updateSearchResults");
    if (text.empty() && isSearchPopoverShown()) searchPopover_->performClose();
}

// The clear button changes the text without an edit.
void MainWindowController::searchTextChanged() {
    auto* field = toolbarDelegate_->searchField();
    if (field && field->text().isEmpty() && searchText_) onSearch();
}

void MainWindowController::_updateSearchResults() {
    if (searchHandler) searchHandler(searchText_);
}

void MainWindowController::clearSearch() {
    assertMainThread();
    // The clear empties the search text and closes the popover, as the field's clear button does.
    if (auto* field = toolbarDelegate_->searchField()) field->clear();
    searchText_.reset();
    if (searchPopover_) searchPopover_->performClose();
    if (forgetSearchResults) forgetSearchResults();
}

void MainWindowController::focusSearch() {
    if (auto* field = toolbarDelegate_->searchField()) {
        field->setFocus();
        field->selectAll();
        // The search left in the field (a result was opened): its results come back with it.
        if (searchText_ && !field->text().trimmed().isEmpty() && !isSearchPopoverShown())
            searchPopover()->showRelativeTo(field);
    }
}

void MainWindowController::openFeedInMainWindow(std::int64_t feedID) {
    assertMainThread();
    if (openURL) openURL(feedResultAddress(feedID));
    if (searchPopover_) searchPopover_->performClose();
}

void MainWindowController::openArticleInMainWindow(const std::string& identifier, const std::optional<std::int64_t>& feedID) {
    assertMainThread();
    if (openURL) openURL(articleResultAddress(feedID, identifier));
    if (searchPopover_) searchPopover_->performClose();
    // The keys go on from the opened article, where its row is selected.
    if (auto* list = coordinator_ ? listCommands(coordinator_->splitVC()) : nullptr) list->takeKeyboardAtShownArticle();
}

void MainWindowController::openFeedInMainWindow(const Plinth::TUFeed& feed) { openFeedInMainWindow(feed.feedID); }

void MainWindowController::openArticleInMainWindow(const Plinth::TUArticle& article, const Plinth::TUFeed* feed) {
    openArticleInMainWindow(article.identifier, feed ? std::optional<std::int64_t>(feed->feedID) : std::nullopt);
}

} // namespace mornex::shell
