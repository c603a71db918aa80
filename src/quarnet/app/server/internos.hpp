#pragma once
// Pieces shared by the files of the server area only.
#include <cstddef>
#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/app/erro_http.hpp"
#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::app::server {

// Parameters or body that failed validation: answered 422 with the errors (400 under /remoto/).
struct PedidoInvalido : std::exception {
  explicit PedidoInvalido(Erros e) : erros(std::move(e)) {}
  const char* what() const noexcept override { return "invalid request"; }
  Erros erros;
};

// An HTTP error answered {"detail": detalhe} with its status (as the framework's own errors).
using ErroHttp = app::ErroHttp;

// The request body as JSON: null when empty; parsed when the content type is JSON (or absent);
// raw text otherwise. Invalid JSON throws PedidoInvalido ("json_invalid").
Json ler_corpo_json(const Pedido& p);

// Path or query values (all text) checked by a table, field by field, with the one converter of
// the validation helper. A missing value gives "missing" with input null.
Erros checar_parametros(const Tabela& t, const Json& entrada, Json& saida, const Json& loc);

// The value of a hexadecimal digit; -1 for any other character.
inline int valor_hex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// An answer's body in the gzip form it is sent in to a client that takes gzip (aceita_gzip);
// absent when zlib fails.
std::optional<std::string> gzip_da_resposta(const std::string& corpo);
bool aceita_gzip(const Pedido& p);

// The same gzip form made while the body is written: the text is handed on in pieces, in order,
// each compressed on its own (by the caller's threads, with comprimir, or here), so that only a
// few pieces of the text and the compressed answer are held. Whole pieces cut from the text
// (acrescentar) give gzip_da_resposta's bytes for the same body.
class GzipAosPedacos {
 public:
  struct Pedaco {
    std::string saida;  // raw deflate, ended by a sync flush or, for the last, the stream's end
    unsigned long crc = 0;
    std::size_t tamanho = 0;  // bytes of text
    bool ok = false;
  };
  // `texto` as one piece of the stream (`ultimo`: the one that ends it); from any thread.
  static Pedaco comprimir(std::string_view texto, bool ultimo);

  GzipAosPedacos();
  ~GzipAosPedacos();
  GzipAosPedacos(const GzipAosPedacos&) = delete;
  GzipAosPedacos& operator=(const GzipAosPedacos&) = delete;
  // The next piece, compressed by the caller.
  void juntar(Pedaco p);
  // Takes the whole pieces at the front of `texto` out of it (what stays is shorter than a piece)
  // and compresses them on a few threads.
  void acrescentar(std::string& texto);
  // The gzip text of everything given, `resto` last (it ends the stream); absent when zlib failed.
  // Room is left in it for the answer's head.
  std::optional<std::string> terminar(std::string& resto);

 private:
  struct EmCurso;
  void enviar(std::string dados, bool ultimo);
  void colher();
  std::deque<std::unique_ptr<EmCurso>> voando_;
  std::vector<Pedaco> prontos_;
  bool ok_ = true;
};

// The gzip stream of pieces (GzipAosPedacos::Pedaco) handed on as they come, in order: the
// stream's header in front of the first piece's bytes, each piece's own, and, after the last
// piece (the one compressed as the stream's end), the check value and the length. The bytes in a
// row are GzipAosPedacos::terminar's for the same pieces. Absent when zlib failed on the piece.
class GzipEmFluxo {
 public:
  std::optional<std::string> seguir(GzipAosPedacos::Pedaco p);
  std::optional<std::string> terminar(GzipAosPedacos::Pedaco ultimo);

 private:
  unsigned long crc_ = 0;
  std::size_t tamanho_ = 0;  // bytes of text so far
  bool comecou_ = false;     // the header went
};

// The request comes from this computer: not through a network listener, a client address that
// is a loopback address.
bool aqui(const Pedido& p);

// A write the disk refused for want of room, or past the file-size limit the program was started
// with: the words every write says it in ("erro.disco_cheio", "erro.limite_de_tamanho", 503),
// naming `caminho` where the failure names no file of its own; nothing for any other failure.
std::optional<i18n::ErroDeTela> sem_lugar_no_disco(const std::exception& e, const std::string& caminho);
// A file the route writes (`caminho`) whose folder takes no new file (a read-only disk or mount, no
// permission there): the screen error `chave` {arquivo, motivo} with the system's reason, 503;
// nothing for any other failure.
std::optional<i18n::ErroDeTela> sem_gravacao_na_pasta(const std::exception& e, std::string_view chave,
                                                      const std::string& caminho);
// The refusal of a bank in a folder that cannot be written (the file `arquivo`): 503
// "erro.banco_somente_leitura" naming the folder and the system's reason, logged once per both.
i18n::ErroDeTela banco_somente_leitura(const std::string& arquivo, const std::string& motivo);

// The name a path of this computer ends in: its file's, or its last folder's when it ends in a slash.
std::string nome_no_fim(std::string_view caminho);
// A JSON answer for a device on the network with every absolute path of this computer in its words
// (refusals, a job's error and note, the notices) cut to the name it ends in; `banco` is the bank
// this server opened, whose folder's name may hold spaces. A text that starts with a path, outside a
// member of words ("detail", "error", "note", ...), is data a screen uses and stays; an answer made
// in pieces as it goes is left as it is.
void palavras_sem_caminhos(Resposta& r, const std::string& banco);

// Largest body read for a request, in bytes (bigger ones are cut and marked).
inline constexpr std::size_t TETO_JSON = 8u << 20;
inline constexpr std::size_t TETO_ERRO_JS = 32768;
inline constexpr std::size_t TETO_UPLOAD = std::size_t(4) << 30;
std::size_t teto_do_corpo(std::string_view metodo, std::string_view caminho);

// Applies the language, the number format and the indicator caches' memo size of a settings
// document (each missing value gives its default; an odd cache size is ignored).
void aplicar_ajustes(const Json& cfg);
// A typed setting of the patch that the store could not read answers 400 in words (i18n::ErroDeTela),
// naming it and the type it takes, before anything is written.
void conferir_tipos_dos_ajustes(const Json& patch);

// The installed assets for the screens, each with its base asset, catalogue tab and icon.
Json lista_de_ativos();
// The period measure of the series of an entry of the asset list, or {"ok": false}.
Json medidas_periodo(const Json& q);
// Shows a folder in the desktop's file manager, not waited for; 0 or the error number.
int abrir_no_gerenciador(const std::string& pasta);

// The application's start and stop steps, in their order (once, by create_app).
void passos_de_vida(Aplicacao& app);

// A factory being started, deleted or archived in this process: a second start of the same
// factory of the same bank, while one holds it, is refused instead of filing a second job.
class Reserva {
 public:
  Reserva(std::string banco, int64_t run_id);
  ~Reserva();
  Reserva(const Reserva&) = delete;
  Reserva& operator=(const Reserva&) = delete;
  bool ok() const { return ok_; }

 private:
  std::pair<std::string, int64_t> chave_;
  bool ok_ = false;
};

// The interactive documentation page: reads /openapi.json and lists the routes (no outside files).
const std::string& pagina_da_documentacao();

}  // namespace quarnet::app::server
