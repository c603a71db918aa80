#include "quarnet/app/server/resposta.hpp"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstddef>
#include <functional>
#include <optional>
#include <utility>

#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/trabalhadores.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::server::transporte {

namespace http = boost::beast::http;

namespace {

// The one byte range [first, last] a Range header asks of a body of `tamanho` bytes. Absent for
// anything but a single satisfiable "bytes=" range: several ranges, a malformed or unsatisfiable
// one are answered with the whole body (a server may ignore Range), so a header of thousands of
// overlapping ranges never multiplies the answer.
std::optional<std::pair<std::size_t, std::size_t>> intervalo_pedido(std::string_view v, std::size_t tamanho) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (tamanho == 0 || v.size() < 6 || py::lower(std::string(v.substr(0, 6))) != "bytes=") return std::nullopt;
  const std::string_view spec = v.substr(6);
  const auto traco = spec.find('-');
  if (traco == std::string_view::npos) return std::nullopt;
  // Digits only (no sign, space or comma: one range); absent when empty or not a number.
  auto numero = [](std::string_view x) -> std::optional<std::size_t> {
    if (x.empty() || x.size() > 18 || x.find_first_not_of("0123456789") != std::string_view::npos)
      return std::nullopt;
    return static_cast<std::size_t>(std::stoull(std::string(x)));
  };
  const std::string_view a = spec.substr(0, traco), b = spec.substr(traco + 1);
  if (a.empty()) {  // the last n bytes
    const auto n = numero(b);
    if (!n || *n == 0) return std::nullopt;
    return std::make_pair(tamanho - std::min(*n, tamanho), tamanho - 1);
  }
  const auto ini = numero(a);
  if (!ini || *ini >= tamanho) return std::nullopt;
  if (b.empty()) return std::make_pair(*ini, tamanho - 1);
  const auto fim = numero(b);
  if (!fim || *fim < *ini) return std::nullopt;
  return std::make_pair(*ini, std::min(*fim, tamanho - 1));
}

// A whole GET answer cut to the single range the request asks for (206 with Content-Range).
// False when the answer stays whole.
bool cortar_no_intervalo(Resposta& r, const Pedido& p) {
  if (p.metodo != "GET" || r.status != 200 || r.sem_corpo || r.corpo.empty() || r.resto_do_corpo)
    return false;
  const auto pedido = p.cabecalho("Range");
  if (!pedido) return false;
  const auto i = intervalo_pedido(*pedido, r.corpo.size());
  if (!i) return false;
  const std::string total = std::to_string(r.corpo.size());
  r.corpo = r.corpo.substr(i->first, i->second - i->first + 1);
  r.status = 206;
  r.definir("Content-Range",
            "bytes " + std::to_string(i->first) + "-" + std::to_string(i->second) + "/" + total);
  return true;
}

// Media types whose answers are sent compressed to a client that accepts gzip.
bool comprimivel(std::string_view tipo) {
  return (tipo.starts_with("text/") && tipo != "text/event-stream") || tipo == "image/svg+xml" ||
         tipo == "application/javascript" || tipo == "application/json" || tipo == "application/xml" ||
         tipo == "application/xhtml+xml";
}

// One answer made into bytes, step by step.
class MontagemDaResposta {
 public:
  MontagemDaResposta(Resposta r, const Pedido& p, bool em_blocos = true)
      : r_(std::move(r)), p_(p), em_blocos_(em_blocos) {}

  // The maker of the rest of the body, when the rest goes (not to a HEAD, not on a status that
  // carries no body).
  std::function<void(const std::function<bool(std::string&&)>&)> resto() {
    if (!aos_pedacos_ || cabeca_) return nullptr;
    return std::move(r_.resto_do_corpo);
  }

  std::string bytes(bool fechar, bool manter) {
    const std::size_t corpo =
        p_.corpo_grande ? CORPO_GRANDE : std::max({p_.corpo.size(), r_.corpo.size(), r_.corpo_gzip.size()});
    notar_resposta(corpo);
    notar_corpo(corpo);
    cortada_ = cortar_no_intervalo(r_, p_);
    cabeca_ = p_.metodo == "HEAD";
    sem_conteudo_ = r_.status / 100 == 1 || r_.status == 204 || r_.status == 304;
    // A body made only in gzip form (the handler saw that the client takes it): sent as it is.
    so_gzip_ = r_.corpo.empty() && !r_.corpo_gzip.empty();
    aos_pedacos_ = static_cast<bool>(r_.resto_do_corpo) && !sem_conteudo_ && !r_.sem_corpo;
    escolher_tipo();
    preparar_corpo();
    std::string s = cabeca(fechar, manter);
    if (cabeca_ || sem_conteudo_) return s;
    if (aos_pedacos_) {
      // The body so far: the first chunk (none when it is empty, which would end the body).
      if (!em_blocos_) return s + corpo_;
      if (!corpo_.empty()) {
        s.reserve(s.size() + corpo_.size() + 24);
        s += tamanho_do_bloco(corpo_.size());
        s += corpo_;
        s += "\r\n";
      }
      return s;
    }
    // A long body with room for the head takes it in front in place, instead of being copied.
    if (corpo_.capacity() - corpo_.size() >= s.size()) {
      corpo_.insert(0, s);
      return std::move(corpo_);
    }
    s += corpo_;
    return s;
  }

 private:
  // The Content-Type sent: the handler's, octet-stream for a body without one; on an empty body
  // only the one a handler named (never on a redirect's).
  void escolher_tipo() {
    if (!r_.sem_corpo && (!r_.corpo.empty() || so_gzip_ || aos_pedacos_)) {
      tipo_ = r_.tipo.empty() ? "application/octet-stream" : r_.tipo;
    } else if (!r_.tipo.empty() && (r_.sem_corpo || (r_.status / 100 != 3))) {
      tipo_ = r_.tipo;
    }
  }

  // The body as it goes: compressed for a client that takes gzip, unless it was cut to a range,
  // answers a HEAD or goes in pieces.
  void preparar_corpo() {
    corpo_ = r_.sem_corpo ? std::string() : std::move(r_.corpo);
    if (aos_pedacos_) {
      if (r_.resto_em_gzip) {
        corpo_ = std::move(r_.corpo_gzip);
        comprimida_ = true;
      }
      return;
    }
    if (so_gzip_ && !r_.sem_corpo) {
      corpo_ = std::move(r_.corpo_gzip);
      comprimida_ = true;
    } else if (!cortada_ && !cabeca_ && !corpo_.empty() && comprimivel(tipo_) && aceita_gzip(p_)) {
      auto z = r_.corpo_gzip.empty() ? gzip_da_resposta(corpo_)
                                     : std::optional<std::string>(std::move(r_.corpo_gzip));
      if (z) {
        corpo_ = std::move(*z);
        comprimida_ = true;
      }
    }
  }

  // The status line and the headers: the handler's, less those the transport writes itself.
  std::string cabeca(bool fechar, bool manter) const {
    const auto razao = http::obsolete_reason(static_cast<http::status>(r_.status));
    std::string s =
        "HTTP/1.1 " + std::to_string(r_.status) + " " + std::string(razao.data(), razao.size()) + "\r\n";
    bool tem_tamanho = false;
    for (const auto& [k, v] : r_.cabecalhos) {
      const std::string nome = py::lower(k);
      if (nome == "content-length") {
        if (!r_.sem_corpo || aos_pedacos_) continue;
        tem_tamanho = true;
      }
      if (nome == "connection" || nome == "transfer-encoding" || (nome == "content-type" && !tipo_.empty()))
        continue;
      s += k + ": " + v + "\r\n";
    }
    if (!tipo_.empty()) s += "Content-Type: " + tipo_ + "\r\n";
    if (comprimida_) s += "Content-Encoding: gzip\r\nVary: Accept-Encoding\r\n";
    if (aos_pedacos_) {
      // A body whose length is known only at its end: chunked, or ended by the close.
      if (em_blocos_) s += "Transfer-Encoding: chunked\r\n";
    } else if (!tem_tamanho && !sem_conteudo_) {
      s += "Content-Length: " + std::to_string(corpo_.size()) + "\r\n";
    }
    if (fechar)
      s += "Connection: close\r\n";
    else if (manter)
      s += "Connection: keep-alive\r\n";
    s += "\r\n";
    return s;
  }

  Resposta r_;
  const Pedido& p_;
  bool cortada_ = false;       // cut to the range asked for
  bool cabeca_ = false;        // a HEAD request: no body goes
  bool sem_conteudo_ = false;  // a status that carries no body
  bool so_gzip_ = false;
  bool comprimida_ = false;
  bool em_blocos_ = true;     // a body in pieces goes chunked (else up to the close)
  bool aos_pedacos_ = false;  // the body ends in pieces made after the head
  std::string tipo_, corpo_;
};

}  // namespace

bool contem_sem_caixa(std::string_view texto, std::string_view parte) {
  return py::lower(std::string(texto)).find(parte) != std::string::npos;
}

std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter) {
  return MontagemDaResposta(std::move(r), p).bytes(fechar, manter);
}

std::string montar_resposta(Resposta r, const Pedido& p, bool fechar, bool manter, bool em_blocos,
                            RestoDoCorpo& resto) {
  MontagemDaResposta m(std::move(r), p, em_blocos);
  std::string bytes = m.bytes(fechar, manter);
  resto = m.resto();
  return bytes;
}

std::string tamanho_do_bloco(std::size_t n) { return py::hex_number(n) + "\r\n"; }

std::string recusa(int status, const char* chave) {
  Pedido p;
  return montar_resposta(detalhe(status, i18n::t(chave)), p, true);
}

}  // namespace quarnet::app::server::transporte
