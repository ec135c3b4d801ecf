#pragma once

#include "platform/system/KeychainBackend.h"
#include "platform/VIZidivuviv/MornexError.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace mornex {

// The items of one keychain service. Blocks and throws MornexError (KeychainErrorDomain);
// call off the main thread.
class KeychainWrapper {
public:
    // A null backend means KeychainBackend::shared() at each call.
    explicit KeychainWrapper(std::string service, std::shared_ptr<KeychainBackend> backend = nullptr);

    const std::string& service() const { return service_; }

    // The item's bytes (a text item as its UTF-8 text); nothing when absent.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<std::string> data(const std::string& key) const { return string(key); }
    void set(const std::string& text, const std::string& key) const;
    void setData(const std::string& bytes, const std::string& key) const { set(bytes, key); }
    bool remove(const std::string& key) const;
    void removeAll() const;

private:
    std::shared_ptr<KeychainBackend> backend() const;

    std::string service_;
    std::shared_ptr<KeychainBackend> backend_;
};

// Values of every kind kept as keychain items of one process-wide service, stored as data:
// text as UTF-8, numbers, integers and Booleans as their decimal text (true "1", false "0").
// Failures never throw: readers answer nothing (or 0, or false) and fill `error` when given;
// writers answer the error, or nothing on success. Blocks: call off the main thread.
class Keychain {
public:
    // The service name; when empty it becomes the application's identifier.
    static std::string serviceName();
    static void setServiceName(const std::string& name);

    static std::optional<std::string> dataFor(const std::string& key, std::optional<MornexError>* error = nullptr);
    static std::optional<std::string> stringFor(const std::string& key, std::optional<MornexError>* error = nullptr);
    static std::optional<double> numberFor(const std::string& key, std::optional<MornexError>* error = nullptr);
    static std::int64_t integerFor(const std::string& key, std::optional<MornexError>* error = nullptr);
    static bool boolFor(const std::string& key, std::optional<MornexError>* error);
    static bool boolFor(const std::string& key) { return boolFor(key, nullptr); }

    static std::optional<MornexError> addString(const std::string& key, const std::string& value);
    static std::optional<MornexError> addNumber(const std::string& key, double value);
    static std::optional<MornexError> addInteger(const std::string& key, std::int64_t value);
    static std::optional<MornexError> addBoolean(const std::string& key, bool value);
    static std::optional<MornexError> addData(const std::string& key, const std::string& data);
    static std::optional<MornexError> updateData(const std::string& key, const std::string& data);
    static bool remove(const std::string& key);
    static std::optional<MornexError> removeAllItems();

    // The application's identifier, the default service name.
    static constexpr const char* kApplicationIdentifier = "com.halvorsoft.mornex";
};

} // namespace mornex
