#pragma once

#include "platform/VIZidivuviv/OperationTask.h"

#include <cstddef>
#include <functional>
#include <string>

namespace mornex {

// The background task "Cleanup": once per launch, right after it is added, removes the
// articles the store selects for clean-up together with their content.
class CleanupTask : public VIZidivuviv::OperationTask {
public:
    std::string name() const override { return "Cleanup"; }
    void started() override;
    void run() override;
    void unblock() override;

    // The work itself, on the task's context, in short transactions of `batchSize` articles
    // that let other writers in between; errors are logged. Between transactions it asks
    // `shouldStop` (by default: the task manager suspends its tasks, as at quit and before
    // sleep) and ends early; what is left goes at the next run. Answers whether it stopped early.
    bool runCleanup(std::size_t batchSize = 500, std::function<bool()> shouldStop = {});
};

} // namespace mornex
