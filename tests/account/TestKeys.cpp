/*
 * Makes P-256 key pairs as PEM text and checks ES256 signatures with OpenSSL. A compact token
 * carries its signature as two raw 32-byte numbers, while OpenSSL verifies the DER form, so
 * verification first re-encodes it.
 */
#include "tests/account/TestKeys.h"

#include <QByteArray>
#include <openssl/bio.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

namespace mornex::test {

namespace {

// Takes ownership of `bio`. The text is copied out before the free because `data` points into the
// BIO's own memory.
std::string drain(BIO* bio) {
    char* data = nullptr;
    long length = BIO_get_mem_data(bio, &data);
    std::string text(data, static_cast<std::size_t>(length));
    BIO_free(bio);
    return text;
}

} // namespace

TestKey makeP256Key() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    BIO* privateBio = BIO_new(BIO_s_mem());
    // No cipher is given, so the key is written unencrypted and can be read without a passphrase.
    PEM_write_bio_PrivateKey(privateBio, key, nullptr, nullptr, 0, nullptr, nullptr);
    BIO* publicBio = BIO_new(BIO_s_mem());
    PEM_write_bio_PUBKEY(publicBio, key);
    EVP_PKEY_free(key);
    return {drain(privateBio), drain(publicBio)};
}

bool verifyES256(const std::string& token, const std::string& pem) {
    // The signed input is all before the last dot: for "h.p.s" it is "h.p", and "s" is the
    // signature.
    auto last = token.rfind('.');
    if (last == std::string::npos) return false;
    std::string input = token.substr(0, last);
    QByteArray raw = QByteArray::fromBase64(QByteArray::fromStdString(token.substr(last + 1)), QByteArray::Base64UrlEncoding);
    if (raw.size() != 64) return false;

    ECDSA_SIG* sig = ECDSA_SIG_new();
    // The signature object takes over both numbers, so ECDSA_SIG_free releases them too.
    ECDSA_SIG_set0(sig, BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int derLength = i2d_ECDSA_SIG(sig, &der);
    ECDSA_SIG_free(sig);

    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    // A PEM that doesn't parse leaves `key` null and ends in false. Comparing with 1 matters
    // because OpenSSL may report errors as negative values, which would convert to true.
    bool ok = key && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
              EVP_DigestVerify(ctx, der, static_cast<std::size_t>(derLength),
                               reinterpret_cast<const unsigned char*>(input.data()), input.size()) == 1;
    EVP_MD_CTX_free(ctx);
    EVP_PKEY_free(key);
    OPENSSL_free(der);
    return ok;
}

} // namespace mornex::test
