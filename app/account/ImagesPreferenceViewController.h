#pragma once

// The Images pane: image resolution and loading, cover images, the image proxy and GIFs.

#include "app/account/PreferencesController.h"

#include <string>

namespace mornex::account {

class ImagesPreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    ImagesPreferenceViewController();

    // "Low Res", "Medium Res", "High Res".
    static const std::vector<std::string>& bandwidthTitles();
    // "Never Load Images", "Wireless Only", "Always Load Images".
    static const std::vector<std::string>& loadingTitles();

    std::string bandwidthOption() const;
    void setBandwidthOption(const std::string& title);
    std::string loadingOption() const;
    void setLoadingOption(const std::string& title);
    bool coverImages() const;
    void setCoverImages(bool value);
    bool imageProxy() const;
    void setImageProxy(bool value);
    bool autoloadGIF() const;
    void setAutoloadGIF(bool value);

protected:
    void loadView(QWidget& view) override;
};

} // namespace mornex::account
