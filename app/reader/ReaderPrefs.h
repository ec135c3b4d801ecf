#pragma once

// The reader's typographic and image preferences, mirrored to their settings keys: every
// change is written back at once and announced with `changed`, and changes others make to
// those keys (the preferences panes) are read back. Main thread.

#include "platform/MornexArticleReader/ReaderTypes.h"
#include "platform/system/ObservationToken.h"

#include <QObject>

#include <memory>
#include <string>

namespace mornex {

template <class T>
class SettingKey;

using MornexArticleReader::ImageBandwidthOption;
using MornexArticleReader::ImageLoadingOption;
using MornexArticleReader::MornexFonts;

class ReaderPrefs : public QObject, public MornexArticleReader::MornexReaderPrefs {
    Q_OBJECT
public:
    // Reads the settings and starts following the three image keys.
    ReaderPrefs();
    ~ReaderPrefs() override;
    static const std::shared_ptr<ReaderPrefs>& shared();

    // A new, independent object with the same values.
    std::shared_ptr<ReaderPrefs> copy() const;
    bool operator==(const ReaderPrefs& other) const;

    MornexFonts headingFont() const override { return v_.headingFont; }
    MornexFonts paragraphFont() const override { return v_.paragraphFont; }
    bool useSystemFontSizing() const override { return v_.useSystemFontSizing; }
    double fontSize() const override { return v_.fontSize; }
    double lineSpacing() const override { return v_.lineSpacing; }
    bool useImageProxy() const override { return v_.useImageProxy; }
    ImageLoadingOption imageLoading() const override { return v_.imageLoading; }
    ImageBandwidthOption imageBandwidth() const override { return v_.imageBandwidth; }
    // Read from the settings on every call.
    bool showsInlineFootnotes() const override;
    std::string headingFamily() const override { return v_.headingFamily; }
    std::string paragraphFamily() const override { return v_.paragraphFamily; }
    // The choices as stored: a named font's raw value or an installed family's name.
    std::string headingFontRaw() const;
    std::string paragraphFontRaw() const;

    void setHeadingFont(MornexFonts v);
    void setParagraphFont(MornexFonts v);
    // A stored text: a named font, an installed family, or anything else (the system font).
    void setHeadingFontRaw(const std::string& raw);
    void setParagraphFontRaw(const std::string& raw);
    // On: the size becomes 0 (the system size). Off: 13.
    void setUseSystemFontSizing(bool v);
    // A size above 0 turns the system size off and is kept; 0 or less turns it on.
    void setFontSize(double v);
    void setLineSpacing(double v);
    void setUseImageProxy(bool v);
    void setImageLoading(ImageLoadingOption v);
    void setImageBandwidth(ImageBandwidthOption v);

    void reloadImagePrefs();
    void observeImagePrefs();
    // Fonts, size and spacing as the settings hold them now (the preferences pane writes them).
    void reloadTypePrefs();

signals:
    // A value changed (never for an assignment of the value already held).
    void changed();

private:
    template <class T, class Handler>
    void assign(T& field, T value, Handler handler);
    void setFontChoice(MornexFonts& font, std::string& family, MornexFonts newFont, const std::string& newFamily,
                       const SettingKey<std::string>& key);

    // The values before the settings are read.
    MornexArticleReader::FontPrefs v_{MornexFonts::system, MornexFonts::system, true, 13.0, 1.4, true,
                                      ImageLoadingOption::always, ImageBandwidthOption::high, {}, {}};
    ObservationToken observation_;
    ObservationToken typeObservation_;
    int updating_ = 0;  // inside a setter or a reload: the keys we write come back to us
    bool sizeChosen_ = false;  // the system size is being turned off by a chosen size
};

// The preferences the reader panes use now; one for the process.
class ReaderState : public QObject {
    Q_OBJECT
public:
    ReaderState();
    static ReaderState& shared();

    const std::shared_ptr<ReaderPrefs>& prefs() const { return prefs_; }
    // An equal object replaces the current one without `prefsChanged`.
    void setPrefs(std::shared_ptr<ReaderPrefs> prefs);

signals:
    void prefsChanged();

private:
    std::shared_ptr<ReaderPrefs> prefs_;
};

} // namespace mornex
