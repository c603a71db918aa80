#include "support/servico_de_versao.hpp"

#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>

#include "platform/sockets.hpp"

namespace quarnet::testing {

namespace {

using Pkey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;

Pkey privada(const std::string& k) {
  return Pkey(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, reinterpret_cast<const unsigned char*>(k.data()),
                                           k.size()),
              EVP_PKEY_free);
}

std::string b64url(const std::string& b) {
  static constexpr char kA[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  unsigned v = 0;
  int bits = 0;
  for (const unsigned char c : b) {
    v = (v << 8) | c;
    bits += 8;
    while (bits >= 6) {
      out += kA[(v >> (bits - 6)) & 63];
      bits -= 6;
    }
  }
  if (bits > 0) out += kA[(v << (6 - bits)) & 63];
  return out;
}

}  // namespace

ChaveDeTeste::ChaveDeTeste(std::string kid) : kid_(std::move(kid)), privada_(32, '\0'), publica_(32, '\0') {
  if (RAND_bytes(reinterpret_cast<unsigned char*>(privada_.data()), 32) != 1) throw std::runtime_error("RAND_bytes");
  Pkey pk = privada(privada_);
  size_t n = 32;
  if (!pk || EVP_PKEY_get_raw_public_key(pk.get(), reinterpret_cast<unsigned char*>(publica_.data()), &n) != 1)
    throw std::runtime_error("key");
}

std::string ChaveDeTeste::publica_hex() const {
  static constexpr char kD[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char c : publica_) {
    out += kD[c >> 4];
    out += kD[c & 15];
  }
  return out;
}

std::string ChaveDeTeste::assinar(const std::string& dados) const {
  Pkey pk = privada(privada_);
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t n = 64;
  if (EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pk.get()) != 1 ||
      EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &n,
                     reinterpret_cast<const unsigned char*>(dados.data()), dados.size()) != 1)
    throw std::runtime_error("sign");
  return sig;
}

nlohmann::ordered_json ChaveDeTeste::envelope(const std::string& payload) const {
  return nlohmann::ordered_json{{"kid", kid_}, {"payload", b64url(payload)}, {"assinatura", b64url(assinar(payload))}};
}

nlohmann::ordered_json payload_valido(const std::string& url, const std::string& versao) {
  return nlohmann::ordered_json{{"tipo", "versao"},
                                {"produto", "factory"},
                                {"versao", versao},
                                {"data", "2026-12-20"},
                                {"url", url},
                                {"sha256", std::string(64, 'a')},
                                {"tamanho", 2000000},
                                {"notas", {{"pt", "Novidades"}, {"en", "News"}}}};
}

struct ServicoDeVersao::Estado {
  httplib::Server servidor;
  mutable std::mutex mu;
  std::map<std::string, Resposta> rotas;
  std::map<std::string, int> contagem;
  std::map<std::string, std::map<std::string, std::string>> cabecalhos;
};

ServicoDeVersao::ServicoDeVersao() : estado_(std::make_shared<Estado>()) {
  porta_ = platform::free_loopback_port();
  // The handler lives inside the state it reads: a plain pointer, or the two would keep each other
  // alive. The server's workers are joined when `listen` returns, before the state can go.
  Estado* e = estado_.get();
  e->servidor.Get(R"(/.*)", [e](const httplib::Request& req, httplib::Response& res) {
    Resposta r;
    {
      std::lock_guard g(e->mu);
      ++e->contagem[req.path];
      auto& h = e->cabecalhos[req.path];
      h.clear();
      for (const auto& [k, v] : req.headers) h[k] = v;
      const auto it = e->rotas.find(req.path);
      if (it == e->rotas.end()) {
        res.status = 404;
        return;
      }
      r = it->second;
    }
    res.status = r.status;
    for (const auto& [k, v] : r.cabecalhos) res.set_header(k, v);
    if (r.em_pedacos) {
      res.set_chunked_content_provider(r.tipo, [r](size_t, httplib::DataSink& sink) {
        sink.write(r.corpo.data(), r.corpo.size());
        sink.done();
        return true;
      });
    } else if (r.declarado >= 0 || r.parar_depois.count() > 0) {
      const size_t declarado = r.declarado >= 0 ? size_t(r.declarado) : r.corpo.size();
      res.set_content_provider(declarado, r.tipo, [r, declarado](size_t offset, size_t, httplib::DataSink& sink) {
        if (offset == 0 && r.parar_depois.count() > 0 && !r.corpo.empty()) {
          sink.write(r.corpo.data(), 1);
          std::this_thread::sleep_for(r.parar_depois);
          return false;
        }
        if (offset >= r.corpo.size()) return false;  // cut short: the connection closes
        sink.write(r.corpo.data() + offset, std::min(r.corpo.size() - offset, declarado - offset));
        return true;
      });
    } else {
      res.set_content(r.corpo, r.tipo);
    }
  });
  thread_ = std::thread([e = estado_, p = porta_] { e->servidor.listen("127.0.0.1", p); });
  while (!e->servidor.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

ServicoDeVersao::~ServicoDeVersao() {
  estado_->servidor.stop();
  if (thread_.joinable()) thread_.join();
}

std::string ServicoDeVersao::base() const { return "http://127.0.0.1:" + std::to_string(porta_); }

void ServicoDeVersao::servir(const std::string& rota, Resposta r) {
  std::lock_guard g(estado_->mu);
  estado_->rotas[rota] = std::move(r);
}

void ServicoDeVersao::anunciar(const nlohmann::ordered_json& envelope) {
  Resposta r;
  r.corpo = nlohmann::ordered_json{{"versao_nova", envelope}}.dump();
  servir("/api/factory/versao", std::move(r));
}

int ServicoDeVersao::pedidos(const std::string& rota) const {
  std::lock_guard g(estado_->mu);
  const auto it = estado_->contagem.find(rota);
  return it == estado_->contagem.end() ? 0 : it->second;
}

std::map<std::string, std::string> ServicoDeVersao::ultimos_cabecalhos(const std::string& rota) const {
  std::lock_guard g(estado_->mu);
  const auto it = estado_->cabecalhos.find(rota);
  return it == estado_->cabecalhos.end() ? std::map<std::string, std::string>{} : it->second;
}

}  // namespace quarnet::testing
