#include "app/articles/ArticleListVC.h"

#include "app/articles/ArticleListModel.h"
#include "app/articles/ListMarking.h"
#include "app/articles/ListRequests.h"
#include "app/coordinator/MacCoordinator.h"
#include "app/coordinator/ui/ExternalOpen.h"
#include "app/coordinator/ui/MenuMnemonics.h"
#include "platform/Plinth/PersistenceController.h"
#include "platform/Plinth/model/Article.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/system/Constants.h"

#include <QAction>
#include <QClipboard>
#include <QGuiApplication>
#include <QIcon>
#include <QItemSelectionModel>
#include <QMenu>
#include <QUrl>

#include <algorithm>

namespace mornex {

using VIZidivuviv::assertMainThread;
using Plinth::Predicate;
using Plinth::PredicateOperator;
using Plinth::Value;

namespace {

QString tr(const char* text) { return QString::fromStdString(localized(text)); }

// Items carry the symbol's name, which is also what an icon theme would look up.
QAction* item(QMenu* menu, const char* title, const char* symbol, std::function<void(QAction*)> action) {
    auto* a = new QAction(QIcon::fromTheme(QString::fromLatin1(symbol)), tr(title), menu);
    a->setObjectName(QString::fromLatin1(symbol));
    a->setIconVisibleInMenu(true);
    if (action) QObject::connect(a, &QAction::triggered, menu, [a, action] { action(a); });
    return a;
}

QAction* separatorItem(QMenu* menu) {
    auto* s = new QAction(menu);
    s->setSeparator(true);
    return s;
}

// An item's action, reaching the list only while it exists.
std::function<void(QAction*)> forward(std::weak_ptr<ArticleListVC> weak, void (ArticleListVC::*method)(QAction*)) {
    return [weak = std::move(weak), method](QAction* a) {
        if (auto self = weak.lock()) ((*self).*method)(a);
    };
}

std::vector<std::shared_ptr<Plinth::Article>> articlesOf(QAction* sender) {
    if (!sender || !sender->data().canConvert<MenuTarget>()) return {};
    return sender->data().value<MenuTarget>().articles;
}

std::shared_ptr<Plinth::Article> singleArticleOf(QAction* sender) {
    if (!sender || !sender->data().canConvert<MenuTarget>()) return nullptr;
    auto target = sender->data().value<MenuTarget>();
    return target.single && target.articles.size() == 1 ? target.articles.front() : nullptr;
}

bool isWebAddress(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

} // namespace

void ArticleListVC::menuNeedsUpdate(int rowAtMouse) {
    assertMainThread();
    loadViewIfNeeded();
    menu_->clear();
    const auto selected = tableView_->selectionModel()->selectedRows();
    if (selected.size() < 2) {
        auto found = articleForRow(rowAtMouse);
        if (!found) return;
        const auto& [article, feed] = *found;
        const auto meta = article->metadata();
        const bool newestFirst = sortingFor(representedObject()) % 2 == 0;
        auto call = [weak = weakSelf()](void (ArticleListVC::*method)(QAction*)) { return forward(weak, method); };
        std::vector<QAction*> items;
        if (meta && meta->isRead()) items.push_back(item(menu_, "Mark Unread", "checkmark.gobackward", call(&ArticleListVC::markUnread)));
        else items.push_back(item(menu_, "Mark Read", "checkmark", call(&ArticleListVC::markRead)));
        // The arrows point to where the affected rows lie.
        items.push_back(item(menu_, "Mark Newer Read", newestFirst ? "arrow.up.circle.fill" : "arrow.down.circle.fill",
                             call(&ArticleListVC::markNewerRead)));
        items.push_back(item(menu_, "Mark Older Read", newestFirst ? "arrow.down.circle.fill" : "arrow.up.circle.fill",
                             call(&ArticleListVC::markOlderRead)));
        if (meta && meta->isBookmarked()) items.push_back(item(menu_, "Unbookmark", "bookmark", call(&ArticleListVC::unbookmark)));
        else items.push_back(item(menu_, "Bookmark", "bookmark.fill", call(&ArticleListVC::bookmark)));
        auto separator = [&] { items.push_back(separatorItem(menu_)); };
        separator();
        items.push_back(item(menu_, "Open in Browser", "safari", call(&ArticleListVC::openInBrowser)));
        separator();

        // Sharing copies an address: the article's, the feed's, the website's, as they exist.
        std::vector<std::pair<const char*, std::string>> addresses;
        if (auto url = article->url()) addresses.emplace_back("Article URL", *url);
        if (auto url = feed ? feed->url() : std::nullopt) addresses.emplace_back("Feed URL", *url);
        if (auto extra = feed ? feed->extra() : std::nullopt; extra && extra->url) addresses.emplace_back("Website URL", *extra->url);
        auto copier = [](std::string address) {
            return [address](QAction*) { QGuiApplication::clipboard()->setText(QString::fromStdString(address)); };
        };
        auto* share = item(menu_, "Share", "square.and.arrow.up", {});
        if (addresses.size() == 1) {
            QObject::connect(share, &QAction::triggered, menu_, [copy = copier(addresses.front().second), share] { copy(share); });
        } else if (addresses.size() > 1) {
            auto* submenu = new QMenu(menu_);
            for (const auto& [title, address] : addresses) {
                auto* entry = item(submenu, title, "square.and.arrow.up", copier(address));
                entry->setText(tr(title) + QStringLiteral("..."));
                submenu->addAction(entry);
            }
            share->setMenu(submenu);
        } else {
            share->setEnabled(false);
        }
        items.push_back(share);
        items.push_back(item(menu_, "Show Feed", "list.bullet.indent", call(&ArticleListVC::showFeed)));
        items.back()->setEnabled(feed != nullptr);
        items.push_back(item(menu_, "Redownload", "arrow.clockwise.circle", call(&ArticleListVC::redownload)));
        const QVariant target = QVariant::fromValue(MenuTarget{{article}, true});
        for (auto* a : items) {
            a->setData(target);
            menu_->addAction(a);
        }
        assignMnemonics(menu_);
        return;
    }

    // The selection menu acts on the selected rows, wherever the click was.
    std::vector<int> rows;
    for (const auto& index : selected) rows.push_back(index.row());
    std::sort(rows.begin(), rows.end());
    MenuTarget target;
    for (int r : rows)
        if (auto found = articleForRow(r)) target.articles.push_back(found->first);
    auto call = [weak = weakSelf()](void (ArticleListVC::*method)(QAction*)) { return forward(weak, method); };
    std::vector<QAction*> items = {item(menu_, "Mark Read", "checkmark", call(&ArticleListVC::markRead)),
                                   item(menu_, "Bookmark", "bookmark.fill", call(&ArticleListVC::bookmark))};
    auto separator = [&] { items.push_back(separatorItem(menu_)); };
    separator();
    items.push_back(item(menu_, "Mark Unread", "checkmark.gobackward", call(&ArticleListVC::markUnread)));
    items.push_back(item(menu_, "Unbookmark", "bookmark", call(&ArticleListVC::unbookmark)));
    separator();
    items.push_back(item(menu_, "Redownload", "arrow.clockwise.circle", call(&ArticleListVC::redownload)));
    const QVariant data = QVariant::fromValue(target);
    for (auto* a : items) {
        a->setData(data);
        menu_->addAction(a);
    }
    assignMnemonics(menu_);
}

void ArticleListVC::markRead(QAction* sender) { markArticles(sender, true); }
void ArticleListVC::markUnread(QAction* sender) { markArticles(sender, false); }
void ArticleListVC::bookmark(QAction* sender) { bookmarkArticles(sender, true); }
void ArticleListVC::unbookmark(QAction* sender) { bookmarkArticles(sender, false); }

void ArticleListVC::markArticles(QAction* sender, bool read) {
    assertMainThread();
    auto articles = articlesOf(sender);
    if (articles.empty()) return beep();
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    coordinator_->userMarkedArticles(articles, read, [weak](bool, std::exception_ptr error) {
        if (auto self = weak.lock(); self && error) self->presentError(error);
    });
}

void ArticleListVC::bookmarkArticles(QAction* sender, bool bookmarked) {
    assertMainThread();
    auto articles = articlesOf(sender);
    if (articles.empty()) return beep();
    auto identifiers = std::make_shared<std::vector<std::string>>();
    for (const auto& a : articles) identifiers->push_back(a->identifier().value_or(""));
    bookmarkNext(identifiers, 0, bookmarked);
}

// One at a time; the first failure ends the run.
void ArticleListVC::bookmarkNext(std::shared_ptr<std::vector<std::string>> identifiers, std::size_t index, bool bookmarked) {
    if (index >= identifiers->size()) return;
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    coordinator_->userBookmarked(bookmarked, (*identifiers)[index],
                                 [weak, identifiers, index, bookmarked](bool, std::exception_ptr error) {
                                     auto self = weak.lock();
                                     if (!self) return;
                                     if (error) return self->presentError(error);
                                     self->bookmarkNext(identifiers, index + 1, bookmarked);
                                 });
}

void ArticleListVC::markNewerRead(QAction* sender) { markDirectionalRead(sender, true); }
void ArticleListVC::markOlderRead(QAction* sender) { markDirectionalRead(sender, false); }

void ArticleListVC::markDirectionalRead(QAction* sender, bool newer) {
    assertMainThread();
    auto article = singleArticleOf(sender);
    if (!article || !model_->rowOf(article->objectID())) return beep();
    auto timestamp = article->timestamp();
    if (!timestamp) return beep();
    // Both bounds include the clicked article; articles the list hides are reached too.
    std::vector<Predicate> parts;
    if (auto list = currentListPredicateForMenu(representedObject())) parts.push_back(*list);
    parts.push_back(Predicate::comparison("timestamp", newer ? PredicateOperator::greaterThanOrEqual : PredicateOperator::lessThanOrEqual,
                                          Value(*timestamp)));
    parts.push_back(Predicate::comparison("metadata.isRead", PredicateOperator::equalTo, Value(false)));
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    coordinator_->markDirectional(newer ? MarkDirection::newer : MarkDirection::older, Predicate::andPredicate(std::move(parts)),
                                  [weak](std::vector<Plinth::ObjectID>, std::exception_ptr error) {
                                      if (auto self = weak.lock(); self && error) self->presentError(error);
                                  });
}

void ArticleListVC::openInBrowser(QAction* sender) {
    auto article = singleArticleOf(sender);
    if (!article) return;
    auto address = article->url();
    if (!address) return;
    // Only web addresses leave for the browser: a feed's link can hold any scheme.
    const QUrl url(QString::fromStdString(*address));
    if (isWebAddress(url)) openExternally(view_, url);
}

void ArticleListVC::showFeed(QAction* sender) {
    auto article = singleArticleOf(sender);
    if (!article) return;
    if (auto feed = coordinator_->feed(article->feedID())) coordinator_->showFeed(feed);
}

void ArticleListVC::redownload(QAction* sender) {
    assertMainThread();
    auto articles = articlesOf(sender);
    if (articles.empty()) return beep();
    auto identifiers = std::make_shared<std::vector<std::string>>();
    for (const auto& a : articles)
        if (auto id = a->identifier()) identifiers->push_back(*id);
    redownloadNext(identifiers, 0);
}

// One at a time; a failure is shown and the next goes on.
void ArticleListVC::redownloadNext(std::shared_ptr<std::vector<std::string>> identifiers, std::size_t index) {
    if (index >= identifiers->size()) return;
    std::weak_ptr<ArticleListVC> weak = weakSelf();
    const std::string identifier = (*identifiers)[index];
    coordinator_->reloadArticleContent(
        identifier, [weak, identifiers, index, identifier](std::exception_ptr error, std::shared_ptr<Plinth::Article> article) {
            auto self = weak.lock();
            if (!self) return;
            if (error) {
                listLogger().error("Error redownloading article: " + identifier + ": " + errorDescription(error));
                self->presentError(error);
            } else if (article) {
                // The reader shows the new content at once when it shows this article.
                auto* split = dynamic_cast<SplitVC*>(self->coordinator_->splitVC().get());
                auto* reader = split && split->splitViewItems.size() > 2
                                   ? dynamic_cast<ArticleVC*>(split->splitViewItems[2].get())
                                   : nullptr;
                if (reader && reader->representedObject() &&
                    reader->representedObject()->identifier() == article->identifier())
                    reader->redownload(article);
            }
            self->redownloadNext(identifiers, index + 1);
        });
}

} // namespace mornex
