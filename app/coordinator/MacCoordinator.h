#pragma once

#include "app/coordinator/BaseCoordinator.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

class OnboardingController;
class PreferencesWindowController;
class MainWindow;

// The coordinator of the one main window: titles, sidebar selection, the article list and
// reader, sheets, and the badge. Main thread, except where a member says otherwise.
class MacCoordinator : public BaseCoordinator {
    Q_OBJECT
public:
    // The one instance, made on first use on the main thread and never released.
    static MacCoordinator& shared();
    static std::shared_ptr<MacCoordinator> sharedPointer();
    // A coordinator whose launch clean-up and first load have run (tests make their own).
    static std::shared_ptr<MacCoordinator> create();

    std::weak_ptr<PreferencesWindowController> preferencesWindowController;
    bool isRegisteredForNotifications = false;

    void start(std::shared_ptr<ViewController> splitVC) override;
    void showLaunchVC(bool withAppQuitMessage) override;
    void showMainScene() override;
    // `onFinished` learns whether the user subscribed when the sheet closes.
    void showNewFeedVC(const std::optional<std::string>& url, std::shared_ptr<ViewController> from = nullptr,
                       std::function<void(bool subscribed)> onFinished = nullptr);
    void showNewFolderVC();
    void showEditFolderVC(const std::shared_ptr<Plinth::FolderMO>& folder);
    void showPreferences();
    void showUnread();
    void showToday();
    void showBookmarks();
    void showFeed(const std::shared_ptr<Plinth::FeedMO>& feed);
    void showFolder(const std::shared_ptr<Plinth::FolderMO>& folder);
    void showSmartFolder(const std::shared_ptr<Plinth::SmartFolderMO>& folder);
    // Any thread: off the main thread the work is posted there and true comes back at once.
    bool showFeedWithID(std::int64_t feedID);
    bool showSmartFolderVC(std::uint64_t smartFolderID);
    Q_INVOKABLE bool showSmartFolderVCFor(quint64 smartFolderID);
    void showArticle(const std::shared_ptr<Plinth::Article>& article);
    // The article the reader shows, if any.
    std::shared_ptr<Plinth::Article> shownArticle();
    void showSmartFolderEditor(const std::shared_ptr<Plinth::SmartFolderMO>& folder);
    void setWindowSubtitle(const std::optional<std::string>& subtitle);
    // Fetches the article afresh and only then replaces its stored content, title, address,
    // cover and summary, in one save; a failed fetch leaves it as it was. Completion on the
    // main thread with the view context's record (none when the article is not stored).
    void reloadArticleContent(const std::string& identifier, ArticleCompletion completion);
    void syncCompleted() override;
    void refreshShownList() override;
    void dayDidChange() override;
    void updateAppBadge() override;

    // Quits after the "Account Deleted" alert; tests replace it.
    std::function<void()> accountDeletedAlert;

    // The onboarding and preferences windows come from a module above this one; until the
    // application sets these, plain controllers stand in.
    std::function<std::shared_ptr<OnboardingController>()> makeOnboardingController;
    std::function<std::shared_ptr<PreferencesWindowController>()> makePreferencesWindowController;

private:
    MacCoordinator();
    void setWindowTitle(const std::string& title);
    void applyWindowTitle();
    template <class T>
    T* splitItem(std::size_t index) const;
    void selectInSidebar(const std::shared_ptr<Plinth::ManagedObject>& record);
    void showWindowWithLists();

    std::string windowTitle_;
    bool titleFollowsRenames_ = false;
    bool windowWaitsForLists_ = false;
    std::vector<QMetaObject::Connection> windowWaits_;
};

} // namespace mornex
