#include "app/coordinator/ui/AppStyle.h"
#include "app/coordinator/ui/FocusFrame.h"

#include "platform/system/PaletteIcon.h"

#include <QAbstractButton>
#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QStyleFactory>
#include <QStyleOption>
#include <QToolButton>

#include <algorithm>
#include <cmath>

namespace mornex {

namespace {

double luminance(const QColor& c) {
    const auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

double contrast(const QColor& a, const QColor& b) {
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The accent, moved towards black on a light window (white on a dark one) until it stands out
// 3:1 from the window and from a pressed or checked face on it.
QColor ringColor(const QPalette& palette) {
    const QColor window = palette.color(QPalette::Window), accent = palette.color(QPalette::Active, QPalette::Highlight);
    const bool dark = window.lightness() < 128;
    const QColor face = dark ? window.lighter(160) : window.darker(112);
    const QColor target = dark ? QColor(Qt::white) : QColor(Qt::black);
    QColor ring = accent;
    for (int step = 1; step <= 20 && std::min(contrast(ring, window), contrast(ring, face)) < 3.2; ++step) {
        const double t = step / 20.0;
        ring = QColor::fromRgbF(accent.redF() + (target.redF() - accent.redF()) * t, accent.greenF() + (target.greenF() - accent.greenF()) * t,
                                accent.blueF() + (target.blueF() - accent.blueF()) * t);
    }
    return ring;
}

// Drawn over the control's own look, just inside its edge: apart from the edge a default button
// already draws in the accent.
void drawFocusRing(QPainter* painter, const QRect& rect, const QPalette& palette) {
    painter->save();
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(QPen(ringColor(palette), 2));
    painter->setBrush(Qt::NoBrush);
    painter->drawRoundedRect(QRectF(rect).adjusted(2.5, 2.5, -2.5, -2.5), 2, 2);
    painter->restore();
}

bool ringsWholeControl(const QWidget* widget) {
    return qobject_cast<const QPushButton*>(widget) || qobject_cast<const QToolButton*>(widget);
}

class AppStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    using QProxyStyle::polish;

    // The palette the desktop gives, each time it gives one.
    void polish(QPalette& palette) override {
        QProxyStyle::polish(palette);
        palette = withReadableSelection(palette);
    }

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        if (element == PE_FrameFocusRect && qobject_cast<const QAbstractButton*>(widget)) {
            // Push and tool buttons are ringed whole (below); the others round their label. The
            // base style draws it only after a Tab, and faintly.
            if (!ringsWholeControl(widget) && (option->state & State_HasFocus))
                drawFocusRing(painter, option->rect.adjusted(-2, -1, 2, 1) & widget->rect(), option->palette);
            return;
        }
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        // The row a list's keys act on, when the list has the keyboard and the row is not
        // selected (the list just reached by Tab, a heading): ringed, or nothing would show
        // where the keyboard is. A selected row shows it by its fill.
        if (element == PE_PanelItemViewItem && (option->state & State_HasFocus) && !(option->state & State_Selected) &&
            widget && widget->hasFocus()) {
            drawFocusRing(painter, option->rect, option->palette);
            return;
        }
        if (element != PE_IndicatorCheckBox) return;
        // Between the text and the field colours: about 4:1 against a window, a field or a
        // menu of either palette.
        const QColor text = option->palette.color(QPalette::Text), base = option->palette.color(QPalette::Base);
        const auto mix = [](int a, int b) { return (a * 55 + b * 45) / 100; };
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, false);
        painter->setPen(QColor(mix(text.red(), base.red()), mix(text.green(), base.green()), mix(text.blue(), base.blue())));
        painter->setBrush(Qt::NoBrush);
        painter->drawRect(option->rect.adjusted(0, 0, -1, -1));
        painter->restore();
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // The menu bar has the keyboard (Alt, or a menu closed with the arrows) and is on this
        // title with no menu open: the base style draws a title highlighted only while its menu
        // is open, so the keys would act on a title no one can see.
        if (element == CE_MenuBarItem && widget && widget->hasFocus() && (option->state & State_Selected) &&
            !(option->state & State_Sunken)) {
            if (const auto* item = qstyleoption_cast<const QStyleOptionMenuItem*>(option)) {
                QStyleOptionMenuItem keyed(*item);
                keyed.state |= State_Sunken;
                return QProxyStyle::drawControl(element, &keyed, painter, widget);
            }
        }
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus)) drawFocusRing(painter, option->rect, option->palette);
    }

    void drawComplexControl(ComplexControl control, const QStyleOptionComplex* option, QPainter* painter,
                            const QWidget* widget) const override {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        if (control == CC_ToolButton && (option->state & State_HasFocus)) drawFocusRing(painter, option->rect, option->palette);
    }

    // The toolbar's and the menu bar's overflow arrows are drawn from the palette like the other
    // symbols; the toolkit's own are looked up in the icon theme and read from image files, as
    // every toolbar is made at launch.
    QIcon standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const override {
        if (icon == SP_ToolBarHorizontalExtensionButton) {
            static const QIcon right = paletteIcon(
                "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><path d='M3.5 3.5 8 8l-4.5 4.5M8.5 3.5 13 "
                "8l-4.5 4.5' fill='none' stroke='#000' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'/></svg>");
            return right;
        }
        if (icon == SP_ToolBarVerticalExtensionButton) {
            static const QIcon down = paletteIcon(
                "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 16 16'><path d='M3.5 3.5 8 8l4.5-4.5M3.5 8.5 8 "
                "13l4.5-4.5' fill='none' stroke='#000' stroke-width='1.6' stroke-linecap='round' stroke-linejoin='round'/></svg>");
            return down;
        }
        return QProxyStyle::standardIcon(icon, option, widget);
    }
};

} // namespace

void drawFocusFrame(QPainter* painter, const QRect& rect, const QPalette& palette) { drawFocusRing(painter, rect, palette); }

QPalette withInactiveSelection(QPalette palette) {
    if (palette.color(QPalette::Inactive, QPalette::Highlight) != palette.color(QPalette::Active, QPalette::Highlight))
        return palette;
    const QColor base = palette.color(QPalette::Active, QPalette::Base), text = palette.color(QPalette::Active, QPalette::Text);
    const auto mix = [](int a, int b) { return (a * 82 + b * 18) / 100; };
    palette.setColor(QPalette::Inactive, QPalette::Highlight,
                     QColor(mix(base.red(), text.red()), mix(base.green(), text.green()), mix(base.blue(), text.blue())));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    return palette;
}

// Towards black under light text (white under dark text) until the text reads at 5:1: 4.5:1 is
// what text of a list's size needs, and the rest leaves room for the faint tint a counter's badge
// lays on the fill.
QPalette withReadableSelection(QPalette palette) {
    for (auto group : {QPalette::Active, QPalette::Disabled}) {
        const QColor fill = palette.color(group, QPalette::Highlight), text = palette.color(group, QPalette::HighlightedText);
        const QColor target = text.lightness() >= 128 ? QColor(Qt::black) : QColor(Qt::white);
        QColor readable = fill;
        for (int step = 1; step <= 40 && contrast(readable, text) < 5.0; ++step) {
            const double t = step / 40.0;
            readable = QColor::fromRgbF(fill.redF() + (target.redF() - fill.redF()) * t, fill.greenF() + (target.greenF() - fill.greenF()) * t,
                                        fill.blueF() + (target.blueF() - fill.blueF()) * t);
        }
        // A palette whose inactive selection is its active one keeps them alike.
        if (group == QPalette::Active && palette.color(QPalette::Inactive, QPalette::Highlight) == fill)
            palette.setColor(QPalette::Inactive, QPalette::Highlight, readable);
        palette.setColor(group, QPalette::Highlight, readable);
    }
    return withInactiveSelection(palette);
}

QColor secondaryTextColor(const QColor& text, const QColor& background) {
    QColor secondary = text;
    for (double alpha = 0.6; alpha < 1.0; alpha += 0.05) {
        secondary.setAlphaF(float(alpha));
        const QColor drawn = QColor::fromRgbF(text.redF() * alpha + background.redF() * (1 - alpha),
                                              text.greenF() * alpha + background.greenF() * (1 - alpha),
                                              text.blueF() * alpha + background.blueF() * (1 - alpha));
        if (contrast(drawn, background) >= 4.5) return secondary;
    }
    secondary.setAlphaF(1.0f);
    return secondary;
}

double contrastRatio(const QColor& a, const QColor& b) { return contrast(a, b); }

void installAppStyle(const QString& baseStyle) {
    if (!baseStyle.isEmpty() || !dynamic_cast<AppStyle*>(QApplication::style())) {
        const QString name = baseStyle.isEmpty() ? QApplication::style()->name() : baseStyle;
        // The application takes ownership of the style, and the style of its base.
        QApplication::setStyle(new AppStyle(QStyleFactory::create(name)));
    }
}

} // namespace mornex
