// Integrity check of salted data files, and the small MD5 helpers beside it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>

namespace Zelk {

// Header of a checked data file: "kx", signed 32-bit payload length L, the
// MD5 of salt + its zero byte + L + 1 bytes from offset 33, 11 unused bytes.
class DataFileVerifier {
public:
    static constexpr size_t SALT_LENGTH = 13;
    static constexpr size_t HEADER_SIZE = 33;
    static constexpr size_t DIGEST_OFFSET = 6;
    static constexpr size_t DIGEST_SIZE = 16;

    // The process-wide verifier; never destroyed.
    static DataFileVerifier& instance();

    // The salt is a secret of whoever ships the data files, supplied at run
    // time. Exactly 13 ASCII characters; anything else is refused (false)
    // and the previous salt stays.
    bool setSalt(const char* salt);
    // Takes the salt from ZELK_DATAFILE_SALT, for an embedding program that
    // is given it there; false when it is unset or refused.
    bool setSaltFromEnvironment();
    void clearSalt();
    bool hasSalt() const;

    // MD5 over the salt, its zero byte and `count` bytes; false without a salt.
    bool computeDigest(const void* data, uint32_t count, uint8_t digest[DIGEST_SIZE]) const;
    // True when `header` starts a checked data file whose header and the L + 1
    // digested bytes lie inside the `bufferLength` bytes at `header`, and the
    // digest matches. False without a salt.
    bool verify(const uint8_t* header, uint64_t bufferLength) const;
    // The payload, 33 bytes past the header.
    void getPayload(const uint8_t* header, const uint8_t** payload) const;
    // The payload length L stored in a header (not checked).
    static int32_t payloadLength(const uint8_t* header);

private:
    DataFileVerifier() = default;

    mutable std::mutex m_mutex;
    char m_salt[SALT_LENGTH + 1] = {};
    bool m_hasSalt = false;
};

// Plain MD5 (RFC 1321) of `length` bytes.
void md5Digest(const void* data, size_t length, uint8_t digest[16]);
// 32 lower-case hexadecimal characters and a zero byte into `out` (33 bytes).
void md5ToHex(const uint8_t digest[16], char* out);
// Gives a block back to the C heap; the release function for such blocks.
void freeBuffer(void* block);

} // namespace Zelk
