/*
 * Builds the fonts of the article view from one process-wide copy of the preferences. The
 * paragraph, heading, caption and title fonts scale the body size and pass through a face method
 * to make, which picks the families, while the code font starts from the system's fixed font.
 * Fonts are built anew on each call, so changed preferences reach just the fonts asked for
 * afterwards. Until preferences are handed in, the application font and a spacing of 1.4 apply.
 */
#include "platform/MornexArticleReader/TypeFactory.h"

#include <QApplication>
#include <QFontDatabase>
#include <QStringList>

namespace MornexArticleReader {

TypeFactory& TypeFactory::shared() {
    static TypeFactory factory;
    return factory;
}

void TypeFactory::updateFontPrefs(const MornexReaderPrefs& prefs) { prefs_ = FontPrefs::from(prefs); }
void TypeFactory::updateFontPrefs(const FontPrefs& prefs) { prefs_ = prefs; }

double TypeFactory::bodyPointSize() const {
    if (prefs_ && !prefs_->useSystemFontSizing && prefs_->fontSize > 0) return prefs_->fontSize;
    // Reading text sits a little above the interface size.
    double system = QApplication::font().pointSizeF();
    // Qt reports -1 for a font sized in pixels; 10 then stands in, which gives a body size of 13.
    return (system > 0 ? system : 10) + 3;
}

double TypeFactory::lineSpacing() const {
    double s = prefs_ ? prefs_->lineSpacing : 1.4;
    // The bounds themselves are excluded, and NaN fails both comparisons, so these also give 1.4.
    return s > 0.5 && s < 4 ? s : 1.4;
}

QFont TypeFactory::make(MornexFonts font, const std::string& family, double pointSize) const {
    QFont f = QApplication::font();
    if (!family.empty()) {
        // The application's own family stays second, for when the chosen one is missing or lacks a
        // character.
        f.setFamilies({QString::fromStdString(family), f.family()});
    } else if (font != MornexFonts::system) {
        QStringList list;
        for (const auto& family : families(font)) list << QString::fromStdString(family);
        f.setFamilies(list);
        f.setStyleHint(isSerif(font) ? QFont::Serif : QFont::SansSerif);
    }
    f.setPointSizeF(pointSize);
    return f;
}

QFont TypeFactory::paragraphFace(double pointSize) const {
    return prefs_ ? make(prefs_->paragraphFont, prefs_->paragraphFamily, pointSize) : make(MornexFonts::system, {}, pointSize);
}

QFont TypeFactory::headingFace(double pointSize) const {
    return prefs_ ? make(prefs_->headingFont, prefs_->headingFamily, pointSize) : make(MornexFonts::system, {}, pointSize);
}

QFont TypeFactory::paragraphFont() const {
    return paragraphFace(bodyPointSize());
}

QFont TypeFactory::headingFont(int level) const {
    static const double scale[] = {1.6, 1.35, 1.18, 1.06, 1.0, 0.92};
    // Must come before the table lookup, which uses level - 1 as its index. Level 9 becomes 2, so
    // a body size of 10 gives a heading of 13.5.
    if (level < 1 || level > 6) level = 2;
    QFont f = headingFace(bodyPointSize() * scale[level - 1]);
    f.setWeight(level <= 3 ? QFont::Bold : QFont::DemiBold);
    return f;
}

QFont TypeFactory::codeFont() const {
    QFont f = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    f.setPointSizeF(bodyPointSize() * 0.88);
    return f;
}

QFont TypeFactory::captionFont() const {
    QFont f = paragraphFace(bodyPointSize() * 0.82);
    return f;
}

QFont TypeFactory::titleFont() const {
    QFont f = headingFace(bodyPointSize() * 1.9);
    f.setWeight(QFont::Bold);
    return f;
}

} // namespace MornexArticleReader
