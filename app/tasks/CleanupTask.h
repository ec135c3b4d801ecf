#pragma once

#include "platform/VIZidivuviv/OperationTask.h"

#include <cstddef>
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

    // The work itself, on the task's context, in batches of `batchSize` articles; errors are
    // logged.
    void runCleanup(std::size_t batchSize = 2000);
};

} // namespace mornex
