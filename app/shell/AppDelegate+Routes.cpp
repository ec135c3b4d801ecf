#include "app/shell/AppDelegate.h"

namespace mornex::shell {

void AppDelegate::configureRoutes() {}
void AppDelegate::showArticle(const std::string&, bool) {}
void AppDelegate::handleGetURLEvent(const std::string&) {}

} // namespace mornex::shell
