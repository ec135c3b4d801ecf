/*
 * Runs an import plan as a chain of callbacks and shows its progress in a dialog. Showing the
 * sheet posts beginImport, which works through addFolder and then addFeed; each step waits for the
 * delegate's answer before the next index starts, with a pause after the folders and after each
 * feed. Results go into feedStates_ under the entry's id, and the list model reads them back from
 * the sheet when the row delegate paints. The chain ends in finish or stop, both of which call
 * markDone. started_, inFlight_, cancelRequested_ and isDone_ decide what a cancel or a late
 * callback may still do.
 */
#include "app/sheets/opml/OPMLImportView.h"
#include "app/coordinator/ui/ErrorText.h"

#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/Clock.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"
#include "platform/VIZidivuviv/OperationsManager.h"

#include <QAbstractListModel>
#include <QFrame>
#include <QHBoxLayout>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QToolTip>
#include <QVBoxLayout>

namespace mornex {

namespace {

const VIZidivuviv::HVLogger& logger() {
    static const VIZidivuviv::HVLogger instance("OPMLImportView", "OPMLImportView");
    return instance;
}

QString qs(const std::string& s) { return QString::fromStdString(s); }

// The entry's default description, as log lines show it.
std::string describe(const OPMLImport::Feed& feed) {
    std::string out = "Feed(url: \"" + feed.url + "\", title: ";
    out += feed.title ? "\"" + *feed.title + "\"" : "nil";
    out += ", folder: ";
    out += feed.folder ? "\"" + *feed.folder + "\"" : "nil";
    return out + ")";
}

// The error is rethrown to recover its type. A null pointer or an exception other than MornexError
// gives 0.
long long errorCode(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const MornexError& e) {
        return e.code();
    } catch (...) {
    }
    return 0;
}

// Fills the markers in text order: the first replacement removes its %d, so the second search
// finds the next one. "Importing %d of %d..." with 3 and 12 becomes "Importing 3 of 12...". A
// translation therefore has to keep the done count before the total; a missing marker is skipped.
std::string fill(std::string format, std::size_t a, std::size_t b) {
    for (auto value : {a, b})
        if (auto at = format.find("%d"); at != std::string::npos) format.replace(at, 2, std::to_string(value));
    return format;
}

// Side of the square that holds a row's state mark; the text width is reduced by the same amount.
constexpr int kIndicator = 10;

} // namespace

// A missing folder and an empty folder title give the same id. The state map, the row refresh and
// the scrolling all find entries by this key.
std::string feedEntryID(const OPMLImport::Feed& feed) { return feed.url + feed.folder.value_or(""); }

FeedState FeedState::failedWith(std::exception_ptr error) {
    FeedState state(failed);
    state.error_ = std::move(error);
    return state;
}

std::optional<FeedState> FeedState::fromRawValue(long long raw) {
    if (raw < 0 || raw > 3) return std::nullopt;
    return FeedState(static_cast<Kind>(raw));
}

// The offset keeps ordinary error codes clear of the plain kinds 0 to 3: code 4866 gives 14866,
// and an error without a code gives 10000. Equality compares these numbers, so two failures with
// the same code are equal even if their messages differ.
long long FeedState::rawValue() const { return kind_ == failed ? errorCode(error_) + 10000 : static_cast<long long>(kind_); }

// The plan's feeds in plan order, each with the state the sheet stored under its id.
class OPMLImportListModel : public QAbstractListModel {
public:
    enum Roles { FolderRole = Qt::UserRole + 1, StateRole };

    // The model keeps a reference to the sheet that is also its parent, so it must not be used
    // beyond the sheet's life.
    OPMLImportListModel(const OPMLImportView& view, QObject* parent) : QAbstractListModel(parent), view_(view) {}

    // A flat list: a valid parent has no children. The plan does not change after construction, so
    // no row insertions or removals need signalling.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : static_cast<int>(view_.importData().feeds.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= rowCount()) return {};
        const auto& feed = view_.importData().feeds[static_cast<std::size_t>(index.row())];
        switch (role) {
        case Qt::DisplayRole: return qs(feed.url);
        case FolderRole: return feed.folder ? QVariant(qs(*feed.folder)) : QVariant();
        // Passed as an int and cast back to Kind in paint.
        case StateRole: return static_cast<int>(view_.state(feed).kind());
        case Qt::ToolTipRole: {
            auto state = view_.state(feed);
            // Rows that have not failed give no tooltip text, which helpEvent takes as a request
            // to hide the tip.
            if (state.kind() != FeedState::failed) return {};
            return qs(errorText(state.error()).message);
        }
        default: return {};
        }
    }

    // Every row of that id changed (equal entries share one).
    void refresh(const std::string& id) {
        const auto& feeds = view_.importData().feeds;
        for (std::size_t i = 0; i < feeds.size(); ++i)
            if (feedEntryID(feeds[i]) == id) emit dataChanged(index(static_cast<int>(i)), index(static_cast<int>(i)));
    }

    void refreshAll() {
        if (rowCount() > 0) emit dataChanged(index(0), index(rowCount() - 1));
    }

private:
    const OPMLImportView& view_;
};

namespace {

// A row: the address, the folder in small bold type, and the state at the trailing edge.
class RowDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Advanced by the sheet's timer and read when a processing row is painted.
    int spinnerStep = 0;

    // The height depends on the font and not on the row, which the list's uniform item sizes rely
    // on.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex&) const override {
        return {option.rect.width(), option.fontMetrics.height() + 10};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        const auto& palette = option.palette;
        auto rect = option.rect.adjusted(8, 0, -8, 0);
        painter->setPen(palette.color(QPalette::Text));
        const auto url = index.data(Qt::DisplayRole).toString();
        auto folder = index.data(OPMLImportListModel::FolderRole);
        QFontMetrics metrics(option.font);
        // Text stops 8 pixels before the indicator. In a row 460 wide starting at 0, rect runs
        // from 8 to 451, so the text ends at 433 and the indicator starts at 441.
        const int textRight = rect.right() - kIndicator - 8;
        // Cutting the middle keeps both the host and the end of the address readable.
        auto urlText = metrics.elidedText(url, Qt::ElideMiddle, textRight - rect.left());
        // Centres ascent plus descent in the row. With height 26, ascent 12 and descent 4 the
        // baseline is (26 + 12 - 4) / 2 = 17 below the top, leaving 5 above and below the text.
        const int baseline = rect.top() + (rect.height() + metrics.ascent() - metrics.descent()) / 2;
        painter->setFont(option.font);
        painter->drawText(rect.left(), baseline, urlText);
        if (folder.isValid()) {
            QFont caption = option.font;
            caption.setPointSizeF(caption.pointSizeF() * 0.85);
            caption.setBold(true);
            painter->setFont(caption);
            painter->setPen(palette.color(QPalette::PlaceholderText));
            // Measured from the shortened address, in the address's font, so the folder follows
            // directly. If the address fills the width, the folder is left out.
            const int left = rect.left() + metrics.horizontalAdvance(urlText) + 4;
            if (left < textRight)
                painter->drawText(left, baseline,
                                  QFontMetrics(caption).elidedText(folder.toString(), Qt::ElideRight, textRight - left));
        }
        const QRectF box(rect.right() - kIndicator, rect.center().y() - kIndicator / 2.0, kIndicator, kIndicator);
        paintIndicator(*painter, box, static_cast<FeedState::Kind>(index.data(OPMLImportListModel::StateRole).toInt()));
        painter->restore();
    }

    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override {
        auto tip = index.data(Qt::ToolTipRole).toString();
        if (tip.isEmpty()) {
            // Without this the tip of a failed row could stay up while the pointer rests on
            // another row.
            QToolTip::hideText();
            return true;
        }
        QToolTip::showText(event->globalPos(), tip, view);
        (void)option;
        return true;
    }

private:
    void paintIndicator(QPainter& p, const QRectF& box, FeedState::Kind kind) const {
        auto mark = [&](const QColor& colour, bool cross) {
            QPen pen(colour, 1.6);
            pen.setCapStyle(Qt::RoundCap);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // Inset by half the pen width, so the stroke stays inside the box: a box of 10 leaves
            // a circle 8.4 across, radius 4.2. The cross and tick points are fractions of that
            // radius and scale with it.
            auto circle = box.adjusted(0.8, 0.8, -0.8, -0.8);
            p.drawEllipse(circle);
            const auto c = circle.center();
            const double r = circle.width() / 2;
            QPainterPath path;
            if (cross) {
                path.moveTo(c.x() - r * 0.4, c.y() - r * 0.4);
                path.lineTo(c.x() + r * 0.4, c.y() + r * 0.4);
                path.moveTo(c.x() + r * 0.4, c.y() - r * 0.4);
                path.lineTo(c.x() - r * 0.4, c.y() + r * 0.4);
            } else {
                path.moveTo(c.x() - r * 0.45, c.y() + r * 0.02);
                path.lineTo(c.x() - r * 0.1, c.y() + r * 0.38);
                path.lineTo(c.x() + r * 0.48, c.y() - r * 0.36);
            }
            p.drawPath(path);
        };
        switch (kind) {
        case FeedState::initial: return;  // an empty circle in the clear colour
        case FeedState::ok: return mark(QColor(0x34, 0xc7, 0x59), false);
        case FeedState::existing: return mark(QColor(0xff, 0x95, 0x00), false);
        case FeedState::failed: return mark(QColor(0xff, 0x3b, 0x30), true);
        case FeedState::processing: {
            QPen pen(QColor(0x8e, 0x8e, 0x93), 1.6);
            pen.setCapStyle(Qt::RoundCap);
            p.setPen(pen);
            // Qt counts arc angles in sixteenths of a degree, counter-clockwise from three
            // o'clock. The negative start turns the arc clockwise by 30 degrees a step, so step 3
            // starts at six o'clock and 12 steps make a full turn. The span is three quarters of
            // the circle.
            p.drawArc(box.adjusted(0.8, 0.8, -0.8, -0.8), -spinnerStep * 30 * 16, 270 * 16);
            return;
        }
        }
    }
};

} // namespace

OPMLImportView::OPMLImportView(OPMLImport importData, std::shared_ptr<OPMLImportViewDelegate> delegate, QWidget* parent,
                               Wait wait)
    : QDialog(parent), importData_(std::move(importData)), delegate_(std::move(delegate)), wait_(std::move(wait)) {
    setWindowTitle(qs(localized("Importing OPML")));
    setMaximumWidth(480);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto padded = [](QLayout* inner) {
        inner->setContentsMargins(16, 8, 16, 8);
        return inner;
    };
    auto* top = new QHBoxLayout;
    progress_ = new QLabel(qs(progressText_), this);
    progress_->setObjectName("progressText");
    top->addWidget(progress_);
    top->addStretch();
    layout->addLayout(padded(top));

    auto divider = [this] {
        auto* line = new QFrame(this);
        line->setFrameShape(QFrame::HLine);
        line->setFrameShadow(QFrame::Sunken);
        return line;
    };
    layout->addWidget(divider());

    // The model reads importData_ as soon as the list is attached; the initializer list has
    // already filled it.
    model_ = new OPMLImportListModel(*this, this);
    list_ = new QListView(this);
    list_->setObjectName("feeds");
    list_->setModel(model_);
    auto* rows = new RowDelegate(list_);
    list_->setItemDelegate(rows);
    list_->setUniformItemSizes(true);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setMinimumWidth(460);
    list_->setFixedHeight(200);
    layout->addWidget(list_);

    layout->addWidget(divider());

    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    cancelButton_ = new QPushButton(qs(localized("Cancel")), this);
    cancelButton_->setObjectName("cancelImport");
    // Keeps Return from pressing Cancel when that button has the focus; Done is the dialog's
    // default, though disabled until the import ends.
    cancelButton_->setAutoDefault(false);
    connect(cancelButton_, &QPushButton::clicked, this, [this] { cancelImport(); });
    bottom->addWidget(cancelButton_);
    doneButton_ = new QPushButton(qs(localized("Done")), this);
    doneButton_->setDefault(true);
    doneButton_->setEnabled(false);
    connect(doneButton_, &QPushButton::clicked, this, [this] {
        if (isDone_ && delegate_) delegate_->dismissOPMLImport();
    });
    bottom->addWidget(doneButton_);
    layout->addLayout(padded(bottom));

    // The spinner of the row in progress turns while anything is being subscribed.
    auto* spin = new QTimer(this);
    // At 90 ms a step, the 12 steps of a turn take 1.08 seconds. The timer runs as long as the
    // sheet exists, but rows are repainted only between the first feed and the end of the import.
    spin->setInterval(90);
    connect(spin, &QTimer::timeout, this, [this, rows] {
        ++rows->spinnerStep;
        if (processingFeedId_ && !isDone_) model_->refresh(*processingFeedId_);
    });
    spin->start();
}

OPMLImportView::~OPMLImportView() { *alive_ = false; }

FeedState OPMLImportView::state(const OPMLImport::Feed& feed) const {
    auto found = feedStates_.find(feedEntryID(feed));
    return found == feedStates_.end() ? FeedState() : found->second;
}

void OPMLImportView::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // started_ is set when the posted call runs, not here. Showing the sheet twice before that
    // posts two calls, and beginImport ignores the second.
    if (started_) return;
    QPointer<OPMLImportView> self(this);
    VIZidivuviv::postToMain([self] {
        if (self) self->beginImport();
    });
}

// Escape and the window's close stop a running import (the sheet stays to say what was done)
// and close a finished one.
void OPMLImportView::reject() {
    // The base reject is not called, so the dialog does not hide itself; that is left to whoever
    // handles dismissOPMLImport.
    if (!isDone_) return cancelImport();
    if (delegate_) delegate_->dismissOPMLImport();
}

void OPMLImportView::cancelImport() {
    VIZidivuviv::assertMainThread();
    if (isDone_ || cancelRequested_) return;
    cancelRequested_ = true;
    cancelButton_->setEnabled(false);
    logger().info("Cancelling the import after " + std::to_string(handled_) + " of " +
                  std::to_string(importData_.feeds.size()) + " feeds");
    // Nothing with the delegate (not started, or pausing): stop now; else when it answers.
    if (!started_ || !inFlight_) return stop();
    // processingFeedId_ is first set when feeds begin and is not cleared, so it tells the feed
    // phase from the folder phase.
    setProgressText(localized(processingFeedId_ ? "Stopping after the current feed..." : "Stopping after the current folder..."));
}

void OPMLImportView::setProgressText(const std::string& text) {
    progressText_ = text;
    progress_->setText(qs(text));
    emit progressTextChanged(qs(text));
}

void OPMLImportView::setProcessingFeedId(const std::string& id) {
    const bool changed = processingFeedId_ != id;
    processingFeedId_ = id;
    // The spinner and state changes refresh rows without passing through here, so the list scrolls
    // just when the entry changes. Entries that share an id scroll to the first of their rows.
    if (!changed) return;
    const auto& feeds = importData_.feeds;
    for (std::size_t i = 0; i < feeds.size(); ++i)
        if (feedEntryID(feeds[i]) == id) {
            list_->scrollTo(model_->index(static_cast<int>(i)), QAbstractItemView::PositionAtCenter);
            break;
        }
}

void OPMLImportView::setState(const std::string& id, FeedState state) {
    // Stored before the refresh, because the model reads the state back from this map.
    feedStates_[id] = std::move(state);
    model_->refresh(id);
}

void OPMLImportView::pause(double seconds, std::function<void()> then) {
    // The guards watch for this weak copy to expire, which happens when the sheet and its alive_
    // member are destroyed. A pause that ends after that does nothing, instead of calling into a
    // deleted sheet.
    std::weak_ptr<bool> alive = alive_;
    auto guarded = [alive, then = std::move(then)] {
        if (!alive.expired()) then();
    };
    if (wait_) return wait_(seconds, std::move(guarded));
    // The clock's callback only posts, so the next step runs on the main thread.
    VIZidivuviv::Clock::shared()->scheduleAfter(VIZidivuviv::seconds(seconds), [guarded = std::move(guarded)] {
        VIZidivuviv::postToMain(guarded);
    });
}

void OPMLImportView::beginImport() {
    VIZidivuviv::assertMainThread();
    // isDone_ covers a cancel that came before the start: stop has then ended the import without
    // setting started_.
    if (started_ || isDone_) return;
    started_ = true;
    logger().info("Beginning importing...");
    setProgressText(localized("Importing..."));
    if (importData_.folders.empty()) return pause(2, [this] { addFeed(0); });
    logger().info("Importing " + std::to_string(importData_.folders.size()) + " folders");
    setProgressText(localized("Importing Folders..."));
    addFolder(0);
}

// Handles one folder and calls itself with the next index from the answer. With two folders, calls
// 0 and 1 go to the delegate, and call 2 ends the phase and pauses before the feeds.
void OPMLImportView::addFolder(std::size_t index) {
    if (isDone_) return;
    if (cancelRequested_) return stop();
    if (index == importData_.folders.size()) {
        logger().info("Completed importing " + std::to_string(importData_.folders.size()) + " folders");
        return pause(2, [this] { addFeed(0); });
    }
    std::weak_ptr<bool> alive = alive_;
    // Set before the call, since the delegate may answer before it returns; set afterwards, it
    // would stay true with nothing in progress, and a cancel during the pause would wait for an
    // answer that had already come.
    inFlight_ = true;
    delegate_->addOPMLFolder(importData_.folders[index].title, [this, alive, index] {
        if (alive.expired()) return;
        inFlight_ = false;
        addFolder(index + 1);
    });
}

void OPMLImportView::addFeed(std::size_t index) {
    // A pause that ends after a cancel finds the import over.
    if (isDone_) return;
    if (cancelRequested_) return stop();
    const auto count = importData_.feeds.size();
    // Done once for the whole phase. A plan without feeds also passes here, then finishes at once
    // because index 0 equals the count.
    if (index == 0) {
        logger().info("Importing " + std::to_string(count) + " feeds");
        setProgressText(localized("Importing Feeds..."));
        countFormat_ = localized("Importing %d of %d...");
    }
    if (index == count) return finish();
    const auto& feed = importData_.feeds[index];
    const auto id = feedEntryID(feed);
    setProcessingFeedId(id);
    setState(id, FeedState::processing);
    std::weak_ptr<bool> alive = alive_;
    inFlight_ = true;
    // The index and id are captured by value, and the entry is looked up again when the answer
    // arrives. The sheet may be gone by then, so alive is tested before any member is touched.
    delegate_->addOPMLFeed(feed.url, feed.folder, [this, alive, index, id](bool subscribed, std::exception_ptr error) {
        if (alive.expired()) return;
        inFlight_ = false;
        ++handled_;
        // An error takes precedence over the flag. Each answer raises one of the three tallies, so
        // together they add up to handled_.
        ++(error ? failed_ : subscribed ? subscribed_ : existing_);
        const auto& entry = importData_.feeds[index];
        if (error) {
            logger().error("Error importing feed: " + describe(entry) + "; error: " + errorDescription(error));
            setState(id, FeedState::failedWith(error));
        } else if (subscribed) {
            setState(id, FeedState::ok);
            logger().info("Imported feed: " + describe(entry));
        } else {
            setState(id, FeedState::existing);
            logger().info("Found existing item for feed: " + describe(entry));
        }
        // The line counts the rows done, so it never trails the rows above it.
        setProgressText(fill(countFormat_, handled_, importData_.feeds.size()));
        // Checked after the result is recorded, so the feed in progress when Cancel was pressed is
        // counted in the closing line.
        if (cancelRequested_) return stop();
        // The last feed is followed by a pause too, and the call with index equal to the count
        // then finishes. Three feeds take at least 2 + 3 x 1 = 5 seconds of pauses, besides the
        // delegate's own time.
        pause(1, [this, index] { addFeed(index + 1); });
    });
}

void OPMLImportView::finish() {
    setProgressText(localized("Completed"));
    logger().info("Completed importing...");
    markDone();
}

// The import ends early, with the line saying how far it came.
void OPMLImportView::stop() {
    QLocale locale;
    // Passing the five strings in one arg call fills the places together, so inserted text is not
    // searched for markers again. With 5 of 12 handled, 3 new, 1 existing and 1 failed, the
    // English line reads "Stopped after 5 of 12 feeds: 3 subscribed, 1 already subscribed, 1
    // failed." Rows not reached keep their initial state.
    auto line = qs(localized("Stopped after %1 of %2 feeds: %3 subscribed, %4 already subscribed, %5 failed."))
                    .arg(locale.toString(qulonglong(handled_)), locale.toString(qulonglong(importData_.feeds.size())),
                         locale.toString(qulonglong(subscribed_)), locale.toString(qulonglong(existing_)),
                         locale.toString(qulonglong(failed_)));
    setProgressText(line.toStdString());
    logger().info("Import cancelled: " + line.toStdString());
    markDone();
}

// Both endings come here, and isDone_ is not reset afterwards, so a sheet runs one import. From
// now on Escape dismisses the sheet instead of cancelling.
void OPMLImportView::markDone() {
    isDone_ = true;
    doneButton_->setEnabled(true);
    cancelButton_->setEnabled(false);
    // Also reached after a cancel, since feeds may have been subscribed before it; skipped when
    // there is no such task.
    if (auto sync = VIZidivuviv::OperationsManager::shared().task("Sync")) sync->tickle(2.0);
}

} // namespace mornex
