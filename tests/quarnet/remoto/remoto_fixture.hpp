#pragma once
// A fresh data folder and fake clocks for the remote-access store: `agora` and the monotonic clock
// move only when a test moves them, and pauses are recorded instead of slept.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "platform/files.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "support/testing.hpp"

namespace quarnet::remoto::teste {

// 2026-03-01T12:00:00+00:00 in microseconds.
inline constexpr std::int64_t INICIO_US = 1772366400LL * 1'000'000;

// Every reading of the store is kept for the calls that follow, as for a file untouched for a while.
struct LeiturasGuardadas {
  std::int64_t antes = cofre::_firme_ns();
  LeiturasGuardadas() { cofre::_firme_ns() = std::numeric_limits<std::int64_t>::min() / 2; }
  ~LeiturasGuardadas() { cofre::_firme_ns() = antes; }
};

class ComCofre : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").string().c_str(), 1);
    antes_ = cofre::_relogios();
    cofre::_relogios() = cofre::Relogios{[this] { return cofre::Quando{agora_us, 0}; }, [this] { return mono; },
                                         [this](double s) { pausas.push_back(s); }};
    cofre::_esquecer();
  }
  void TearDown() override {
    platform::test_set_write_function(nullptr);
    cofre::_esquecer();
    cofre::_relogios() = antes_;
    ::unsetenv("QUARNET_SETTINGS");
  }
  std::filesystem::path arquivo(const std::string& nome) { return dir.path() / "remoto" / nome; }
  std::string ler(const std::string& nome) { return quarnet::testing::read_text(arquivo(nome)); }
  void escrever(const std::string& nome, const std::string& texto) {
    std::filesystem::create_directories(dir.path() / "remoto");
    quarnet::testing::write_text(arquivo(nome), texto);
  }
  py::Json json(const std::string& nome) { return py::Json::parse(ler(nome)); }

  // Every write the system makes from now on is denied (the first `depois` pass).
  static inline int negar_depois = 0;
  static ssize_t negar(int, const void*, std::size_t n) {
    if (negar_depois > 0) {
      --negar_depois;
      return static_cast<ssize_t>(n);
    }
    errno = EACCES;
    return -1;
  }
  void negar_gravacoes(int depois = 0) {
    negar_depois = depois;
    platform::test_set_write_function(&negar);
  }
  void liberar_gravacoes() { platform::test_set_write_function(nullptr); }

  quarnet::testing::TempDir dir;
  std::int64_t agora_us = INICIO_US;
  double mono = 1000.0;
  std::vector<double> pausas;

 private:
  cofre::Relogios antes_;
};

}  // namespace quarnet::remoto::teste
