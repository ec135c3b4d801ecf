/*
 * Shows the user's filter words in a list and lets them add and remove entries. The stored words
 * appear at once and a refresh replaces them when it succeeds; additions and removals go to the
 * coordinator, and the list changes only after it confirms them. The pane owns the words, the list
 * model reads them by reference, and so a reload must follow each change. Answers may come after
 * the pane is gone, so the callbacks hold it through a QPointer.
 */
#include "app/account/FilterPreferencesViewController.h"

#include "app/account/AccountUI.h"
#include "app/coordinator/BaseCoordinator.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QAbstractListModel>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListView>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace mornex::account {

// The pane's words, one a row.
class FilterListModel : public QAbstractListModel {
public:
    explicit FilterListModel(const std::vector<std::string>& items, QObject* parent)
        : QAbstractListModel(parent), items_(items) {}
    // A flat list: rows exist only under the invalid root index, and an item has no children.
    int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(items_.size()); }
    QVariant data(const QModelIndex& index, int role) const override {
        // The upper bound covers a view that asks with an old index after the words have shrunk
        // but before the reset.
        if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(items_.size())) return {};
        return QString::fromStdString(items_[index.row()]);
    }
    // The words have already changed by the time this runs. The reset makes views drop their old
    // row count and indexes and read everything again.
    void reload() {
        beginResetModel();
        endResetModel();
    }

private:
    // Refers to the pane's own vector, so the pane may assign new contents to it but the vector
    // must outlive any reading through the model.
    const std::vector<std::string>& items_;
};

namespace {

// User-perceived characters, as a reader would count them.
int characterCount(const QString& text) {
    // An "e" followed by a combining accent counts as one character, though the QString holds two
    // units. The finder returns -1 past the end, so empty text gives 0.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

} // namespace

FilterPreferencesViewController::FilterPreferencesViewController(std::shared_ptr<BaseCoordinator> coordinator)
    : PreferencePane("filters", "Filters", "line.horizontal.3.decrease.circle", "Filters"),
      coordinator_(std::move(coordinator)) {}

FilterPreferencesViewController::~FilterPreferencesViewController() = default;

void FilterPreferencesViewController::loadView(QWidget& view) {
    auto* layout = new QVBoxLayout(&view);
    layout->setContentsMargins(24, 20, 24, 20);
    textField = new QLineEdit;
    textField->setObjectName("filterText");
    textField->setPlaceholderText(QString::fromStdString(localized("Keyword")));
    textField->setAccessibleName(textField->placeholderText());
    layout->addWidget(textField);
    model_ = new FilterListModel(items_, this);
    tableView = new QListView;
    tableView->setObjectName("filters");
    // Must come before the connection to selectionModel() below, because setModel gives the view a
    // new selection model.
    tableView->setModel(model_);
    tableView->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView->setMinimumSize(360, 220);
    tableView->setAccessibleName(QString::fromStdString(localized("Filters")));
    layout->addWidget(tableView, 1);
    auto* segments = new QHBoxLayout;
    segments->setSpacing(0);
    addSegment = new QToolButton;
    addSegment->setObjectName("addFilter");
    addSegment->setText("+");
    addSegment->setToolTip(QString::fromStdString(localized("Add")));
    addSegment->setAccessibleName(addSegment->toolTip());  // the sign says less than the word
    removeSegment = new QToolButton;
    removeSegment->setObjectName("removeFilter");
    removeSegment->setText("\u2212");
    removeSegment->setToolTip(QString::fromStdString(localized("Remove")));
    removeSegment->setAccessibleName(removeSegment->toolTip());
    segments->addWidget(addSegment);
    segments->addWidget(removeSegment);
    segments->addStretch(1);
    layout->addLayout(segments);

    connect(addSegment, &QToolButton::clicked, this, [this] { didTapSegment(0); });
    connect(removeSegment, &QToolButton::clicked, this, [this] { didTapSegment(1); });
    connect(tableView->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &FilterPreferencesViewController::tableViewSelectionDidChange);
    // textEdited reports only the user's typing, so clearing the field after a successful add does
    // not drop the selection.
    connect(textField, &QLineEdit::textEdited, this, &FilterPreferencesViewController::controlTextDidBeginEditing);
    connect(textField, &QLineEdit::editingFinished, this, &FilterPreferencesViewController::controlTextDidEndEditing);

    removeSegment->setEnabled(false);
    setItems(coordinator_->filters());
    // The refresh may finish after the pane was closed; the QPointer is null by then and the
    // answer is dropped.
    QPointer<FilterPreferencesViewController> self(this);
    coordinator_->refreshFilters([self](std::exception_ptr error, std::optional<std::vector<std::string>> words) {
        // A failed refresh leaves the stored list on screen.
        if (self && !error) self->setItems(words.value_or(std::vector<std::string>{}));
    });
}

void FilterPreferencesViewController::setItems(std::vector<std::string> items) {
    items_ = std::move(items);
    reloadTable();
}

void FilterPreferencesViewController::reloadTable() {
    // There is no model until loadView has run; the words are kept and the model reads them later.
    if (!model_) return;
    model_->reload();
    // A reload clears the view's selection; the recorded row stays selected on screen.
    if (selectedRow_ && *selectedRow_ >= 0 && *selectedRow_ < int(items_.size())) {
        const QSignalBlocker block(tableView->selectionModel());
        tableView->selectionModel()->select(model_->index(*selectedRow_), QItemSelectionModel::ClearAndSelect);
    }
}

void FilterPreferencesViewController::tableViewSelectionDidChange() {
    const auto rows = tableView->selectionModel()->selectedRows();
    // -1 records that the view reported an empty selection, while an empty optional means that no
    // row is recorded at all.
    selectedRow_ = rows.isEmpty() ? -1 : rows.first().row();
    removeSegment->setEnabled(*selectedRow_ >= 0);
}

void FilterPreferencesViewController::controlTextDidBeginEditing() {
    // Only the first keystroke after a selection has work to do; it empties the record, and later
    // ones return here.
    if (!selectedRow_) return;
    {
        const QSignalBlocker block(tableView->selectionModel());
        tableView->selectionModel()->clearSelection();
    }
    selectedRow_.reset();
    removeSegment->setEnabled(false);
}

// Qt sends editingFinished when the field loses focus as well as on Return, so leaving the field
// also submits the word.
void FilterPreferencesViewController::controlTextDidEndEditing() { addEnteredFilter(); }

void FilterPreferencesViewController::didTapSegment(int segment) {
    if (segment == 0) addEnteredFilter();
    else if (segment == 1) removeSelectedFilter();
}

void FilterPreferencesViewController::addEnteredFilter() {
    VIZidivuviv::assertMainThread();
    // Return and the add segment can both end one edit: the word goes out once.
    if (adding_) return;
    const QString text = textField->text();
    // Shorter words are ignored without a message: "ab" stays in the field and nothing is sent.
    if (characterCount(text) < 3) return;
    // Set before the field is disabled, because disabling takes the focus away and can send
    // editingFinished again. That nested call must find the flag already set.
    adding_ = true;
    textField->setEnabled(false);
    addSegment->setEnabled(false);
    const std::string word = text.toStdString();
    QPointer<FilterPreferencesViewController> self(this);
    coordinator_->addFilter(word, [self, word](std::exception_ptr error, bool added) {
        if (!self) return;
        // The controls are released before the outcome is looked at, so a failed or declined word
        // stays in the field and can be edited and sent again.
        self->adding_ = false;
        self->textField->setEnabled(true);
        self->addSegment->setEnabled(true);
        if (error) return presentError(self->view(), error);
        if (!added) return;
        self->items_.push_back(word);
        self->reloadTable();
        self->textField->clear();
    });
}

void FilterPreferencesViewController::removeSelectedFilter() {
    VIZidivuviv::assertMainThread();
    // A refresh may have replaced the list since the row was chosen.
    if (!selectedRow_ || *selectedRow_ < 0 || *selectedRow_ >= int(items_.size())) return;
    // Copied and removed by its text, not its row, since a refresh can reorder or replace the list
    // before the answer arrives.
    const std::string word = items_[*selectedRow_];
    // Disabled while the request runs, so a second click cannot send the same word again.
    removeSegment->setEnabled(false);
    QPointer<FilterPreferencesViewController> self(this);
    coordinator_->removeFilter(word, [self, word](std::exception_ptr error, bool removed) {
        if (!self) return;
        if (error) return presentError(self->view(), error);
        // Forgotten before the reload, which would otherwise select whichever word moved up into
        // the freed row.
        self->selectedRow_.reset();
        self->removeSegment->setEnabled(false);
        if (!removed) return;
        // Drops every equal entry, so {"ads", "war", "ads"} without "ads" leaves {"war"}. A word
        // that a refresh already took out changes nothing.
        std::erase(self->items_, word);
        self->reloadTable();
    });
}

} // namespace mornex::account
