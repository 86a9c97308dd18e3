#include "tools/phonesim/Sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

#if PHONESIM_SHA256_OPENSSL
Sha256::Sha256() : m_ctx(EVP_MD_CTX_new()) {
    EVP_DigestInit_ex(m_ctx, EVP_sha256(), nullptr);
}

Sha256::~Sha256() {
    EVP_MD_CTX_free(m_ctx);
}

void Sha256::update(const void* data, size_t size) {
    EVP_DigestUpdate(m_ctx, data, size);
}

std::string Sha256::hexDigest() {
    unsigned char digest[32];
    unsigned int length = 0;
    EVP_DigestFinal_ex(m_ctx, digest, &length);
#else
Sha256::Sha256() {
    crypto_hash_sha256_init(&m_state);
}

Sha256::~Sha256() = default;

void Sha256::update(const void* data, size_t size) {
    crypto_hash_sha256_update(&m_state, static_cast<const unsigned char*>(data), size);
}

std::string Sha256::hexDigest() {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&m_state, digest);
#endif
    static const char digits[] = "0123456789abcdef";
    std::string hex;
    hex.reserve(2 * sizeof digest);
    for (const unsigned char b : digest) {
        hex += digits[b >> 4];
        hex += digits[b & 0xF];
    }
    return hex;
}

bool Sha256::hashFile(const std::string& path, std::string& hex, uint64_t& size,
                      std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot read " + path + ": " + std::strerror(errno);
        return false;
    }
    constexpr size_t piece = 1 << 20;
    const std::unique_ptr<char[]> buffer(new char[piece]);
    Sha256 hash;
    size = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.get(), piece);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            error = "cannot read " + path + ": " + std::strerror(errno);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break;
        hash.update(buffer.get(), size_t(n));
        size += uint64_t(n);
    }
    ::close(fd);
    hex = hash.hexDigest();
    return true;
}
