#pragma once
// A small deterministic mutation fuzzer for parsers of outside bytes. Every target has the
// libFuzzer signature, so the same function can also be built into a libFuzzer binary; in the
// test suites it runs a bounded, seeded campaign that is repeatable from run to run.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace zbtest {

using FuzzTarget = int (*)(const uint8_t* data, size_t size);

struct FuzzOptions {
    uint64_t iterations = 20000;  // mutated inputs to run after the seeds
    uint64_t seed = 0x5eed;       // fixed: a failure reproduces
    size_t maxSize = 1 << 16;     // mutations never grow an input past this
};

// Runs every seed as it is, then `iterations` mutations of randomly chosen seeds and of earlier
// mutants (bit flips, byte sets, interesting values, inserts, deletes, splices, truncation).
// Returns the number of target calls. A crash or a sanitizer report ends the test process.
// For a long campaign offline, ZB_FUZZ_SECONDS=n in the environment runs mutations for n seconds
// instead of `iterations` (and reports the count on stderr); ZB_FUZZ_SEED=s starts from seed s.
uint64_t runFuzz(FuzzTarget target, const std::vector<std::vector<uint8_t>>& seeds,
                 const FuzzOptions& options = {});

}  // namespace zbtest
