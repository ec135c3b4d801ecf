#include "platform/MornexArticleReader/ArticleAccessible.h"

#include "platform/MornexArticleReader/ArticleTableView.h"
#include "platform/MornexArticleReader/Cells.h"

#include <QAccessibleWidget>
#include <QObject>

#include <algorithm>

namespace MornexArticleReader {

namespace {

class ArticleAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit ArticleAccessible(ArticleTableView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override {
        if (type == QAccessible::TextInterface) return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    QAccessible::State state() const override {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = true;
        s.multiLine = true;
        s.editable = false;
        return s;
    }

    QString text(QAccessible::Text t) const override {
        switch (t) {
        case QAccessible::Name: {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? QObject::tr("Article") : name;
        }
        case QAccessible::Value: return view()->accessibleText();
        default: return QAccessibleWidget::text(t);
        }
    }

    // Nothing in the article is selected: it is read, not edited.
    void selection(int, int* startOffset, int* endOffset) const override { *startOffset = *endOffset = 0; }
    int selectionCount() const override { return 0; }
    void addSelection(int, int) override {}
    void removeSelection(int) override {}
    void setSelection(int, int, int) override {}

    int cursorPosition() const override { return view()->accessibleCaret(); }
    void setCursorPosition(int position) override { view()->setAccessibleCaret(position); }

    QString text(int startOffset, int endOffset) const override {
        const QString& all = view()->accessibleText();
        const int from = std::clamp(startOffset, 0, static_cast<int>(all.size()));
        const int to = endOffset < 0 ? static_cast<int>(all.size()) : std::clamp(endOffset, from, static_cast<int>(all.size()));
        return all.mid(from, to - from);
    }
    int characterCount() const override { return static_cast<int>(view()->accessibleText().size()); }

    QRect characterRect(int offset) const override {
        const QRect r = view()->accessibleCharacterRect(offset);
        if (r.isEmpty()) return {};
        return QRect(view()->viewport()->mapToGlobal(r.topLeft()), r.size());
    }

    int offsetAtPoint(const QPoint& point) const override {
        ArticleTableView* table = view();
        const QPoint p = table->viewport()->mapFromGlobal(point);
        const int row = table->rowAt(p);
        const int start = row < 0 ? -1 : table->accessibleRowStart(row);
        if (start < 0) return -1;
        const int length = static_cast<int>(table->rowViewAtRow(row, true)->accessibleText().size());
        int inRow = 0;
        if (auto* paragraph = dynamic_cast<ParagraphCell*>(table->rowViewAtRow(row, false))) {
            const QRect r = table->rectOfRow(row);
            inRow = paragraph->characterIndexAt(QPointF(p.x() - table->columnLeft(), p.y() + table->contentOffset() - r.top()));
        }
        return start + std::clamp(inRow, 0, length);
    }

    void scrollToSubstring(int startIndex, int) override {
        const int row = view()->accessibleRowAt(startIndex);
        if (row >= 0) view()->scrollRowToVisible(row);
    }

    QString attributes(int offset, int* startOffset, int* endOffset) const override {
        *startOffset = *endOffset = offset;
        return {};
    }

private:
    ArticleTableView* view() const { return static_cast<ArticleTableView*>(widget()); }
};

QAccessibleInterface* articleAccessibleFactory(const QString& className, QObject* object) {
    if (className != QLatin1String(ArticleTableView::staticMetaObject.className()) || !object || !object->isWidgetType())
        return nullptr;
    return new ArticleAccessible(static_cast<ArticleTableView*>(object));
}

} // namespace

void installArticleAccessibility() { QAccessible::installFactory(articleAccessibleFactory); }

} // namespace MornexArticleReader
