#pragma once

// The reset sheet's choices. "Everything" and the four single kinds exclude each other:
// choosing a single kind clears "everything", choosing "everything" clears the single kinds.
// Main thread.

#include <QObject>

#include <cstdint>
#include <vector>

namespace mornex {

enum class ResetTypes : std::int64_t;

class ResetModelView : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    bool customFeeds() const { return customFeeds_; }
    bool folders() const { return folders_; }
    bool feeds() const { return feeds_; }
    bool push() const { return push_; }
    bool all() const { return all_; }
    void setCustomFeeds(bool v) { setSingle(customFeeds_, v); }
    void setFolders(bool v) { setSingle(folders_, v); }
    void setFeeds(bool v) { setSingle(feeds_, v); }
    void setPush(bool v) { setSingle(push_, v); }
    void setAll(bool v);

    // At least one choice is made.
    bool isValid() const { return isValid_; }
    // What a reset sends: the whole account alone, else the chosen kinds in a fixed order.
    std::vector<ResetTypes> resetTypes() const;

signals:
    // After every change of a choice, also when validity stays the same.
    void isValidChanged(bool valid);
    void choicesChanged();

private:
    void setSingle(bool& field, bool v);
    void publish();

    bool customFeeds_ = false;
    bool folders_ = false;
    bool feeds_ = false;
    bool push_ = false;
    bool all_ = false;
    bool isValid_ = false;
};

} // namespace mornex
