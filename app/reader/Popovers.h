#pragma once

// The reader's popovers and what fills them: the appearance form, the headings list and
// the footnote label.

#include "app/coordinator/ui/PopoverDismissal.h"
#include "platform/MornexArticleReader/ReaderTypes.h"

#include <QColor>
#include <QFrame>
#include <QPalette>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QListView;

namespace Plinth {
class ArticleContent;
class TUArticleContent;
} // namespace Plinth

namespace mornex {

class ReaderPrefs;

// A small window beside an anchor that stays until it is closed or toggled. Made once per
// controller; its content is replaced on every use. Shown, it has the keyboard on its first
// control; closed, it gives it back to the widget that had it.
class Popover {
public:
    Popover();
    ~Popover();
    void setContent(QWidget* content);
    QWidget* content() const { return content_; }
    bool isShown() const;
    // Shows below (edge "bottom") or above the anchor's rectangle, in the anchor's coordinates.
    void show(QWidget* anchor, const QRect& rect, bool above = false);
    void performClose();
    // The block a footnote popover shows.
    std::shared_ptr<Plinth::ArticleContent> representedObject;
    QFrame* window() const { return window_; }

private:
    QPointer<QFrame> window_;
    QPointer<QWidget> content_;
    QPointer<PopoverDismissal> dismissal_;
    QPointer<QWidget> returnFocus_;
};

// Edits the shared reader preferences in place.
class AppearanceView : public QWidget {
    Q_OBJECT
public:
    AppearanceView(std::shared_ptr<ReaderPrefs> prefs, std::function<void(const ReaderPrefs&)> onUpdate);
    static const std::vector<double>& lineHeights();
    const std::vector<double>& fontSizes() const { return fontSizes_; }

    QCheckBox* systemSizeToggle() const { return systemSize_; }
    QComboBox* fontSizePicker() const { return fontSize_; }
    QComboBox* lineHeightPicker() const { return lineHeight_; }
    QComboBox* titleFontPicker() const { return titleFont_; }
    QComboBox* paragraphFontPicker() const { return paragraphFont_; }
    QWidget* fontSizeRow() const { return fontSizeRow_; }
    std::function<void(const ReaderPrefs&)> onUpdate;

private:
    void refresh();
    std::shared_ptr<ReaderPrefs> prefs_;
    std::vector<double> fontSizes_;
    QCheckBox* systemSize_;
    QComboBox* fontSize_;
    QComboBox* lineHeight_;
    QComboBox* titleFont_;
    QComboBox* paragraphFont_;
    QWidget* fontSizeRow_;
    bool refreshing_ = false;
};

class HeadingsListDelegate {
public:
    virtual ~HeadingsListDelegate() = default;
    virtual void scrollToHeading(const std::shared_ptr<Plinth::TUArticleContent>& heading) = 0;
};

// Heading level of a node: "h1" to "h6" by type, else its level; and how a level is shown.
int headingLevel(const Plinth::TUArticleContent& heading);
struct HeadingStyle {
    int fontLevel;    // 1..6
    double opacity;   // of the foreground
    bool secondary;   // secondary foreground
    int inset;
};
HeadingStyle headingStyle(const Plinth::TUArticleContent& heading);
// The colour a heading's row is drawn in over `palette`.
QColor headingForeground(const HeadingStyle& style, const QPalette& palette);

class HeadingsListView : public QWidget {
    Q_OBJECT
public:
    HeadingsListView(std::vector<std::shared_ptr<Plinth::TUArticleContent>> headings, HeadingsListDelegate* delegate);
    QListView* list() const { return list_; }
    // Chooses row `index` as a click would (-1: none, which only closes).
    void select(int index);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void choose(int row);
    std::vector<std::shared_ptr<Plinth::TUArticleContent>> headings_;
    HeadingsListDelegate* delegate_;
    QListView* list_;
};

// One wrapping label with a footnote's text.
class FootnoteVC : public QWidget {
    Q_OBJECT
public:
    FootnoteVC();
    QLabel* label() const { return label_; }
    // Shows `text`, as wide as its line or the reading width, wrapping beyond.
    void setText(const QString& text);
    int readingWidth() const;
    QSize preferredContentSize() const;
    static QSize preferredMaximumSize() { return {320, 280}; }

private:
    QLabel* label_;
};

} // namespace mornex
