/*
 * Collects a request's head as Beast parses it and stops the parse at the first breach of a limit.
 * The line and header callbacks check sizes before they keep the text; a refusal leaves its status
 * and message key in the object and sets the error code that ends the reading. Body pieces pass
 * straight to destino, and decodificar_caminho is a separate step for the path.
 */
#include "quarnet/app/server/analisador.hpp"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <limits>

#include "quarnet/app/server/internos.hpp"

namespace quarnet::app::server::transporte {

namespace beast = boost::beast;
namespace http = boost::beast::http;

Analisador::Analisador() {
  header_limit(static_cast<std::uint32_t>(MAX_CABECA));
  body_limit(std::numeric_limits<std::uint64_t>::max());  // each route's cap is applied by the session
}

void Analisador::recusar(int status, const char* c, error_code& ec) {
  recusa = status;
  chave = c;
  ec = http::error::bad_field;
}

void Analisador::on_request_impl(http::verb, string_view m, string_view t, int v, error_code& ec) {
  // The 10 is the two blanks and the eight characters of HTTP/1.1: GET and / count as 3 + 1 + 10 =
  // 14.
  if (m.size() + t.size() + 10 > MAX_LINHA) return recusar(414, "app.erro.endereco_longo", ec);
  linha_lida = true;
  versao = v;
  metodo.assign(m.data(), m.size());
  alvo.assign(t.data(), t.size());
}

void Analisador::on_field_impl(http::field f, string_view nome, string_view valor, error_code& ec) {
  // The 4 covers the colon, the blank and the line end: Host with a.b adds 4 + 3 + 4 = 11.
  bytes_ += nome.size() + valor.size() + 4;
  if (nome.size() + valor.size() + 2 > MAX_LINHA || cabecalhos.size() >= MAX_CABECALHOS ||
      bytes_ > MAX_BYTES_DE_CABECALHOS)
    return recusar(431, "app.erro.cabecalhos_grandes", ec);
  if (f == http::field::transfer_encoding) {
    ++codificacoes_;
    codificacao_.assign(valor.data(), valor.size());
  }
  cabecalhos.emplace_back(std::string(nome.data(), nome.size()), std::string(valor.data(), valor.size()));
}

void Analisador::on_header_impl(error_code& ec) {
  if (codificacoes_ == 0) return;
  std::string_view v = codificacao_;
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  if (codificacoes_ != 1 || !beast::iequals(beast::string_view(v.data(), v.size()), "chunked"))
    recusar(400, "app.erro.pedido_ilegivel", ec);
}

std::size_t Analisador::on_body_impl(string_view pedaco, error_code& ec) {
  // The piece counts as consumed even when refused; the error code is what stops the parser.
  // Without a destino the body is dropped.
  if (destino && !destino(std::string_view(pedaco.data(), pedaco.size()))) ec = http::error::body_limit;
  return pedaco.size();
}

std::string decodificar_caminho(std::string_view s) {
  std::string r;
  r.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // All six characters must be present. %u00e9 gives 233, written as the bytes C3 A9; with a bad
    // digit the percent sign is copied as it stands.
    if (s[i] == '%' && i + 5 < s.size() && (s[i + 1] == 'u' || s[i + 1] == 'U')) {
      int cp = 0;
      bool ok = true;
      for (int k = 2; k < 6; ++k) {
        const int h = valor_hex(s[i + k]);
        if (h < 0) ok = false;
        cp = cp * 16 + std::max(h, 0);
      }
      if (ok) {
        if (cp < 0x80) {
          r += static_cast<char>(cp);
        } else if (cp < 0x800) {
          r += static_cast<char>(0xC0 | (cp >> 6));
          r += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          r += static_cast<char>(0xE0 | (cp >> 12));
          r += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          r += static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += 5;
        continue;
      }
    }
    // One pass only: %2541 becomes %41 and is not decoded again.
    if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
      r += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
      continue;
    }
    r += s[i];
  }
  return r;
}

}  // namespace quarnet::app::server::transporte
