#pragma once

// The add-feed sheet: an address, an optional custom name and an optional folder, handed to
// the coordinator's add-feed operation. It validates as the user types, previews the site's
// icon, disables "Add" while an add runs, and stays open with its inputs when the add fails.
// Main thread.

#include <QDialog>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace mornex {

class BaseCoordinator;
class ImageLoadOperation;
class ViewController;

class NewFeedView : public QDialog {
    Q_OBJECT
public:
    // `url` fills the address field (the feed-scheme links and the "addFeed" action).
    NewFeedView(std::shared_ptr<BaseCoordinator> coordinator, const std::string& url, QWidget* parent = nullptr);
    ~NewFeedView() override;

    struct FolderChoice {
        std::int64_t folderID = 0;  // 0: "None"
        std::string title;
    };

    std::string url() const;
    void setUrl(const std::string& url);
    // True when the address parses; brings the icon preview up to date.
    bool isValid();
    // "None", then every stored folder in the folders' order.
    const std::vector<FolderChoice>& folders() const { return folders_; }
    // The address of the last icon preview asked for; none while the preview is empty.
    const std::optional<std::string>& previewAddress() const { return previewAddress_; }

    QLineEdit* urlField() const { return urlField_; }
    QLineEdit* customNameField() const { return customNameField_; }
    QComboBox* folderPopup() const { return folderPopup_; }
    QPushButton* addButton() const { return addButton_; }
    QPushButton* cancelButton() const { return cancelButton_; }
    QLabel* imageView() const { return imageView_; }
    // Says what the field expects while its text is no address.
    QLabel* addressHint() const { return addressHint_; }

public slots:
    void didClickAdd();
    void didClickCancel();

private:
    void loadFolders();
    void updateValidity();
    void updatePreview();

    std::shared_ptr<BaseCoordinator> coordinator_;
    std::vector<FolderChoice> folders_;
    std::optional<std::string> previewAddress_;
    std::unique_ptr<ImageLoadOperation> previewLoad_;
    bool adding_ = false;

    QLineEdit* urlField_;
    QLineEdit* customNameField_;
    QComboBox* folderPopup_;
    QLabel* imageView_;
    QPushButton* addButton_;
    QPushButton* cancelButton_;
    QLabel* addressHint_ = nullptr;
};

// Shows a presented add-feed controller as its sheet over `window`, filled in with its address;
// false for any other controller. Closing the sheet dismisses the controller from the split view.
bool showNewFeedSheet(const std::shared_ptr<ViewController>& controller,
                      const std::shared_ptr<BaseCoordinator>& coordinator, QWidget* window);

} // namespace mornex
