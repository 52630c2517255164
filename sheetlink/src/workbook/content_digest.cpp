#include "workbook/content_digest.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <memory>
#include <stdexcept>

#include "workbook/posix_file.h"

namespace sheetlink {
namespace {

std::string hex(const unsigned char *bytes, unsigned int size) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * size);
    for (unsigned int i = 0; i < size; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xf];
    }
    return text;
}

// The library's exit handler may still save a recovery copy, whose staging
// folder is signed; OpenSSL's own exit handler, which runs before it, would
// have freed what that takes. Asked before OpenSSL starts of itself.
[[maybe_unused]] const bool kKeptThroughExit =
    OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;

void require(int done) {
    if (done != 1)
        throw std::runtime_error("the digest could not be made");
}

} // namespace

std::string digestOfContent(int fd) {
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(),
                                                                          &EVP_MD_CTX_free);
    if (!context)
        throw std::bad_alloc();
    require(EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr));
    readInBlocks(fd, [&](const char *bytes, size_t size) {
        require(EVP_DigestUpdate(context.get(), bytes, size));
    });
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    require(EVP_DigestFinal_ex(context.get(), digest, &size));
    return hex(digest, size);
}

std::string keyedDigest(const std::string &key, const std::string &text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (!HMAC(EVP_sha256(), key.data(), int(key.size()),
              reinterpret_cast<const unsigned char *>(text.data()), text.size(), digest, &size))
        throw std::runtime_error("the keyed digest could not be made");
    return hex(digest, size);
}

} // namespace sheetlink
