#pragma once

#include "platform/MornexArticleReader/ReaderTypes.h"

#include <QFont>

#include <optional>

namespace MornexArticleReader {

// Fonts and spacing of rendered articles, from the preferences last handed to it.
// Main thread.
class TypeFactory {
public:
    static TypeFactory& shared();

    const std::optional<FontPrefs>& fontPrefs() const { return prefs_; }
    void updateFontPrefs(const MornexReaderPrefs& prefs);
    void updateFontPrefs(const FontPrefs& prefs);

    // Body size in points: the system size while that is chosen (or no size is set).
    double bodyPointSize() const;
    double lineSpacing() const;
    QFont paragraphFont() const;
    // Levels 1 to 6; anything else reads as 2.
    QFont headingFont(int level) const;
    QFont codeFont() const;
    QFont captionFont() const;
    QFont titleFont() const;

private:
    // `family`, an installed family chosen by name, wins over `font` when not empty.
    QFont make(MornexFonts font, const std::string& family, double pointSize) const;
    QFont paragraphFace(double pointSize) const;
    QFont headingFace(double pointSize) const;
    std::optional<FontPrefs> prefs_;
};

} // namespace MornexArticleReader
