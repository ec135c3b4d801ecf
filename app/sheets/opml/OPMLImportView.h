#pragma once

// The sheet that carries out the service's import plan of an OPML file: it lists the plan's
// feeds, has its delegate make sure each folder exists, then subscribe the feeds one at a
// time, with a state on every row and a progress line above the list. It does no store or
// service work itself. Main thread only; the delegate answers by callback on the main thread.

#include "app/coordinator/OPMLImport.h"

#include <QDialog>
#include <QPointer>

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

class QLabel;
class QListView;
class QPushButton;

namespace mornex {

// The entry's identity in the sheet: its address followed directly by its folder's title.
// Two entries with the same address and folder share it (and their state).
std::string feedEntryID(const OPMLImport::Feed& feed);

// The import state of one feed entry.
class FeedState {
public:
    enum Kind { initial = 0, ok = 1, existing = 2, processing = 3, failed = 4 };

    FeedState(Kind kind = initial) : kind_(kind) {}
    static FeedState failedWith(std::exception_ptr error);
    // 0 to 3 only: a failure cannot be rebuilt from its number.
    static std::optional<FeedState> fromRawValue(long long raw);

    Kind kind() const { return kind_; }
    // A failure is its error's code plus 10000.
    long long rawValue() const;
    const std::exception_ptr& error() const { return error_; }
    bool operator==(const FeedState& other) const { return rawValue() == other.rawValue(); }

private:
    Kind kind_;
    std::exception_ptr error_;
};

// What the sheet asks of whoever runs it. Calls come one at a time, on the main thread;
// each answers through its callback, also on the main thread.
class OPMLImportViewDelegate {
public:
    virtual ~OPMLImportViewDelegate() = default;
    // Makes sure a folder of that title exists; never fails.
    virtual void addOPMLFolder(const std::string& title, std::function<void()> done) = 0;
    // True when the feed was subscribed now, false when it already was; or the error.
    virtual void addOPMLFeed(const std::string& url, const std::optional<std::string>& folder,
                             std::function<void(bool subscribed, std::exception_ptr error)> done) = 0;
    virtual void dismissOPMLImport() = 0;
};

class OPMLImportListModel;

class OPMLImportView : public QDialog {
    Q_OBJECT
public:
    // Pauses between the steps; the default waits on the shared clock.
    using Wait = std::function<void(double seconds, std::function<void()> then)>;

    OPMLImportView(OPMLImport importData, std::shared_ptr<OPMLImportViewDelegate> delegate, QWidget* parent = nullptr,
                   Wait wait = {});
    ~OPMLImportView() override;

    // Runs the import; the sheet starts it by itself the first time it is shown.
    void beginImport();
    // Stops the import after the folder or feed in progress; the progress line then says what
    // was done. The Cancel button, Escape and closing the window while it runs.
    void cancelImport();

    const OPMLImport& importData() const { return importData_; }
    const std::string& progressText() const { return progressText_; }
    const std::optional<std::string>& processingFeedId() const { return processingFeedId_; }
    // The stored state of an entry, or initial when none is stored.
    FeedState state(const OPMLImport::Feed& feed) const;
    bool isDone() const { return isDone_; }
    bool isCancelled() const { return cancelRequested_; }

    QPushButton* doneButton() const { return doneButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QListView* listView() const { return list_; }

signals:
    void progressTextChanged(const QString& text);

protected:
    void showEvent(QShowEvent* event) override;
    void reject() override;

private:
    void setProgressText(const std::string& text);
    void setProcessingFeedId(const std::string& id);
    void setState(const std::string& id, FeedState state);
    void addFolder(std::size_t index);
    void addFeed(std::size_t index);
    void finish();
    void stop();
    void markDone();
    void pause(double seconds, std::function<void()> then);

    OPMLImport importData_;
    std::shared_ptr<OPMLImportViewDelegate> delegate_;
    Wait wait_;
    std::string progressText_ = "Processing...";
    std::optional<std::string> processingFeedId_;
    std::map<std::string, FeedState> feedStates_;
    bool isDone_ = false;
    bool started_ = false;
    bool cancelRequested_ = false;
    bool inFlight_ = false;  // a folder or feed is with the delegate
    // What the feeds handled so far came to.
    std::size_t handled_ = 0, subscribed_ = 0, existing_ = 0, failed_ = 0;
    std::string countFormat_;

    QLabel* progress_ = nullptr;
    QListView* list_ = nullptr;
    QPushButton* doneButton_ = nullptr;
    QPushButton* cancelButton_ = nullptr;
    OPMLImportListModel* model_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace mornex
