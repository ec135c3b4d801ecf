#pragma once

#include "platform/VIZidivuviv/MornexError.h"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace mornex {

// Keychain failures: domain "KeychainErrorDomain", the code a keychain status.
inline constexpr const char* kKeychainErrorDomain = "KeychainErrorDomain";
inline constexpr long long kKeychainItemNotFound = -25300;  // errSecItemNotFound
inline constexpr long long kKeychainNotAvailable = -25291;  // errSecNotAvailable
inline constexpr long long kKeychainAuthFailed = -25293;    // errSecAuthFailed
inline constexpr long long kKeychainIOError = -36;          // errSecIO

// Where keychain items live: (service, key) -> bytes. Every call blocks until the store
// answered and throws MornexError in kKeychainErrorDomain on failure. The Secret Service
// backend talks to another process: never call it from the main thread (runAsync).
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    // The item's bytes, or nothing when there is no such item.
    virtual std::optional<std::string> read(const std::string& service, const std::string& key) = 0;
    // Adds the item or replaces its bytes.
    virtual void write(const std::string& service, const std::string& key, const std::string& bytes) = 0;
    // True when an item was deleted.
    virtual bool remove(const std::string& service, const std::string& key) = 0;
    // Deletes every item of the service.
    virtual void removeAll(const std::string& service) = 0;

    // The Secret Service unless a test set another backend.
    static std::shared_ptr<KeychainBackend> shared();
    static void setShared(std::shared_ptr<KeychainBackend> backend);
};

// Items kept in memory, for unit tests. `failWith` makes every call throw that error.
class InMemoryKeychainBackend : public KeychainBackend {
public:
    std::optional<std::string> read(const std::string& service, const std::string& key) override;
    void write(const std::string& service, const std::string& key, const std::string& bytes) override;
    bool remove(const std::string& service, const std::string& key) override;
    void removeAll(const std::string& service) override;

    void setFailure(std::optional<MornexError> error);
    int writeCount() const;

private:
    void throwIfFailing() const;

    mutable std::mutex mutex_;
    std::map<std::pair<std::string, std::string>, std::string> items_;
    std::optional<MornexError> failure_;
    int writes_ = 0;
};

// The desktop's Secret Service (gnome-keyring and the like) through QtKeychain. Jobs run on
// one private thread with an event loop; callers wait for their job there.
class SecretServiceKeychainBackend : public KeychainBackend {
public:
    SecretServiceKeychainBackend();
    ~SecretServiceKeychainBackend() override;

    std::optional<std::string> read(const std::string& service, const std::string& key) override;
    void write(const std::string& service, const std::string& key, const std::string& bytes) override;
    bool remove(const std::string& service, const std::string& key) override;
    void removeAll(const std::string& service) override;

    // Whether a Secret Service answers on the session bus.
    static bool isAvailable();

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace mornex
