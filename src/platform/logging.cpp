/*
 * Builds log records, passes them to handlers and renders exceptions as text. A log call first
 * checks the level in force for its logger, then fills a Record and climbs the parent links,
 * giving each handler found the same record. Arguments stay apart from the template until someone
 * asks the record for its message, so a mismatch between them surfaces there and not at the log
 * call. Loggers, handlers and the name registry each guard their own state with a mutex, and lists
 * are copied out under it so that no list lock is held while handlers or filters run.
 */
#include "platform/logging.hpp"

#include <cxxabi.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <stdexcept>
#include <typeinfo>

#include "platform/system.hpp"

namespace quarnet::platform::log {

// Matches exact values only, so a level between two names keeps its number: 35 gives "Level 35".
std::string level_name(int level) {
  switch (level) {
    case NOTSET:
      return "NOTSET";
    case DEBUG:
      return "DEBUG";
    case INFO:
      return "INFO";
    case WARNING:
      return "WARNING";
    case ERROR:
      return "ERROR";
    case CRITICAL:
      return "CRITICAL";
    default:
      return "Level " + std::to_string(level);
  }
}

namespace {

// Falls back to the raw name when demangling fails. The demangled buffer comes from malloc, hence
// the free, which accepts null.
std::string demangle(const char* raw) {
  int status = 0;
  char* d = abi::__cxa_demangle(raw, nullptr, nullptr, &status);
  std::string out = (status == 0 && d != nullptr) ? d : raw;
  std::free(d);
  // An exception thrown with std::throw_with_nested carries a wrapper type around the real one.
  const std::string wrap = "std::_Nested_exception<";
  // "std::_Nested_exception<std::runtime_error>" becomes "std::runtime_error": the prefix and the
  // closing bracket are cut.
  if (out.rfind(wrap, 0) == 0 && out.back() == '>')
    out = out.substr(wrap.size(), out.size() - wrap.size() - 1);
  return out;
}

// Template arguments go first, so that a "::" inside them is not taken for the last one:
// "a::Box<b::C>" gives "Box".
std::string short_of(const std::string& full) {
  std::string s = full.substr(0, full.find('<'));
  auto p = s.rfind("::");
  return p == std::string::npos ? s : s.substr(p + 2);
}

struct Link {
  std::string type;
  std::string message;
  std::exception_ptr next;
};

// Rethrows to learn the dynamic type, so `e` must not be null; both callers make sure of that.
// Anything not derived from std::exception yields a type without a message and ends the chain.
Link inspect(const std::exception_ptr& e) {
  Link l;
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    l.type = demangle(typeid(ex).name());
    l.message = ex.what();
    if (const auto* n = dynamic_cast<const std::nested_exception*>(&ex)) l.next = n->nested_ptr();
  } catch (...) {
    const std::type_info* ti = abi::__cxa_current_exception_type();
    l.type = ti != nullptr ? demangle(ti->name()) : "unknown";
  }
  return l;
}

}  // namespace

std::optional<ExcInfo> describe(const std::exception_ptr& e) {
  if (!e) return std::nullopt;
  std::vector<Link> chain;  // outermost first
  std::exception_ptr cur = e;
  // The bound keeps the 32 outermost exceptions of a longer chain and drops the deeper ones.
  while (cur && chain.size() < 32) {
    chain.push_back(inspect(cur));
    cur = chain.back().next;
  }
  ExcInfo info;
  info.type = chain.front().type;
  info.short_type = short_of(info.type);
  info.message = chain.front().message;
  // Walks from the innermost cause outwards: B thrown while handling A prints A, the separator,
  // then B.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    if (!info.trace.empty())
      info.trace += "\n\nThe above exception was the direct cause of the following exception:\n\n";
    info.trace += it->type;
    if (!it->message.empty()) info.trace += ": " + it->message;
  }
  return info;
}

std::string short_type_name(const std::exception_ptr& e) {
  if (!e) return "?";
  return short_of(inspect(e).type);
}

std::string Record::message() const {
  if (args.empty()) return msg;
  std::string out;
  std::size_t next = 0;
  // With the argument "x", "%s at 5%%" gives "x at 5%". Inserted arguments are not scanned again,
  // so a percent sign inside one is harmless.
  for (std::size_t i = 0; i < msg.size(); ++i) {
    if (msg[i] != '%') {
      out += msg[i];
      continue;
    }
    if (i + 1 >= msg.size()) throw std::invalid_argument("incomplete format");
    const char c = msg[++i];
    if (c == '%') {
      out += '%';
    } else if (c == 's') {
      if (next >= args.size()) throw std::invalid_argument("not enough arguments for format string");
      out += args[next++];
    } else {
      throw std::invalid_argument("unsupported format character");
    }
  }
  if (next != args.size())
    throw std::invalid_argument("not all arguments converted during string formatting");
  return out;
}

void Handler::add_filter(const std::shared_ptr<Filter>& f) {
  std::lock_guard g(filters_mu_);
  if (std::find(filters_.begin(), filters_.end(), f) == filters_.end()) filters_.push_back(f);
}

std::vector<std::shared_ptr<Filter>> Handler::filters() const {
  std::lock_guard g(filters_mu_);
  return filters_;
}

bool Handler::filter(const Record& r) const {
  // Works on a copy of the list, and the first rejection stops the remaining filters from running.
  for (const auto& f : filters())
    if (!f->filter(r)) return false;
  return true;
}

void Handler::handle(const Record& r) {
  // Filters run before the handler's lock is taken, so several threads may be inside the same
  // filter at once.
  if (!filter(r)) return;
  std::lock_guard g(lock_);
  emit(r);
}

void Handler::handle_error(const Record& r, const std::exception_ptr& e) {
  std::string what = "?";
  if (auto info = describe(e)) what = info->trace;
  std::fprintf(stderr, "--- Logging error ---\n%s\nLogger: %s\n--- End of logging error ---\n", what.c_str(),
               r.name.c_str());
}

int Logger::level() const {
  std::lock_guard g(mu_);
  return level_;
}
void Logger::set_level(int level) {
  std::lock_guard g(mu_);
  level_ = level;
}
bool Logger::propagate() const {
  std::lock_guard g(mu_);
  return propagate_;
}
void Logger::set_propagate(bool on) {
  std::lock_guard g(mu_);
  propagate_ = on;
}

// Climbs through parents whatever their propagation switch says. If no level is set up to the top,
// NOTSET lets through every level from 0 up.
int Logger::effective_level() const {
  for (const Logger* l = this; l != nullptr; l = l->parent_) {
    const int lv = l->level();
    if (lv != NOTSET) return lv;
  }
  return NOTSET;
}

void Logger::add_handler(const std::shared_ptr<Handler>& h) {
  std::lock_guard g(mu_);
  if (std::find(handlers_.begin(), handlers_.end(), h) == handlers_.end()) handlers_.push_back(h);
}
void Logger::remove_handler(const std::shared_ptr<Handler>& h) {
  std::lock_guard g(mu_);
  handlers_.erase(std::remove(handlers_.begin(), handlers_.end(), h), handlers_.end());
}
bool Logger::has_handler(const std::shared_ptr<Handler>& h) const {
  std::lock_guard g(mu_);
  return std::find(handlers_.begin(), handlers_.end(), h) != handlers_.end();
}
std::vector<std::shared_ptr<Handler>> Logger::handlers() const {
  std::lock_guard g(mu_);
  return handlers_;
}

void Logger::log(int level, std::string msg, std::vector<std::string> args, std::optional<ExcInfo> exc,
                 std::optional<std::string> origem) {
  // Tested before the record is built, so a disabled call skips the clock and thread-name work.
  // The levels of ancestors above the deciding one are not consulted.
  if (!enabled_for(level)) return;
  Record r;
  r.name = name_;
  r.level = level;
  r.levelname = level_name(level);
  r.created = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  r.thread_name = platform::thread_name();
  r.msg = std::move(msg);
  r.args = std::move(args);
  r.exc_info = std::move(exc);
  r.origem = std::move(origem);
  call_handlers(r);
}

void Logger::call_handlers(const Record& r) {
  int found = 0;
  for (Logger* c = this; c != nullptr;) {
    // The copied list holds shared ownership, so a handler removed by another thread meanwhile
    // stays alive until this loop ends.
    for (const auto& h : c->handlers()) {
      // Counted before the level test: a handler that declines the record still suppresses the
      // standard error fallback.
      ++found;
      if (r.level >= h->level()) h->handle(r);
    }
    // A logger with propagation off still serves its own handlers; only its ancestors are skipped.
    c = c->propagate() ? c->parent_ : nullptr;
  }
  if (found == 0 && r.level >= WARNING) {
    try {
      std::string text = r.message();
      std::fprintf(stderr, "%s\n", text.c_str());
    } catch (...) {
      // The arguments do not fit the template: the template itself is written, not nothing.
      std::fprintf(stderr, "%s\n", r.msg.c_str());
    }
  }
}

namespace {

struct Registry {
  std::mutex mu;
  // Holds loggers by pointer and nothing here erases them, so references handed out stay valid as
  // the map grows.
  std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  Logger root{"root", nullptr};
  Registry() { root.set_level(WARNING); }
};

Registry& registry() {
  static Registry* r = new Registry();  // never destroyed: loggers outlive every static user
  return *r;
}

}  // namespace

Logger& root() { return registry().root; }

Logger& get_logger(std::string_view name) {
  Registry& reg = registry();
  if (name.empty() || name == "root") return reg.root;
  // Held for the whole walk, so two threads asking for the same new name get one logger.
  std::lock_guard g(reg.mu);
  if (auto it = reg.loggers.find(name); it != reg.loggers.end()) return *it->second;
  Logger* parent = &reg.root;
  std::size_t pos = 0;
  while (true) {
    const std::size_t dot = name.find('.', pos);
    // Takes the whole prefix, not one segment: "a.b" visits "a", then "a.b". Ancestors therefore
    // exist before their descendants, and a parent link never has to be changed later.
    const std::string part(name.substr(0, dot));
    auto it = reg.loggers.find(part);
    if (it == reg.loggers.end()) it = reg.loggers.emplace(part, std::make_unique<Logger>(part, parent)).first;
    parent = it->second.get();
    if (dot == std::string_view::npos) return *parent;
    pos = dot + 1;
  }
}

}  // namespace quarnet::platform::log
