#pragma once

// Links and files that leave the application for the desktop's own programs (the browser,
// a text viewer, the mail program). When no program takes one, the window says so instead of
// doing nothing. Main thread.

#include <QUrl>

#include <functional>

class QWidget;

namespace mornex {

// Hands `url` to the desktop; false when no program took it. Tests replace it.
std::function<bool(const QUrl&)>& externalOpener();

// Opens `url` through externalOpener(); a refusal is told in an alert on `parent`'s window.
bool openExternally(QWidget* parent, const QUrl& url);

} // namespace mornex
