/*
 * Publishes the badge label as a launcher count, sent as a signal on the session bus. Without a
 * bus the label is still kept and badgeLabelChanged still emitted.
 */
#include "platform/system/DockTile.h"

#include "platform/VIZidivuviv/MainThread.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QVariantMap>

#include <charconv>

namespace mornex {

DockTile& DockTile::shared() {
    // Never deleted, so the object outlives static destruction at exit.
    static auto* tile = new DockTile;
    return *tile;
}

void DockTile::setBadgeLabel(std::optional<std::string> label) {
    VIZidivuviv::assertMainThread();
    if (label_ == label) return;
    label_ = std::move(label);

    // The launcher shows counts only; a label that is no number hides the count.
    qint64 count = 0;
    bool visible = false;
    if (label_) {
        auto [end, ec] = std::from_chars(label_->data(), label_->data() + label_->size(), count);
        // The whole text must parse: "12" shows 12, while "12+" stops before the plus and hides
        // the count, as do an empty or overflowing label.
        visible = ec == std::errc() && end == label_->data() + label_->size();
    }
    auto bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        auto signal = QDBusMessage::createSignal(QString::fromLatin1(kObjectPath), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                 QStringLiteral("Update"));
        signal << QString::fromLatin1(kApplicationURI)
               << QVariantMap{{QStringLiteral("count"), visible ? count : qint64(0)}, {QStringLiteral("count-visible"), visible}};
        bus.send(signal);
    }
    emit badgeLabelChanged();
}

} // namespace mornex
