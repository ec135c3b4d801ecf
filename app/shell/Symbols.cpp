#include "app/shell/Symbols.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QPalette>
#include <QPixmap>
#include <QSvgRenderer>

#include <map>

static void initSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace mornex {

namespace {
QString symbolPath(const std::string& name) {
    static const bool loaded = (initSymbolResources(), true);
    (void)loaded;
    return ":/symbols/" + QString::fromStdString(name) + ".svg";
}

QPixmap render(QByteArray svg, int size, qreal ratio) {
    QSvgRenderer renderer(svg);
    QPixmap pixmap(QSize(size, size) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    renderer.render(&painter, QRectF(0, 0, size, size));
    return pixmap;
}
} // namespace

bool hasSymbol(const std::string& name) { return QFile::exists(symbolPath(name)); }

QIcon symbolIcon(const std::string& name) {
    const auto palette = QApplication::palette();
    // Rendering is costly and validation asks again and again: one icon per symbol and colours.
    static std::map<QString, QIcon> cache;
    const QString key = QString::fromStdString(name) + palette.color(QPalette::Active, QPalette::WindowText).name() +
                        palette.color(QPalette::Active, QPalette::Window).name() +
                        palette.color(QPalette::Disabled, QPalette::WindowText).name() +
                        palette.color(QPalette::Disabled, QPalette::Window).name();
    if (auto it = cache.find(key); it != cache.end()) return it->second;
    QFile file(symbolPath(name));
    if (!file.open(QIODevice::ReadOnly)) return {};
    const QByteArray source = file.readAll();
    QIcon icon;
    for (auto [mode, group] : {std::pair{QIcon::Normal, QPalette::Active}, std::pair{QIcon::Disabled, QPalette::Disabled}}) {
        QByteArray svg = source;
        // Symbols are drawn in black on white; the palette's colours replace both.
        svg.replace("#000", palette.color(group, QPalette::WindowText).name().toLatin1());
        svg.replace("#fff", palette.color(group, QPalette::Window).name().toLatin1());
        for (int size : {16, 24, 32}) icon.addPixmap(render(svg, size, 1.0), mode);
        icon.addPixmap(render(svg, 24, 2.0), mode);
    }
    cache.emplace(key, icon);
    return icon;
}

} // namespace mornex
