#pragma once

#include "platform/system/ObservationToken.h"

#include <atomic>
#include <charconv>
#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace mornex {

// How an observer wants its values: `initial` delivers the current value at registration,
// `onMainThread` hands every delivery to the main thread (otherwise it runs on the thread
// that wrote the value, right after the write).
struct SettingsObserveOptions {
    bool initial = false;
    bool onMainThread = false;
};

// The one settings file, "Mornex.conf" in the settings folder. Values are kept as text, so
// what a key reads back does not depend on whether the file was reloaded in between. The
// folder is resolved on every access, so a process that moves MORNEX_HOME gets a new file.
// Safe to use from any thread; every write reaches the disk before it returns.
class SettingsStore {
public:
    static SettingsStore& shared();

    std::filesystem::path filePath() const;

    // The stored text, or nothing when no value (or a value that is not text) is stored.
    std::optional<std::string> storedText(const std::string& key) const;
    bool contains(const std::string& key) const;
    void setStoredText(const std::string& key, const std::string& text);
    void removeValue(const std::string& key);

    // Registration defaults last for the process only; they are never written to the file.
    void registerDefault(const std::string& key, const std::string& storedForm);
    std::optional<std::string> registeredDefault(const std::string& key) const;

    // `onChange` runs after every write or removal of `key`, on the writing thread.
    ObservationToken addObserver(const std::string& key, std::function<void()> onChange);

private:
    SettingsStore() = default;
    struct State;
    static State& state();
    void notify(const std::string& key);
};

// Enumerations stored by their raw value specialise this:
//   template <> struct RawValueTraits<E> {
//       using Raw = std::int64_t;   // or std::string
//       static Raw rawValue(E);
//       static std::optional<E> fromRaw(const Raw&);
//   };
template <class E>
struct RawValueTraits;

template <class E>
concept RawRepresentable = requires(const E& e, const typename RawValueTraits<E>::Raw& raw) {
    { RawValueTraits<E>::rawValue(e) } -> std::convertible_to<typename RawValueTraits<E>::Raw>;
    { RawValueTraits<E>::fromRaw(raw) } -> std::same_as<std::optional<E>>;
};

// Turns a value into its stored text and back; text that is not a value of the type gives nothing.
template <class T>
struct SettingCodec;

template <>
struct SettingCodec<bool> {
    static std::string encode(bool v) { return v ? "true" : "false"; }
    static std::optional<bool> decode(const std::string& s) {
        if (s == "true") return true;
        if (s == "false") return false;
        return std::nullopt;
    }
};

template <>
struct SettingCodec<std::int64_t> {
    static std::string encode(std::int64_t v) { return std::to_string(v); }
    static std::optional<std::int64_t> decode(const std::string& s) {
        std::int64_t v = 0;
        auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
        if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
        return v;
    }
};

template <>
struct SettingCodec<double> {
    static std::string encode(double v);
    static std::optional<double> decode(const std::string& s);
};

template <>
struct SettingCodec<std::string> {
    static std::string encode(const std::string& v) { return v; }
    static std::optional<std::string> decode(const std::string& s) { return s; }
};

template <RawRepresentable E>
struct SettingCodec<E> {
    using Raw = typename RawValueTraits<E>::Raw;
    static std::string encode(const E& v) { return SettingCodec<Raw>::encode(RawValueTraits<E>::rawValue(v)); }
    static std::optional<E> decode(const std::string& s) {
        auto raw = SettingCodec<Raw>::decode(s);
        if (!raw) return std::nullopt;
        return RawValueTraits<E>::fromRaw(*raw);
    }
};

namespace detail {
ObservationToken observeStoreKeys(const std::vector<std::string>& keys, std::function<void()> onChange);
// Runs `fn` on the main thread unless `alive` has been cleared by then.
void deliverOnMain(std::shared_ptr<const std::atomic<bool>> alive, std::function<void()> fn);
bool onMainThread();
} // namespace detail

// What every key has, whatever its value type; lets several keys be observed together.
class SettingKeyBase {
public:
    const std::string& key() const { return key_; }

protected:
    explicit SettingKeyBase(std::string key) : key_(std::move(key)) {}
    std::string key_;
};

// A typed settings key: its stored key text, its value type and its default. The default is
// registered when the key is made. A stored value that is not a value of T (wrong type, or an
// enumeration raw value outside its cases) reads as the default.
template <class T>
class SettingKey : public SettingKeyBase {
public:
    using Value = T;
    using Callback = std::function<void(const T&)>;

    SettingKey(std::string key, T defaultValue)
        : SettingKeyBase(std::move(key)), default_(std::move(defaultValue)) {
        SettingsStore::shared().registerDefault(key_, SettingCodec<T>::encode(default_));
    }

    const T& defaultValue() const { return default_; }

    T value() const {
        if (auto text = SettingsStore::shared().storedText(key_)) {
            if (auto v = SettingCodec<T>::decode(*text)) return *v;
        }
        return default_;
    }

    void setValue(const T& v) const { SettingsStore::shared().setStoredText(key_, SettingCodec<T>::encode(v)); }

    // Removes the stored value, so the key reads as its default again.
    void reset() const { SettingsStore::shared().removeValue(key_); }

    bool hasStoredValue() const { return SettingsStore::shared().contains(key_); }

    // `callback` gets the value after each write (and reset) of this key. The observation
    // lasts as long as the returned token.
    ObservationToken observe(Callback callback, SettingsObserveOptions options = {}) const {
        auto alive = std::make_shared<std::atomic<bool>>(true);
        auto cb = std::make_shared<Callback>(std::move(callback));
        SettingKey self = *this;
        auto deliver = [self, cb, alive, onMain = options.onMainThread] {
            if (!*alive) return;
            T v = self.value();
            if (onMain) detail::deliverOnMain(alive, [cb, v] { (*cb)(v); });
            else (*cb)(v);
        };
        auto inner = std::make_shared<ObservationToken>(SettingsStore::shared().addObserver(key_, deliver));
        if (options.initial) {
            if (options.onMainThread && detail::onMainThread()) (*cb)(value());
            else deliver();
        }
        return ObservationToken([alive, inner] {
            *alive = false;
            inner->cancel();
        });
    }

private:
    T default_;
};

// One handler for changes of several keys (by their stored key texts).
ObservationToken observeKeys(const std::vector<std::string>& keys, std::function<void()> handler,
                             SettingsObserveOptions options = {});
ObservationToken observeKeys(std::initializer_list<std::reference_wrapper<const SettingKeyBase>> keys,
                             std::function<void()> handler, SettingsObserveOptions options = {});

} // namespace mornex
