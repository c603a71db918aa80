#pragma once
// The error log: "erros.log" in the "logs" folder of the data folder, rotated at MAX_BYTES with
// BACKUPS older copies. Every record has a header line (time | level | origin | version | thread),
// an indented body, a size cap and masking of secrets. Entry points never fail toward their caller;
// only the cancellation of the calling thread passes through them.
#include <deque>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/logging.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::erros {

inline constexpr std::string_view ARQUIVO = "erros.log";
inline constexpr long long MAX_BYTES = 1000000;
inline constexpr int BACKUPS = 3;
inline constexpr int LINHAS_DO_RELATORIO = 100;
inline constexpr std::size_t TETO_REGISTRO = 8000;
// Caps, in characters, of the fields of a front-end error report; other names get 200.
std::size_t _teto_campo_js(std::string_view nome);

// Name of the HTTP server library's own error logger, and the start of the message template with
// which that library reports a failed request (a failure the request recorder already logs).
inline constexpr std::string_view LOGGER_DO_SERVIDOR_HTTP = "httplib.error";
inline constexpr std::string_view FALHA_DE_PEDIDO_DO_SERVIDOR = "Exception in request handler";

// Logs folder (data folder + "logs") and the log's path; worked out at every call.
std::string pasta();
std::string caminho();

// Hides remote-access passwords, named secrets (passwords, codes, tokens, keys, cookies,
// authorization values) and the query strings of addresses.
std::string mascarar(std::string_view texto);
// "v2.1.1 (2026-12-02)"
std::string _versao();
// Local time with its UTC offset: "2026-12-02 14:03:27 -0300"; the current time when absent.
std::string _agora(std::optional<double> ts = std::nullopt);

// The record text: header, indented body with any exception trace, cap, masking.
class Formato {
 public:
  std::string format(const platform::log::Record& r) const;
};

// Size-rotating file writer on one path (opened at the first record, UTF-8, append).
class Rotativo {
 public:
  explicit Rotativo(std::string path) : path_(std::move(path)) {}
  ~Rotativo();
  // Formats and writes one record with its line end, rotating first when due; a failure goes to the
  // error hook, and the record, masked as the file holds it, to standard error.
  void emit(const platform::log::Record& r);
  void close();
  void flush();
  bool is_open() const { return f_ != nullptr; }
  const std::string& path() const { return path_; }

 private:
  bool should_rollover(const std::string& msg);
  void do_rollover();
  std::string path_;
  std::FILE* f_ = nullptr;
  Formato fmt_;
};

// The one file handler of the error log; follows the data folder from record to record.
class Arquivo : public platform::log::Handler {
 public:
  Arquivo() : Handler(platform::log::ERROR) {}
  void emit(const platform::log::Record& r) override;
  // Closes the file; the next record opens it again.
  void fechar();
  // Under the handler's lock: the inner writer, when one exists.
  Rotativo* _h() { return h_.get(); }
  std::optional<std::string> _alvo() const { return alvo_; }

 private:
  Rotativo& _handler();
  std::optional<std::string> alvo_;
  std::unique_ptr<Rotativo> h_;
};

// Keeps floods of one fault out of the log: at most MAX records per JANELA_S seconds, and each key
// once per REPETIDO_S seconds.
class Limite {
 public:
  static constexpr std::size_t MAX = 20;
  static constexpr double JANELA_S = 60.0;
  static constexpr double REPETIDO_S = 600.0;

  Limite() { zerar(); }
  // "gravar", "repetido" or "limite". `agora` in seconds of a monotonic clock (absent: now).
  std::string decidir(const py::Json& chave, std::optional<double> agora = std::nullopt);
  void zerar();

 private:
  std::mutex _lock;
  std::deque<double> _tempos;
  std::map<py::Json, double> _vistos;
};

// Drops records whose message template begins with FALHA_DE_PEDIDO_DO_SERVIDOR.
class SemDuplicarRota : public platform::log::Filter {
 public:
  bool filter(const platform::log::Record& r) override;
};

// The module's process-wide objects.
platform::log::Logger& log();
const std::shared_ptr<Arquivo>& arquivo();
Limite& limite();
Limite& limite_do_motor();
const std::shared_ptr<SemDuplicarRota>& filtro_uvicorn();
bool _ganchos_instalados();

// Records a failure with its origin (and the exception's trace when given).
void anotar(std::string_view origem, std::string_view mensagem, std::exception_ptr exc = nullptr);
// A failure that escaped an HTTP request; scope members read: "method", "path", "qn_pela_rede".
void anotar_pedido(const py::Json& scope, std::exception_ptr exc);
// A failed background job; screen errors (i18n::ErroDeTela) are not written.
void anotar_falha_de_trabalho(std::string_view onde, std::exception_ptr exc);
// A recurring fault, written only when the engine's repeat limiter lets it through.
std::string anotar_uma_vez(std::string_view origem, const py::Json& chave, std::string_view mensagem);
// Closes the file and empties both limiters.
void _esquecer();

// Front-end error intake: cleans the report, limits repeats and writes one "tela" entry.
std::string anotar_js(const py::Json& d, bool pela_rede = false);
std::string _campo(const py::Json& d, std::string_view nome);
std::string _so_o_caminho(std::string_view url);
std::string _so_o_caminho_na_linha(std::string_view ln);

// Installs the uncaught-exception hook (std::terminate) once per process and joins the package
// logger "quarnet" to the error log. `origem` names the main thread's failures.
void instalar_ganchos(std::string_view origem = "app");
// What the hook does for an exception that escaped the main thread, or another thread.
void _sys(std::exception_ptr exc);
void _thread(std::exception_ptr exc, std::string_view nome_da_thread);
// Joins the HTTP server library's error logger to the error log and drops its duplicate records.
void ligar_no_uvicorn();

// Short description of the running operating system, or "?".
std::string versao_do_windows();
// The last `qtd` lines of the log and its rotated copies, oldest first.
std::vector<std::string> ultimas_linhas(int qtd = LINHAS_DO_RELATORIO);
// {"vazio": bool, "texto": text, "linhas": count}: header lines in `lang` (empty: current
// language), then the last lines of the log, masked.
py::Json relatorio(std::string_view lang = {});

// Text with every invalid UTF-8 sequence replaced by U+FFFD.
std::string _utf8_com_substituicao(std::string_view bytes);

}  // namespace quarnet::erros
