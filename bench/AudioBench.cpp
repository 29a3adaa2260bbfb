// The audio path's cost against real time: one 6400-byte block (200 ms of sound) through the
// sink with echo cancelling, mu-law encoding and a broadcast to a listener without clients;
// and the mu-law encoder's throughput.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <random>
#include <vector>

#include "audio/AudioIn.h"
#include "server/Server.h"

namespace {

constexpr double kBlockSeconds = 0.2;

// A block that keeps the canceller adapting on every sample (the costlier path): loud noise on
// the reference and its faint delayed copy on the microphone, so no double talk is declared.
std::vector<uint8_t> EchoBlock(unsigned seed) {
    std::mt19937 generator(seed);
    std::uniform_int_distribution<int> uniform(-20000, 20000);
    std::vector<int16_t> reference(CAudioIn::kFrames);
    for (int16_t& s : reference) s = static_cast<int16_t>(uniform(generator));
    std::vector<uint8_t> block;
    for (int i = 0; i < CAudioIn::kFrames; ++i) {
        const int16_t near = i >= 20 ? static_cast<int16_t>(reference[i - 20] / 10) : 0;
        for (int16_t s : {near, reference[i]}) {
            block.push_back(static_cast<uint8_t>(s & 0xFF));
            block.push_back(static_cast<uint8_t>((s >> 8) & 0xFF));
        }
    }
    return block;
}

// Argument: the aec flag. Reports the time of a block as a fraction of its 200 ms.
void BM_OnBlock(benchmark::State& state) {
    CServer server(0);  // any free port; nobody connects
    const Live<bool> mute{false}, aec{state.range(0) != 0};
    auto sink = std::make_unique<CAudioIn>(&server, mute, aec);
    std::vector<uint8_t> block = EchoBlock(1);
    sink->OnBlock(block);
    if (aec && sink->echoCanceller.hangover != 0) {
        state.SkipWithError("the block declares double talk: the update path is not measured");
    }
    for (auto _ : state) {
        sink->OnBlock(block);
        benchmark::ClobberMemory();
    }
    state.counters["realtime_fraction"] = benchmark::Counter(
        kBlockSeconds, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
    server.RequestStop();
    server.Close();
    server.WaitForExit(30000);
}
BENCHMARK(BM_OnBlock)->ArgName("aec")->Arg(0)->Arg(1);

// Every 16-bit input once per iteration.
void BM_LinearToMuLaw(benchmark::State& state) {
    for (auto _ : state) {
        unsigned sum = 0;
        for (int s = -32768; s <= 32767; ++s)
            sum += CAudioIn::LinearToMuLaw(static_cast<int16_t>(s));
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * 65536);
}
BENCHMARK(BM_LinearToMuLaw);

// One block's encoding with its heap array, as the sink does it.
void BM_EncodeMuLawBlock(benchmark::State& state) {
    std::mt19937 generator(2);
    std::uniform_int_distribution<int> uniform(-32768, 32767);
    std::vector<int16_t> samples(CAudioIn::kFrames);
    for (int16_t& s : samples) s = static_cast<int16_t>(uniform(generator));
    for (auto _ : state) {
        uint8_t* bytes = CAudioIn::EncodeMuLawBlock(samples.data(), CAudioIn::kFrames);
        benchmark::DoNotOptimize(bytes);
        std::free(bytes);
    }
    state.SetItemsProcessed(state.iterations() * CAudioIn::kFrames);
}
BENCHMARK(BM_EncodeMuLawBlock);

}  // namespace

BENCHMARK_MAIN();
