// The search's candidate scans: the loops that pass over bytes where no occurrence of the
// pattern can begin, plainly and with the processor's vector instructions.
#include <cstring>

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

#include "editor/search.h"

namespace korve {

namespace {

// The first position from I on where an occurrence of a pattern of LENGTH bytes (at least
// two) that begins with FIRST and ends with LAST may begin, or END - LENGTH + 1 when none
// does before the pattern no longer fits (the wide scan below goes on to the first byte
// after that where a partial match may begin, or END). On random data both bytes agree at about one
// position in 65536, so the rare positions found are all the matcher steps through.
std::size_t scanPlainly(const std::uint8_t* data, std::size_t i, std::size_t end, std::size_t length,
                        std::uint8_t first, std::uint8_t last) {
    const std::size_t stop = end - length + 1;
    while (i < stop) {
        const void* next = std::memchr(data + i, first, stop - i);
        if (next == nullptr) return stop;
        i = static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - data);
        if (data[i + length - 1] == last) return i;
        ++i;
    }
    return stop;
}

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KORVE_WIDE_SCANS 1
// The same, 32 positions at a time: the bytes at each position and LENGTH - 1 after it are
// compared with FIRST and LAST at once (a mask of the positions where both agree).
__attribute__((target("avx2"))) std::uint32_t bothAt(const std::uint8_t* data, std::size_t i, std::size_t length,
                                                       __m256i firsts, __m256i lasts) {
    const __m256i atFirst = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i));
    const __m256i atLast = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + i + length - 1));
    const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(atFirst, firsts), _mm256_cmpeq_epi8(atLast, lasts));
    return static_cast<std::uint32_t>(_mm256_movemask_epi8(both));
}

__attribute__((target("avx2"))) std::size_t scanWide(const std::uint8_t* data, std::size_t i, std::size_t end,
                                                      std::size_t length, std::uint8_t first, std::uint8_t last) {
    constexpr std::size_t step = 32;
    const std::size_t stop = end - length + 1;
    if (stop - i < step) return scanPlainly(data, i, end, length, first, last);
    const __m256i firsts = _mm256_set1_epi8(static_cast<char>(first));
    const __m256i lasts = _mm256_set1_epi8(static_cast<char>(last));
    for (; stop - i >= step; i += step) {
        if (const std::uint32_t mask = bothAt(data, i, length, firsts, lasts); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    if (i < stop) {
        // The last positions, in a step that ends at the last one and looks again at some before.
        const std::size_t back = stop - step;
        const std::uint32_t mask = bothAt(data, back, length, firsts, lasts) & (~std::uint32_t{0} << (i - back));
        if (mask != 0) return back + static_cast<std::size_t>(__builtin_ctz(mask));
    }
    // Past the last place the pattern fits, only its first byte can begin a partial match:
    // the last step's bytes compared with it, from there on (stop is at least 32 bytes in).
    const std::size_t tail = end - step;
    const __m256i ending = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data + tail));
    const auto mask = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(ending, firsts))) &
                      (~std::uint32_t{0} << (stop - tail));
    return mask != 0 ? tail + static_cast<std::size_t>(__builtin_ctz(mask)) : end;
}

// The same, 128 positions a step in two halves of 64, each half's two compares giving one mask
// (the second compare only where the first agreed). The positions left at the end, fewer
// than a half, and those past the last place the pattern fits, are read by masked loads,
// which touch no byte outside the mask.
#define KORVE_WIDEST __attribute__((target("avx512f,avx512bw")))

KORVE_WIDEST __mmask64 bothAt64(const std::uint8_t* data, std::size_t i, std::size_t length, __m512i firsts,
                                __m512i lasts) {
    const __mmask64 atFirst = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(data + i), firsts);
    return _mm512_mask_cmpeq_epi8_mask(atFirst, _mm512_loadu_si512(data + i + length - 1), lasts);
}

// The first COUNT bits (fewer than 64).
constexpr std::uint64_t lowBits(std::size_t count) { return (std::uint64_t{1} << count) - 1; }

KORVE_WIDEST std::size_t scanWidest(const std::uint8_t* data, std::size_t i, std::size_t end, std::size_t length,
                                    std::uint8_t first, std::uint8_t last) {
    constexpr std::size_t half = 64;
    const std::size_t stop = end - length + 1;
    const __m512i firsts = _mm512_set1_epi8(static_cast<char>(first));
    const __m512i lasts = _mm512_set1_epi8(static_cast<char>(last));
    for (; stop - i >= 2 * half; i += 2 * half) {
        const __mmask64 low = bothAt64(data, i, length, firsts, lasts);
        const __mmask64 high = bothAt64(data, i + half, length, firsts, lasts);
        if (_kortestz_mask64_u8(low, high) == 0)
            return low != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(low))
                            : i + half + static_cast<std::size_t>(__builtin_ctzll(high));
    }
    if (stop - i >= half) {
        if (const std::uint64_t mask = bothAt64(data, i, length, firsts, lasts); mask != 0)
            return i + static_cast<std::size_t>(__builtin_ctzll(mask));
        i += half;
    }
    if (i < stop) {
        const __mmask64 rest = lowBits(stop - i);
        const __mmask64 atFirst = _mm512_mask_cmpeq_epi8_mask(rest, _mm512_maskz_loadu_epi8(rest, data + i), firsts);
        const std::uint64_t mask =
            _mm512_mask_cmpeq_epi8_mask(atFirst, _mm512_maskz_loadu_epi8(rest, data + i + length - 1), lasts);
        if (mask != 0) return i + static_cast<std::size_t>(__builtin_ctzll(mask));
        i = stop;
    }
    // Past the last place the pattern fits (fewer than the longest pattern's bytes), only its
    // first byte can begin a partial match.
    const __mmask64 ending = lowBits(end - i);
    const std::uint64_t mask = _mm512_mask_cmpeq_epi8_mask(ending, _mm512_maskz_loadu_epi8(ending, data + i), firsts);
    return mask != 0 ? i + static_cast<std::size_t>(__builtin_ctzll(mask)) : end;
}

// What the processor offers and the system keeps the registers of, asked of the processor
// itself when the first search begins. The compiler's own checks would ask it in a
// constructor at every start of the program, and the question is slow in a virtual machine.
struct VectorFeatures {
    bool avx2 = false;
    bool avx512bw = false;  // with AVX-512F
};

VectorFeatures vectorFeatures() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid(1, &a, &b, &c, &d) == 0 || (c & bit_OSXSAVE) == 0 || (c & bit_AVX) == 0) return {};
    // The registers the system saves and restores, from XCR0: those of AVX (bits 1 and 2),
    // and those of AVX-512 besides (bits 5 to 7).
    unsigned low = 0, high = 0;
    __asm__("xgetbv" : "=a"(low), "=d"(high) : "c"(0));
    const bool avxState = (low & 0x06) == 0x06;
    const bool avx512State = (low & 0xE6) == 0xE6;
    if (__get_cpuid_count(7, 0, &a, &b, &c, &d) == 0) return {};
    return {.avx2 = avxState && (b & bit_AVX2) != 0,
            .avx512bw = avx512State && (b & bit_AVX512F) != 0 && (b & bit_AVX512BW) != 0};
}
#endif

}  // namespace

CandidateScanner scanOf(CandidateScan scan) {
    switch (scan) {
#ifdef KORVE_WIDE_SCANS
        case CandidateScan::Avx2: return scanWide;
        case CandidateScan::Avx512: return scanWidest;
#endif
        default: return scanPlainly;
    }
}

std::vector<CandidateScan> candidateScansHere() {
    std::vector<CandidateScan> scans{CandidateScan::Bytes};
#ifdef KORVE_WIDE_SCANS
    const VectorFeatures features = vectorFeatures();
    if (features.avx2) scans.push_back(CandidateScan::Avx2);
    if (features.avx512bw) scans.push_back(CandidateScan::Avx512);
#endif
    return scans;
}

CandidateScan widestCandidateScan() {
    static const CandidateScan widest = candidateScansHere().back();
    return widest;
}

}  // namespace korve
