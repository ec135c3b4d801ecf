#pragma once

#include "platform/Plinth/model/ArticlesStore.h"
#include "platform/VIZidivuviv/OperationTask.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace mornex {

// The background task "Cleanup": once per launch removes the articles the store selects for
// clean-up together with their content. It is housekeeping, so it never crowds the launch:
// it sleeps until woken (the launch wakes it once the window is up and the first sync has
// had its turn, see TaskRegistration) and then works in slices with rests between them. Its
// thread keeps normal priority: starved, it would hold the store's write lock longer and be
// slow to stop at quit.
class CleanupTask : public VIZidivuviv::OperationTask {
public:
    // Articles per step (one transaction). Each commit writes the index pages it touched into
    // the log again, and the steps of a pass touch mostly the same ones: the oldest articles of
    // a step belong to every feed, so the feed-and-time index gives up a leaf per feed in each
    // step. Fewer, larger steps write them fewer times. A step of this size still ends well
    // within a quit's wait, and its dirty pages fit the pass's page cache.
    static constexpr std::size_t kStepArticles = 4000;

    // How hard it works once running: at most `slice` of work, then `gapSeconds` of rest
    // (by the manager's clock), so it takes at most slice / (slice + gap) of one core.
    struct Pace {
        std::chrono::milliseconds slice{50};
        double gapSeconds = 0.15;
        std::size_t batchSize = kStepArticles;
        // The other contexts (the window's among them) learn of the deletions at most this
        // often (by the manager's clock), and when a pass ends: an idle window wakes seldom.
        double tellEverySeconds = 2.0;
    };

    std::string name() const override { return "Cleanup"; }
    bool tellsDelegateWhenFinished() const override { return false; }
    void started() override;
    void run() override;
    void unblock() override;

    void setPace(Pace pace) { pace_ = pace; }

    // The work itself, on the task's context, in short transactions of `batchSize` articles
    // that let other writers in between; errors are logged. Between transactions it asks
    // `shouldStop` (by default: the task manager suspends its tasks, as at quit and before
    // sleep) and ends early; what is left goes at the next run. Answers whether it stopped early.
    bool runCleanup(std::size_t batchSize = kStepArticles, std::function<bool()> shouldStop = {});

    enum class SliceEnd { finished, more, stopped };
    // One slice: steps until `budget` has passed, the work is done, or `shouldStop` answers
    // true. The next slice goes on where this one ended.
    SliceEnd runSlice(std::size_t batchSize, std::chrono::steady_clock::duration budget,
                      std::function<bool()> shouldStop = {});

private:
    Pace pace_;
    // Where the pass got to; touched on the task's context only.
    std::optional<Plinth::CleanupCursor> cursor_;
    bool passStarted_ = false;
    std::size_t performed_ = 0;
    // Deletions not yet told to the other contexts, and when they were last told.
    Plinth::ChangeNotification untold_;
    std::optional<VIZidivuviv::Date> lastTold_;
};

} // namespace mornex
