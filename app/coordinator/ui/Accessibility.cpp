#include "app/coordinator/ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QAbstractSpinBox>
#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QTimer>
#include <QTreeView>

#include <algorithm>
#include <utility>
#include <vector>

namespace mornex {

namespace {

// A label's text without its mnemonic marks ("&Font:" reads "Font:").
QString withoutMnemonics(const QString& text) {
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&') && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

// The label that names `widget` (its buddy), among the labels beside it.
QString labelText(const QWidget& widget) {
    auto* parent = widget.parentWidget();
    if (!parent) return {};
    for (auto* label : parent->findChildren<QLabel*>(Qt::FindDirectChildrenOnly))
        if (label->buddy() == &widget) return withoutMnemonics(label->text()).trimmed();
    return {};
}

// The toolkit's drop-down list, but named as every other control is: its accessible name,
// else its label; only a list with neither is named by its value. The value is also its text:
// a screen reader asks a closed list's chosen item of its selection, which the toolkit does
// not give here, and then reads the list's text.
// A closed list changed by the keys tells its new value as text put in, all of it selected (as
// a chosen value is): the screen reader says such text, and nothing else of a closed list's
// change reaches it.
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {
        QObject::connect(box, &QComboBox::currentIndexChanged, box, [box] {
            if (box->isEditable() || !box->hasFocus() || box->view()->isVisible() || !accessibilityHeard()) return;
            QAccessibleTextInsertEvent put(box, 0, box->currentText());
            tellAccessibility(put);
        });
    }

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The value as read-only text, in one run: every character lies in a run that covers it.
    QString text(int start, int end) const override { return value().mid(start, std::max(0, end - start)); }
    int characterCount() const override { return int(value().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int index, int* start, int* end) const override {
        *start = 0;
        *end = index == 0 ? characterCount() : 0;
    }
    int selectionCount() const override { return value().isEmpty() ? 0 : 1; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}
    QRect characterRect(int) const override { return rect(); }
    int offsetAtPoint(const QPoint&) const override { return 0; }
    void scrollToSubstring(int, int) override {}
    QString attributes(int, int* start, int* end) const override {
        *start = 0;
        *end = characterCount();
        return {};
    }

    using QAccessibleTextInterface::text;
    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            QString name = widget()->accessibleName();
            if (name.isEmpty()) name = labelText(*widget());
            return name.isEmpty() ? value() : name;
        }
        case QAccessible::Value: return value();
        default: return QAccessibleWidget::text(t);
        }
    }

    // The list of choices, and the text field of a list that takes typing.
    int childCount() const override { return box()->isEditable() ? 2 : 1; }
    QAccessibleInterface* child(int index) const override {
        if (index == 0) return QAccessible::queryAccessibleInterface(box()->view());
        if (index == 1 && box()->isEditable()) return QAccessible::queryAccessibleInterface(box()->lineEdit());
        return nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override {
        if (!child) return -1;
        if (child->object() == box()->view()) return 0;
        if (box()->isEditable() && child->object() == box()->lineEdit()) return 1;
        return -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override {
        if (!box()->isEditable()) return nullptr;
        const QRect field(box()->lineEdit()->mapToGlobal(QPoint(0, 0)), box()->lineEdit()->size());
        return field.contains(x, y) ? child(1) : nullptr;
    }

    QStringList actionNames() const override { return {showMenuAction(), pressAction()}; }
    QString localizedActionDescription(const QString& action) const override {
        if (action == showMenuAction() || action == pressAction()) return QComboBox::tr("Open the combo box selection popup");
        return {};
    }
    void doAction(const QString& action) override {
        if (action != showMenuAction() && action != pressAction()) return;
        if (box()->view()->isVisible()) box()->hidePopup();
        else box()->showPopup();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    QComboBox* box() const { return static_cast<QComboBox*>(widget()); }
    QString value() const { return box()->isEditable() ? box()->lineEdit()->text() : box()->currentText(); }
};

// The toolkit's one-line text field as it describes it, but with the text in runs that cover
// it: the toolkit gives empty runs, and the desktop's screen reader, which reads a line run by
// run, then drops the line's last character ("rive" for "river").
class LineEditAccessible : public QAccessibleWidget, public QAccessibleTextInterface, public QAccessibleEditableTextInterface {
public:
    explicit LineEditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface) return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        if (edit()->isReadOnly()) s.readOnly = true;
        else s.editable = true;
        s.selectableText = true;
        if (edit()->echoMode() != QLineEdit::Normal) s.passwordEdit = true;
        return s;
    }

    using QAccessibleTextInterface::text;
    QString text(QAccessible::Text t) const override {
        QString str;
        if (t == QAccessible::Value) str = shown();
        if (str.isEmpty()) str = QAccessibleWidget::text(t);
        // The placeholder is a hint, not content: said after the field, as its description.
        if (str.isEmpty() && t == QAccessible::Description) str = edit()->placeholderText();
        return str;
    }
    void setText(QAccessible::Text t, const QString& text) override {
        if (t != QAccessible::Value) return QAccessibleWidget::setText(t, text);
        if (!edit()->isReadOnly()) edit()->setText(text);
    }

    QString text(int start, int end) const override {
        if (start > end) return {};
        return shown().mid(start, end - start);
    }
    int characterCount() const override { return int(shown().size()); }
    int cursorPosition() const override { return edit()->cursorPosition(); }
    void setCursorPosition(int position) override { edit()->setCursorPosition(position); }
    void selection(int index, int* start, int* end) const override {
        *start = *end = 0;
        if (index != 0 || !edit()->hasSelectedText()) return;
        *start = edit()->selectionStart();
        *end = *start + int(edit()->selectedText().size());
    }
    int selectionCount() const override { return edit()->hasSelectedText() ? 1 : 0; }
    void addSelection(int start, int end) override { setSelection(0, start, end); }
    void removeSelection(int index) override {
        if (index == 0) edit()->deselect();
    }
    void setSelection(int index, int start, int end) override {
        if (index == 0) edit()->setSelection(start, end - start);
    }
    // Where the character is drawn, near enough for a magnifier: a field scrolled along a long
    // text is not followed.
    QRect characterRect(int offset) const override {
        const QFontMetrics metrics(edit()->font());
        const QString text = shown();
        const QRect area = edit()->contentsRect().marginsRemoved(edit()->textMargins());
        const int width = offset >= 0 && offset < text.size() ? metrics.horizontalAdvance(text.at(offset)) : 1;
        const QPoint at(area.left() + 2 + metrics.horizontalAdvance(text.left(offset)), area.top());
        return QRect(edit()->mapToGlobal(at), QSize(width, area.height()));
    }
    int offsetAtPoint(const QPoint& point) const override { return edit()->cursorPositionAt(edit()->mapFromGlobal(point)); }
    void scrollToSubstring(int start, int) override { edit()->setCursorPosition(start); }
    QString attributes(int offset, int* start, int* end) const override {
        // No formatting: one run over the whole text.
        (void)offset;
        *start = 0;
        *end = characterCount();
        return {};
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        if (hidden()) return none(start, end);
        return QAccessibleTextInterface::textBeforeOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        if (hidden()) return none(start, end);
        return QAccessibleTextInterface::textAfterOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }
    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* start, int* end) const override {
        if (hidden()) return none(start, end);
        return QAccessibleTextInterface::textAtOffset(offset == -2 ? cursorPosition() : offset, type, start, end);
    }

    void deleteText(int start, int end) override {
        if (edit()->isReadOnly()) return;
        edit()->setText(edit()->text().remove(start, end - start));
    }
    void insertText(int offset, const QString& text) override {
        if (edit()->isReadOnly()) return;
        edit()->setText(edit()->text().insert(offset, text));
        edit()->setCursorPosition(offset + int(text.size()));
    }
    void replaceText(int start, int end, const QString& text) override {
        if (edit()->isReadOnly()) return;
        edit()->setText(edit()->text().replace(start, end - start, text));
    }

private:
    QLineEdit* edit() const { return static_cast<QLineEdit*>(widget()); }
    bool hidden() const { return edit()->echoMode() != QLineEdit::Normal; }
    // What the field shows: its text, or nothing of a password.
    QString shown() const { return hidden() ? QString() : edit()->text(); }
    static QString none(int* start, int* end) {
        *start = *end = -1;
        return {};
    }
};

// A plain widget as the toolkit describes it, but a window while it is one. Decided when
// asked: a widget's description is made once, and a pane may be asked about before its
// window takes it in.
class PlainWidgetAccessible : public QAccessibleWidget {
public:
    explicit PlainWidgetAccessible(QWidget* widget) : QAccessibleWidget(widget) {}
    QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }

    // A panel that shows over the active window without taking the keyboard from it (a
    // completion list) is as active as that window: a screen reader follows the focus only
    // into an active window.
    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        const QWidget* w = widget();
        if (w->isWindow() && w->isVisible() && w->testAttribute(Qt::WA_ShowWithoutActivating) &&
            w->parentWidget() && w->parentWidget()->isActiveWindow())
            s.active = true;
        return s;
    }
};

// A text field reached by Tab (or Shift+Tab, or its shortcut) selects its text as it takes the
// keyboard, and the toolkit tells that, and the caret, before it tells the focus: the screen
// reader then takes the field silently, or says its text "selected" before the field and again
// with it. The field's own focus-in handling waits for the next turn, after the toolkit has told
// the focus.
// A drop-down that takes typing, or a spin box, is what takes the focus, and its field inside it
// selects its text then: that selection is told of the field, which the screen reader has not
// met, so it says the text "selected" besides the control (and "unselected" as the keyboard
// leaves). The control's focus-in handling runs with its field's selection left untold; the
// control, told as taking the focus, says its value.
class CaretAfterFocus : public QObject {
public:
    using QObject::QObject;
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() != QEvent::FocusIn || redelivering_ || !watched->isWidgetType() || !accessibilityHeard()) return false;
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        if (reason != Qt::TabFocusReason && reason != Qt::BacktabFocusReason && reason != Qt::ShortcutFocusReason) return false;
        auto* widget = static_cast<QWidget*>(watched);
        auto* edit = qobject_cast<QLineEdit*>(widget);
        auto* box = qobject_cast<QComboBox*>(widget);
        auto* spin = qobject_cast<QAbstractSpinBox*>(widget);
        if ((box && box->isEditable()) || spin) {
            QLineEdit* field = box ? box->lineEdit() : spin->findChild<QLineEdit*>(QString(), Qt::FindDirectChildrenOnly);
            QObject* control = nullptr;
            for (auto* child : field ? field->children() : QObjectList())
                if (child->inherits("QWidgetLineControl")) control = child;
            if (!control) return false;
            {
                const QSignalBlocker quiet(control);
                redelivering_ = true;
                QFocusEvent again(QEvent::FocusIn, reason);
                QApplication::sendEvent(widget, &again);
                redelivering_ = false;
            }
            field->update();
            return true;
        }
        if (!edit || qobject_cast<QComboBox*>(edit->parentWidget())) return false;
        QMetaObject::invokeMethod(this, [this, field = QPointer<QWidget>(widget), reason] {
            if (!field || !field->hasFocus()) return;
            QFocusEvent again(QEvent::FocusIn, reason);
            redelivering_ = true;
            QApplication::sendEvent(field, &again);
            redelivering_ = false;
        }, Qt::QueuedConnection);
        return true;
    }

private:
    bool redelivering_ = false;
};

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QComboBox")) return new ComboBoxAccessible(static_cast<QComboBox*>(widget));
    if (className == QLatin1String("QLineEdit")) return new LineEditAccessible(static_cast<QLineEdit*>(widget));
    // Asked for "QWidget" only when nothing more particular (a dialog, a main window, a
    // menu) described the widget first.
    if (className == QLatin1String("QWidget")) return new PlainWidgetAccessible(widget);
    // A framed panel made a window of its own (a popover) is a window too, not a border.
    if (className == QLatin1String("QFrame") && widget->isWindow()) return new PlainWidgetAccessible(widget);
    return nullptr;
}

// Longer than the keys' auto-repeat interval and the time a row's article takes to show.
constexpr int kScrollRestMs = 150;

QAccessible::UpdateHandler passedOn = nullptr;  // the handler installed before ours, if any
void heldUpdates(QAccessibleEvent* event);

// What the toolkit tells goes on as it would without our handler.
void passOn(QAccessibleEvent* event) {
    if (passedOn) return passedOn(event);
    // A table's change has reached the table's own description before any handler; the
    // platform's bridge passes it over, and the table must not take it twice.
    if (event->type() == QAccessible::TableModelChanged) return;
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(heldUpdates);
}

// A scroll bar the keyboard is not in tells its value once it has rested: the toolkit tells
// every step (the list scrolls with nearly every arrow key), which a screen reader never says
// of a control without the focus, while each step costs the bridge and every listener a round
// of messages on the processor the app needs for the next row.
class ScrollValuesAtRest : public QObject {
public:
    explicit ScrollValuesAtRest(QObject* parent) : QObject(parent) {
        rest_.setSingleShot(true);
        rest_.setInterval(kScrollRestMs);
        connect(&rest_, &QTimer::timeout, this, [this] {
            for (const auto& bar : std::exchange(held_, {})) {
                if (!bar) continue;
                QAccessibleValueChangeEvent rested(bar, bar->value());
                passOn(&rested);
            }
        });
    }
    bool holds(QAccessibleEvent* event) {
        if (event->type() != QAccessible::ValueChanged) return false;
        auto* bar = qobject_cast<QScrollBar*>(event->object());
        if (!bar || bar->hasFocus()) return false;
        if (std::find(held_.begin(), held_.end(), bar) == held_.end()) held_.emplace_back(bar);
        rest_.start();
        return true;
    }

private:
    std::vector<QPointer<QScrollBar>> held_;
    QTimer rest_;
};

QPointer<ScrollValuesAtRest>& scrollValues() {
    static QPointer<ScrollValuesAtRest> held;
    return held;
}

void heldUpdates(QAccessibleEvent* event) {
    if (scrollValues() && scrollValues()->holds(event)) return;
    passOn(event);
}

} // namespace

void installAccessibleInterfaces() {
    QAccessible::installFactory(factory);
    static QPointer<CaretAfterFocus> filter;
    if (!filter) {
        filter = new CaretAfterFocus(qApp);
        qApp->installEventFilter(filter);
    }
    if (!scrollValues()) scrollValues() = new ScrollValuesAtRest(qApp);
    // Ours stays first: installed again, it does not pass events on to itself.
    const QAccessible::UpdateHandler before = QAccessible::installUpdateHandler(heldUpdates);
    if (before != heldUpdates) passedOn = before;
}

namespace {
std::function<void(QAccessibleEvent&)>& listener() {
    static std::function<void(QAccessibleEvent&)> heard;
    return heard;
}
} // namespace

void tellAccessibility(QAccessibleEvent& event) {
    if (listener()) listener()(event);
    QAccessible::updateAccessibility(&event);
}

bool accessibilityHeard() { return QAccessible::isActive() || listener(); }

void setAccessibilityListener(std::function<void(QAccessibleEvent&)> heard) { listener() = std::move(heard); }

QAccessibleInterface* accessibleItem(QAbstractItemView& view, const QModelIndex& index) {
    auto* iface = QAccessible::queryAccessibleInterface(&view);
    auto* table = iface ? iface->tableInterface() : nullptr;
    if (!table || !index.isValid()) return nullptr;
    // A tree's rows are counted as shown, through every open branch.
    int row = index.row();
    if (auto* tree = qobject_cast<QTreeView*>(&view)) {
        row = 0;
        for (QModelIndex above = tree->indexAbove(index); above.isValid(); above = tree->indexAbove(above)) ++row;
    }
    return table->cellAt(row, index.column());
}

void tellCurrentItem(QAbstractItemView& view, bool anew) {
    if (!accessibilityHeard() || !view.hasFocus()) return;
    const QModelIndex current = view.currentIndex();
    if (!current.isValid()) return;
    if (anew) {
        // The view forgets the items it described: the current one is described anew.
        QAccessibleTableModelChangeEvent forget(&view, QAccessibleTableModelChangeEvent::ModelReset);
        tellAccessibility(forget);
    }
    if (auto* item = accessibleItem(view, current)) {
        QAccessibleEvent focus(item, QAccessible::Focus);
        tellAccessibility(focus);
    }
}

void tellCurrentItemAfterFocusIn(QAbstractItemView& view, Qt::FocusReason reason) {
    // A click tells the row it lands on itself.
    if (reason == Qt::MouseFocusReason || !accessibilityHeard()) return;
    // The toolkit tells the view as taking the focus only after its focus-in handling.
    QTimer::singleShot(0, &view, [&view] { tellCurrentItem(view, false); });
}

} // namespace mornex
