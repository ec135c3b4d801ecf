/*
 * Runs the import and export commands for subscriptions and feed settings, from file panel to
 * closing message. A flow disables its menu item, moves to a later turn of the main loop, and
 * alternates between panels on the main thread and file or service work on a worker. Its ways out
 * lead through finish, which shows an error if there is one and enables the item again; an OPML
 * import that goes ahead instead hands the item to its sheet. The flows reach the user through
 * ImportExportHost, whose widget version here supplies real dialogs. The last folder used and the
 * set of running commands are shared by all flows.
 */
#include "app/sheets/opml/ImportExportFlows.h"

#include "app/coordinator/ui/ErrorText.h"
#include "Networking/FeedsManager/FeedsManager+Folders.h"
#include "app/coordinator/BaseCoordinator.h"
#include "app/coordinator/OPMLImport.h"
#include "app/sheets/opml/OPMLImportSheet.h"
#include "platform/Plinth/model/FeedMO.h"
#include "platform/system/Constants.h"
#include "platform/VIZidivuviv/Executors.h"
#include "platform/VIZidivuviv/MainThread.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <QAction>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QMessageBox>
#include <QPushButton>
#include <QSaveFile>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <variant>

namespace mornex {

using VIZidivuviv::assertMainThread;
using VIZidivuviv::postToMain;

namespace {

QString toQ(const std::string& s) { return QString::fromStdString(s); }

// Shared by the open and save panels for the life of the process; it stays empty until a file is
// first chosen.
QString& lastFolder() {
    static QString folder;
    return folder;
}

// The panels of the next flows start where the user went last.
void rememberFolder(const QString& file) { lastFolder() = QFileInfo(file).absolutePath(); }

// Shows only the last part of the path: for /data/list.xml the text names “list.xml”.
MornexError fileError(const std::string& what, const std::string& path, const std::string& why) {
    return MornexError("File", 4, what + " \u201c" + std::filesystem::path(path).filename().string() + "\u201d: " + why);
}

// A file that cannot be written into a folder that is not there: the folder is named, since
// the file's own name says nothing of what is missing.
MornexError writeError(const std::string& path, const std::string& why) {
    std::error_code ec;
    std::optional<std::filesystem::path> missing;
    // Climbs from the file's folder until one exists or the root is reached, so the last value
    // kept is the topmost missing folder. With only /a present, /a/b/c/f.xml tests /a/b/c, then
    // /a/b, stops at /a and reports /a/b.
    for (auto folder = std::filesystem::absolute(path, ec).parent_path();
         !folder.empty() && !std::filesystem::exists(folder, ec) && folder != folder.parent_path(); folder = folder.parent_path())
        missing = folder;
    // With the whole folder chain in place, the cause lies elsewhere and the given reason is shown
    // as it is.
    if (!missing) return fileError("Cannot write", path, why);
    return MornexError("File", 4,
                       "Cannot write \u201c" + std::filesystem::path(path).filename().string() + "\u201d: the folder \u201c" +
                           missing->string() + "\u201d does not exist. Choose a folder that exists.");
}

// Holds the actions between beginCommand and endCommand. The pointers serve as keys and are not
// followed.
std::set<const QAction*>& runningCommands() {
    static std::set<const QAction*> running;
    return running;
}

// Ends a flow: the error first, when there is one (and someone to show it), then the item.
void finish(QAction* sender, const std::weak_ptr<ImportExportHost>& host, std::exception_ptr error = nullptr) {
    // The action can be destroyed before the posted step runs; the guarded pointer then turns null
    // and endCommand ignores it.
    QPointer<QAction> item(sender);
    postToMain([item, host, error] {
        if (error)
            if (auto h = host.lock()) h->presentError(error);
        import_export::endCommand(item);
    });
}

// Where an export went, in words.
std::string savedTo(const std::string& path) { return localized("Saved as") + " \u201c" + path + "\u201d."; }

// Ends a flow by writing the chosen file on a worker (a disk may keep a write waiting), then
// saying where it went; a failed write is shown instead.
void finishWriting(QAction* sender, const std::weak_ptr<ImportExportHost>& host, std::function<void()> write,
                   std::string message, std::string path) {
    // The write reports failure by throwing. On success the message is shown and finish gets a
    // null error; on failure the message is skipped and finish presents the error.
    QPointer<QAction> item(sender);
    VIZidivuviv::runAsync(std::move(write), [item, host, message = std::move(message), path = std::move(path)](
                                                std::exception_ptr error) {
        if (!error)
            if (auto h = host.lock()) h->showMessage(message, savedTo(path));
        finish(item, host, error);
    });
}

// The service refuses a file it cannot read as OPML with a bare status; say what that means
// and what to do instead.
std::exception_ptr explainImportFailure(std::exception_ptr error) {
    // An exception_ptr can be examined only by rethrowing it. Exceptions of other types are
    // swallowed by the last handler, and the untouched original is returned below.
    try {
        std::rethrow_exception(error);
    } catch (const MornexError& e) {
        // The new error keeps the status: a 415 becomes this text with code 415, while a 500
        // passes through unchanged.
        if (e.domain() == kMornexErrorDomain && (e.code() == 400 || e.code() == 415 || e.code() == 422))
            return std::make_exception_ptr(
                makeError(localized("The file you chose is not an OPML subscription list. Choose an OPML file exported "
                                    "from a feed reader; its name usually ends in .opml."),
                          e.code()));
    } catch (...) {
    }
    return error;
}

// Starts a flow: the item is disabled and the flow runs in a later turn of the main loop.
void start(QAction* sender, std::function<void()> flow) {
    assertMainThread();
    // Done at once and not in the posted step, so the item cannot be triggered again before the
    // flow gets its turn.
    import_export::beginCommand(sender);
    postToMain(std::move(flow));
}

const FilePanelSetup kOPMLOpen{"Import OPML", {}, {"opml", "xml"}, "OPML files"};

// Addresses of the plan that are no subscription yet (matched as the import matches them).
std::size_t newFeedCount(const BaseCoordinator& coordinator, const OPMLImport& plan) {
    // Sets make repeated addresses count once: with A subscribed and a plan of A, B, B, C, the
    // result is 2.
    std::set<std::string> subscribed, fresh;
    for (const auto& feed : coordinator.feeds())
        if (feed->url()) subscribed.insert(*feed->url());
    for (const auto& entry : plan.feeds)
        if (!subscribed.count(entry.url)) fresh.insert(entry.url);
    return fresh.size();
}

// Whether the user wants a large import to go ahead, told how many feeds and how long.
bool confirmLargeImport(ImportExportHost& host, std::size_t newFeeds, std::size_t entries) {
    // Exactly the limit still goes ahead without a question.
    if (newFeeds <= import_export::kNewFeedsImportedWithoutAsking) return true;
    QLocale locale;
    // Rounds up to whole minutes over all entries, not only the new ones: 58 entries make 60
    // seconds and 1 minute, 59 make 61 seconds and 2 minutes.
    const auto minutes = (entries + 2 + 59) / 60;  // a second a feed, after two
    // From 120 minutes on, the time is given in hours rounded to the nearest: 149 minutes read as
    // 2 hours, 150 as 3.
    const auto time = minutes < 120 ? QString::fromStdString(localized("about %1 minutes")).arg(minutes)
                                    : QString::fromStdString(localized("about %1 hours")).arg((minutes + 30) / 60);
    const auto count = locale.toString(qulonglong(newFeeds));
    return host.confirm(
        QString::fromStdString(localized("Import %1 new feeds?")).arg(count).toStdString(),
        QString::fromStdString(localized("The file lists %1 feeds you do not subscribe to yet. Subscribing them one at a "
                                         "time takes %2; you can stop the import with Cancel at any time."))
            .arg(count, time)
            .toStdString(),
        "Import");
}

} // namespace

QString WidgetImportExportHost::startFolder() {
    const QString& last = lastFolder();
    // The remembered folder may have been removed or unmounted since, so it is checked on each
    // use, with the home folder as fallback.
    return !last.isEmpty() && QFileInfo(last).isDir() ? last : QDir::homePath();
}

// Builds the filter in Qt's form: types opml and xml with the kind "OPML files" give "OPML files
// (*.opml *.xml)" when the kind has no translation. Without types the filter is empty and the
// panel does not restrict files.
QString WidgetImportExportHost::nameFilter(const FilePanelSetup& setup) {
    QStringList patterns;
    for (const auto& type : setup.contentTypes) patterns << "*." + toQ(type);
    if (patterns.isEmpty()) return {};
    const QString kind = setup.kindName.empty() ? QString() : toQ(localized(setup.kindName)) + " ";
    return QString("%1(%2)").arg(kind, patterns.join(' '));
}

std::optional<std::string> WidgetImportExportHost::runOpenPanel(const FilePanelSetup& setup) {
    auto file = QFileDialog::getOpenFileName(window_, toQ(localized(setup.title)), startFolder(), nameFilter(setup));
    // An empty name means the panel was cancelled; the remembered folder then stays as it was.
    if (file.isEmpty()) return std::nullopt;
    rememberFolder(file);
    return file.toStdString();
}

std::optional<std::string> WidgetImportExportHost::runSavePanel(const FilePanelSetup& setup) {
    auto file = QFileDialog::getSaveFileName(window_, toQ(localized(setup.title)),
                                             QDir(startFolder()).filePath(toQ(setup.nameField)), nameFilter(setup));
    if (file.isEmpty()) return std::nullopt;
    rememberFolder(file);
    return file.toStdString();
}

void WidgetImportExportHost::presentError(std::exception_ptr error) {
    showErrorAlert(window_, error);
}

// Blocks in a nested event loop until the user answers, so the caller gets the choice as a plain
// return value.
bool WidgetImportExportHost::confirm(const std::string& text, const std::string& detail, const std::string& acceptTitle) {
    QMessageBox box(QMessageBox::Question, toQ(localized("Import OPML")), toQ(text), QMessageBox::NoButton, window_);
    box.setObjectName("confirmation");
    box.setInformativeText(toQ(detail));
    giveReadingWidth(&box);
    auto* accept = box.addButton(toQ(localized(acceptTitle)), QMessageBox::AcceptRole);
    auto* cancel = box.addButton(QMessageBox::Cancel);
    // Cancel is both the default and the escape button, so pressing Enter straight away, pressing
    // Escape or closing the box all decline.
    box.setDefaultButton(cancel);
    box.setEscapeButton(cancel);
    box.exec();
    return box.clickedButton() == accept;
}

void WidgetImportExportHost::showMessage(const std::string& text, const std::string& detail) {
    // Lives on the heap because open returns at once: the flow goes on while the box is still up,
    // and closing the box deletes it.
    auto* box = new QMessageBox(QMessageBox::Information, QString(), toQ(text), QMessageBox::Ok, window_);
    box->setObjectName("message");
    box->setInformativeText(toQ(detail));
    giveReadingWidth(box);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
}

namespace import_export {

// Pairs with endCommand. Null is accepted in both, since the flows pass guarded pointers whose
// action may be gone.
void beginCommand(QAction* item) {
    if (!item) return;
    runningCommands().insert(item);
    item->setEnabled(false);
}

void endCommand(QAction* item) {
    if (!item) return;
    runningCommands().erase(item);
    item->setEnabled(true);
}

bool isCommandRunning(const QAction* item) { return item && runningCommands().count(item) > 0; }

void writeAtomically(const std::string& path, const std::string& text) {
    // QSaveFile writes to a temporary file and puts it in place on commit, so a failure leaves an
    // existing file at the path as it was.
    QSaveFile file(toQ(path));
    if (!file.open(QIODevice::WriteOnly)) throw writeError(path, file.errorString().toStdString());
    // Commit is reached only after every byte was taken; a short write skips it, and the temporary
    // file is discarded.
    if (file.write(text.data(), static_cast<qint64>(text.size())) != static_cast<qint64>(text.size()) || !file.commit())
        throw writeError(path, file.errorString().toStdString());
}

void moveFile(const std::string& from, const std::string& to) {
    std::error_code ec;
    // A plain rename is tried first, as it needs no copying; the error code tells which of the
    // cases below applies.
    std::filesystem::rename(from, to, ec);
    if (ec == std::errc::cross_device_link) {
        // Another file system: a copy that lands whole, then the original goes.
        std::ifstream in(from, std::ios::binary);
        if (!in) throw fileError("Cannot read", from, std::strerror(errno));
        std::ostringstream data;
        data << in.rdbuf();
        // Throws on failure, so the original is removed only once the copy is complete.
        writeAtomically(to, data.str());
        std::filesystem::remove(from, ec);
        return;
    }
    // This code can mean a missing source or a missing target folder. If the source is there, the
    // target is at fault, and writeError can name the absent folder.
    if (ec == std::errc::no_such_file_or_directory && std::filesystem::exists(from)) throw writeError(to, ec.message());
    if (ec) throw fileError("Cannot move", from, ec.message());
}

// The host is held strongly here, unlike in the other flows, so it stays alive through the panel,
// the worker step and the confirmation.
void importOPML(QAction* sender, std::shared_ptr<ImportExportHost> host, std::shared_ptr<BaseCoordinator> coordinator) {
    QPointer<QAction> item(sender);
    start(sender, [item, host, coordinator] {
        auto file = host->runOpenPanel(kOPMLOpen);
        if (!file) return finish(item, host);
        VIZidivuviv::runAsync([coordinator, path = *file] { return coordinator->importDataFromOPML(path); },
                              [item, host, coordinator](std::optional<OPMLImport> plan, std::exception_ptr error) {
                                  // Checked before the plan is touched, because the plan is
                                  // dereferenced without a test of its own from here on.
                                  if (error) return finish(item, host, explainImportFailure(error));
                                  // The question depends on the new feeds, but the time estimate
                                  // uses every entry of the plan. Declining ends the flow with
                                  // nothing shown.
                                  if (!confirmLargeImport(*host, newFeedCount(*coordinator, *plan), plan->feeds.size()))
                                      return finish(item, host);
                                  // The sheet has the item now and gives it back when it closes.
                                  showOPMLImport(*coordinator, item, std::move(*plan));
                              });
    });
}

void exportOPML(QAction* sender, std::weak_ptr<ImportExportHost> host) {
    QPointer<QAction> item(sender);
    start(sender, [item, host] {
        // The document is made before the save panel opens, so a failed export never asks for a
        // file name. The qualifier picks the function outside import_export, since the one here
        // has the same name.
        VIZidivuviv::runAsync([] { return mornex::exportOPML(FeedsManager::shared()); },
                              [item, host](std::optional<std::string> document, std::exception_ptr error) {
                                  if (error) return finish(item, host, error);
                                  // The host is held weakly while the worker runs; if it is gone
                                  // by now, the flow ends without a panel and the item is still
                                  // given back.
                                  auto h = host.lock();
                                  if (!h) return finish(item, host);
                                  auto path = h->runSavePanel(
                                      {"Save OPML Export", "mornex-opml.xml", {"opml", "xml"}, "OPML files"});
                                  if (!path) return finish(item, host);
                                  finishWriting(
                                      item, host, [path = *path, document = std::move(*document)] { writeAtomically(path, document); },
                                      localized("Subscriptions exported."), *path);
                              });
    });
}

namespace {

// What a finished import did, in words: what was applied, or why nothing was.
void reportImport(ImportExportHost& host, const FeedSettingsImportReport& report) {
    std::set<std::string> feeds;
    // The part before the first dot is the feed, so "7.a" and "7.b" are two settings of one feed.
    // A key without a dot counts whole.
    for (const auto& key : report.applied) feeds.insert(key.substr(0, key.find('.')));
    const auto skipped = report.skipped.empty() ? std::string()
                                                : " Entries skipped: " + std::to_string(report.skipped.size()) + ".";
    if (report.applied.empty()) {
        host.showMessage(localized("No feed settings were imported."),
                         localized("No entry of the file names a setting of a feed you subscribe to.") + skipped);
        return;
    }
    host.showMessage(localized("Feed settings imported."), "Applied " + std::to_string(report.applied.size()) +
                                                               " settings to " + std::to_string(feeds.size()) +
                                                               " feeds." + skipped);
}

// The whole file, refused when it is not a plain file (a pipe would never end) or larger
// than an import file can be; never more than that is read, even if it grows meanwhile.
std::string readImportFile(const std::string& path) {
    // Shared by the check of the reported size and the check made while reading.
    const auto tooLarge = [] {
        return makeError(localized("The file is too large to hold feed settings (over 10 MB). Choose a feed-settings "
                                   "file exported from Mornex."),
                         500);
    };
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec) throw fileError("Cannot read", path, ec.message());
    if (!std::filesystem::is_regular_file(status)) throw fileError("Cannot read", path, "it is not a file");
    // On failure file_size returns the largest possible number, which would look too large; the
    // error code, tested after the call has set it, rules that out and leaves the problem to the
    // open below.
    if (std::filesystem::file_size(path, ec) > kMaximumImportFileBytes && !ec) throw tooLarge();
    std::ifstream in(path, std::ios::binary);
    if (!in) throw fileError("Cannot read", path, std::strerror(errno));
    std::string text;
    std::vector<char> buffer(64 * 1024);
    // The last, partly filled read fails but still delivers bytes, hence the gcount test. A 100 KB
    // file comes as one full buffer of 64 KB, then a failed read with the rest, then a failed read
    // with nothing, which ends the loop.
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        text.append(buffer.data(), static_cast<std::size_t>(in.gcount()));
        if (text.size() > kMaximumImportFileBytes) throw tooLarge();
    }
    // Reaching the end sets only the end and fail flags; bad means that the reading itself broke
    // off.
    if (in.bad()) throw fileError("Cannot read", path, std::strerror(errno));
    return text;
}

// The file's settings by feed, or why it holds none. Worker thread.
std::variant<nlohmann::json, std::string> readSettingsFile(const std::string& path) {
    const auto text = readImportFile(path);
    // Caught before parsing, as the parser would report empty text as a syntax error.
    if (text.empty()) return localized("The file is empty.");
    nlohmann::json json;
    try {
        json = nlohmann::json::parse(text);
    } catch (const nlohmann::json::parse_error& e) {
        throw MornexError("JSON", 3840, e.what());
    }
    // {"7": {"a": 1}} passes and {"7": 1} does not. An empty object passes too, since all_of holds
    // for no elements.
    const bool shaped = json.is_object() && std::all_of(json.begin(), json.end(), [](const auto& v) { return v.is_object(); });
    if (!shaped) return localized("The file does not hold feed settings: each entry must be a feed id with its settings.");
    return json;
}

} // namespace

void importFeedSettings(QAction* sender, std::weak_ptr<ImportExportHost> host, std::shared_ptr<BaseCoordinator> coordinator) {
    QPointer<QAction> item(sender);
    start(sender, [item, host, coordinator] {
        auto h = host.lock();
        if (!h) return finish(item, host);
        auto path = h->runOpenPanel({"Import Feed Settings", {}, {"json"}, "JSON files"});
        if (!path) return finish(item, host);
        // Reading and parsing a file of up to the limit is no work for the main thread.
        using Outcome = std::variant<FeedSettingsImportReport, std::string>;
        // The completion tells three endings apart: an exception for failures, a string for a file
        // without usable settings, and a report for an import that was carried out.
        VIZidivuviv::runAsync(
            [coordinator, path = *path]() -> Outcome {
                auto contents = readSettingsFile(path);
                if (auto* why = std::get_if<std::string>(&contents)) return *why;
                return coordinator->importFeedSettings(std::get<nlohmann::json>(contents));
            },
            [item, host](std::optional<Outcome> outcome, std::exception_ptr error) {
                if (error) return finish(item, host, error);
                // A vanished host only drops the message; finish below runs in either case, so the
                // item does not stay disabled.
                if (auto h = host.lock()) {
                    if (auto* why = std::get_if<std::string>(&*outcome))
                        h->showMessage(localized("No feed settings were imported."), *why);
                    else
                        reportImport(*h, std::get<FeedSettingsImportReport>(*outcome));
                }
                finish(item, host);
            });
    });
}

void exportFeedSettings(QAction* sender, std::weak_ptr<ImportExportHost> host, std::shared_ptr<BaseCoordinator> coordinator) {
    QPointer<QAction> item(sender);
    start(sender, [item, host, coordinator] {
        // The worker returns the path of a file, not its contents. Its name becomes the suggestion
        // in the save panel, and the file is then moved to the chosen place.
        VIZidivuviv::runAsync([coordinator] { return coordinator->exportFeedSettings(); },
                              [item, host](std::optional<std::string> file, std::exception_ptr error) {
                                  if (error) return finish(item, host, error);
                                  auto h = host.lock();
                                  if (!h) return finish(item, host);
                                  const auto name = std::filesystem::path(*file).filename().string();
                                  auto path = h->runSavePanel({"Save Feed Settings", name, {"json"}, "JSON files"});
                                  if (!path) return finish(item, host);
                                  // The move runs on a worker because it becomes a full copy when
                                  // the target is on another file system.
                                  finishWriting(
                                      item, host, [from = *file, to = *path] { moveFile(from, to); },
                                      localized("Feed settings exported."), *path);
                              });
    });
}

} // namespace import_export
} // namespace mornex
