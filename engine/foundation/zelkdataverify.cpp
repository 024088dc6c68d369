/*
 * Checks salted data files and supplies plain MD5 helpers. A single process-wide verifier holds a
 * 13-character ASCII salt behind a mutex; setSalt or setSaltFromEnvironment must succeed before
 * computeDigest or verify can return true. verify checks the "kx" magic, reads the little-endian
 * payload length, checks the header and digested bytes fit in the buffer, then compares the stored
 * digest with MD5 of salt, its zero byte and L + 1 payload bytes. Salt copies and the MD5 context
 * are wiped after each digest.
 */
#include "engine/foundation/zelkdataverify.h"

#include <md5.h>

#include <cstdlib>
#include <cstring>

namespace Zelk {

namespace {

const char* const SALT_VARIABLE = "ZELK_DATAFILE_SALT";

void wipe(void* p, size_t n)
{
    explicit_bzero(p, n);
}

} // namespace

DataFileVerifier& DataFileVerifier::instance()
{
    // Leaked on purpose: checks may run from static destructors.
    static DataFileVerifier* verifier = new DataFileVerifier;
    return *verifier;
}

bool DataFileVerifier::setSalt(const char* salt)
{
    if (!salt)
        return false;
    size_t n = 0;
    // The loop reads at most 14 characters, so a longer string ends with n == 14 and is refused
    // without being scanned further. Any byte of 0x80 or above refuses the salt before the lock is
    // taken, so the previous salt stays.
    while (n <= SALT_LENGTH && salt[n] != '\0') {
        if (static_cast<unsigned char>(salt[n]) >= 0x80)
            return false;
        ++n;
    }
    if (n != SALT_LENGTH)
        return false;
    std::lock_guard<std::mutex> lock(m_mutex);
    std::memcpy(m_salt, salt, SALT_LENGTH);
    m_salt[SALT_LENGTH] = '\0';
    m_hasSalt = true;
    return true;
}

bool DataFileVerifier::setSaltFromEnvironment()
{
    return setSalt(std::getenv(SALT_VARIABLE));
}

void DataFileVerifier::clearSalt()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    wipe(m_salt, sizeof m_salt);
    m_hasSalt = false;
}

bool DataFileVerifier::hasSalt() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_hasSalt;
}

bool DataFileVerifier::computeDigest(const void* data, uint32_t count, uint8_t digest[DIGEST_SIZE]) const
{
    if (!digest || (!data && count != 0))
        return false;
    // The salt is copied under the lock so the digest runs without holding it. The copy includes
    // its zero terminator, which is digested, and is wiped afterwards.
    char salt[SALT_LENGTH + 1];
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_hasSalt)
            return false;
        std::memcpy(salt, m_salt, sizeof salt);
    }
    MD5_CTX ctx;
    MD5Init(&ctx);
    // The zero byte after the salt is part of the digested text.
    MD5Update(&ctx, reinterpret_cast<const uint8_t*>(salt), sizeof salt);
    if (count != 0)
        MD5Update(&ctx, static_cast<const uint8_t*>(data), count);
    MD5Final(digest, &ctx);
    wipe(salt, sizeof salt);
    wipe(&ctx, sizeof ctx);
    return true;
}

int32_t DataFileVerifier::payloadLength(const uint8_t* header)
{
    // Bytes 2 to 5 are read little-endian: 10 00 00 00 gives 16. A set top bit makes the result
    // negative, which verify refuses.
    uint32_t v = static_cast<uint32_t>(header[2]) | static_cast<uint32_t>(header[3]) << 8
        | static_cast<uint32_t>(header[4]) << 16 | static_cast<uint32_t>(header[5]) << 24;
    return static_cast<int32_t>(v);
}

bool DataFileVerifier::verify(const uint8_t* header, uint64_t bufferLength) const
{
    if (!header || bufferLength < 2 || header[0] != 'k' || header[1] != 'x')
        return false;
    if (bufferLength < HEADER_SIZE)
        return false;
    int32_t length = payloadLength(header);
    if (length < 0)
        return false;
    // One byte past the payload is digested too (in a file that ends with its
    // payload, the buffer's first zero byte).
    uint64_t digested = static_cast<uint64_t>(length) + 1;
    // HEADER_SIZE was checked first, so the subtraction cannot wrap. For example, L = 100 gives
    // 101 digested bytes: a 134-byte buffer leaves 101 and passes, while a 133-byte buffer is
    // refused.
    if (digested > bufferLength - HEADER_SIZE)
        return false;
    uint8_t digest[DIGEST_SIZE];
    if (!computeDigest(header + HEADER_SIZE, static_cast<uint32_t>(digested), digest))
        return false;
    return std::memcmp(digest, header + DIGEST_OFFSET, DIGEST_SIZE) == 0;
}

void DataFileVerifier::getPayload(const uint8_t* header, const uint8_t** payload) const
{
    // Neither the header nor the length is checked here, so call verify first.
    if (payload)
        *payload = header ? header + HEADER_SIZE : nullptr;
}

void md5Digest(const void* data, size_t length, uint8_t digest[16])
{
    MD5_CTX ctx;
    MD5Init(&ctx);
    if (length != 0)
        MD5Update(&ctx, static_cast<const uint8_t*>(data), length);
    MD5Final(digest, &ctx);
}

void md5ToHex(const uint8_t digest[16], char* out)
{
    static const char digits[] = "0123456789abcdef";
    // Each byte gives two characters, high nibble first: 0x3c becomes "3c".
    for (int i = 0; i < 16; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0x0F];
    }
    out[32] = '\0';
}

void freeBuffer(void* block)
{
    std::free(block);
}

} // namespace Zelk
