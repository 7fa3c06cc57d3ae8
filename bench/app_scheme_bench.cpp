// Serving a resource through the app scheme against a raw Brotli decode of the same stored
// bytes, measured in the same run. The scheme adds address parsing, the lookup, windowed
// decoding, sniffing and (for documents) the UTF-8 check; the goal is at most 1.2x the raw
// decode for every resource.
//
// Resources: every file under $ORVANE_BENCH_DIST (a page build output), or by default a
// synthetic set with the sizes of the present page build.

#include <benchmark/benchmark.h>
#include <brotli/decode.h>
#include <brotli/encode.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "core/app_scheme.hpp"

namespace fs = std::filesystem;

namespace {

struct BenchResource {
    std::string key;
    std::string content;
    std::vector<std::uint8_t> stored;
};

std::vector<std::uint8_t> compress(const std::string& content) {
    std::size_t size = BrotliEncoderMaxCompressedSize(content.size());
    std::vector<std::uint8_t> out(size);
    if (!BrotliEncoderCompress(
            BROTLI_MAX_QUALITY, BROTLI_MAX_WINDOW_BITS, BROTLI_MODE_GENERIC, content.size(),
            reinterpret_cast<const std::uint8_t*>(content.data()), &size, out.data())) {
        std::fprintf(stderr, "compression failed\n");
        std::exit(1);
    }
    out.resize(size);
    return out;
}

// Synthetic page text: tokens drawn from a fixed vocabulary with skewed frequencies, plus fresh
// numbers and colours, which compresses at roughly the 3x to 6x of real bundles and markup.
class TextSynth {
public:
    explicit TextSynth(unsigned seed) : rng_(seed) {
        const char* syllables[] = {"on",   "load", "chat", "msg",  "user",  "auth", "feed", "set",
                                   "get",  "row",  "id",   "el",   "state", "key",  "ch",   "ses",
                                   "sion", "pro",  "file", "menu", "pop",   "up",   "size", "font"};
        std::uniform_int_distribution<int> pick(0, std::size(syllables) - 1);
        for (int i = 0; i < 400; ++i) {
            std::string word;
            for (int n = 0; n < 2 + i % 3; ++n)
                word += syllables[pick(rng_)];
            words_.push_back(word + (i % 7 == 0 ? std::to_string(i) : ""));
        }
    }
    const std::string& word() {
        // Zipf-like: low indices much more often.
        std::uniform_real_distribution<double> u(0.0, 1.0);
        const double x = u(rng_);
        return words_[static_cast<std::size_t>(x * x * x * words_.size())];
    }
    unsigned number(unsigned max) { return std::uniform_int_distribution<unsigned>(0, max)(rng_); }
    std::string colour() {
        char buffer[8];
        std::snprintf(buffer, sizeof buffer, "#%06x", number(0xFFFFFF));
        return buffer;
    }

private:
    std::mt19937 rng_;
    std::vector<std::string> words_;
};

std::string synth_html(std::size_t size, unsigned seed) {
    TextSynth s(seed);
    std::string out = "<!DOCTYPE html>\n<html lang=\"en\">\n<head><meta charset=\"UTF-8\">"
                      "<title>Orvane</title></head>\n<body>\n";
    const char* tags[] = {"div", "span", "button", "section", "label", "p"};
    while (out.size() < size) {
        const char* tag = tags[s.number(std::size(tags) - 1)];
        out += "  <" + std::string(tag) + " id=\"" + s.word() + "-" + s.word() + "\" class=\"" +
               s.word() + " " + s.word() + "\">" + s.word() + " " + s.word() + "</" + tag + ">\n";
    }
    out.resize(size);
    return out;
}

std::string synth_js(std::size_t size, unsigned seed) {
    TextSynth s(seed);
    std::string out = "const e=globalThis;";
    while (out.size() < size) {
        switch (s.number(3)) {
        case 0:
            out += "function " + s.word() + "(" + s.word() + "," + s.word() + "){return " +
                   s.word() + "." + s.word() + "(" + std::to_string(s.number(5000)) + ")}";
            break;
        case 1:
            out += "const " + s.word() + "=\"" + s.word() + " " + s.word() + "\";";
            break;
        case 2:
            out += "if(" + s.word() + "&&" + s.word() + "." + s.word() + "){" + s.word() + "." +
                   s.word() + "=" + std::to_string(s.number(100)) + "}";
            break;
        default:
            out += "e." + s.word() + "=async(" + s.word() + ")=>{await " + s.word() + "(\"" +
                   s.word() + "\")};\n";
        }
    }
    out.resize(size);
    return out;
}

std::string synth_css(std::size_t size, unsigned seed) {
    TextSynth s(seed);
    const char* properties[] = {"color",         "background", "margin",  "padding",
                                "border-radius", "font-size",  "display", "gap"};
    std::string out;
    while (out.size() < size) {
        out += "." + s.word() + "-" + s.word() + " {\n";
        for (unsigned i = 0, n = 2 + s.number(3); i < n; ++i) {
            const char* property = properties[s.number(std::size(properties) - 1)];
            out += "  " + std::string(property) + ": " +
                   (s.number(1) ? s.colour() : std::to_string(s.number(24)) + "px") + ";\n";
        }
        out += "}\n";
    }
    out.resize(size);
    return out;
}

std::vector<BenchResource> synthetic_resources() {
    std::vector<BenchResource> set = {
        {"/index.html", synth_html(9628, 1), {}},
        {"/assets/index-bench.js", synth_js(216423, 2), {}},
        {"/assets/index-bench.css", synth_css(9623, 3), {}},
        {"/public-profile.html", synth_html(3521, 4), {}},
        {"/public-profile.js", synth_js(5601, 5), {}},
        {"/public-profile.css", synth_css(3947, 6), {}},
    };
    for (auto& resource : set)
        resource.stored = compress(resource.content);
    return set;
}

std::vector<BenchResource> resources_from(const fs::path& dist) {
    std::vector<BenchResource> set;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (!entry.is_regular_file()) continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::string content{std::istreambuf_iterator<char>(in), {}};
        std::string key = "/";
        key += entry.path().lexically_relative(dist).generic_string();
        set.push_back({std::move(key), std::move(content), {}});
    }
    std::sort(set.begin(), set.end(),
              [](const BenchResource& a, const BenchResource& b) { return a.key < b.key; });
    for (auto& resource : set)
        resource.stored = compress(resource.content);
    return set;
}

// The baseline: one-shot decode into a buffer of the known decoded size, nothing else.
void raw_decode(benchmark::State& state, const BenchResource* resource) {
    for (auto _ : state) {
        auto out = std::make_unique_for_overwrite<std::uint8_t[]>(resource->content.size());
        std::size_t size = resource->content.size();
        if (BrotliDecoderDecompress(resource->stored.size(), resource->stored.data(), &size,
                                    out.get()) != BROTLI_DECODER_RESULT_SUCCESS) {
            state.SkipWithError("raw decode failed");
            break;
        }
        benchmark::DoNotOptimize(out.get());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * resource->content.size());
}

void serve(benchmark::State& state, const orvane::AppScheme* scheme, std::string url,
           std::size_t decoded_size) {
    for (auto _ : state) {
        orvane::SchemeResponse response = scheme->respond(url);
        if (response.status != 200) {
            state.SkipWithError("not served");
            break;
        }
        benchmark::DoNotOptimize(response.body.data());
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * decoded_size);
}

// Keeps the CPU and real time per iteration of every repetition, so the ratios can be printed
// at the end, and shows only the aggregates when there are repetitions. CPU time leads: on a
// shared machine real time also counts the other processes.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Times {
        double cpu = 0, real = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
            } else if (!run.error_occurred) {
                auto& samples = samples_[run.run_name.str()];
                samples.cpu.push_back(run.GetAdjustedCPUTime());
                samples.real.push_back(run.GetAdjustedRealTime());
            }
        }
        ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
    }
    // Median over the repetitions.
    std::optional<Times> median(const std::string& name) const {
        auto it = samples_.find(name);
        if (it == samples_.end() || it->second.cpu.empty()) return std::nullopt;
        return Times{median_of(it->second.cpu), median_of(it->second.real)};
    }

private:
    static double median_of(std::vector<double> values) {
        std::sort(values.begin(), values.end());
        const std::size_t n = values.size();
        return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    }
    struct Samples {
        std::vector<double> cpu, real;
    };
    std::map<std::string, Samples> samples_;
};

} // namespace

int main(int argc, char** argv) {
    // Defaults that make the two sides of each ratio comparable on a busy machine: several
    // repetitions, run in random order so drift hits both sides alike. Given flags override.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=5";
    std::string interleave = "--benchmark_enable_random_interleaving=true";
    args.push_back(repetitions.data());
    args.push_back(interleave.data());
    args.insert(args.end(), argv + 1, argv + argc);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;

    const char* dist = std::getenv("ORVANE_BENCH_DIST");
    const std::vector<BenchResource> resources =
        dist && *dist ? resources_from(dist) : synthetic_resources();
    if (resources.empty()) {
        std::fprintf(stderr, "no resources under %s\n", dist);
        return 1;
    }

    std::vector<orvane::ResourceRow> rows;
    for (const auto& resource : resources)
        rows.push_back({resource.key, resource.stored});
    const orvane::AppScheme scheme{orvane::ResourceSet(rows)};

    for (const auto& resource : resources) {
        benchmark::RegisterBenchmark(("raw_decode" + resource.key).c_str(), raw_decode, &resource)
            ->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark(("app_scheme" + resource.key).c_str(), serve, &scheme,
                                     std::string(orvane::kAppOrigin) + resource.key,
                                     resource.content.size())
            ->Unit(benchmark::kMicrosecond);
    }

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nresources: %s\n", dist && *dist ? dist : "synthetic (sizes of the page build)");
    std::printf("medians; ratio = app scheme / raw decode, CPU time (real time in brackets)\n");
    std::printf("%-34s %8s %7s %10s %10s %7s %7s\n", "key", "decoded", "stored", "raw cpu us",
                "app cpu us", "ratio", "(real)");
    RecordingReporter::Times raw_total, app_total;
    double worst = 0;
    bool complete = true;
    for (const auto& resource : resources) {
        const auto raw = reporter.median("raw_decode" + resource.key);
        const auto app = reporter.median("app_scheme" + resource.key);
        if (!raw || !app) {
            complete = false; // filtered out or failed
            continue;
        }
        raw_total.cpu += raw->cpu;
        raw_total.real += raw->real;
        app_total.cpu += app->cpu;
        app_total.real += app->real;
        worst = std::max(worst, app->cpu / raw->cpu);
        std::printf("%-34s %8zu %7zu %10.2f %10.2f %6.3fx %6.3fx\n", resource.key.c_str(),
                    resource.content.size(), resource.stored.size(), raw->cpu, app->cpu,
                    app->cpu / raw->cpu, app->real / raw->real);
    }
    if (raw_total.cpu > 0) {
        std::printf("%-34s %8s %7s %10.2f %10.2f %6.3fx %6.3fx\n", "whole set", "", "",
                    raw_total.cpu, app_total.cpu, app_total.cpu / raw_total.cpu,
                    app_total.real / raw_total.real);
        std::printf("worst resource (cpu): %.3fx, goal <= 1.2x%s\n", worst,
                    complete ? "" : " [some resources not measured]");
    }
    return 0;
}
