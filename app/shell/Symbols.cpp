/*
 * Turns bundled SVG symbols into icons that follow the palette, loading each from the Qt resources
 * on first use and keeping it in a cache that lives as long as the process.
 */
#include "app/shell/Symbols.h"

#include "platform/system/PaletteIcon.h"

#include <QFile>

#include <map>

// Q_INIT_RESOURCE must not be used inside a namespace, so this sits outside mornex.
static void initSymbolResources() { Q_INIT_RESOURCE(symbols); }

namespace mornex {

namespace {
QString symbolPath(const std::string& name) {
    // The static makes registration run once, before the first path is used.
    static const bool loaded = (initSymbolResources(), true);
    (void)loaded;
    return ":/symbols/" + QString::fromStdString(name) + ".svg";
}

} // namespace

bool hasSymbol(const std::string& name) { return QFile::exists(symbolPath(name)); }

QIcon symbolIcon(const std::string& name) {
    // One engine per symbol; it tints from the palette each time it draws.
    static std::map<std::string, QIcon> cache;
    if (auto it = cache.find(name); it != cache.end()) return it->second;
    QFile file(symbolPath(name));
    // A missing symbol is not cached, so each request for it tries the file again.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QIcon icon = paletteIcon(file.readAll());
    cache.emplace(name, icon);
    return icon;
}

} // namespace mornex
