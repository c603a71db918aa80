/*
 * Follows a log record from its template to the handlers that receive it, then checks how
 * exceptions are turned into text. A record must pass the logger's effective level, then each
 * handler's own level and filters, and it climbs to the ancestors' handlers while propagation is
 * on. Loggers are shared by name and keep their handlers after a test, so each test uses a name of
 * its own.
 */
#include "platform/logging.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "platform/system.hpp"

namespace quarnet::platform::log {
namespace {

// Keeps the name carried by the record, so a parent's handler still shows which logger the record
// came from.
class Guarda : public Handler {
 public:
  using Handler::Handler;
  void emit(const Record& r) override { vistos.push_back(r.name + ":" + r.message()); }
  std::vector<std::string> vistos;
};

class SoSemX : public Filter {
 public:
  // Looks at the raw template, not at the arguments filled into it.
  bool filter(const Record& r) override { return r.msg.find('x') == std::string::npos; }
};

TEST(Record, MessageTemplate) {
  Record r;
  r.msg = "a %s b %s 100%%";
  r.args = {"1", "2"};
  EXPECT_EQ(r.message(), "a 1 b 2 100%");
  r.args.clear();
  EXPECT_EQ(r.message(), "a %s b %s 100%%");  // no arguments: the template as it is
  r.args = {"1"};
  EXPECT_THROW(r.message(), std::invalid_argument);
  // One placeholder and one argument: the count fits, so the refusal is due to the kind of
  // placeholder.
  r.msg = "%d";
  EXPECT_THROW(r.message(), std::invalid_argument);
}

TEST(Logger, HierarchyLevelsAndPropagation) {
  Logger& pai = get_logger("tl");
  Logger& filho = get_logger("tl.a.b");
  EXPECT_EQ(&get_logger("tl.a.b"), &filho);
  ASSERT_NE(filho.parent(), nullptr);
  EXPECT_EQ(filho.parent()->name(), "tl.a");
  EXPECT_EQ(filho.parent()->parent(), &pai);
  EXPECT_EQ(pai.parent(), &root());
  EXPECT_EQ(filho.effective_level(), WARNING);

  auto h_pai = std::make_shared<Guarda>(ERROR);
  auto h_filho = std::make_shared<Guarda>();
  pai.add_handler(h_pai);
  // Were the handler held twice, the single error below would appear twice in its list.
  pai.add_handler(h_pai);
  EXPECT_EQ(pai.handlers().size(), 1u);
  filho.add_handler(h_filho);

  filho.log(INFO, "info");  // below the effective level
  filho.warning("aviso");
  filho.error("erro %s", {"1"});
  EXPECT_EQ(h_filho->vistos, (std::vector<std::string>{"tl.a.b:aviso", "tl.a.b:erro 1"}));
  // The warning passed the logger's level but not this handler's, which is ERROR.
  EXPECT_EQ(h_pai->vistos, (std::vector<std::string>{"tl.a.b:erro 1"}));

  filho.set_propagate(false);
  filho.error("so no filho");
  EXPECT_EQ(h_pai->vistos.size(), 1u);
  filho.set_level(CRITICAL);
  filho.error("abaixo");
  // Three are "aviso", "erro 1" and "so no filho"; "abaixo" is an ERROR, under the new CRITICAL
  // level.
  EXPECT_EQ(h_filho->vistos.size(), 3u);
  pai.remove_handler(h_pai);
  EXPECT_FALSE(pai.has_handler(h_pai));
}

TEST(Handler, FiltersAndErrorsOfEmit) {
  auto h = std::make_shared<Guarda>();
  auto f = std::make_shared<SoSemX>();
  h->add_filter(f);
  h->add_filter(f);
  EXPECT_EQ(h->filters().size(), 1u);
  Logger& l = get_logger("tf");
  l.add_handler(h);
  l.error("com x");
  l.error("sem");
  EXPECT_EQ(h->vistos, (std::vector<std::string>{"tf:sem"}));
}

TEST(Record, CarriesTimeThreadAndOrigin) {
  struct Ultimo : Handler {
    // A copy is kept because the test reads the record after the log call has returned.
    void emit(const Record& r) override { rec = r; }
    Record rec;
  };
  auto h = std::make_shared<Ultimo>();
  Logger& l = get_logger("tr");
  l.add_handler(h);
  l.log(ERROR, "m", {}, ExcInfo{"T", "T", "", "T"}, std::string("origem"));
  EXPECT_EQ(h->rec.levelname, "ERROR");
  EXPECT_EQ(h->rec.thread_name, "MainThread");
  EXPECT_EQ(h->rec.origem, "origem");
  EXPECT_GT(h->rec.created, 1.7e9);
  ASSERT_TRUE(h->rec.exc_info.has_value());
}

struct Minha : std::runtime_error {
  using std::runtime_error::runtime_error;
};

TEST(Describe, TypeMessageAndChain) {
  EXPECT_FALSE(describe(nullptr).has_value());
  EXPECT_EQ(short_type_name(nullptr), "?");
  auto info = describe(std::make_exception_ptr(Minha("falhou")));
  ASSERT_TRUE(info.has_value());
  EXPECT_EQ(info->short_type, "Minha");
  EXPECT_EQ(info->message, "falhou");
  EXPECT_NE(info->trace.find("Minha: falhou"), std::string::npos);
  EXPECT_EQ(short_type_name(std::make_exception_ptr(42)), "int");
  try {
    try {
      throw std::logic_error("primeiro");
    } catch (...) {
      // This throws an unnamed type derived from both Minha and std::nested_exception, yet the
      // description must still say Minha.
      std::throw_with_nested(Minha("segundo"));
    }
  } catch (...) {
    auto c = describe(std::current_exception());
    ASSERT_TRUE(c.has_value());
    EXPECT_EQ(c->short_type, "Minha");
    // The cause comes before the exception that wraps it.
    EXPECT_LT(c->trace.find("std::logic_error: primeiro"), c->trace.find("Minha: segundo"));
    // "Minha: segundo" is 14 characters long, so the trace must end there, without a newline.
    EXPECT_EQ(c->trace.substr(c->trace.size() - 14), "Minha: segundo");
  }
}

}  // namespace
}  // namespace quarnet::platform::log
