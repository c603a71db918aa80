#pragma once
// A stand-in for the release service: a loopback HTTP server (cpp-httplib, a free port, started by
// each test) answering the announcement route and serving files, with knobs for the failures the
// client must survive; and test key pairs that sign announcements.
#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace quarnet::testing {

// An Ed25519 key pair made for one test.
class ChaveDeTeste {
 public:
  explicit ChaveDeTeste(std::string kid = "2099-1");
  const std::string& kid() const { return kid_; }
  const std::string& publica() const { return publica_; }  // 32 bytes
  std::string publica_hex() const;
  std::string assinar(const std::string& dados) const;  // 64 bytes
  // {"kid", "payload", "assinatura"} of these payload bytes (base64url without padding).
  nlohmann::ordered_json envelope(const std::string& payload) const;

 private:
  std::string kid_, privada_, publica_;
};

// A payload's JSON text with every required member valid (overridden by `mudar`).
nlohmann::ordered_json payload_valido(const std::string& url = "https://releases.example.com/setup.exe",
                                      const std::string& versao = "2.2.0");

class ServicoDeVersao {
 public:
  // One answer of a route.
  struct Resposta {
    int status = 200;
    std::string corpo;
    std::string tipo = "application/json";
    std::map<std::string, std::string> cabecalhos;
    long declarado = -1;      // Content-Length announced when >= 0 (the body is cut short when larger)
    bool em_pedacos = false;  // Transfer-Encoding: chunked
    std::chrono::milliseconds parar_depois{0};  // a stall after the first byte sent
  };

  ServicoDeVersao();
  ~ServicoDeVersao();
  ServicoDeVersao(const ServicoDeVersao&) = delete;
  ServicoDeVersao& operator=(const ServicoDeVersao&) = delete;

  std::string base() const;  // "http://127.0.0.1:PORT"
  int porta() const { return porta_; }
  // What GET `rota` answers (the announcement route is "/api/factory/versao").
  void servir(const std::string& rota, Resposta r);
  // The announcement answer {"versao_nova": envelope}.
  void anunciar(const nlohmann::ordered_json& envelope);
  int pedidos(const std::string& rota) const;
  std::map<std::string, std::string> ultimos_cabecalhos(const std::string& rota) const;

 private:
  struct Estado;
  std::shared_ptr<Estado> estado_;
  int porta_ = 0;
  std::thread thread_;
};

}  // namespace quarnet::testing
