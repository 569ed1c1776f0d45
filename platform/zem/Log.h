// Messages for the operator. Each has a stable name to search for, an explanation and a
// recommended action, and a rate limit of its own, so that a mass failure cannot flood the log.
#pragma once

#include <fmt/core.h>

#include <exception>
#include <functional>
#include <initializer_list>
#include <string_view>

#include "zem/Types.h"

namespace Zem {

// As in syslog.
enum class Severity : U8 { emergency, alert, critical, error, warning, notice, info, debug };

struct LogMessage {
  std::string_view name;
  Severity severity;
  std::string_view format; // each %s, %d or %u takes the next argument
  std::string_view explanation;
  std::string_view recommendedAction;

  template <class... Args> void operator()(Args const&... args) const {
    emit({fmt::format("{}", args)...});
  }

private:
  void emit(std::initializer_list<String8> args) const;
};

// While one exists, lines such as "%BFD_STATE_CHANGE-5: peer ..." go to it instead of stderr.
class LogSink {
public:
  explicit LogSink(std::function<void(String8 const& line)> write);
  LogSink(LogSink const&) = delete;
  LogSink& operator=(LogSink const&) = delete;
  ~LogSink();

private:
  friend struct LogMessage;

  std::function<void(String8 const&)> write_;
  LogSink* outer_;
};

void logHandlerException(std::string_view source, std::exception const& error);

} // namespace Zem
