#pragma once

// The reset sheet: five choices (custom feed names, folders, feeds, push subscriptions, or
// the whole account) and "Reset", which asks the coordinator to reset those kinds on the
// service and locally. It closes half a second after a reset succeeded; a failure is shown
// and the sheet stays open with its choices. Main thread.

#include <QDialog>

#include <memory>

class QCheckBox;
class QPushButton;

namespace mornex {

class BaseCoordinator;
class ResetModelView;

class ResetController : public QDialog {
    Q_OBJECT
public:
    explicit ResetController(std::shared_ptr<BaseCoordinator> coordinator, QWidget* parent = nullptr);
    ~ResetController() override;

    ResetModelView* modelView() const { return modelView_; }
    QPushButton* resetButton() const { return resetButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QCheckBox* customFeedsBox() const { return customFeedsBox_; }
    QCheckBox* foldersBox() const { return foldersBox_; }
    QCheckBox* feedsBox() const { return feedsBox_; }
    QCheckBox* pushBox() const { return pushBox_; }
    QCheckBox* allBox() const { return allBox_; }

public slots:
    void didClickReset();
    void didClickCancel();

signals:
    // The account was reset; the sheet closes half a second later.
    void didReset();

private:
    void showChoices();

    std::shared_ptr<BaseCoordinator> coordinator_;
    ResetModelView* modelView_;
    QCheckBox* customFeedsBox_;
    QCheckBox* foldersBox_;
    QCheckBox* feedsBox_;
    QCheckBox* pushBox_;
    QCheckBox* allBox_;
    QPushButton* resetButton_;
    QPushButton* cancelButton_;
};

// Opens a new reset sheet, window-modal on `parent`'s window (the preferences window); it
// deletes itself when closed. Without a coordinator the application's is used.
ResetController* showResetSheet(QWidget* parent, std::shared_ptr<BaseCoordinator> coordinator = nullptr);

} // namespace mornex
