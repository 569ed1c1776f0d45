// What the framework's basic operations cost among few and among many of their kind.
#include <benchmark/benchmark.h>

#include <deque>

#include "tumo/TimerWheel.h"
#include "zem/Trace.h"
#include "zem/Watcher.h"

ZEM_TRACE_FACILITY("Bench");

namespace {

void armAndDisarmTimer(benchmark::State& state) {
  Zem::ActivityManager const loop;
  auto const wheel = Zem::make<Tumo::TimerWheel>(10U, 30000U);
  Zem::Seconds const later = Zem::now() + 100;
  std::deque<Zem::Timer> timers;
  for (int i = 0; i < state.range(); ++i) {
    timers.emplace_back(nullptr, wheel, [] {}).timeMinIs(later + i % 100);
  }
  std::size_t next = 0;
  for ([[maybe_unused]] auto const iteration : state) {
    Zem::Timer& timer = timers[next++ % timers.size()];
    Zem::Seconds const time = timer.timeMin();
    timer.timeMinIs(Zem::endOfTime);
    timer.timeMinIs(time);
  }
}
BENCHMARK(armAndDisarmTimer)->Arg(100)->Arg(100'000);

void attachAndDetachWatcher(benchmark::State& state) {
  Zem::Ptr<Zem::Entity const> const entity = Zem::make<Zem::Entity>();
  auto const ignore = [](Zem::Notification const&) {};
  std::vector<std::optional<Zem::Listener>> listeners(std::size_t(state.range()));
  for (auto& listener : listeners) {
    listener.emplace(entity, ignore);
  }
  std::size_t next = 0;
  for ([[maybe_unused]] auto const iteration : state) {
    next = (next + 7) % listeners.size();
    listeners[next].emplace(entity, ignore);
  }
}
BENCHMARK(attachAndDetachWatcher)->Arg(100)->Arg(100'000);

void disabledTrace(benchmark::State& state) {
  for ([[maybe_unused]] auto const iteration : state) {
    ZEM_TRACE_CALL(8, "{}", std::string(1000, 'x'));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(disabledTrace);

} // namespace

BENCHMARK_MAIN();
