#pragma once

// The sheet that creates or edits a smart folder: a title, the notification choice and the
// predicate, edited as "Any"/"All" over rows ("Title contains", "Folder is", "Folder is not").
// A predicate that rows cannot show is shown as its text and saved untouched. The sheet is
// the view of the coordinator's SmartFolderController: it reads and writes that controller's
// fields. Main thread.

#include "app/coordinator/ui/ViewControllers.h"
#include "app/sheets/smartfolder/PredicateRows.h"

#include <QDialog>
#include <QPointer>

#include <memory>
#include <string>
#include <utility>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QVBoxLayout;

namespace mornex {

class BaseCoordinator;

// The rows of the predicate, with the folders a folder row can name (id, title), in the
// coordinator's order as it was when the sheet opened.
class PredicateRowsEditor : public QWidget {
    Q_OBJECT
public:
    using Folders = std::vector<std::pair<std::string, std::string>>;
    PredicateRowsEditor(PredicateRows rows, Folders folders, QWidget* parent = nullptr);

    const PredicateRows& rows() const { return rows_; }
    // Structural edits, as the row buttons make them.
    void setMatch(PredicateRows::Match match);
    void addRow(std::size_t after);
    void removeRow(std::size_t index);
    void setRowKind(std::size_t index, PredicateRow::Kind kind);
    void setRowValue(std::size_t index, const std::string& value);

signals:
    void rowsChanged();

private:
    void rebuild();

    PredicateRows rows_;
    Folders folders_;
    QComboBox* match_ = nullptr;
    QVBoxLayout* list_ = nullptr;
};

class SmartFolderSheet : public QDialog {
    Q_OBJECT
public:
    SmartFolderSheet(std::shared_ptr<SmartFolderController> controller, std::shared_ptr<BaseCoordinator> coordinator,
                     std::weak_ptr<ViewController> presenter, QWidget* parent = nullptr);
    ~SmartFolderSheet() override;

    const std::shared_ptr<SmartFolderController>& controller() const { return controller_; }

    void setFolderTitle(const std::string& title);
    void setNotifyNewArticles(bool notify);
    void setPredicate(std::optional<Plinth::Predicate> predicate);

    void didClickDone();
    void didClickClose();

    QPushButton* doneButton() const { return doneButton_; }
    QLineEdit* titleField() const { return titleField_; }
    QCheckBox* notifyCheckBox() const { return notify_; }
    // The rows, or none while the predicate is shown as text.
    PredicateRowsEditor* rowsEditor() const { return rowsEditor_; }
    QPlainTextEdit* predicateText() const { return predicateText_; }

protected:
    void reject() override;
    void hideEvent(QHideEvent* event) override;

private:
    void validateDone();
    void dismissSelf();

    std::shared_ptr<SmartFolderController> controller_;
    std::shared_ptr<BaseCoordinator> coordinator_;
    std::weak_ptr<ViewController> presenter_;
    QLineEdit* titleField_ = nullptr;
    QCheckBox* notify_ = nullptr;
    PredicateRowsEditor* rowsEditor_ = nullptr;
    QPlainTextEdit* predicateText_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    bool dismissed_ = false;
};

// Shows a presented smart-folder controller as its sheet over `window`; false for any other
// controller.
bool showSmartFolderSheet(const std::shared_ptr<ViewController>& controller,
                          const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window);

} // namespace mornex
