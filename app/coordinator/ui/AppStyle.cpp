#include "app/coordinator/ui/AppStyle.h"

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
