#pragma once
// Reading a request's head: the parser that refuses what passes the limits as it is seen, and the
// path's escapes.
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/http/basic_parser.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/app/server/servidor.hpp"

namespace quarnet::app::server::transporte {

// Everything of a request head the reader may hold: its line, its headers, the blank line.
inline constexpr std::size_t MAX_CABECA = MAX_LINHA + MAX_BYTES_DE_CABECALHOS + 4;

// Reads the head of one request, refusing what passes the limits the moment it is seen: a
// request line over MAX_LINHA (414), a header line over MAX_LINHA, more than MAX_CABECALHOS
// headers or more than MAX_BYTES_DE_CABECALHOS of them (431). The body goes to `destino`.
class Analisador : public boost::beast::http::basic_parser<true> {
 public:
  Analisador();
  std::string metodo, alvo;
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  bool linha_lida = false;
  int versao = 11;  // 10: HTTP/1.0
  int recusa = 0;
  const char* chave = nullptr;
  // Takes a piece of the body; false stops the reading (`parou` says why).
  std::function<bool(std::string_view)> destino;

 private:
  using error_code = boost::beast::error_code;
  using string_view = boost::beast::string_view;
  void recusar(int status, const char* c, error_code& ec);
  void on_request_impl(boost::beast::http::verb, string_view m, string_view t, int v,
                       error_code& ec) override;
  void on_response_impl(int, string_view, int, error_code&) override {}
  void on_field_impl(boost::beast::http::field f, string_view nome, string_view valor,
                     error_code& ec) override;
  // The only transfer coding read is a lone "chunked", the whole of one header's value: with any
  // other (or one before it), with parameters ("chunked;q=1") or anything after it (a folded line),
  // the end of the body is unknown to some reader on the way, and what follows could be read as a
  // second request.
  void on_header_impl(error_code& ec) override;
  void on_body_init_impl(boost::optional<std::uint64_t> const&, error_code&) override {}
  std::size_t on_body_impl(string_view pedaco, error_code& ec) override;
  void on_chunk_header_impl(std::uint64_t, string_view, error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view pedaco, error_code& ec) override {
    return on_body_impl(pedaco, ec);
  }
  void on_finish_impl(error_code&) override {}
  std::size_t bytes_ = 0;
  int codificacoes_ = 0;     // Transfer-Encoding headers seen
  std::string codificacao_;  // the value of the last one, as sent
};

// A request path with its %XX escapes decoded (and the %uXXXX form, written as UTF-8); an escape
// that is not one stays as written. A "+" stays a "+".
std::string decodificar_caminho(std::string_view s);

}  // namespace quarnet::app::server::transporte
