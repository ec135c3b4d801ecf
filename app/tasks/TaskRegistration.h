#pragma once

#include <exception>
#include <functional>
#include <memory>

namespace mornex {

class BaseCoordinator;
class SpotlightTask;
class SyncTask;

// Makes the coordinator register the background tasks when it starts (call once, before the
// coordinator starts).
void installBackgroundTasks();

// The registration itself: the read queue, the sync task with its progress wired to the
// coordinator, the bookmarks and search tasks, and on the main window's coordinator the
// clean-up task; the seeding of the search index and the clean-up wait for the launch to
// settle. Main thread.
void setupBackgroundTasks(BaseCoordinator& coordinator);

// Launch-time housekeeping runs `work` once the launch has settled: a while after the first
// sync has had its turn (done or failed), and at the latest a couple of minutes after the
// tasks were registered. At once when it has settled already. Main thread.
void whenLaunchSettled(std::function<void()> work);
// Settles the launch now (main thread); the timers above call it.
void launchSettled();

// Wakes a sync that went to sleep for want of a signed-in user once someone signs in.
void wakeSyncOnSignIn(const std::shared_ptr<SyncTask>& sync);

// Queues the stored feeds and articles for the search index once per installation; a seeding
// cut short resumes where it stopped at the next launch. Main thread.
void seedSearchIndex(const std::shared_ptr<SpotlightTask>& spotlight);

// The coordinator's side of the sync progress (main thread): the published `syncProgress`,
// a recount, and at 1 the sync-completed step.
void handleSyncProgress(const std::weak_ptr<BaseCoordinator>& coordinator, double value);
// A failed run: progress ends without a completed sync; SyncStatus says whether the service
// could be reached (a completed sync clears it); counts are taken again when the run stored pages.
void handleSyncFailure(const std::weak_ptr<BaseCoordinator>& coordinator, const std::exception_ptr& error, bool storedPages);
// The failure handler the registration gives the sync task: handleSyncFailure, told whether
// the failed run stored any page.
std::function<void(std::exception_ptr, bool storedPages)> syncFailureHandler(std::weak_ptr<BaseCoordinator> coordinator);

} // namespace mornex
