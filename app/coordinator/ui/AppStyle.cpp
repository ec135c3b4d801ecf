#include "app/coordinator/ui/AppStyle.h"

#include "platform/system/PaletteIcon.h"

#include <QApplication>
#include <QPainter>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOption>

namespace mornex {

namespace {

class ContrastIndicators : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;
    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget) const override {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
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

void installAppStyle(const QString& baseStyle) {
    if (!baseStyle.isEmpty() || !dynamic_cast<ContrastIndicators*>(QApplication::style())) {
        const QString name = baseStyle.isEmpty() ? QApplication::style()->name() : baseStyle;
        // The application takes ownership of the style, and the style of its base.
        QApplication::setStyle(new ContrastIndicators(QStyleFactory::create(name)));
    }
}

} // namespace mornex
