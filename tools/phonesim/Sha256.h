#pragma once

#if PHONESIM_SHA256_OPENSSL
#include <openssl/evp.h>
#else
#include <sodium.h>
#endif

#include <cstddef>
#include <cstdint>
#include <string>

// SHA-256, printed in lower-case hex as sha256sum prints it. OpenSSL's is used where the build
// finds it: on CPUs without SHA instructions it runs at more than twice libsodium's pace, and
// the hash sets how soon a large flash: can be answered.
class Sha256 {
  public:
    Sha256();
    ~Sha256();
    Sha256(const Sha256&) = delete;
    Sha256& operator=(const Sha256&) = delete;
    void update(const void* data, size_t size);
    std::string hexDigest(); // ends this hash

    // Hashes the whole file at path; false (with error) when it cannot be read.
    static bool hashFile(const std::string& path, std::string& hex, uint64_t& size,
                         std::string& error);

  private:
#if PHONESIM_SHA256_OPENSSL
    EVP_MD_CTX* m_ctx;
#else
    crypto_hash_sha256_state m_state;
#endif
};
