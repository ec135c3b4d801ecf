/*
 * Keeps settings as text in one INI file, opened afresh for each access, and tells observers when
 * a key is written or removed. Reads and writes go through a lock shared by the whole process;
 * registered defaults live beside the file in memory under a lock of their own. A write or removal
 * finishes with the file and releases its lock before it calls observers, so a callback may read
 * or write settings itself. The observeKeys functions build on the per-key observers, adding an
 * initial call, delivery on the main thread and cancellation that also stops calls already queued.
 */
#include "platform/system/Settings.h"

#include "platform/VIZidivuviv/AppPaths.h"
#include "platform/VIZidivuviv/HVLogger.h"
#include "platform/VIZidivuviv/MainThread.h"

#include <QLocale>
#include <QSettings>
#include <QString>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace mornex {

namespace {

VIZidivuviv::HVLogger& settingsLogger() {
    static VIZidivuviv::HVLogger log("Mornex", "Settings");
    return log;
}

// Makes the file 0600 before the first write, so settings are never readable by others.
void ensurePrivateFile(const std::filesystem::path& file) {
    // There is no O_TRUNC, so an existing file keeps its contents. The mode here counts only when
    // the file is created; the chmod below covers one that was already there.
    int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
    ::chmod(file.c_str(), 0600);
}

// A stored scalar as the text it has in the file. Values read from the file are text already;
// values another QSettings of this process wrote keep their type until the file is reread.
std::optional<std::string> scalarText(const QVariant& v) {
    // A missing value, or one that is not a scalar such as a list, gives nullopt.
    // FloatingPointShortest picks the fewest digits that read back as the same double, so 0.1
    // becomes "0.1".
    switch (v.typeId()) {
    case QMetaType::QString: return v.toString().toStdString();
    case QMetaType::Bool: return v.toBool() ? "true" : "false";
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return v.toString().toStdString();
    case QMetaType::Double:
    case QMetaType::Float:
        return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest).toStdString();
    default: return std::nullopt;
    }
}

} // namespace

struct SettingsStore::State {
    // Guards the file; a QSettings is made per access so no instance outlives the lock or
    // belongs to a thread that never runs an event loop.
    std::mutex fileMutex;

    mutable std::mutex defaultsMutex;
    // Held in memory only, in the same text form as stored values.
    std::map<std::string, std::string> defaults;

    std::mutex observersMutex;
    std::uint64_t nextObserverID = 1;
    // Key, then observer id, then callback. Ids only grow, so a key's observers are called in the
    // order they were added. The shared pointers let notify() run a callback after the lock is
    // gone, even if it was removed meanwhile.
    std::map<std::string, std::map<std::uint64_t, std::shared_ptr<std::function<void()>>>> observers;
};

SettingsStore& SettingsStore::shared() {
    static SettingsStore store;
    return store;
}

SettingsStore::State& SettingsStore::state() {
    static State s;
    return s;
}

std::filesystem::path SettingsStore::filePath() const {
    return configDirectory() / "Mornex.conf";
}

// Looks at the file alone; a registered default is fetched separately through registeredDefault().
std::optional<std::string> SettingsStore::storedText(const std::string& key) const {
    auto path = filePath();
    std::lock_guard lock(state().fileMutex);
    QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
    return scalarText(settings.value(QString::fromStdString(key)));
}

// Can be true where storedText() gives nothing: a value that is not a scalar is present but has no
// text form.
bool SettingsStore::contains(const std::string& key) const {
    auto path = filePath();
    std::lock_guard lock(state().fileMutex);
    QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
    return settings.contains(QString::fromStdString(key));
}

void SettingsStore::setStoredText(const std::string& key, const std::string& text) {
    auto path = filePath();
    {
        std::lock_guard lock(state().fileMutex);
        QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
        // The same text again leaves the file alone: rewriting it costs a lock file, a copy and a rename.
        if (scalarText(settings.value(QString::fromStdString(key))) != text) {
            ensurePrivateFile(path);
            settings.setValue(QString::fromStdString(key), QString::fromStdString(text));
            // setValue only changes QSettings' memory; sync does the writing, so status means
            // something only after it.
            settings.sync();
            if (settings.status() != QSettings::NoError) {
                settingsLogger().error("Could not write the setting " + key + " to " + path.string());
            }
            ::chmod(path.c_str(), 0600);
        }
    }
    // Runs even when the text was unchanged, and outside the braces above because fileMutex is not
    // recursive: an observer reading a setting would otherwise deadlock.
    notify(key);
}

void SettingsStore::removeValue(const std::string& key) {
    auto path = filePath();
    {
        std::lock_guard lock(state().fileMutex);
        ensurePrivateFile(path);
        QSettings settings(QString::fromStdString(path.string()), QSettings::IniFormat);
        settings.remove(QString::fromStdString(key));
        settings.sync();
        if (settings.status() != QSettings::NoError) {
            settingsLogger().error("Could not remove the setting " + key + " from " + path.string());
        }
        ::chmod(path.c_str(), 0600);
    }
    notify(key);
}

// A later registration for the same key replaces the earlier one, and observers are not told.
void SettingsStore::registerDefault(const std::string& key, const std::string& storedForm) {
    std::lock_guard lock(state().defaultsMutex);
    state().defaults[key] = storedForm;
}

std::optional<std::string> SettingsStore::registeredDefault(const std::string& key) const {
    std::lock_guard lock(state().defaultsMutex);
    auto it = state().defaults.find(key);
    if (it == state().defaults.end()) return std::nullopt;
    return it->second;
}

ObservationToken SettingsStore::addObserver(const std::string& key, std::function<void()> onChange) {
    auto& s = state();
    std::uint64_t id;
    {
        std::lock_guard lock(s.observersMutex);
        id = s.nextObserverID++;
        s.observers[key][id] = std::make_shared<std::function<void()>>(std::move(onChange));
    }
    // The token holds the key and id, not the callback. Cancelling again finds nothing and does
    // nothing; the key's entry goes with its last observer.
    return ObservationToken([key, id] {
        auto& st = state();
        std::lock_guard lock(st.observersMutex);
        auto it = st.observers.find(key);
        if (it == st.observers.end()) return;
        it->second.erase(id);
        if (it->second.empty()) st.observers.erase(it);
    });
}

void SettingsStore::notify(const std::string& key) {
    std::vector<std::shared_ptr<std::function<void()>>> callbacks;
    {
        auto& s = state();
        std::lock_guard lock(s.observersMutex);
        auto it = s.observers.find(key);
        if (it == s.observers.end()) return;
        // Copied so the callbacks run unlocked and may add or cancel observers. One cancelled
        // during this round is still called from the copy, which is why observeKeys keeps its own
        // alive flag.
        for (auto& [id, cb] : it->second) callbacks.push_back(cb);
    }
    for (auto& cb : callbacks) (*cb)();
}

// Uses the same format as scalarText, so an unchanged number compares equal in setStoredText and
// is not rewritten.
std::string SettingCodec<double>::encode(double v) {
    return QString::number(v, 'g', QLocale::FloatingPointShortest).toStdString();
}

std::optional<double> SettingCodec<double>::decode(const std::string& s) {
    bool ok = false;
    // Parsed in the C locale whatever the user's: "1.5" gives 1.5, while "1,5" and empty text give
    // nullopt.
    double v = QString::fromStdString(s).toDouble(&ok);
    if (!ok) return std::nullopt;
    return v;
}

namespace detail {

void deliverOnMain(std::shared_ptr<const std::atomic<bool>> alive, std::function<void()> fn) {
    VIZidivuviv::postToMain([alive = std::move(alive), fn = std::move(fn)] {
        // Checked when the call runs, not when it is posted, since the observation may be
        // cancelled in between.
        if (*alive) fn();
    });
}

bool onMainThread() {
    return VIZidivuviv::isMainThread();
}

ObservationToken observeStoreKeys(const std::vector<std::string>& keys, std::function<void()> onChange) {
    std::vector<std::shared_ptr<ObservationToken>> tokens;
    for (const auto& k : keys) {
        // Each key gets its own copy of onChange, so changing two of the keys calls it twice.
        tokens.push_back(std::make_shared<ObservationToken>(SettingsStore::shared().addObserver(k, onChange)));
    }
    return ObservationToken([tokens] {
        for (auto& t : tokens) t->cancel();
    });
}

} // namespace detail

ObservationToken observeKeys(const std::vector<std::string>& keys, std::function<void()> handler,
                             SettingsObserveOptions options) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    auto h = std::make_shared<std::function<void()>>(std::move(handler));
    auto deliver = [h, alive, onMain = options.onMainThread] {
        if (!*alive) return;
        if (onMain) detail::deliverOnMain(alive, [h] { (*h)(); });
        else (*h)();
    };
    auto inner = std::make_shared<ObservationToken>(detail::observeStoreKeys(keys, deliver));
    if (options.initial) {
        // On the main thread the initial call is made directly, so the handler has run before this
        // function returns. Later changes are posted even when they are made on the main thread.
        if (options.onMainThread && VIZidivuviv::isMainThread()) (*h)();
        else deliver();
    }
    // The flag is cleared before the observers are removed, so callbacks that notify() has already
    // copied are skipped too.
    return ObservationToken([alive, inner] {
        *alive = false;
        inner->cancel();
    });
}

ObservationToken observeKeys(std::initializer_list<std::reference_wrapper<const SettingKeyBase>> keys,
                             std::function<void()> handler, SettingsObserveOptions options) {
    std::vector<std::string> names;
    // Only the names are kept, so the key objects need not outlive this call.
    for (const SettingKeyBase& k : keys) names.push_back(k.key());
    return observeKeys(names, std::move(handler), options);
}

} // namespace mornex
