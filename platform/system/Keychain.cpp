/*
 * Stores strings, numbers and Booleans as text items under one process-wide service name and turns
 * a MornexError from the backend into a return value. The static calls build a short-lived
 * KeychainWrapper for the current service name, which passes the request to its own backend or,
 * when it has none, to the shared one. The typed readers go through dataFor and the typed writers
 * through addData, so their errors are converted in those two places. A new service name affects
 * later calls only; items stored under the former name stay there.
 */
#include "platform/system/Keychain.h"

#include <cctype>
#include <cstdlib>
#include <mutex>
#include <sstream>

namespace mornex {

KeychainWrapper::KeychainWrapper(std::string service, std::shared_ptr<KeychainBackend> backend)
    : service_(std::move(service)), backend_(std::move(backend)) {}

std::shared_ptr<KeychainBackend> KeychainWrapper::backend() const {
    // Looked up per call, so a wrapper without its own backend follows a later
    // KeychainBackend::setShared. The returned shared_ptr keeps the backend alive until the call
    // ends, even if it is replaced meanwhile.
    return backend_ ? backend_ : KeychainBackend::shared();
}

std::optional<std::string> KeychainWrapper::string(const std::string& key) const {
    return backend()->read(service_, key);
}

void KeychainWrapper::set(const std::string& text, const std::string& key) const {
    backend()->write(service_, key, text);
}

bool KeychainWrapper::remove(const std::string& key) const { return backend()->remove(service_, key); }

void KeychainWrapper::removeAll() const { backend()->removeAll(service_); }

namespace {

std::mutex serviceMutex;
std::string serviceNameValue;

// serviceName releases serviceMutex before it returns, so the lock is not held while the keychain
// call blocks.
KeychainWrapper items() { return KeychainWrapper(Keychain::serviceName()); }

// Text's Boolean value as the platform reads it: after blanks, a sign and leading zeros,
// "Y", "y", "T", "t" or a digit 1-9 is true.
bool textBoolValue(const std::string& text) {
    std::size_t i = 0;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // At most one sign is skipped: " -07" passes the blank, the sign and the zero and stops at 7,
    // so it is true, while "0" and "-" run out of text and are false.
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    while (i < text.size() && text[i] == '0') ++i;
    if (i == text.size()) return false;
    char c = text[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

std::string decimalText(double value) {
    std::ostringstream out;
    // Seventeen significant digits let a double read back as the same value; the stream's default
    // of 6 would turn 1234567.5 into 1.23457e+06.
    out.precision(17);
    out << value;
    return out.str();
}

} // namespace

std::string Keychain::serviceName() {
    std::lock_guard lock(serviceMutex);
    if (serviceNameValue.empty()) serviceNameValue = kApplicationIdentifier;
    return serviceNameValue;
}

void Keychain::setServiceName(const std::string& name) {
    std::lock_guard lock(serviceMutex);
    serviceNameValue = name;
}

std::optional<std::string> Keychain::dataFor(const std::string& key, std::optional<MornexError>* error) {
    try {
        // The optional is tested, not the text, so an item with no bytes still counts as found.
        // `error` is written on failure only; after a success it keeps what it held before.
        if (auto data = items().data(key)) return data;
        if (error) *error = MornexError(kKeychainErrorDomain, kKeychainItemNotFound, "Item not found");
    } catch (const MornexError& e) {
        // Only a missing item carries a description.
        if (error) *error = MornexError(kKeychainErrorDomain, e.code(), "");
    }
    return std::nullopt;
}

std::optional<std::string> Keychain::stringFor(const std::string& key, std::optional<MornexError>* error) {
    return dataFor(key, error);
}

std::optional<double> Keychain::numberFor(const std::string& key, std::optional<MornexError>* error) {
    auto text = stringFor(key, error);
    if (!text) return std::nullopt;
    // Text that does not start with a number reads as 0.0; nothing is answered only when the read
    // itself failed.
    return std::strtod(text->c_str(), nullptr);
}

std::int64_t Keychain::integerFor(const std::string& key, std::optional<MornexError>* error) {
    auto text = stringFor(key, error);
    // 0 can be a stored zero, text without a number or a failed read; `error` tells the last one
    // apart. "12.5" reads as 12, and values out of range are clamped to the limits of long long.
    return text ? std::strtoll(text->c_str(), nullptr, 10) : 0;
}

bool Keychain::boolFor(const std::string& key, std::optional<MornexError>* error) {
    auto text = stringFor(key, error);
    return text && textBoolValue(*text);
}

std::optional<MornexError> Keychain::addData(const std::string& key, const std::string& data) {
    try {
        items().setData(data, key);
        return std::nullopt;
    } catch (const MornexError& e) {
        return MornexError(kKeychainErrorDomain, e.code(), "");
    }
}

std::optional<MornexError> Keychain::updateData(const std::string& key, const std::string& data) {
    // Writing replaces an existing item, so an update is an add.
    return addData(key, data);
}

std::optional<MornexError> Keychain::addString(const std::string& key, const std::string& value) {
    return addData(key, value);
}

std::optional<MornexError> Keychain::addNumber(const std::string& key, double value) {
    return addData(key, decimalText(value));
}

std::optional<MornexError> Keychain::addInteger(const std::string& key, std::int64_t value) {
    return addData(key, std::to_string(value));
}

std::optional<MornexError> Keychain::addBoolean(const std::string& key, bool value) {
    return addData(key, value ? "1" : "0");
}

bool Keychain::remove(const std::string& key) {
    try {
        return items().remove(key);
    } catch (const MornexError&) {
        // To the caller a failed deletion looks the same as an absent item.
        return false;
    }
}

std::optional<MornexError> Keychain::removeAllItems() {
    try {
        items().removeAll();
        return std::nullopt;
    } catch (const MornexError& e) {
        return MornexError(kKeychainErrorDomain, e.code(), "");
    }
}

} // namespace mornex
