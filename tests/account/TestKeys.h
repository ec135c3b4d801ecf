#pragma once

#include <string>

namespace mornex::test {

// A throw-away P-256 key made for one test: the private key as PKCS#8 PEM text and its
// public key as PEM text.
struct TestKey {
    std::string privatePEM;
    std::string publicPEM;
};
TestKey makeP256Key();

// Whether `token` (a compact ES256 token) carries a valid signature by the public key `pem`.
bool verifyES256(const std::string& token, const std::string& publicPEM);

} // namespace mornex::test
