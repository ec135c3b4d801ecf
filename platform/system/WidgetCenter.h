#pragma once

// The system's widget centre. Linux has no widgets: the layer records what was asked and
// does nothing else, so the callers' paths exist and are tested.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mornex {

class WidgetCenter {
public:
    virtual ~WidgetCenter() = default;
    virtual void reloadAllTimelines() = 0;
    virtual void reloadTimelines(const std::string& kind) = 0;
    virtual void invalidateConfigurationRecommendations() = 0;

    // The unavailable layer unless a test set another.
    static std::shared_ptr<WidgetCenter> shared();
    static void setShared(std::shared_ptr<WidgetCenter> center);
};

// Records every call, in order ("reloadAllTimelines", "reloadTimelines:<kind>",
// "invalidateConfigurationRecommendations").
class UnavailableWidgetCenter : public WidgetCenter {
public:
    void reloadAllTimelines() override { record("reloadAllTimelines"); }
    void reloadTimelines(const std::string& kind) override { record("reloadTimelines:" + kind); }
    void invalidateConfigurationRecommendations() override { record("invalidateConfigurationRecommendations"); }
    std::vector<std::string> calls() const;

private:
    void record(std::string call);
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

} // namespace mornex
