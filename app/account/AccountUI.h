#pragma once

// Small pieces the account windows share: alerts that never block the main thread, and the
// bundled icons. Main thread.

#include <QIcon>

#include <exception>
#include <functional>
#include <string>

class QWidget;

namespace mornex::account {

// A warning alert with "Yes" (first) and "Cancel", modal to `parent`'s window and not waited
// for; `answer` gets true only when "Yes" ended it. "Cancel" is the default button.
void confirm(QWidget* parent, const std::string& message, const std::string& informativeText,
             std::function<void(bool)> answer);
// A warning alert with the single button `button` ("OK" unless given).
void showAlert(QWidget* parent, const std::string& message, const std::string& informativeText,
               const std::string& button = "OK");
// The error in an alert, as a user reads it (errorText); nothing for no error.
void presentError(QWidget* parent, const std::exception_ptr& error, const std::string& button = "OK");

// A bundled symbol ("gearshape") in the palette's text colour; null when there is none.
QIcon symbolImage(const std::string& name);
// The application's icon at `size` pixels square.
QPixmap appIcon(int size);

} // namespace mornex::account
