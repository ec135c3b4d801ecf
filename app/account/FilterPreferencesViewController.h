#pragma once

// The Filters pane: the user's keyword filters. Words are added from the text field (the add
// segment, or ending the edit) and removed by selecting one and pressing the remove segment;
// every change goes through the coordinator, the pane keeps a display copy only.

#include "app/account/PreferencesController.h"

#include <QPointer>

#include <memory>
#include <optional>
#include <string>
#include <vector>

class QLineEdit;
class QListView;
class QToolButton;

namespace mornex::account {

class FilterListModel;

class FilterPreferencesViewController : public PreferencePane {
    Q_OBJECT
public:
    explicit FilterPreferencesViewController(std::shared_ptr<BaseCoordinator> coordinator);
    ~FilterPreferencesViewController() override;

    const std::vector<std::string>& items() const { return items_; }
    const std::optional<int>& selectedRow() const { return selectedRow_; }

    QPointer<QLineEdit> textField;
    QPointer<QListView> tableView;
    // The two segments: 0 adds, 1 removes.
    QPointer<QToolButton> addSegment;
    QPointer<QToolButton> removeSegment;

    void tableViewSelectionDidChange();
    void controlTextDidBeginEditing();
    void controlTextDidEndEditing();
    void didTapSegment(int segment);

protected:
    void loadView(QWidget& view) override;

private:
    void setItems(std::vector<std::string> items);
    void reloadTable();
    void addEnteredFilter();
    void removeSelectedFilter();

    std::shared_ptr<BaseCoordinator> coordinator_;
    std::vector<std::string> items_;
    std::optional<int> selectedRow_;
    FilterListModel* model_ = nullptr;
    bool adding_ = false;
};

} // namespace mornex::account
