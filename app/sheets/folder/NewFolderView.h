#pragma once

// The folder sheet: creates a folder, or renames the one its value was loaded from. "Done" is
// enabled only while the title is acceptable; while the request runs it shows a busy
// indicator; a failure is shown and the sheet stays open with what the user typed. Main thread.

#include <QDialog>

#include <memory>

class QLabel;
class QLineEdit;
class QPushButton;

namespace Plinth {
class TUFolder;
}

namespace mornex {

class BaseCoordinator;
class IndicatorButton;
class NewFolderViewModel;
class ViewController;

class NewFolderView : public QDialog {
    Q_OBJECT
public:
    // A value with a stored record renames that record; a plain value makes a new folder.
    NewFolderView(std::shared_ptr<Plinth::TUFolder> folder, std::weak_ptr<BaseCoordinator> coordinator,
                  QWidget* parent = nullptr);
    ~NewFolderView() override;

    NewFolderViewModel* viewModel() const { return viewModel_; }
    QLabel* headline() const { return headline_; }
    QLineEdit* titleField() const { return titleField_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    IndicatorButton* doneButton() const { return doneButton_; }

public slots:
    void didClickDone();
    void didClickCancel();

private:
    std::weak_ptr<BaseCoordinator> coordinator_;
    NewFolderViewModel* viewModel_;
    QLabel* headline_;
    QLineEdit* titleField_;
    QPushButton* cancelButton_;
    IndicatorButton* doneButton_;
};

// Shows a presented folder controller as its sheet over `window`; false for any other
// controller. Closing the sheet dismisses the controller from the split view.
bool showNewFolderSheet(const std::shared_ptr<ViewController>& controller,
                        const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window);

} // namespace mornex
