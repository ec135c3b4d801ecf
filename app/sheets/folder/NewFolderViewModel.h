#pragma once

// The folder sheet's state: the folder value being edited (typing changes its title) and
// whether that title is acceptable. Main thread.

#include <QObject>

#include <memory>
#include <string>

namespace Plinth {
class TUFolder;
}

namespace mornex {

// A title is acceptable when, with every line feed made a blank and whitespace trimmed from
// both ends, it holds 3 to 32 user-perceived characters.
bool isValidFolderTitle(const std::string& title);

class NewFolderViewModel : public QObject {
    Q_OBJECT
public:
    NewFolderViewModel(std::shared_ptr<Plinth::TUFolder> folder, bool isEditing, QObject* parent = nullptr);

    const std::shared_ptr<Plinth::TUFolder>& folder() const { return folder_; }
    bool isEditing() const { return isEditing_; }
    bool isValid() const { return isValid_; }

signals:
    void isValidChanged(bool valid);

private:
    void recompute();

    std::shared_ptr<Plinth::TUFolder> folder_;
    bool isEditing_;
    bool isValid_ = false;
    std::shared_ptr<void> titleObservation_;
};

} // namespace mornex
