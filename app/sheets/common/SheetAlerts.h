#pragma once

// Error alerts and texts shared by the sheets. Main thread.

#include <QString>

#include <exception>
#include <memory>
#include <string>

class QDialog;
class QWidget;

namespace mornex {

class ViewController;

// The user-visible text, looked up by its English form.
QString localizedText(const char* english);

// A warning alert with the single button "OK", window-modal on `parent`'s window and not
// waited for (the main thread never blocks on an alert). Nothing without a parent or an error.
void presentErrorAlert(QWidget* parent, const std::exception_ptr& error, const QString& title = {});
void presentErrorAlert(QWidget* parent, const std::string& message, const QString& title = {});

// Opens `sheet` window-modal; when it closes it is deleted and `controller` is dismissed from
// `presenter` (the split view it was presented on).
void openSheet(QDialog* sheet, std::shared_ptr<ViewController> controller, const std::shared_ptr<ViewController>& presenter);

} // namespace mornex
