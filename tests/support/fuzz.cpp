/*
 * Drives a fuzz target through a seeded campaign. runFuzz copies the seeds into a pool and runs
 * each one once. It then keeps copying a random pool entry, has mutate apply one to four random
 * edits to the copy, and runs the target on the result. Mutants join the pool until 256 of them
 * sit after the seeds; after that a mutant replaces a random one of those slots one time in eight,
 * so edits can stack. Every choice comes from one Rng stream, so the same seed and seeds give the
 * same inputs in the same order.
 */
#include "support/fuzz.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace zbtest {
namespace {

// splitmix64 state: each next() advances it by a fixed step, so the start value fixes the whole
// sequence.
struct Rng {
    uint64_t s;
    uint64_t next() {
        // splitmix64: good enough spread for choosing mutations, and fully repeatable.
        uint64_t z = (s += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A draw in [0, n); an n of 0 gives 0 instead of dividing by zero.
    size_t below(size_t n) { return n == 0 ? 0 : size_t(next() % n); }
};

void mutate(std::vector<uint8_t>& d, Rng& rng, const std::vector<std::vector<uint8_t>>& pool,
            size_t maxSize) {
    // Boundary values of signed and unsigned 8-, 16- and 32-bit integers, plus a few small sizes.
    static const uint32_t interesting[] = {0u, 1u, 0x7Fu, 0x80u, 0xFFu, 0x7FFFu, 0x8000u, 0xFFFFu,
                                           0x7FFFFFFFu, 0x80000000u, 0xFFFFFFFFu, 16u, 64u, 512u};
    // One to four edits per mutant, each one of eight operations: cases 0 to 6, and default for 7.
    int steps = 1 + int(rng.below(4));
    for (int i = 0; i < steps; ++i) {
        switch (rng.below(8)) {
            case 0:  // flip a bit
                if (!d.empty()) d[rng.below(d.size())] ^= uint8_t(1u << rng.below(8));
                break;
            case 1:  // random byte
                if (!d.empty()) d[rng.below(d.size())] = uint8_t(rng.next());
                break;
            case 2: {  // interesting 1/2/4-byte value, either byte order
                if (d.empty()) break;
                uint32_t v = interesting[rng.below(sizeof(interesting) / sizeof(interesting[0]))];
                size_t width = size_t(1) << rng.below(3);
                size_t at = rng.below(d.size());
                bool big = rng.below(2) != 0;
                // Writes width bytes of v and stops at the end of the input. For example, 0x8000
                // at width 2 becomes 80 00 big-endian or 00 80 little-endian, while width 1 keeps
                // only the low byte 00.
                for (size_t k = 0; k < width && at + k < d.size(); ++k) {
                    size_t shift = big ? (width - 1 - k) * 8 : k * 8;
                    d[at + k] = uint8_t(v >> shift);
                }
                break;
            }
            case 3: {  // insert random bytes
                size_t n = 1 + rng.below(16);
                // An insert that would pass maxSize is dropped, not shortened.
                if (d.size() + n > maxSize) break;
                size_t at = rng.below(d.size() + 1);
                std::vector<uint8_t> ins(n);
                for (auto& b : ins) b = uint8_t(rng.next());
                d.insert(d.begin() + long(at), ins.begin(), ins.end());
                break;
            }
            case 4: {  // delete a run
                if (d.empty()) break;
                size_t at = rng.below(d.size());
                // Runs of 1 to 16 bytes, never past the end: with at = size - 3, at most 3 bytes
                // go.
                size_t n = 1 + rng.below(std::min<size_t>(16, d.size() - at));
                d.erase(d.begin() + long(at), d.begin() + long(at + n));
                break;
            }
            case 5:  // truncate
                // Cuts to a length from 0 to size - 1, so the input always gets shorter.
                if (!d.empty()) d.resize(rng.below(d.size()));
                break;
            case 6: {  // splice in part of another input
                // The source can be a seed, an earlier mutant, or the very entry d was copied
                // from.
                const auto& other = pool[rng.below(pool.size())];
                if (other.empty()) break;
                size_t from = rng.below(other.size());
                size_t n = 1 + rng.below(other.size() - from);
                size_t at = rng.below(d.size() + 1);
                if (d.size() + n > maxSize) break;
                d.insert(d.begin() + long(at), other.begin() + long(from),
                         other.begin() + long(from + n));
                break;
            }
            default: {  // copy a run within the input
                if (d.size() < 2) break;
                size_t from = rng.below(d.size());
                size_t to = rng.below(d.size());
                // n fits after both from and to, so neither range leaves the buffer; memmove
                // handles the overlap and the size stays the same.
                size_t n = 1 + rng.below(std::min(d.size() - from, d.size() - to));
                std::memmove(d.data() + to, d.data() + from, n);
                break;
            }
        }
    }
}

}  // namespace

uint64_t runFuzz(FuzzTarget target, const std::vector<std::vector<uint8_t>>& seeds,
                 const FuzzOptions& options) {
    // A long campaign offline: ZB_FUZZ_SECONDS runs mutations for that long instead of the bounded
    // count, from the seed ZB_FUZZ_SEED when given.
    const char* secondsText = std::getenv("ZB_FUZZ_SECONDS");
    const char* seedText = std::getenv("ZB_FUZZ_SEED");
    const double seconds = secondsText ? std::strtod(secondsText, nullptr) : 0.0;
    const auto started = std::chrono::steady_clock::now();
    // With no positive ZB_FUZZ_SECONDS (unset or unparsable gives 0), the mutation count decides;
    // otherwise the elapsed time does.
    auto more = [&](uint64_t done) {
        if (seconds <= 0.0) return done < options.iterations;
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count() < seconds;
    };
    // strtoull with base 0 accepts decimal, 0x-prefixed hex or leading-0 octal seeds.
    Rng rng{seedText ? std::strtoull(seedText, nullptr, 0) : options.seed};
    std::vector<std::vector<uint8_t>> pool = seeds;
    // With no seeds the pool holds one empty input, so the target runs at least once and the
    // random pick always finds an entry.
    if (pool.empty()) pool.push_back({});
    uint64_t runs = 0;
    for (const auto& s : pool) {
        target(s.data(), s.size());
        ++runs;
    }
    const size_t keep = 256;  // a few mutants stay in the pool so mutations can stack
    for (uint64_t i = 0; more(i); ++i) {
        std::vector<uint8_t> d = pool[rng.below(pool.size())];
        mutate(d, rng, pool, options.maxSize);
        target(d.data(), d.size());
        ++runs;
        // The first mutants are appended until 256 sit behind the seeds; after that, one draw in
        // eight replaces a random slot among the 256 starting at seeds.size().
        if (pool.size() < seeds.size() + keep) {
            pool.push_back(std::move(d));
        } else if (rng.below(8) == 0) {
            pool[seeds.size() + rng.below(keep)] = std::move(d);
        }
    }
    if (seconds > 0.0) {
        std::fprintf(stderr, "fuzz: %llu inputs in %.0f s\n", static_cast<unsigned long long>(runs),
                     std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    }
    // Counts seeds plus mutations; the target's return value is not looked at.
    return runs;
}

}  // namespace zbtest
