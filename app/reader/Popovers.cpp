/*
 * Puts up a floating window next to an anchor widget and supplies three widgets to go in it. A
 * caller hands a widget to setContent and then calls show, which places the window on the screen
 * and moves the keyboard into it; performClose hides it and hands the keyboard back. The
 * appearance form writes straight to the preferences and redraws itself from their changed signal.
 * The headings list turns node types into levels and levels into styles, and reports the chosen
 * heading to its delegate. The footnote label works out its size from its text.
 */
#include "app/reader/Popovers.h"

#include "app/reader/ReaderPrefs.h"
#include "platform/MornexArticleReader/TypeFactory.h"
#include "platform/system/Constants.h"
#include "platform/Plinth/model/TUArticleContent.h"

#include <QAbstractListModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QScreen>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace mornex {

// --- Popover ---

Popover::Popover() {
    window_ = new QFrame(nullptr, Qt::Tool | Qt::FramelessWindowHint);
    giveMenuLook(window_);
    window_->setAttribute(Qt::WA_ShowWithoutActivating, false);
    auto* layout = new QVBoxLayout(window_);
    layout->setContentsMargins(6, 6, 6, 6);
    dismissal_ = new PopoverDismissal(window_, [this] { performClose(); });
}

Popover::~Popover() { delete window_; }

// Takes over the widget: the layout makes it a child of the window, and the next call schedules it
// for deletion, so callers must not go on using the old one. Null leaves the window empty.
void Popover::setContent(QWidget* content) {
    // Out of the layout now, deleted later: a content left in until its deletion would make
    // the next window as tall as both.
    if (content_) {
        content_->hide();
        window_->layout()->removeWidget(content_);
        content_->deleteLater();
    }
    content_ = content;
    if (content) window_->layout()->addWidget(content);
    // The window is called what its content is (a screen reader names it as it opens).
    window_->setWindowTitle(content ? content->windowTitle() : QString());
}

bool Popover::isShown() const { return window_ && window_->isVisible(); }

// Without an anchor, `rect` is taken as screen coordinates. Calling this again while the popover
// has the keyboard keeps the earlier return widget, because focus inside the window is not
// recorded.
void Popover::show(QWidget* anchor, const QRect& rect, bool above) {
    if (!window_) return;
    if (dismissal_) dismissal_->setAnchor(anchor);
    window_->adjustSize();
    QSize size = window_->sizeHint();
    QPoint global = anchor ? anchor->mapToGlobal(rect.topLeft()) : rect.topLeft();
    // Whole on the anchor's screen: moved along it near an edge, and to the anchor's other side
    // when there is no room on the side asked for.
    QScreen* screen = anchor ? anchor->screen() : QGuiApplication::screenAt(global);
    if (!screen) screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // A gap of 4 pixels on either side. Asked to go above a 20-pixel-high rectangle at y = 100
    // with a 200-pixel window and the screen top at 0, aboveY is -104, so belowY = 124 is used.
    const int aboveY = global.y() - size.height() - 4, belowY = global.y() + rect.height() + 4;
    int y = above ? (aboveY >= area.top() ? aboveY : belowY)
                  : (belowY + size.height() <= area.bottom() + 1 ? belowY : aboveY);
    int x = global.x() + rect.width() / 2 - size.width() / 2;
    // QRect::right() and bottom() are one less than left + width and top + height, hence the + 1.
    // The inner max keeps the upper bound from falling under the lower one, which std::clamp does
    // not allow, when the window is larger than the screen.
    x = std::clamp(x, area.left(), std::max(area.left(), area.right() + 1 - size.width()));
    y = std::clamp(y, area.top(), std::max(area.top(), area.bottom() + 1 - size.height()));
    window_->move(x, y);
    // It takes the keyboard, on its first control, and gives it back where it was on closing.
    if (QWidget* focused = QApplication::focusWidget(); focused && focused->window() != window_) returnFocus_ = focused;
    window_->show();
    window_->raise();
    window_->activateWindow();
    // The window itself takes the focus if no control qualifies. The focus chain is a ring, so the
    // walk ends on coming back to the window; controls that Tab cannot reach, and hidden or
    // disabled ones, are passed over.
    QWidget* first = window_;
    for (QWidget* w = window_->nextInFocusChain(); w && w != window_; w = w->nextInFocusChain())
        if ((w->focusPolicy() & Qt::TabFocus) && w->isVisibleTo(window_) && w->isEnabled() && window_->isAncestorOf(w)) {
            first = w;
            break;
        }
    first->setFocus(Qt::PopupFocusReason);
}

void Popover::performClose() {
    if (!window_) return;
    // Read before hide(), which would make the result false. If the user has already moved to
    // another window, the keyboard stays there.
    const bool hadKeyboard = window_->isVisible() && window_->isActiveWindow();
    window_->hide();
    if (hadKeyboard && returnFocus_) {
        returnFocus_->activateWindow();
        returnFocus_->setFocus(Qt::PopupFocusReason);
    }
}

// --- AppearanceView ---

const std::vector<double>& AppearanceView::lineHeights() {
    static const std::vector<double> values{1.0, 1.1, 1.2, 1.3, 1.4, 1.5, 1.6, 1.7, 1.8, 1.9, 2.0};
    return values;
}

namespace {
// Matches within 1e-9, so a small rounding difference still finds its row. No match gives -1, an
// empty box: a font size of 0, held while the system size is on, is not among 10 to 20.
void selectValue(QComboBox* box, double value) {
    int found = -1;
    for (int i = 0; i < box->count(); ++i)
        if (std::abs(box->itemData(i).toDouble() - value) < 1e-9) found = i;
    box->setCurrentIndex(found);
}

// Picker rows with room around their text, every one shown whole.
class RoomyRows : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QSize size = QStyledItemDelegate::sizeHint(option, index);
        size.setHeight(std::max(size.height() + 8, option.fontMetrics.height() + 10));
        return size;
    }
};

void roomy(QComboBox* box) {
    box->setItemDelegate(new RoomyRows(box));
    // The size and line height pickers have 11 rows each, so 12 shows them without scrolling.
    box->setMaxVisibleItems(12);
}

// The stored font texts, each with the name shown: what this machine has, the current one kept.
void fillFonts(QComboBox* box, const std::string& current, const std::vector<std::string>& installed) {
    // The title is what the user reads; the raw text goes in as item data, which refresh searches
    // with findData and the handlers write to the preferences.
    box->clear();
    for (const auto& choice : MornexArticleReader::fontChoices(current, installed))
        box->addItem(QString::fromStdString(choice.title), QString::fromStdString(choice.raw));
}
} // namespace

AppearanceView::AppearanceView(std::shared_ptr<ReaderPrefs> prefs, std::function<void(const ReaderPrefs&)> update)
    : onUpdate(std::move(update)), prefs_(std::move(prefs)) {
    for (int s = 10; s <= 20; ++s) fontSizes_.push_back(s);
    setWindowTitle(tr("Appearance"));
    auto* outer = new QVBoxLayout(this);
    auto* group = new QGroupBox(tr("Type"), this);
    outer->addWidget(group);
    auto* form = new QFormLayout(group);
    systemSize_ = new QCheckBox(tr("Use System Size"), group);
    form->addRow(systemSize_);
    fontSize_ = new QComboBox(group);
    roomy(fontSize_);
    QLocale locale;
    for (double s : fontSizes_) fontSize_->addItem(locale.toString(s, 'f', 0), s);
    fontSizeRow_ = new QLabel(tr("Font Size"), group);
    form->addRow(fontSizeRow_, fontSize_);
    lineHeight_ = new QComboBox(group);
    roomy(lineHeight_);
    for (double h : lineHeights()) lineHeight_->addItem(locale.toString(h, 'f', 1), h);
    form->addRow(tr("Line Height"), lineHeight_);
    titleFont_ = new QComboBox(group);
    paragraphFont_ = new QComboBox(group);
    roomy(titleFont_);
    roomy(paragraphFont_);
    const auto installed = MornexArticleReader::installedFamilies();
    fillFonts(titleFont_, prefs_->headingFontRaw(), installed);
    fillFonts(paragraphFont_, prefs_->paragraphFontRaw(), installed);
    form->addRow(tr("Title Font"), titleFont_);
    form->addRow(tr("Paragraph Font"), paragraphFont_);

    // toggled also fires when refresh sets the box from code, so the flag keeps that from being
    // written back. The pickers use activated, which fires only for a choice by the user, and need
    // no flag.
    connect(systemSize_, &QCheckBox::toggled, this, [this](bool on) {
        if (!refreshing_) prefs_->setUseSystemFontSizing(on);
    });
    connect(fontSize_, &QComboBox::activated, this, [this](int i) { prefs_->setFontSize(fontSize_->itemData(i).toDouble()); });
    connect(lineHeight_, &QComboBox::activated, this,
            [this](int i) { prefs_->setLineSpacing(lineHeight_->itemData(i).toDouble()); });
    connect(titleFont_, &QComboBox::activated, this,
            [this](int i) { prefs_->setHeadingFontRaw(titleFont_->itemData(i).toString().toStdString()); });
    connect(paragraphFont_, &QComboBox::activated, this,
            [this](int i) { prefs_->setParagraphFontRaw(paragraphFont_->itemData(i).toString().toStdString()); });
    // The form's own changes come back this way too: unticking the system size changes the
    // preferences, they emit changed, and refresh brings the size row back.
    connect(prefs_.get(), &ReaderPrefs::changed, this, [this] { refresh(); });
    refresh();
}

void AppearanceView::refresh() {
    refreshing_ = true;
    systemSize_->setChecked(prefs_->useSystemFontSizing());
    fontSize_->setVisible(!prefs_->useSystemFontSizing());
    fontSizeRow_->setVisible(!prefs_->useSystemFontSizing());
    selectValue(fontSize_, prefs_->fontSize());
    selectValue(lineHeight_, prefs_->lineSpacing());
    for (auto [box, raw] :
         {std::pair(titleFont_, prefs_->headingFontRaw()), std::pair(paragraphFont_, prefs_->paragraphFontRaw())}) {
        // A font set elsewhere may be missing from the rows, so they are rebuilt around it before
        // it is selected.
        if (box->findData(QString::fromStdString(raw)) < 0) fillFonts(box, raw, MornexArticleReader::installedFamilies());
        box->setCurrentIndex(box->findData(QString::fromStdString(raw)));
    }
    refreshing_ = false;
}

// --- Headings ---

int headingLevel(const Plinth::TUArticleContent& heading) {
    // "h3" gives 3 whatever the node's level field says; "h7" or "p" falls back to that field,
    // which may hold a number outside 1 to 6.
    const std::string& t = heading.type;
    if (t.size() == 2 && t[0] == 'h' && t[1] >= '1' && t[1] <= '6') return t[1] - '0';
    return heading.level;
}

// A level outside 1 to 6 is drawn like level 2, so fontLevel stays in the range HeadingsModel uses
// as an array index.
HeadingStyle headingStyle(const Plinth::TUArticleContent& heading) {
    switch (headingLevel(heading)) {
    case 1: return {1, 1.0, false, 10};
    case 2: return {2, 1.0, false, 20};
    case 3: return {3, 0.7, false, 20};
    case 4: return {4, 1.0, true, 30};
    case 5: return {5, 0.7, true, 40};
    case 6: return {6, 0.5, true, 50};
    default: return {2, 1.0, false, 20};
    }
}

QColor headingForeground(const HeadingStyle& style, const QPalette& palette) {
    // Secondary is the text colour made lighter, not the placeholder grey, which all but
    // vanishes on a dark background; the faintest levels keep a floor so they stay legible.
    QColor c = palette.color(QPalette::Text);
    // Level 3 gets 1.0 * 0.7 = 0.7 and level 4 gets 0.75 * 1.0 = 0.75, while level 5 (0.525) and
    // level 6 (0.375) are both raised to 0.55; inset and font size still set those two apart.
    c.setAlphaF(static_cast<float>(std::max(0.55, (style.secondary ? 0.75 : 1.0) * style.opacity)));
    return c;
}

namespace {
constexpr int kInsetRole = Qt::UserRole + 1;
constexpr int kRowPadding = 4;  // above and below each heading

// Read-only model over the view's own vector, held by reference: the vector must not be changed
// while the list uses it, since no change signals are sent.
class HeadingsModel : public QAbstractListModel {
public:
    explicit HeadingsModel(const std::vector<std::shared_ptr<Plinth::TUArticleContent>>& headings, QObject* parent)
        : QAbstractListModel(parent), headings_(headings) {}
    int rowCount(const QModelIndex& parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(headings_.size());
    }
    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= static_cast<int>(headings_.size())) return {};
        const auto& h = *headings_[index.row()];
        HeadingStyle style = headingStyle(h);
        switch (role) {
        case Qt::DisplayRole: return QString::fromStdString(h.content.value_or(""));
        case Qt::FontRole: {
            QFont f = QApplication::font();
            static const double scale[] = {1.0, 1.0, 0.93, 0.9, 0.85, 0.8};
            // With an application font of 10 points, level 4 is drawn at 9. Levels 1 and 2 share
            // the full size, and bold tells them apart.
            f.setPointSizeF(f.pointSizeF() * scale[style.fontLevel - 1]);
            if (style.fontLevel == 1) f.setBold(true);
            return f;
        }
        case Qt::ForegroundRole: return headingForeground(style, QApplication::palette());
        case kInsetRole: return style.inset;
        default: return {};
        }
    }

private:
    const std::vector<std::shared_ptr<Plinth::TUArticleContent>>& headings_;
};

class InsetDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        QStyleOptionViewItem o(option);
        o.rect.adjust(index.data(kInsetRole).toInt(), 0, 0, 0);
        QStyledItemDelegate::paint(painter, o, index);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // Has to agree with paint: the inset widens the row, and the padding adds 4 + 4 = 8 pixels
        // of height. HeadingsListView sums these heights to size its list.
        return QStyledItemDelegate::sizeHint(option, index) + QSize(index.data(kInsetRole).toInt(), 2 * kRowPadding);
    }
};
} // namespace

HeadingsListView::HeadingsListView(std::vector<std::shared_ptr<Plinth::TUArticleContent>> headings,
                                   HeadingsListDelegate* delegate)
    : headings_(std::move(headings)), delegate_(delegate), list_(new QListView(this)) {
    setWindowTitle(tr("Headings"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(list_);
    // The model and the item delegate go in before the rows are measured below, because
    // sizeHintForRow asks them.
    list_->setModel(new HeadingsModel(headings_, list_));
    list_->setItemDelegate(new InsetDelegate(list_));
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->viewport()->setAutoFillBackground(false);
    list_->setMinimumWidth(260);
    list_->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    // As tall as its rows, up to a screenful: no empty area under a short list.
    int rows = 0;
    for (int r = 0; r < list_->model()->rowCount(); ++r) rows += list_->sizeHintForRow(r);
    // Six rows of 24 pixels give 144 plus the frame; thirty give 720, which is cut to 480 and
    // scrolls. An empty list still gets 24.
    list_->setFixedHeight(std::clamp(rows + 2 * list_->frameWidth(), 24, 480));
    // A click or Return chooses; the arrow keys only move the selection through the list.
    connect(list_, &QAbstractItemView::clicked, this, [this](const QModelIndex& index) { choose(index.row()); });
    list_->installEventFilter(this);
}

bool HeadingsListView::eventFilter(QObject* watched, QEvent* event) {
    // Return and Enter are swallowed even with no current row; other keys go on to the list, so
    // the arrows still work there.
    if (watched == list_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            const auto current = list_->currentIndex();
            if (current.isValid()) choose(current.row());
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

// A row outside the list is reported as a null heading, so the delegate must accept null. The
// delegate is not owned and has to stay alive while rows can be chosen.
void HeadingsListView::choose(int row) {
    if (!delegate_) return;
    delegate_->scrollToHeading(row >= 0 && row < static_cast<int>(headings_.size()) ? headings_[row] : nullptr);
}

void HeadingsListView::select(int index) {
    if (index < 0) {
        // choose is called directly on both paths, since neither clearing nor setting the current
        // index emits clicked.
        list_->selectionModel()->clearCurrentIndex();
        return choose(-1);
    }
    list_->setCurrentIndex(list_->model()->index(index, 0));
    choose(index);
}

// --- FootnoteVC ---

FootnoteVC::FootnoteVC() : label_(new QLabel(QStringLiteral(" "), this)) {
    setWindowTitle(QString::fromStdString(localized("Footnote")));
    label_->setWordWrap(true);
    label_->setTextFormat(Qt::PlainText);
    label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // The note reads as part of the article: the article's text size.
    QFont font = label_->font();
    font.setPointSizeF(MornexArticleReader::TypeFactory::shared().paragraphFont().pointSizeF());
    label_->setFont(font);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->addWidget(label_);
}

int FootnoteVC::readingWidth() const {
    // A line of about forty characters, never narrower than the popover's usual width.
    return std::max(preferredMaximumSize().width(), label_->fontMetrics().averageCharWidth() * 40);
}

void FootnoteVC::setText(const QString& text) {
    label_->setText(text);
    // A wrapping label guesses a narrow width of its own; the note takes its one line, or the
    // reading width when it needs more.
    const int line = label_->fontMetrics().horizontalAdvance(text) + 2;
    // With a reading width of 320, a 100-pixel text gets 102 and stays on one line, while a
    // 900-pixel text gets 320 and wraps. The height is set afterwards because the number of
    // wrapped lines depends on this width.
    label_->setFixedWidth(std::min(line, readingWidth()));
    label_->setMinimumHeight(label_->heightForWidth(label_->width()));
    label_->updateGeometry();
}

QSize FootnoteVC::preferredContentSize() const {
    return {label_->width(), label_->heightForWidth(label_->width())};
}

} // namespace mornex
