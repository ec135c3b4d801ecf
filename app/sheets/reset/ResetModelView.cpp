/*
 * Keeps the choices consistent and turns them into the kinds a reset sends; both setters change
 * the fields first and then publish, so listeners see settled choices.
 */
#include "app/sheets/reset/ResetModelView.h"

#include "platform/system/SettingsKeys.h"

namespace mornex {

void ResetModelView::setSingle(bool& field, bool v) {
    field = v;
    // Unchecking a single kind clears the whole-account choice too, since v is not looked at.
    if (all_) all_ = false;
    publish();
}

void ResetModelView::setAll(bool v) {
    all_ = v;
    if (all_) customFeeds_ = folders_ = feeds_ = push_ = false;
    publish();
}

void ResetModelView::publish() {
    isValid_ = all_ || customFeeds_ || folders_ || feeds_ || push_;
    emit choicesChanged();
    emit isValidChanged(isValid_);
}

std::vector<ResetTypes> ResetModelView::resetTypes() const {
    if (all_) return {ResetTypes::fullAccount};
    std::vector<ResetTypes> types;
    if (customFeeds_) types.push_back(ResetTypes::customFeedNames);
    if (folders_) types.push_back(ResetTypes::folders);
    if (feeds_) types.push_back(ResetTypes::feeds);
    if (push_) types.push_back(ResetTypes::pushNotifications);
    return types;
}

} // namespace mornex
