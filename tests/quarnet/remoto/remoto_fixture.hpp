#pragma once
// A fresh data folder and a fake clock for the remote-access store: its wall clock (`agora_us`) and
// its monotonic clock (`mono`) move only when a test moves them, each on its own, and pauses are
// recorded (`pausas`) instead of slept. Tests hand `relogio` to the store's operations.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "quarnet/remoto/cofre.hpp"
#include "support/testing.hpp"

namespace quarnet::remoto::teste {

// 2026-03-01T12:00:00+00:00 in microseconds.
inline constexpr std::int64_t INICIO_US = 1772366400LL * 1'000'000;

class ComCofre : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("QUARNET_SETTINGS", (dir / "settings.json").string().c_str(), 1);
    cofre::_esquecer();
  }
  void TearDown() override {
    cofre::_esquecer();
    ::unsetenv("QUARNET_SETTINGS");
  }
  std::filesystem::path arquivo(const std::string& nome) { return dir.path() / "remoto" / nome; }
  std::string ler(const std::string& nome) { return quarnet::testing::read_text(arquivo(nome)); }
  void escrever(const std::string& nome, const std::string& texto) {
    std::filesystem::create_directories(dir.path() / "remoto");
    quarnet::testing::write_text(arquivo(nome), texto);
  }
  py::Json json(const std::string& nome) { return py::Json::parse(ler(nome)); }

  // Every write through `escrita` from now on is denied (the first `depois` pass), until
  // liberar_gravacoes(). The tests hand `escrita` to the store's writing operations.
  void negar_gravacoes(int depois = 0) {
    negar_depois = depois;
    negando = true;
  }
  void liberar_gravacoes() { negando = false; }
  bool negando = false;
  int negar_depois = 0;
  const platform::WriteFn escrita = [this](int fd, const void* p, std::size_t n) -> ssize_t {
    if (!negando) return ::write(fd, p, n);
    if (negar_depois > 0) {
      --negar_depois;
      return static_cast<ssize_t>(n);
    }
    errno = EACCES;
    return -1;
  };

  quarnet::testing::TempDir dir;
  std::int64_t agora_us = INICIO_US;
  double mono = 1000.0;
  std::vector<double> pausas;

  // From here on every reading of the store through `relogio` is kept for the calls that follow,
  // as for a file untouched for a while.
  void guardar_leituras() { firme_ns = std::numeric_limits<std::int64_t>::min() / 2; }
  std::int64_t firme_ns = cofre::FIRME_NS;

  class Relogio final : public cofre::RelogioDasLeituras {
   public:
    explicit Relogio(ComCofre& f) : f_(f) {}
    double now() const override { return static_cast<double>(f_.agora_us) / 1e6; }
    double monotonic() const override { return f_.mono; }
    void sleep(double s) const override { f_.pausas.push_back(s); }
    std::int64_t firme_ns() const override { return f_.firme_ns; }

   private:
    ComCofre& f_;
  };
  Relogio relogio{*this};
};

}  // namespace quarnet::remoto::teste
