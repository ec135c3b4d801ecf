#pragma once

#include <QObject>

#include <optional>
#include <string>

namespace mornex {

// The application's badge: announced to the desktop's launcher with the launcher-entry
// D-Bus signal, and kept here for the window title. Main thread.
class DockTile : public QObject {
    Q_OBJECT
public:
    static DockTile& shared();

    // The label shown on the badge; nothing removes it. A count shows as its decimal text.
    std::optional<std::string> badgeLabel() const { return label_; }
    void setBadgeLabel(std::optional<std::string> label);

    // The desktop entry the launcher knows the application by.
    static constexpr const char* kApplicationURI = "application://mornex.desktop";
    static constexpr const char* kObjectPath = "/com/halvorsoft/mornex/LauncherEntry";

signals:
    void badgeLabelChanged();

private:
    std::optional<std::string> label_;
};

} // namespace mornex
