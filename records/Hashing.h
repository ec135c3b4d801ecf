#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace mornex {

// Feeds field values in order into one hash: a list adds its count and then its
// elements, an optional whether it is present and then its value, a shared object its
// identity.
class Hasher {
public:
    template <class T>
    Hasher& add(const T& v) {
        if constexpr (requires { v.hashValue(); }) {
            mix(v.hashValue());
        } else {
            mix(std::hash<T>{}(v));
        }
        return *this;
    }
    template <class T>
    Hasher& add(const std::optional<T>& v) {
        add(v.has_value());
        if (v)
            add(*v);
        return *this;
    }
    template <class T>
    Hasher& add(const std::vector<T>& v) {
        add(v.size());
        for (const auto& e : v)
            add(e);
        return *this;
    }
    template <class K, class V>
    Hasher& add(const std::map<K, V>& m) {
        add(m.size());
        for (const auto& [k, e] : m) {
            add(k);
            add(e);
        }
        return *this;
    }
    template <class T>
    Hasher& add(const std::shared_ptr<T>& p) {
        mix(std::hash<const void*>{}(p.get()));
        return *this;
    }

    std::size_t value() const { return seed_; }

private:
    void mix(std::size_t h) { seed_ ^= h + 0x9e3779b97f4a7c15ULL + (seed_ << 6) + (seed_ >> 2); }
    std::size_t seed_ = 0;
};

} // namespace mornex
