#pragma once

// The Misc pane: list and sidebar switches, footnotes, and the software-update switches,
// which act on the application's updater as well as the stored settings.

#include "app/account/PreferencesController.h"

#include <cstdint>

namespace mornex::account {

class MiscPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    // `updater` may be null: the update switches then follow the stored settings only.
    explicit MiscPreferenceViewController(UpdaterController* updater);

    bool showUnreadCounts() const;
    void setShowUnreadCounts(bool value);
    bool hideBookmarks() const;
    void setHideBookmarks(bool value);
    std::int64_t previewLines() const;
    void setPreviewLines(std::int64_t value);
    bool showMarkReadPrompt() const;
    void setShowMarkReadPrompt(bool value);
    bool showFeedDeletePrompt() const;
    void setShowFeedDeletePrompt(bool value);
    bool relaxMode() const;
    void setRelaxMode(bool value);
    bool inlineFootnotes() const;
    void setInlineFootnotes(bool value);
    bool wantsBetaReleases() const;
    void setWantsBetaReleases(bool value);
    bool automaticallyCheckUpdates() const;
    // Turning checks off turns automatic downloads off too.
    void setAutomaticallyCheckUpdates(bool value);
    bool automaticallyDownloadsUpdates() const;
    void setAutomaticallyDownloadsUpdates(bool value);

    const bool notarized = true;
    const bool isMAS = false;

signals:
    void automaticallyDownloadsUpdatesChanged(bool value);

protected:
    void loadView(QWidget& view) override;

private:
    UpdaterController* updater_;
};

} // namespace mornex::account
