#pragma once

// What a user reads when something failed: a sentence saying what happened and one saying
// what to do, never a bare status text ("bad request"). Main thread for the alert.

#include <QString>

#include <exception>
#include <string>

class QMessageBox;
class QWidget;

namespace mornex {

struct ErrorText {
    std::string message;      // what happened
    std::string informative;  // what to do; may be empty
};

// Errors that carry only the service's status text get a sentence by their status; every
// other error keeps its own description.
ErrorText errorText(const std::exception_ptr& error);
ErrorText errorText(const std::exception& error);

// A warning alert for `error` with the standard OK button, window-modal on `parent`'s window
// (application-modal without one) and not waited for. `title` names the window.
void showErrorAlert(QWidget* parent, const std::exception_ptr& error, const QString& title = {});
void showErrorAlert(QWidget* parent, const ErrorText& text, const QString& title = {});

// A floor under a message box's text width, so a short text or a path is not wrapped into a
// thin column. Every alert of the application gets it.
void giveReadingWidth(QMessageBox* box);

} // namespace mornex
