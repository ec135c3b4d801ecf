/*
 * Hashes the text in one OpenSSL call and spells each digest byte as two digits, high half first,
 * so the byte 0xAF becomes "af".
 */
#include "platform/RARezeroridu/Digest.h"

#include <openssl/evp.h>

namespace RARezeroridu {

std::string sha256(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr);
    static const char* hex = "0123456789abcdef";
    std::string out;
    out.reserve(length * 2);
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

} // namespace RARezeroridu
