#pragma once
// The application served on a free loopback port from a thread of its own, for the server
// benchmarks. The daily backup step is left out of the start-up so that no copy of the bank runs
// beside the measured requests. Stops and joins on destruction.
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/servidor.hpp"

namespace bench_http {

// A private data folder for the servers of one benchmark program: settings and bank under the
// temporary folder, removed at the end.
struct PastaPrivada {
  explicit PastaPrivada(const std::string& nome) {
    raiz = std::filesystem::temp_directory_path() / (nome + "-" + std::to_string(::getpid()));
    std::filesystem::create_directories(raiz);
    ::setenv("QUARNET_SETTINGS", (raiz / "settings.json").c_str(), 1);
    ::setenv("QUARNET_DB", (raiz / "databank.sqlite").c_str(), 1);
  }
  ~PastaPrivada() {
    std::error_code ec;
    std::filesystem::remove_all(raiz, ec);
  }
  PastaPrivada(const PastaPrivada&) = delete;
  PastaPrivada& operator=(const PastaPrivada&) = delete;
  std::filesystem::path raiz;
};

class ServidorNoFundo {
 public:
  explicit ServidorNoFundo(quarnet::app::server::Opcoes o) {
    using quarnet::app::server::Passo;
    auto app = quarnet::app::server::create_app(std::move(o));
    std::erase_if(app->subida(), [](const Passo& p) { return p.nome == "backup_diario"; });
    servidor_ = std::make_unique<quarnet::app::server::Servidor>(std::move(app));
    servidor_->vincular(0);
    porta_ = servidor_->porta();
    thread_ = std::thread([this] { servidor_->servir(); });
    while (!servidor_->iniciado()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  ~ServidorNoFundo() {
    servidor_->parar();
    thread_.join();
  }
  ServidorNoFundo(const ServidorNoFundo&) = delete;
  ServidorNoFundo& operator=(const ServidorNoFundo&) = delete;

  int porta() const { return porta_; }
  quarnet::app::server::Ouvinte& ouvinte() { return servidor_->ouvinte(); }

 private:
  std::unique_ptr<quarnet::app::server::Servidor> servidor_;
  std::thread thread_;
  int porta_ = 0;
};

}  // namespace bench_http
