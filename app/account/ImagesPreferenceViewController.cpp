/*
 * Lets the user choose how images are loaded and shown, with the stored settings as the only
 * state. The two combo boxes show titles while the settings hold the numbers 0 to 2, so titleOf
 * and storedOf translate on each read and write. The three check boxes pass their values through
 * unchanged. loadView ties each control to its getter and setter.
 */
#include "app/account/ImagesPreferenceViewController.h"

#include "app/account/PaneControls.h"
#include "platform/system/Constants.h"
#include "platform/system/SettingsKeys.h"

namespace mornex::account {

namespace {

// 0 and 1 name their own titles; anything else is the last.
std::string titleOf(std::int64_t stored, const std::vector<std::string>& titles) {
    // The stored number is the index into titles, tested before use so that a stray value cannot
    // read outside the list. A stored 1 gives titles[1], while 7 or -1 gives titles[2]; the list
    // therefore needs at least three entries.
    return localized(stored == 0 || stored == 1 ? titles[stored] : titles[2]);
}

// Reverse of titleOf. It compares localized text, so the title must be in the form titleOf
// returns. "Wireless Only" fails the first test, matches the second and is stored as 1; a title
// that matches neither is stored as 2.
std::int64_t storedOf(const std::string& title, const std::vector<std::string>& titles) {
    if (title == localized(titles[0])) return 0;
    if (title == localized(titles[1])) return 1;
    return 2;
}

} // namespace

ImagesPreferenceViewController::ImagesPreferenceViewController()
    : PreferencePane("images", "Images", "photo.on.rectangle", "Image Settings") {}

// The order is part of the stored format, because a title's position is the number saved.
// Reordering the list would change the meaning of settings already on disk.
const std::vector<std::string>& ImagesPreferenceViewController::bandwidthTitles() {
    static const std::vector<std::string> titles{"Low Res", "Medium Res", "High Res"};
    return titles;
}

// Follows the same rule: position 0 must stay the option that loads nothing, since a saved 0 is
// read back as the first title.
const std::vector<std::string>& ImagesPreferenceViewController::loadingTitles() {
    static const std::vector<std::string> titles{"Never Load Images", "Wireless Only", "Always Load Images"};
    return titles;
}

std::string ImagesPreferenceViewController::bandwidthOption() const {
    return titleOf(Keys::imageBandwidth().value(), bandwidthTitles());
}
void ImagesPreferenceViewController::setBandwidthOption(const std::string& title) {
    Keys::imageBandwidth().setValue(storedOf(title, bandwidthTitles()));
}
std::string ImagesPreferenceViewController::loadingOption() const {
    return titleOf(Keys::imageLoading().value(), loadingTitles());
}
void ImagesPreferenceViewController::setLoadingOption(const std::string& title) {
    Keys::imageLoading().setValue(storedOf(title, loadingTitles()));
}
bool ImagesPreferenceViewController::coverImages() const { return Keys::showArticleCoverImages().value(); }
void ImagesPreferenceViewController::setCoverImages(bool value) { Keys::showArticleCoverImages().setValue(value); }
bool ImagesPreferenceViewController::imageProxy() const { return Keys::useImageProxy().value(); }
void ImagesPreferenceViewController::setImageProxy(bool value) { Keys::useImageProxy().setValue(value); }
bool ImagesPreferenceViewController::autoloadGIF() const { return Keys::autoloadGIF().value(); }
void ImagesPreferenceViewController::setAutoloadGIF(bool value) { Keys::autoloadGIF().setValue(value); }

void ImagesPreferenceViewController::loadView(QWidget& view) {
    auto* form = paneForm(view);
    form->addRow(QString::fromStdString(localized("Resolution:")),
                 boundComboBox("bandwidthOption", bandwidthTitles(), [this] { return bandwidthOption(); },
                               [this](const std::string& t) { setBandwidthOption(t); }));
    form->addRow(QString::fromStdString(localized("Load images:")),
                 boundComboBox("loadingOption", loadingTitles(), [this] { return loadingOption(); },
                               [this](const std::string& t) { setLoadingOption(t); }));
    // The empty label leaves the check boxes in the field column, lined up beneath the combo
    // boxes.
    form->addRow("", boundCheckBox("coverImages", "Show article cover images", [this] { return coverImages(); },
                                   [this](bool v) { setCoverImages(v); }));
    form->addRow("", boundCheckBox("imageProxy", "Load images through the image proxy", [this] { return imageProxy(); },
                                   [this](bool v) { setImageProxy(v); }));
    form->addRow("", boundCheckBox("autoloadGIF", "Play animated GIFs automatically", [this] { return autoloadGIF(); },
                                   [this](bool v) { setAutoloadGIF(v); }));
}

} // namespace mornex::account
