#pragma once

// The Reader pane: paragraph and heading fonts, line spacing and font size.

#include "app/account/PreferencesController.h"

#include <string>

namespace mornex::account {

class ArticlePreferenceViewController : public PreferencePane {
    Q_OBJECT
public:
    ArticlePreferenceViewController();

    // The titles the font choices offer, in order: the fonts this machine has, and the one
    // stored as `current` (a stored text) even when it lacks it.
    static std::vector<std::string> fontTitles(const std::string& current = {});
    // The stored text for a font title (a named font, or an installed family by its name);
    // empty for a title that names neither.
    static std::string fontRawValue(const std::string& title);

    // The font's own title (an installed family's name), empty when the stored text names
    // neither.
    std::string paragraphFont() const;
    void setParagraphFont(const std::string& title);
    std::string headingFont() const;
    void setHeadingFont(const std::string& title);
    // Shortest decimal form, at least one digit after the point ("1.4").
    std::string lineSpacing() const;
    // Text that is not a number leaves the spacing as it was.
    void setLineSpacing(const std::string& text);
    // "System", or the size in points.
    std::string fontSize() const;
    void setFontSize(const std::string& text);

protected:
    void loadView(QWidget& view) override;
};

} // namespace mornex::account
