#pragma once

// The four commands of the main menu that move subscriptions (OPML, converted by the sync
// service) and per-feed settings (JSON) in and out through files the user picks. Each
// disables its menu item, returns at once and runs on the main thread; store and service
// work runs on workers. The item is enabled again when the flow ends, the OPML import when
// its sheet closes.

#include <QPointer>
#include <QString>

#include <cstddef>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QAction;
class QWidget;

namespace mornex {

class BaseCoordinator;

// A file panel: its title, the name field (save panels), the file kinds it offers and what
// the panel calls them ("OPML files").
struct FilePanelSetup {
    std::string title;
    std::string nameField;
    std::vector<std::string> contentTypes;  // "opml", "xml", "json"
    std::string kindName;
};

// Where the flows show their panels and tell the user what happened.
class ImportExportHost {
public:
    virtual ~ImportExportHost() = default;
    // Modal; the chosen file, or none when cancelled.
    virtual std::optional<std::string> runOpenPanel(const FilePanelSetup& setup) = 0;
    virtual std::optional<std::string> runSavePanel(const FilePanelSetup& setup) = 0;
    virtual void presentError(std::exception_ptr error) = 0;
    // An informative alert that is not an error.
    virtual void showMessage(const std::string& text, const std::string& detail) = 0;
    // Asks before a step the user may not expect; true when they go ahead with `acceptTitle`
    // (Cancel is the default). Modal.
    virtual bool confirm(const std::string& text, const std::string& detail, const std::string& acceptTitle) = 0;
};

// Panels and alerts over a window, window-modal.
class WidgetImportExportHost : public ImportExportHost {
public:
    explicit WidgetImportExportHost(QWidget* window) : window_(window) {}
    std::optional<std::string> runOpenPanel(const FilePanelSetup& setup) override;
    std::optional<std::string> runSavePanel(const FilePanelSetup& setup) override;
    void presentError(std::exception_ptr error) override;
    void showMessage(const std::string& text, const std::string& detail) override;
    bool confirm(const std::string& text, const std::string& detail, const std::string& acceptTitle) override;

    // Where the next panel starts: the folder of the last file chosen, at first the home folder.
    static QString startFolder();
    // A panel's filter: "OPML files (*.opml *.xml)".
    static QString nameFilter(const FilePanelSetup& setup);

private:
    QPointer<QWidget> window_;
};

namespace import_export {

// An OPML import that would subscribe more new feeds than this asks first. Real subscription
// lists hold tens to a few hundred feeds; 500 already take the import sheet over eight
// minutes (one feed a second) and make 500 subscriptions on the service.
constexpr std::size_t kNewFeedsImportedWithoutAsking = 500;

// The OPML import holds its host for its whole run; the other flows drop what needs the
// host once it is gone.
void importOPML(QAction* sender, std::shared_ptr<ImportExportHost> host, std::shared_ptr<BaseCoordinator> coordinator);
void exportOPML(QAction* sender, std::weak_ptr<ImportExportHost> host);
void importFeedSettings(QAction* sender, std::weak_ptr<ImportExportHost> host,
                        std::shared_ptr<BaseCoordinator> coordinator);
void exportFeedSettings(QAction* sender, std::weak_ptr<ImportExportHost> host,
                        std::shared_ptr<BaseCoordinator> coordinator);

// A command whose flow (or sheet) is under way: disabled, and menu validation keeps it so.
void beginCommand(QAction* item);
void endCommand(QAction* item);
bool isCommandRunning(const QAction* item);

// Writes `text` to `path` in one step: a file already there is replaced whole or not at all.
void writeAtomically(const std::string& path, const std::string& text);
// Moves a file, replacing what is at `to` (the save panel asked the user).
void moveFile(const std::string& from, const std::string& to);

} // namespace import_export
} // namespace mornex
