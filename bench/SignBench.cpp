// The judge's signature alone: one answer of the usual size signed (ECDSA P-256 over SHA-256, base64
// appended) per iteration, on one thread and on four. The first figure is what each judge answer
// costs a core beyond parsing and writing it.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "platform/Signature.h"
#include "verify/Judge.h"

namespace {

const platform::SigningKey& key()
{
    static const std::unique_ptr<platform::SigningKey> made = [] {
        auto generated = platform::GenerateSigningKey();
        if (!generated)
            throw std::runtime_error(generated.error().message);
        return std::move(*generated);
    }();
    return *made;
}

// What wrk's request gets back, unsigned: about 120 bytes.
const std::string kUnsigned = "norvane-judge 1\npeer 127.0.0.1\nheader User-Agent: wrk\nheader Accept: */*\n"
                              "header X-Forwarded-For: 127.0.0.2\n";

void BM_SignJudgeAnswer(benchmark::State& state)
{
    const auto& signer = key();
    for (auto _ : state) {
        std::string body = kUnsigned;
        if (!verify::SignJudgeAnswer(body, signer)) {
            state.SkipWithError("cannot sign");
            break;
        }
        benchmark::DoNotOptimize(body);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SignJudgeAnswer)->Threads(1)->Threads(4)->UseRealTime();

} // namespace
