#include "app/coordinator/ui/Accessibility.h"

#include <QAccessibleWidget>
#include <QAbstractItemView>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>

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
class ComboBoxAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ComboBoxAccessible(QComboBox* box) : QAccessibleWidget(box, QAccessible::ComboBox) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // The value as read-only text, in one run: every character lies in a run that covers it.
    QString text(int start, int end) const override { return value().mid(start, std::max(0, end - start)); }
    int characterCount() const override { return int(value().size()); }
    int cursorPosition() const override { return 0; }
    void setCursorPosition(int) override {}
    void selection(int, int* start, int* end) const override { *start = *end = 0; }
    int selectionCount() const override { return 0; }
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

QAccessibleInterface* factory(const QString& className, QObject* object) {
    if (!object || !object->isWidgetType()) return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == QLatin1String("QComboBox")) return new ComboBoxAccessible(static_cast<QComboBox*>(widget));
    // Asked for "QWidget" only when nothing more particular (a dialog, a main window, a
    // menu) described the widget first.
    if (className == QLatin1String("QWidget")) return new PlainWidgetAccessible(widget);
    // A framed panel made a window of its own (a popover) is a window too, not a border.
    if (className == QLatin1String("QFrame") && widget->isWindow()) return new PlainWidgetAccessible(widget);
    return nullptr;
}

} // namespace

void installAccessibleInterfaces() { QAccessible::installFactory(factory); }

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
    return table->cellAt(index.row(), index.column());
}

} // namespace mornex
