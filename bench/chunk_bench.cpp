// The local scan of a patch: cutting a file into content-defined chunks and
// hashing each (what the launcher does over the installed version of a
// large file, on one pool thread), against SHA-256 alone over the same
// bytes, the reference the up-to-date check already pays. Bytes per second
// of one core; a GiB costs 1/rate seconds of CPU.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "transfer/ChunkMap.h"
#include "transfer/Sha256.h"

namespace {

const std::vector<char>& data() {
    static const std::vector<char> bytes = [] {
        std::vector<char> out(256u << 20);
        std::mt19937_64 generator(1);
        for (std::size_t i = 0; i + 8 <= out.size(); i += 8) {
            const std::uint64_t word = generator();
            std::memcpy(out.data() + i, &word, 8);
        }
        return out;
    }();
    return bytes;
}

void ChunkScan(benchmark::State& state) {
    const std::vector<char>& bytes = data();
    for (auto _ : state) {
        chunks::ChunkList list;
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
            list.add(bytes.data() + at, 1 << 20);
        benchmark::DoNotOptimize(list.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(ChunkScan)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void Sha256Reference(benchmark::State& state) {
    const std::vector<char>& bytes = data();
    for (auto _ : state) {
        Sha256 hash;
        for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
            hash.add(bytes.data() + at, 1 << 20);
        benchmark::DoNotOptimize(hash.finish());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK(Sha256Reference)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace

BENCHMARK_MAIN();
