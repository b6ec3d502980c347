/*
 * Computes SHA-256 digests, writes bytes as hex and supplies random bytes. Hashing sends the whole
 * 64-byte blocks and then a padded tail through one compress step, which picks processor
 * instructions or portable rounds; both update the same eight state words in the same layout, so
 * the choice does not affect the digest. Random bytes come from the kernel, with a fallback for
 * whatever it did not deliver.
 */
#include "core/foundation/Bytes.h"

#include <sys/random.h>
#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include <bit>
#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace ostrel::bytes {

// The high four bits come first, so 0xAF becomes "af" and 0x0A keeps its leading zero as "0a".
std::string hex(std::span<const uint8_t> data) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    out.reserve(data.size() * 2);
    for (uint8_t b : data) {
        out.push_back(kDigits[b >> 4]);
        out.push_back(kDigits[b & 15]);
    }
    return out;
}

namespace {

// One constant per round, in round order. The portable rounds read them singly, the vector version
// four at a time from index 4 * quad.
constexpr uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// Mixes one 64-byte block into the state. Words are assembled from bytes by shifting, so neither
// the host's byte order nor the block's alignment matters, and the sums rely on uint32_t wrapping
// modulo 2^32.
void compressPortably(uint32_t state[8], const uint8_t* block) {
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = uint32_t(block[4 * i]) << 24 | uint32_t(block[4 * i + 1]) << 16 | uint32_t(block[4 * i + 2]) << 8 |
               uint32_t(block[4 * i + 3]);
    // Extends the 16 words of the block to 64; each new word depends on those 2, 7, 15 and 16
    // places before it, so they must be filled in ascending order.
    for (int i = 16; i < 64; ++i) {
        uint32_t s0 = std::rotr(w[i - 15], 7) ^ std::rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        uint32_t s1 = std::rotr(w[i - 2], 17) ^ std::rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
        uint32_t t1 =
            h + (std::rotr(e, 6) ^ std::rotr(e, 11) ^ std::rotr(e, 25)) + ((e & f) ^ (~e & g)) + kRound[i] + w[i];
        uint32_t t2 = (std::rotr(a, 2) ^ std::rotr(a, 13) ^ std::rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
        h = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    // The result is added to the state the block started from, which chains the blocks together; a
    // to h must therefore be copies.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
}

#if defined(__x86_64__)
// The processor's own SHA-256 rounds, about ten times the speed of the portable ones. The state is
// kept as ABEF and CDGH, the order the round instruction takes.
__attribute__((target("sha,sse4.1"))) void compressWithShaInstructions(uint32_t state[8], const uint8_t* data,
                                                                       size_t blocks) {
    // Reverses the bytes within each 32-bit lane, since the message words are big-endian and the
    // processor loads little-endian.
    const __m128i byteSwap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    // The variable names list lanes from highest to lowest: loading a, b, c, d and swapping
    // neighbours gives c, d, a, b.
    __m128i cdab = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0])), 0xB1);
    __m128i efgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4])), 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks; --blocks, data += 64) {
        const __m128i abefBefore = abef, cdghBefore = cdgh;
        __m128i w[4];
        for (int quad = 0; quad < 16; ++quad) {
            // w is a ring holding the latest 16 message words. From quad 4 on, the slot being
            // overwritten still holds the words from 16 places back, which the schedule needs as
            // its starting value.
            __m128i& words = w[quad & 3];
            if (quad < 4) {
                words = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * quad)), byteSwap);
            } else {
                const __m128i& last = w[(quad - 1) & 3];
                words = _mm_sha256msg1_epu32(words, w[(quad - 3) & 3]);
                // Shifting the pair by one word picks the words 7 places back: for words 16 to 19
                // these are 9 to 12.
                words = _mm_add_epi32(words, _mm_alignr_epi8(last, w[(quad - 2) & 3], 4));
                words = _mm_sha256msg2_epu32(words, last);
            }
            __m128i message =
                _mm_add_epi32(words, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * quad])));
            // Each instruction does two rounds with the two low lanes of message. Its result is
            // the new ABEF, while the old ABEF serves as the new CDGH, so the two variables swap
            // roles and are back in place after the second call.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            message = _mm_shuffle_epi32(message, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, message);
        }
        abef = _mm_add_epi32(abef, abefBefore);
        cdgh = _mm_add_epi32(cdgh, cdghBefore);
    }
    // Undoes the lane order, so that state is again a to h in memory as the caller expects.
    const __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    const __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), _mm_blend_epi16(feba, dchg, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), _mm_alignr_epi8(dchg, feba, 8));
}

// Asks the processor once and keeps the answer. SSE4.1 is checked as well as SHA because the
// vector function is compiled for both; a processor lacking either must not enter it.
bool hasShaInstructions() {
    static const bool has = [] {
        unsigned a = 0, b = 0, c = 0, d = 0;
        if (!__get_cpuid(1, &a, &b, &c, &d) || !(c & bit_SSE4_1)) return false;
        return __get_cpuid_count(7, 0, &a, &b, &c, &d) && (b & bit_SHA);
    }();
    return has;
}
#endif

// Advances the state over consecutive 64-byte blocks; with zero blocks it stays unchanged.
void compress(uint32_t state[8], const uint8_t* data, size_t blocks, bool useCpuInstructions) {
#if defined(__x86_64__)
    if (useCpuInstructions && hasShaInstructions()) return compressWithShaInstructions(state, data, blocks);
#endif
    for (; blocks; --blocks, data += 64) compressPortably(state, data);
}

}  // namespace

namespace detail {
Sha256Digest sha256(std::string_view data, bool useCpuInstructions) {
    uint32_t state[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                         0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    const auto* bytes = reinterpret_cast<const uint8_t*>(data.data());
    // Rounds down to full blocks: 120 bytes give whole = 64 and leave 56 for the tail.
    const size_t whole = data.size() / 64 * 64;
    compress(state, bytes, whole / 64, useCpuInstructions);
    // The rest, a 1 bit, zeros, and the length in bits: one block or two.
    uint8_t tail[128] = {};
    const size_t rest = data.size() - whole;
    // Empty input may come with a null pointer, which memcpy must not be given even for zero
    // bytes.
    if (rest) std::memcpy(tail, bytes + whole, rest);
    tail[rest] = 0x80;
    // The marker byte and the 8-byte length need 9 bytes after the rest: 55 bytes still fit one
    // block, 56 need two.
    const size_t tailSize = rest < 56 ? 64 : 128;
    const uint64_t bits = uint64_t(data.size()) * 8;
    // The length goes into the last 8 bytes, most significant byte first.
    for (int i = 0; i < 8; ++i) tail[tailSize - 1 - i] = uint8_t(bits >> (8 * i));
    compress(state, tail, tailSize / 64, useCpuInstructions);
    Sha256Digest out{};
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = uint8_t(state[i] >> 24);
        out[4 * i + 1] = uint8_t(state[i] >> 16);
        out[4 * i + 2] = uint8_t(state[i] >> 8);
        out[4 * i + 3] = uint8_t(state[i]);
    }
    return out;
}
}  // namespace detail

Sha256Digest sha256(std::string_view data) { return detail::sha256(data, true); }

std::string sha256Hex(std::string_view data) { return hex(sha256(data)); }

// Fills the whole span. getrandom may deliver less than asked or be interrupted by a signal, so
// the loop continues from what is already filled; another error ends it and leaves the remainder
// to the fallback.
void fillRandom(std::span<uint8_t> out) {
    size_t filled = 0;
    while (filled < out.size()) {
        ssize_t n = ::getrandom(out.data() + filled, out.size() - filled, 0);
        if (n > 0) {
            filled += static_cast<size_t>(n);
        } else if (n < 0 && errno != EINTR) {
            break;
        }
    }
    if (filled == out.size()) return;
    // Only a kernel without getrandom gets here; random_device reads /dev/urandom then.
    std::random_device device;
    // Starts at filled, keeping the bytes the kernel already gave, and takes the low eight bits of
    // each draw.
    for (size_t i = filled; i < out.size(); ++i) out[i] = static_cast<uint8_t>(device());
}

// count is in bytes, so the text is twice as long: 16 gives 32 digits.
std::string randomHex(size_t count) {
    std::vector<uint8_t> b(count);
    fillRandom(b);
    return hex(b);
}

}  // namespace ostrel::bytes
