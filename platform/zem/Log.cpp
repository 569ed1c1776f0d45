#include "zem/Log.h"

#include <fmt/chrono.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <utility>

#include "zem/Activity.h"
#include "zem/PlatformLog.h"

namespace Zem {
namespace {

struct RateLimit {
  static constexpr U32 linesPerSecond = 200;

  Seconds second = -1;
  U32 lines = 0;
  U64 suppressed = 0;

  bool admit() {
    if (Seconds const current = std::floor(now()); current != second) {
      second = current;
      lines = 0;
    }
    bool const admitted = ++lines <= linesPerSecond;
    suppressed += admitted ? 0 : 1;
    return admitted;
  }
};

std::map<std::string_view, RateLimit> rateLimits;
LogSink* sink = nullptr;

String8 substitute(std::string_view format, std::initializer_list<String8> args) {
  String8 text;
  for (String8 const& arg : args) {
    std::size_t const percent = format.find('%');
    if (percent == std::string_view::npos) {
      break;
    }
    text.append(format.substr(0, percent)).append(arg);
    format.remove_prefix(std::min(percent + 2, format.size()));
  }
  return text.append(format);
}

// A closed or full stderr must not stop the agent, so the result is not looked at.
void writeToStderr(String8 const& line) {
  auto const milliseconds = std::llround(utcNow() * 1000);
  String8 const stamped = fmt::format("{:%FT%T}.{:03}Z {}\n", fmt::gmtime(milliseconds / 1000),
                                      milliseconds % 1000, line);
  std::fputs(stamped.c_str(), stderr);
}

} // namespace

void LogMessage::emit(std::initializer_list<String8> args) const {
  RateLimit& limit = rateLimits[name];
  if (!limit.admit()) {
    return;
  }
  String8 line = fmt::format("%{}-{}: {}", name, int(severity), substitute(format, args));
  if (U64 const suppressed = std::exchange(limit.suppressed, 0); suppressed != 0) {
    line += fmt::format(" ({} earlier messages of this kind were suppressed)", suppressed);
  }
  if (sink != nullptr) {
    sink->write_(line);
  } else {
    writeToStderr(line);
  }
}

LogSink::LogSink(std::function<void(String8 const&)> write)
    : write_(std::move(write)), outer_(std::exchange(sink, this)) {
  rateLimits.clear();
}

LogSink::~LogSink() {
  sink = outer_;
}

void logHandlerException(std::string_view source, std::exception const& error) {
  ZEM_HANDLER_EXCEPTION(source, error.what());
}

} // namespace Zem
