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
#include <ctime>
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

double thread_cpu_ns() {
    timespec now;
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) * 1e9 + static_cast<double>(now.tv_nsec);
}

double median_of(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The baseline: one-shot decode into a buffer of the known decoded size, nothing else.
void raw_decode_once(const BenchResource& resource) {
    auto out = std::make_unique_for_overwrite<std::uint8_t[]>(resource.content.size());
    std::size_t size = resource.content.size();
    if (BrotliDecoderDecompress(resource.stored.size(), resource.stored.data(), &size, out.get()) !=
        BROTLI_DECODER_RESULT_SUCCESS) {
        std::fprintf(stderr, "raw decode failed: %s\n", resource.key.c_str());
        std::exit(1);
    }
    benchmark::DoNotOptimize(out.get());
    benchmark::ClobberMemory();
}

void serve_once(const orvane::AppScheme& scheme, const std::string& url) {
    orvane::SchemeResponse response = scheme.respond(url);
    if (response.status != 200) {
        std::fprintf(stderr, "not served: %s\n", url.c_str());
        std::exit(1);
    }
    benchmark::DoNotOptimize(response.body.data());
    benchmark::ClobberMemory();
}

// One iteration times a batch of raw decodes and a batch of app-scheme answers back to back on
// the thread's CPU clock, swapping which goes first each time. Both halves of a pair see the
// same machine, so the median of the per-pair ratios stays steady while other processes come
// and go; timing the two sides in separate runs does not.
void paired(benchmark::State& state, const BenchResource* resource, const orvane::AppScheme* scheme,
            std::string url) {
    // Batches of about 50 us, so the clock's resolution does not matter.
    double probe = thread_cpu_ns();
    for (int i = 0; i < 10; ++i)
        raw_decode_once(*resource);
    probe = (thread_cpu_ns() - probe) / 10;
    const int batch = std::max(1, static_cast<int>(50'000 / std::max(probe, 1.0)));

    auto time_raw = [&] {
        const double start = thread_cpu_ns();
        for (int i = 0; i < batch; ++i)
            raw_decode_once(*resource);
        return (thread_cpu_ns() - start) / batch;
    };
    auto time_app = [&] {
        const double start = thread_cpu_ns();
        for (int i = 0; i < batch; ++i)
            serve_once(*scheme, url);
        return (thread_cpu_ns() - start) / batch;
    };

    std::vector<double> raw_ns, app_ns, ratios;
    for (auto _ : state) {
        double raw = 0, app = 0;
        if (raw_ns.size() % 2 == 0) {
            raw = time_raw();
            app = time_app();
        } else {
            app = time_app();
            raw = time_raw();
        }
        raw_ns.push_back(raw);
        app_ns.push_back(app);
        ratios.push_back(app / raw);
    }
    state.counters["raw_us"] = median_of(raw_ns) / 1000;
    state.counters["app_us"] = median_of(app_ns) / 1000;
    state.counters["ratio"] = median_of(ratios);
    state.SetBytesProcessed(state.iterations() * batch * 2 *
                            static_cast<std::int64_t>(resource->content.size()));
}

// Keeps the counters of every repetition so the summary can take their medians, and shows only
// the aggregates when there are repetitions.
class RecordingReporter : public benchmark::ConsoleReporter {
public:
    struct Figures {
        double raw_us = 0, app_us = 0, ratio = 0;
    };
    void ReportRuns(const std::vector<Run>& runs) override {
        std::vector<Run> aggregates;
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Aggregate) {
                aggregates.push_back(run);
            } else if (!run.error_occurred) {
                auto& samples = samples_[run.run_name.str()];
                samples.raw_us.push_back(run.counters.at("raw_us"));
                samples.app_us.push_back(run.counters.at("app_us"));
                samples.ratio.push_back(run.counters.at("ratio"));
            }
        }
        ConsoleReporter::ReportRuns(aggregates.empty() ? runs : aggregates);
    }
    // Medians over the repetitions.
    std::optional<Figures> figures(const std::string& name) const {
        auto it = samples_.find(name);
        if (it == samples_.end() || it->second.ratio.empty()) return std::nullopt;
        return Figures{median_of(it->second.raw_us), median_of(it->second.app_us),
                       median_of(it->second.ratio)};
    }

private:
    struct Samples {
        std::vector<double> raw_us, app_us, ratio;
    };
    std::map<std::string, Samples> samples_;
};

} // namespace

int main(int argc, char** argv) {
    // Defaults: a few repetitions in random order, so a disturbance during one resource's run
    // does not decide its figure. Flags given on the command line override these.
    std::vector<char*> args{argv[0]};
    std::string repetitions = "--benchmark_repetitions=3";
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
        benchmark::RegisterBenchmark(("app_scheme_vs_raw" + resource.key).c_str(), paired,
                                     &resource, &scheme,
                                     std::string(orvane::kAppOrigin) + resource.key)
            ->Unit(benchmark::kMicrosecond);
    }

    RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    std::printf("\nresources: %s\n", dist && *dist ? dist : "synthetic (sizes of the page build)");
    std::printf(
        "CPU time per request; ratio = app scheme / raw decode, median of paired batches\n");
    std::printf("%-34s %8s %7s %9s %9s %7s\n", "key", "decoded", "stored", "raw us", "app us",
                "ratio");
    double raw_total = 0, app_total = 0, worst = 0;
    bool complete = true;
    for (const auto& resource : resources) {
        const auto f = reporter.figures("app_scheme_vs_raw" + resource.key);
        if (!f) {
            complete = false; // filtered out
            continue;
        }
        raw_total += f->raw_us;
        app_total += f->app_us;
        worst = std::max(worst, f->ratio);
        std::printf("%-34s %8zu %7zu %9.2f %9.2f %6.3fx\n", resource.key.c_str(),
                    resource.content.size(), resource.stored.size(), f->raw_us, f->app_us,
                    f->ratio);
    }
    if (raw_total > 0) {
        std::printf("%-34s %8s %7s %9.2f %9.2f %6.3fx\n", "whole set (one request each)", "", "",
                    raw_total, app_total, app_total / raw_total);
        std::printf("worst resource: %.3fx, goal <= 1.2x%s\n", worst,
                    complete ? "" : " [some resources not measured]");
    }
    return 0;
}
