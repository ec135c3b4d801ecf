/*
 * Builds the dialog that edits a smart folder and the list of condition rows inside it. The row
 * editor works on its own copy of the rows: an edit changes that copy, redraws the lines when
 * their shape changes, and emits rowsChanged. The sheet turns the rows into a predicate and writes
 * it, like the title and the notification choice, into the shared controller, then decides again
 * whether Done is enabled. Done passes the controller's fields to the coordinator and waits for
 * its callback. Cancelling and a successful save both end in dismissSelf, and hiding the sheet
 * empties those fields.
 */
#include "app/sheets/smartfolder/SmartFolderSheet.h"
#include "app/coordinator/ui/ErrorText.h"

#include "app/coordinator/BaseCoordinator.h"
#include "platform/Plinth/model/FolderMO.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHideEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBoundaryFinder>
#include <QToolButton>
#include <QVBoxLayout>

namespace mornex {

using VIZidivuviv::assertMainThread;

namespace {

QString qtext(const std::string& s) { return QString::fromStdString(s); }
QString loc(const char* english) { return qtext(localized(english)); }

// Characters as the user sees them (grapheme clusters), blanks included.
int characterCount(const std::string& text) {
    const auto s = qtext(text);
    // toNextBoundary gives the position after each cluster and -1 past the end: "abc" stops at 1,
    // 2 and 3 and counts 3, an empty text counts 0. A letter followed by a combining accent counts
    // once.
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, s);
    int count = 0;
    while (finder.toNextBoundary() > 0) ++count;
    return count;
}

} // namespace

// --- Rows ---

PredicateRowsEditor::PredicateRowsEditor(PredicateRows rows, Folders folders, QWidget* parent)
    : QWidget(parent), rows_(std::move(rows)), folders_(std::move(folders)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* header = new QHBoxLayout;
    match_ = new QComboBox(this);
    match_->setObjectName("match");
    match_->addItem(loc("Any"), int(PredicateRows::Match::any));
    match_->addItem(loc("All"), int(PredicateRows::Match::all));
    // The indices follow the order of the two addItem calls. Set before the signal is connected,
    // so showing the stored choice is not taken for an edit.
    match_->setCurrentIndex(rows_.match == PredicateRows::Match::any ? 0 : 1);
    connect(match_, &QComboBox::currentIndexChanged, this,
            [this](int index) { setMatch(static_cast<PredicateRows::Match>(match_->itemData(index).toInt())); });
    header->addWidget(match_);
    // The words after the drop-down name it ("Any" of the following are true); a text that names
    // nothing is read out as the sheet's description.
    auto* sentence = new QLabel(loc("of the following are true"), this);
    sentence->setBuddy(match_);
    header->addWidget(sentence);
    header->addStretch();
    layout->addLayout(header);
    list_ = new QVBoxLayout;
    list_->setContentsMargins(16, 0, 0, 0);
    layout->addLayout(list_);
    layout->addStretch();
    rebuild();
}

// Serves the drop-down and direct callers alike. When called directly, setCurrentIndex fires the
// drop-down's signal and comes back here; the new value is already stored, so that inner call
// returns and rowsChanged goes out once.
void PredicateRowsEditor::setMatch(PredicateRows::Match match) {
    if (rows_.match == match) return;
    rows_.match = match;
    match_->setCurrentIndex(match == PredicateRows::Match::any ? 0 : 1);
    emit rowsChanged();
}

void PredicateRowsEditor::addRow(std::size_t after) {
    // Capped at the end of the list: with three rows, after = 0 inserts at 1; with none, the lone
    // button passes 0 and min(1, 0) inserts at 0.
    const auto at = std::min(after + 1, rows_.rows.size());
    rows_.rows.insert(rows_.rows.begin() + static_cast<std::ptrdiff_t>(at), PredicateRow{});
    rebuild();
    emit rowsChanged();
}

// An index past the end is ignored. The rebuild renumbers the rows that moved up.
void PredicateRowsEditor::removeRow(std::size_t index) {
    if (index >= rows_.rows.size()) return;
    rows_.rows.erase(rows_.rows.begin() + static_cast<std::ptrdiff_t>(index));
    rebuild();
    emit rowsChanged();
}

// Switching between "is" and "is not" keeps the chosen folder. Crossing between title and folder
// replaces the value, since a title's text is no folder id: "apple" becomes the first listed
// folder's id, and going back starts with an empty text.
void PredicateRowsEditor::setRowKind(std::size_t index, PredicateRow::Kind kind) {
    if (index >= rows_.rows.size() || rows_.rows[index].kind == kind) return;
    auto& row = rows_.rows[index];
    const bool wasFolder = row.kind != PredicateRow::Kind::titleContains;
    const bool isFolder = kind != PredicateRow::Kind::titleContains;
    row.kind = kind;
    if (wasFolder != isFolder) {
        row.value = isFolder && !folders_.empty() ? folders_.front().first : std::string();
        row.accentSensitive = false;
    }
    rebuild();
    emit rowsChanged();
}

// No rebuild here: the control that was edited already shows the value, and replacing it on each
// key would lose the cursor.
void PredicateRowsEditor::setRowValue(std::size_t index, const std::string& value) {
    if (index >= rows_.rows.size() || rows_.rows[index].value == value) return;
    rows_.rows[index].value = value;
    emit rowsChanged();
}

// One line per row: the field, its operator, the value, and the buttons that remove the row
// or add one after it.
void PredicateRowsEditor::rebuild() {
    // The control with the keyboard, by its row and name: the same control of the new row takes
    // it before the old rows go, or hiding them would throw it to the sheet's next control.
    QWidget* focused = QApplication::focusWidget();
    int focusedRow = -1;
    QString focusedName;
    std::vector<QWidget*> old;
    // takeAt gives up the layout item but leaves its widget alive, so the item is deleted here and
    // the widget waits in `old` until its replacement stands.
    while (auto* item = list_->takeAt(0)) {
        if (auto* w = item->widget()) {
            if (focused && (w == focused || w->isAncestorOf(focused))) {
                // Lines are taken in row order, so the number collected so far is this line's
                // index.
                focusedRow = int(old.size());
                focusedName = focused->objectName();
            }
            old.push_back(w);
        }
        delete item;
    }
    std::vector<QWidget*> lines;
    for (std::size_t i = 0; i < rows_.rows.size(); ++i) {
        const auto& row = rows_.rows[i];
        auto* line = new QWidget(this);
        line->setObjectName(QString("row%1").arg(i));
        auto* h = new QHBoxLayout(line);
        h->setContentsMargins(0, 0, 0, 0);
        const bool isFolder = row.kind != PredicateRow::Kind::titleContains;

        auto* field = new QComboBox(line);
        field->setObjectName("field");
        field->setAccessibleName(loc("Field"));
        field->addItem(loc("Title"));
        // Without folders the choice is left out, unless the row already names one: index 1 must
        // exist for the line below.
        if (!folders_.empty() || isFolder) field->addItem(loc("Folder"));
        field->setCurrentIndex(isFolder ? 1 : 0);
        h->addWidget(field);

        auto* op = new QComboBox(line);
        op->setObjectName("operator");
        op->setAccessibleName(loc("Operator"));
        if (isFolder) {
            op->addItem(loc("is"));
            op->addItem(loc("is not"));
            op->setCurrentIndex(row.kind == PredicateRow::Kind::folderIs ? 0 : 1);
        } else {
            op->addItem(loc("contains"));
        }
        h->addWidget(op);

        if (isFolder) {
            auto* value = new QComboBox(line);
            value->setObjectName("value");
            value->setAccessibleName(loc("Value"));
            for (const auto& [id, title] : folders_) value->addItem(qtext(title), qtext(id));
            // An id that is not listed gives -1, which leaves the box blank. The row keeps its
            // stored id, as the handler ignores negative indices.
            value->setCurrentIndex(value->findData(qtext(row.value)));
            connect(value, &QComboBox::currentIndexChanged, this, [this, i, value](int index) {
                if (index >= 0) setRowValue(i, value->itemData(index).toString().toStdString());
            });
            h->addWidget(value, 1);
        } else {
            auto* value = new QLineEdit(qtext(row.value), line);
            value->setObjectName("value");
            value->setAccessibleName(loc("Value"));
            // textEdited reports typing but not text set from code.
            connect(value, &QLineEdit::textEdited, this,
                    [this, i](const QString& text) { setRowValue(i, text.toStdString()); });
            h->addWidget(value, 1);
        }
        // Connected once the boxes are filled and set, or drawing a row would call setRowKind. A
        // row switched to Folder starts as "is"; the operator box then makes it "is not".
        connect(field, &QComboBox::currentIndexChanged, this, [this, i, op](int index) {
            (void)op;
            setRowKind(i, index == 1 ? PredicateRow::Kind::folderIs : PredicateRow::Kind::titleContains);
        });
        if (isFolder)
            connect(op, &QComboBox::currentIndexChanged, this, [this, i](int index) {
                setRowKind(i, index == 1 ? PredicateRow::Kind::folderIsNot : PredicateRow::Kind::folderIs);
            });

        auto* remove = new QToolButton(line);
        remove->setObjectName("remove");
        remove->setText("\u2212");
        remove->setAccessibleName(loc("Remove Condition"));
        // The captured index is the row's position when drawn. It stays right because adding or
        // removing a row draws all the lines again.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeRow(i); });
        h->addWidget(remove);
        auto* add = new QToolButton(line);
        add->setObjectName("add");
        add->setText("+");
        add->setAccessibleName(loc("Add Condition"));
        connect(add, &QToolButton::clicked, this, [this, i] { addRow(i); });
        h->addWidget(add);
        list_->addWidget(line);
        lines.push_back(line);
    }
    // The add buttons sit on rows, so an empty list needs one of its own. It also keeps `lines`
    // from being empty, which size() - 1 below relies on.
    if (rows_.rows.empty()) {
        auto* add = new QPushButton(loc("Add Condition"), this);
        add->setObjectName("addFirst");
        connect(add, &QPushButton::clicked, this, [this] { addRow(0); });
        list_->addWidget(add, 0, Qt::AlignLeft);
        lines.push_back(add);
    }
    // New controls join the end of the window's Tab chain: they go back after the Any/All choice,
    // in the order drawn.
    QWidget* before = match_;
    for (QWidget* line : lines) {
        // A row is a plain widget that takes no focus, so its direct children are walked instead;
        // the lone button stands for itself.
        const auto controls = line->focusPolicy() & Qt::TabFocus ? QList<QWidget*>{line}
                                                                 : line->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
        for (QWidget* control : controls) {
            if (!(control->focusPolicy() & Qt::TabFocus)) continue;
            QWidget::setTabOrder(before, control);
            before = control;
        }
    }
    // Not yet visible while the constructor runs, so opening the editor moves no focus.
    if (focusedRow >= 0 && isVisible()) {
        // Removing the last of three rows by its button: focusedRow is 2, two lines remain, min(2,
        // 1) picks the second row, and its remove button takes the focus.
        QWidget* line = lines[std::min(std::size_t(focusedRow), lines.size() - 1)];
        QWidget* target = line->objectName() == focusedName ? line : line->findChild<QWidget*>(focusedName);
        // The button for the first row has no namesake in the row it creates, so the focus goes to
        // that row's field.
        if (!target) target = line->findChild<QWidget*>("field");
        // Children added to a visible parent start hidden, and a hidden widget cannot take the
        // focus at once.
        for (QWidget* shown : lines) shown->show();
        if (target) target->setFocus(Qt::OtherFocusReason);
    }
    // Deleted later: the change may come from a control of the row itself.
    for (QWidget* w : old) {
        // The old line lives until the event loop runs again; without its name, a search for
        // "row0" finds the new one.
        w->setObjectName({});
        w->hide();
        w->deleteLater();
    }
}

// --- Sheet ---

SmartFolderSheet::SmartFolderSheet(std::shared_ptr<SmartFolderController> controller,
                                   std::shared_ptr<BaseCoordinator> coordinator, std::weak_ptr<ViewController> presenter,
                                   QWidget* parent)
    : QDialog(parent), controller_(std::move(controller)), coordinator_(std::move(coordinator)),
      presenter_(std::move(presenter)) {
    assertMainThread();
    setWindowTitle(controller_->id ? loc("Edit Smart Folder") : loc("New Smart Folder"));
    setMinimumWidth(520);
    // Stored in the controller, not just shown, so the default can be saved unedited and the
    // dereferences below hold a value.
    if (!controller_->predicate) controller_->predicate = defaultSmartFolderPredicate();

    auto* layout = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    titleField_ = new QLineEdit(qtext(controller_->folderTitle), this);
    titleField_->setObjectName("title");
    titleField_->setPlaceholderText(loc("Smart Folder Title"));
    connect(titleField_, &QLineEdit::textChanged, this, [this](const QString& t) { setFolderTitle(t.toStdString()); });
    form->addRow(loc("Title:"), titleField_);
    layout->addLayout(form);

    // The folder row offers the folders there are now, by id, shown by title.
    PredicateRowsEditor::Folders folders;
    for (const auto& id : coordinator_->folderIDConstantExpressions()) {
        auto folder = coordinator_->folder(static_cast<std::int64_t>(std::stoll(id)));
        // A folder the coordinator does not return is still listed by id, with an empty title.
        folders.emplace_back(id, folder ? folder->title().value_or("") : std::string());
    }
    std::vector<std::string> ids;
    for (const auto& f : folders) ids.push_back(f.first);
    // One of rowsEditor_ and predicateText_ is set here and the other stays null. The ids were
    // copied out first because the folders are moved into the editor.
    if (auto rows = rowsFromPredicate(*controller_->predicate, ids)) {
        rowsEditor_ = new PredicateRowsEditor(std::move(*rows), std::move(folders), this);
        rowsEditor_->setMinimumHeight(140);
        // Removing the last row yields no predicate, which disables Done until a row is added.
        connect(rowsEditor_, &PredicateRowsEditor::rowsChanged, this,
                [this] { setPredicate(predicateFromRows(rowsEditor_->rows())); });
        layout->addWidget(rowsEditor_, 1);
    } else {
        // Rows would change it: it is shown, and saved, as it stands.
        auto* note = new QLabel(loc("This smart folder's conditions cannot be shown as rows; they are kept as they are."), this);
        note->setWordWrap(true);
        layout->addWidget(note);
        predicateText_ = new QPlainTextEdit(qtext(controller_->predicate->format()), this);
        predicateText_->setObjectName("predicateText");
        predicateText_->setReadOnly(true);
        predicateText_->setMaximumHeight(90);
        layout->addWidget(predicateText_);
    }

    notify_ = new QCheckBox(loc("Notify me of new articles"), this);
    notify_->setObjectName("notify");
    notify_->setChecked(controller_->notifyNewArticles);
    connect(notify_, &QCheckBox::toggled, this, [this](bool on) { setNotifyNewArticles(on); });
    layout->addWidget(notify_);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    closeButton_ = new QPushButton(loc("Cancel"), this);
    connect(closeButton_, &QPushButton::clicked, this, [this] { didClickClose(); });
    buttons->addWidget(closeButton_);
    doneButton_ = new QPushButton(loc("Done"), this);
    doneButton_->setDefault(true);
    connect(doneButton_, &QPushButton::clicked, this, [this] { didClickDone(); });
    buttons->addWidget(doneButton_);
    layout->addLayout(buttons);
    // Runs last, when the button exists, so a new folder with an empty title opens with Done
    // disabled.
    validateDone();
}

SmartFolderSheet::~SmartFolderSheet() = default;

void SmartFolderSheet::setFolderTitle(const std::string& title) {
    controller_->folderTitle = title;
    validateDone();
}

void SmartFolderSheet::setNotifyNewArticles(bool notify) {
    controller_->notifyNewArticles = notify;
    validateDone();
}

void SmartFolderSheet::setPredicate(std::optional<Plinth::Predicate> predicate) {
    controller_->predicate = std::move(predicate);
    validateDone();
}

void SmartFolderSheet::validateDone() {
    if (!doneButton_) return;
    const auto& p = controller_->predicate;
    // "ab" keeps Done disabled and "abc" enables it, provided there is a predicate whose text is
    // not empty.
    doneButton_->setEnabled(characterCount(controller_->folderTitle) >= 3 && p && !p->format().empty());
}

void SmartFolderSheet::didClickDone() {
    assertMainThread();
    QPointer<QPushButton> sender = doneButton_;
    // Stops a second click from starting another save while this one is pending.
    sender->setEnabled(false);
    QPointer<SmartFolderSheet> self(this);
    const auto& c = *controller_;
    coordinator_->saveSmartFolder(c.id, c.folderTitle, c.notifyNewArticles, c.predicate,
                                  [self, sender](bool, std::exception_ptr error) {
                                      if (!self) return;
                                      // The sheet may be destroyed between the callback and the
                                      // posted call, so `self` is checked again inside.
                                      VIZidivuviv::postToMain([self, error] {
                                          if (!self) return;
                                          // Success closes the sheet; after an error it stays open
                                          // with the edits intact under the message.
                                          if (!error) return self->dismissSelf();
                                          const auto text = errorText(error);
                                          auto* box = new QMessageBox(QMessageBox::Warning, QString(), qtext(text.message),
                                                                      QMessageBox::Ok, self);
                                          box->setInformativeText(qtext(text.informative));
                                          box->setObjectName("error");
                                          box->setAttribute(Qt::WA_DeleteOnClose);
                                          box->open();
                                      });
                                      if (sender) sender->setEnabled(true);
                                  });
}

void SmartFolderSheet::didClickClose() { dismissSelf(); }

// QDialog calls this for Escape and for the window's close button, so both take the same way out
// as Cancel.
void SmartFolderSheet::reject() { dismissSelf(); }

void SmartFolderSheet::dismissSelf() {
    // Set before the presenter is told, so a further call, even one made from within dismiss, does
    // nothing.
    if (dismissed_) return;
    dismissed_ = true;
    if (auto presenter = presenter_.lock()) presenter->dismiss(controller_);
    hide();
    // Deferred because the call can come from a click on one of the sheet's own buttons.
    deleteLater();
}

// Leaving the screen clears what was edited, as a fresh sheet would start.
void SmartFolderSheet::hideEvent(QHideEvent* event) {
    QDialog::hideEvent(event);
    // A spontaneous hide comes from the window system, as when the window is minimised; the edits
    // must survive it.
    if (event->spontaneous()) return;
    controller_->folderTitle.clear();
    controller_->notifyNewArticles = true;
    controller_->predicate.reset();
}

bool showSmartFolderSheet(const std::shared_ptr<ViewController>& controller,
                          const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window) {
    auto smart = std::dynamic_pointer_cast<SmartFolderController>(controller);
    // A null controller fails the cast too and gives false.
    if (!smart || !coordinator) return false;
    auto* sheet = new SmartFolderSheet(smart, coordinator, coordinator->splitVC(), window);
    sheet->setWindowModality(Qt::WindowModal);
    // open() returns at once and blocks input to the parent window only; the sheet later deletes
    // itself through dismissSelf.
    sheet->open();
    return true;
}

} // namespace mornex
