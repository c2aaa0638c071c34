// The shared logger beside spdlog doing the same work into a null sink.
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "bench/RatioReporter.h"
#include "kit/logging/OXLogger.h"

namespace {

// This target only passes the message pointer to DoNotOptimize, so the delivered runs time the
// logger's own path up to the target and no real output.
class NoopTarget : public ox::OXLoggerTarget {
public:
    void outputString(std::string_view message, const char*, std::int32_t, ox::OXLogLevel, std::string_view) override {
        benchmark::DoNotOptimize(message.data());
    }
};

// Every spdlog benchmark gets a fresh logger with a null sink. Only the level differs, and it
// decides whether a call is dropped or fully processed.
std::shared_ptr<spdlog::logger> spdlogWithNullSink(spdlog::level::level_enum level) {
    auto logger = std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>());
    logger->set_level(level);
    return logger;
}

// A line no target wants: the format variant still formats (callers rely on
// the message being built), so both forms are shown.
void OXLogger_Unwanted_String(benchmark::State& state) {
    // The target is registered at Error and the line is logged at Debug, the case the comment
    // above calls unwanted.
    ox::OXLogger logger;
    logger.registerTarget(std::make_shared<NoopTarget>(), ox::OXLogLevel::Error);
    for (auto _ : state) logger.logWithString("request finished", ox::OXLogLevel::Debug, "Bench", 1, "DEDiv");
}
void OXLogger_Unwanted_Format(benchmark::State& state) {
    ox::OXLogger logger;
    logger.registerTarget(std::make_shared<NoopTarget>(), ox::OXLogLevel::Error);
    for (auto _ : state) logger.logWithFormat("request %d finished", ox::OXLogLevel::Debug, "Bench", 1, "DEDiv", 42);
}
// A debug call on a logger set to err is dropped by spdlog's level check before any formatting.
void spdlog_Unwanted_String(benchmark::State& state) {
    auto logger = spdlogWithNullSink(spdlog::level::err);
    for (auto _ : state) logger->debug("request finished");
}
// The argument 42 matches the OXLogger format run, so both sides drop or build the same message.
void spdlog_Unwanted_Format(benchmark::State& state) {
    auto logger = spdlogWithNullSink(spdlog::level::err);
    for (auto _ : state) logger->debug("request {} finished", 42);
}

// The target is registered at Debug and the line is logged at Info, so the line reaches
// NoopTarget.
void OXLogger_Delivered_String(benchmark::State& state) {
    ox::OXLogger logger;
    logger.registerTarget(std::make_shared<NoopTarget>(), ox::OXLogLevel::Debug);
    for (auto _ : state) logger.logWithString("request finished", ox::OXLogLevel::Info, "Bench", 1, "DEDiv");
}
void OXLogger_Delivered_Format(benchmark::State& state) {
    ox::OXLogger logger;
    logger.registerTarget(std::make_shared<NoopTarget>(), ox::OXLogLevel::Debug);
    for (auto _ : state) logger.logWithFormat("request %d finished", ox::OXLogLevel::Info, "Bench", 1, "DEDiv", 42);
}
// At trace level every info call is formatted and passed to the null sink.
void spdlog_Delivered_String(benchmark::State& state) {
    auto logger = spdlogWithNullSink(spdlog::level::trace);
    for (auto _ : state) logger->info("request finished");
}
void spdlog_Delivered_Format(benchmark::State& state) {
    auto logger = spdlogWithNullSink(spdlog::level::trace);
    for (auto _ : state) logger->info("request {} finished", 42);
}

BENCHMARK(OXLogger_Unwanted_String);
BENCHMARK(spdlog_Unwanted_String);
BENCHMARK(OXLogger_Unwanted_Format);
BENCHMARK(spdlog_Unwanted_Format);
BENCHMARK(OXLogger_Delivered_String);
BENCHMARK(spdlog_Delivered_String);
BENCHMARK(OXLogger_Delivered_Format);
BENCHMARK(spdlog_Delivered_Format);

}  // namespace

// Each pair sets our logger against spdlog in the same case: unwanted or delivered, plain string
// or format.
int main(int argc, char** argv) {
    return ox::bench::runWithRatios(argc, argv,
                                    {{"OXLogger_Unwanted_String", "spdlog_Unwanted_String"},
                                     {"OXLogger_Unwanted_Format", "spdlog_Unwanted_Format"},
                                     {"OXLogger_Delivered_String", "spdlog_Delivered_String"},
                                     {"OXLogger_Delivered_Format", "spdlog_Delivered_Format"}});
}
