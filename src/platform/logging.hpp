#pragma once
// A small logging framework: named loggers in a dotted hierarchy ("quarnet", "quarnet.erros"), each
// with a threshold level, handlers and a propagation switch; handlers with a level, filters, a
// lock and an error hook; records with level, time, thread, message template and
// arguments, optional exception information and an optional origin.
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quarnet::platform::log {

enum Level : int { NOTSET = 0, DEBUG = 10, INFO = 20, WARNING = 30, ERROR = 40, CRITICAL = 50 };
std::string level_name(int level);

// What a record keeps of an exception. A record may carry it with an empty `type`: it then adds no
// trace to the record's text.
struct ExcInfo {
  std::string type;        // full type name ("quarnet::py::ValueError")
  std::string short_type;  // type name without namespace ("ValueError")
  std::string message;     // the exception's own text
  std::string trace;       // printable trace: earlier exceptions of a nested chain first, ending
                           // with the line "<type>: <message>"
};

// Describes an exception (with any chain of std::nested_exception inside it). Null gives absent.
std::optional<ExcInfo> describe(const std::exception_ptr& e);
// Short type name of an exception ("ValueError"); "?" for null.
std::string short_type_name(const std::exception_ptr& e);

struct Record {
  std::string name;  // logger name
  int level = NOTSET;
  std::string levelname;    // "ERROR"
  double created = 0;       // seconds since the Unix epoch, with fraction
  std::string thread_name;  // may be empty
  std::string msg;          // message template
  std::vector<std::string> args;
  std::optional<ExcInfo> exc_info;
  std::optional<std::string> origem;

  // The message with its arguments: each "%s" takes the next argument and "%%" gives "%"; without
  // arguments the template is returned untouched. Throws std::invalid_argument when the template
  // and the arguments do not fit.
  std::string message() const;
};

class Filter {
 public:
  virtual ~Filter() = default;
  virtual bool filter(const Record& r) = 0;  // false drops the record
};

class Handler {
 public:
  explicit Handler(int level = NOTSET) : level_(level) {}
  virtual ~Handler() = default;
  Handler(const Handler&) = delete;
  Handler& operator=(const Handler&) = delete;

  int level() const { return level_; }
  void set_level(int level) { level_ = level; }

  // Adds a filter unless it is already there.
  void add_filter(const std::shared_ptr<Filter>& f);
  std::vector<std::shared_ptr<Filter>> filters() const;
  // True when every filter lets the record through.
  bool filter(const Record& r) const;

  void acquire() { lock_.lock(); }
  void release() { lock_.unlock(); }
  std::mutex& lock() { return lock_; }

  // Drops the record when a filter rejects it, otherwise calls emit under the handler's lock, which
  // is not re-entrant: an emit must not log to a logger that reaches its own handler.
  void handle(const Record& r);
  virtual void emit(const Record& r) = 0;
  // Called when emit fails: writes a short notice to the standard error stream.
  virtual void handle_error(const Record& r, const std::exception_ptr& e);

 private:
  int level_;
  mutable std::mutex filters_mu_;
  std::vector<std::shared_ptr<Filter>> filters_;
  std::mutex lock_;
};

class Logger {
 public:
  Logger(std::string name, Logger* parent) : name_(std::move(name)), parent_(parent) {}
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  const std::string& name() const { return name_; }
  Logger* parent() const { return parent_; }
  int level() const;
  void set_level(int level);
  bool propagate() const;
  void set_propagate(bool on);
  // The first level set on this logger or its ancestors (NOTSET counts as unset).
  int effective_level() const;
  bool enabled_for(int level) const { return level >= effective_level(); }

  // Adds a handler unless it is already one of this logger's handlers.
  void add_handler(const std::shared_ptr<Handler>& h);
  void remove_handler(const std::shared_ptr<Handler>& h);
  bool has_handler(const std::shared_ptr<Handler>& h) const;
  std::vector<std::shared_ptr<Handler>> handlers() const;

  // Makes a record (time, thread) and hands it to the handlers of this logger and, while
  // propagation allows, of its ancestors; each handler sees it only when the record's level reaches
  // the handler's level. When no handler is found at all, records of WARNING and above go to the
  // standard error stream.
  void log(int level, std::string msg, std::vector<std::string> args = {},
           std::optional<ExcInfo> exc = std::nullopt, std::optional<std::string> origem = std::nullopt);
  void warning(std::string msg, std::vector<std::string> args = {}) {
    log(WARNING, std::move(msg), std::move(args));
  }
  void error(std::string msg, std::vector<std::string> args = {}) {
    log(ERROR, std::move(msg), std::move(args));
  }

  void call_handlers(const Record& r);

 private:
  std::string name_;
  Logger* parent_;
  mutable std::mutex mu_;
  int level_ = NOTSET;
  bool propagate_ = true;
  std::vector<std::shared_ptr<Handler>> handlers_;
};

// The logger of that dotted name, created (with its missing ancestors) on first use; lives for the
// whole process. The empty name gives the root logger, whose level is WARNING.
Logger& get_logger(std::string_view name);
Logger& root();

}  // namespace quarnet::platform::log
