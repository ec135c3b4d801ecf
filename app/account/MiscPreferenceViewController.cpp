/*
 * Shows a form of miscellaneous options in which every control reads its starting value through a
 * getter and writes each change straight back through a setter, so there is no separate apply
 * step. Most of those pairs pass directly to a stored key. The two automatic-update switches also
 * involve the updater, whose own flags win over the stored keys when it exists. Automatic
 * downloads depend on automatic checks, and a signal carries a change made in code back to the
 * downloads check box.
 */
#include "app/account/MiscPreferenceViewController.h"

#include "app/account/PaneControls.h"
#include "platform/system/AppServices.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

namespace mornex::account {

MiscPreferenceViewController::MiscPreferenceViewController(UpdaterController* updater)
    : PreferencePane("misc", "Misc", "dial.max", "Miscellaneous Settings"), updater_(updater) {}

bool MiscPreferenceViewController::showUnreadCounts() const { return Keys::showUnreadCounts().value(); }
void MiscPreferenceViewController::setShowUnreadCounts(bool value) { Keys::showUnreadCounts().setValue(value); }
bool MiscPreferenceViewController::hideBookmarks() const { return Keys::hideBookmarks().value(); }
void MiscPreferenceViewController::setHideBookmarks(bool value) { Keys::hideBookmarks().setValue(value); }
std::int64_t MiscPreferenceViewController::previewLines() const { return Keys::summaryPreviewLines().value(); }
void MiscPreferenceViewController::setPreviewLines(std::int64_t value) { Keys::summaryPreviewLines().setValue(value); }
bool MiscPreferenceViewController::showMarkReadPrompt() const { return Keys::showMarkReadPrompt().value(); }
void MiscPreferenceViewController::setShowMarkReadPrompt(bool value) { Keys::showMarkReadPrompt().setValue(value); }
bool MiscPreferenceViewController::showFeedDeletePrompt() const { return Keys::showFeedDeletePrompt().value(); }
void MiscPreferenceViewController::setShowFeedDeletePrompt(bool value) { Keys::showFeedDeletePrompt().setValue(value); }
bool MiscPreferenceViewController::relaxMode() const { return Keys::relaxMode().value(); }
void MiscPreferenceViewController::setRelaxMode(bool value) { Keys::relaxMode().setValue(value); }
bool MiscPreferenceViewController::inlineFootnotes() const { return Keys::inlineFootnotes().value(); }
void MiscPreferenceViewController::setInlineFootnotes(bool value) { Keys::inlineFootnotes().setValue(value); }
// Works on the stored key alone, with or without an updater, unlike the two automatic-update
// switches below.
bool MiscPreferenceViewController::wantsBetaReleases() const { return Keys::wantsBetaReleases().value(); }
void MiscPreferenceViewController::setWantsBetaReleases(bool value) { Keys::wantsBetaReleases().setValue(value); }

// With an updater its live flag is the answer and the stored key is not consulted, so the pane
// shows what the updater will really do.
bool MiscPreferenceViewController::automaticallyCheckUpdates() const {
    return updater_ ? updater_->automaticallyChecksForUpdates : Keys::autoCheckUpdates().value();
}

// Writes the key and the updater's flag together, because the getter reads only one of them
// depending on whether an updater exists. Turning checks on leaves downloads as they were.
void MiscPreferenceViewController::setAutomaticallyCheckUpdates(bool value) {
    Keys::autoCheckUpdates().setValue(value);
    if (updater_) updater_->automaticallyChecksForUpdates = value;
    // Goes through the setter so that the key, the updater and the check box all follow. With both
    // switches on, unticking checks makes the downloads getter return true here, so downloads are
    // set to false and the signal unticks their box. If downloads are already off, nothing is
    // emitted.
    if (!value && automaticallyDownloadsUpdates()) setAutomaticallyDownloadsUpdates(false);
}

bool MiscPreferenceViewController::automaticallyDownloadsUpdates() const {
    return updater_ ? updater_->automaticallyDownloadsUpdates : Keys::autoDownloadUpdates().value();
}

// Emits on every call, even when the value is unchanged, after both the key and the updater hold
// the new value. A slot that reads the getter therefore sees the new state.
void MiscPreferenceViewController::setAutomaticallyDownloadsUpdates(bool value) {
    Keys::autoDownloadUpdates().setValue(value);
    if (updater_) updater_->automaticallyDownloadsUpdates = value;
    emit automaticallyDownloadsUpdatesChanged(value);
}

void MiscPreferenceViewController::loadView(QWidget& view) {
    auto* form = paneForm(view);
    auto label = [](const char* text) { return QString::fromStdString(localized(text)); };
    form->addRow(label("Sidebar:"), boundCheckBox("showUnreadCounts", "Show unread counts", [this] { return showUnreadCounts(); },
                                                  [this](bool v) { setShowUnreadCounts(v); }));
    form->addRow("", boundCheckBox("hideBookmarks", "Hide Bookmarks", [this] { return hideBookmarks(); },
                                   [this](bool v) { setHideBookmarks(v); }));
    auto* lines = new QSpinBox;
    lines->setObjectName("previewLines");
    // A stored number outside 0 to 5 is shown clamped, so 9 appears as 5. The lowest value, 0, is
    // displayed as the word None.
    lines->setRange(0, 5);
    lines->setSpecialValueText(label("None"));
    lines->setValue(static_cast<int>(previewLines()));
    // Connected after the initial value is set, so opening the pane never writes a clamped number
    // back to the settings.
    connect(lines, &QSpinBox::valueChanged, this, [this](int v) { setPreviewLines(v); });
    form->addRow(label("Summary preview lines:"), lines);
    form->addRow(label("Prompts:"), boundCheckBox("showMarkReadPrompt", "Ask before marking all as read",
                                                  [this] { return showMarkReadPrompt(); },
                                                  [this](bool v) { setShowMarkReadPrompt(v); }));
    form->addRow("", boundCheckBox("showFeedDeletePrompt", "Ask before deleting a feed",
                                   [this] { return showFeedDeletePrompt(); }, [this](bool v) { setShowFeedDeletePrompt(v); }));
    form->addRow(label("Reading:"), boundCheckBox("relaxMode", "Relax mode", [this] { return relaxMode(); },
                                                  [this](bool v) { setRelaxMode(v); }));
    form->addRow("", boundCheckBox("inlineFootnotes", "Show footnotes in a popover", [this] { return inlineFootnotes(); },
                                   [this](bool v) { setInlineFootnotes(v); }));
    // Updates are offered to builds outside the app store.
    if (notarized && !isMAS) {
        form->addRow(label("Updates:"), boundCheckBox("automaticallyCheckUpdates", "Automatically check for updates",
                                                      [this] { return automaticallyCheckUpdates(); },
                                                      [this](bool v) { setAutomaticallyCheckUpdates(v); }));
        auto* downloads = boundCheckBox("automaticallyDownloadsUpdates", "Automatically download updates",
                                        [this] { return automaticallyDownloadsUpdates(); },
                                        [this](bool v) { setAutomaticallyDownloadsUpdates(v); });
        connect(this, &MiscPreferenceViewController::automaticallyDownloadsUpdatesChanged, downloads, [downloads](bool v) {
            // Without the blocker, setChecked would fire toggled, which calls the setter, which
            // emits this same signal again.
            const QSignalBlocker block(downloads);
            downloads->setChecked(v);
        });
        form->addRow("", downloads);
        // Must remain the last of exactly three update rows, since the loop below hides them by
        // counting back from the end. With the ten rows built here it hides rows 7, 8 and 9;
        // another row in this block means changing that count.
        form->addRow("", boundCheckBox("wantsBetaReleases", "Include beta releases", [this] { return wantsBetaReleases(); },
                                       [this](bool v) { setWantsBetaReleases(v); }));
        // Switches for updates that never come would only mislead.
        if (!updater_ || !updater_->isAvailable())
            for (int row = form->rowCount() - 3; row < form->rowCount(); ++row) form->setRowVisible(row, false);
    }
    // Runs last because it only treats rows that are already in the form.
    nameCheckBoxesByTheirText(*form);
}

} // namespace mornex::account
