#pragma once
// The lines of the logger "quarnet.remoto" while a test runs, debug lines included.
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/logging.hpp"

namespace quarnet::remoto::teste {

class LogRemoto {
 public:
  LogRemoto() : h_(std::make_shared<Coletor>()), antes_(logger().level()) {
    logger().set_level(platform::log::DEBUG);
    logger().add_handler(h_);
  }
  ~LogRemoto() {
    logger().remove_handler(h_);
    logger().set_level(antes_);
  }
  // "LEVEL message" of every line so far; emptied.
  std::vector<std::string> tirar() {
    std::lock_guard<std::mutex> g(h_->m);
    return std::exchange(h_->linhas, {});
  }

 private:
  struct Coletor : platform::log::Handler {
    std::mutex m;
    std::vector<std::string> linhas;
    void emit(const platform::log::Record& r) override {
      std::lock_guard<std::mutex> g(m);
      linhas.push_back(r.levelname + " " + r.message());
    }
  };
  static platform::log::Logger& logger() { return platform::log::get_logger("quarnet.remoto"); }
  std::shared_ptr<Coletor> h_;
  int antes_;
};

}  // namespace quarnet::remoto::teste
