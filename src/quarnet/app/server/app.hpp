#pragma once
// The local server's application: the route table, the middlewares, the guards, the error answers
// and the lifespan, independent of the HTTP library that carries the bytes (servidor.hpp).
//
// A request passes, outermost first: the request recorder (an escaping exception is written once
// to the error log and answered 500), the origin guard (loopback, host, origin, peer account;
// the remote gate for network clients), the Central guard, the no-cache marking of "/" and
// "/web/", the conversion of screen errors and invalid requests, then the router, the route's
// guards and its handler.
#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "platform/files.hpp"
#include "quarnet/anuncio/checagem.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/app/server/validacao.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/web_embutido/web_embutido.hpp"

namespace quarnet::factory::bank {
class Databank;
}

namespace quarnet::app::remedida {
class Remedidas;
}

namespace quarnet::app::server {

class FilaDeMetricas;

// One uploaded file part, streamed to a temporary file (removed with the request).
struct Parte {
  std::string nome;      // form field name
  std::string arquivo;   // client's file name reduced to a base name (may be empty)
  std::string tipo;      // content type of the part
  std::string caminho;   // temporary file holding a file part
  std::string texto;     // value of a text part
  bool e_arquivo = false;
  int erro_de_escrita = 0;  // errno of the write that failed while the file part came (the file cut short)
};

// What an answer holds in memory while it is made, before its pieces go to its client. The
// transport gives each request one (Pedido::memoria) and counts it, with the answer's bytes not yet
// taken by its client, in the process's budget of held answers, under the client's share (a local
// program's or a device's). A handler that makes a long answer in parts takes room for each part
// before making it and gives it back once the part is handed on.
class MemoriaDaResposta {
 public:
  enum class Tomada { sim, sem_lugar, cliente_saiu };
  virtual ~MemoriaDaResposta() = default;
  // `n` bytes more: at once when there is room; else, with `esperar`, once connections whose
  // clients stopped reading have given way, within the listener's wait for room. Nothing is taken
  // unless the answer is sim.
  virtual Tomada tomar(std::size_t n, bool esperar) = 0;
  // `n` bytes more already held (a part came out larger than the room taken for it).
  virtual void somar(std::size_t n) noexcept = 0;
  virtual void devolver(std::size_t n) noexcept = 0;
};

struct Pedido {
  std::string metodo;    // as sent
  std::string caminho;   // decoded path, without the query
  std::string query;     // raw query string (after "?"), may be empty
  std::vector<std::pair<std::string, std::string>> cabecalhos;  // in arrival order
  std::string corpo;
  bool corpo_grande = false;  // the body passed its cap while streaming
  std::vector<Parte> partes;  // multipart form parts
  // The peer and this listener's own end. No client: cliente_ip empty.
  std::string cliente_ip;
  int cliente_porta = 0;
  std::string servidor_ip;
  int servidor_porta = 0;
  bool pela_rede = false;  // set only by a network listener
  // Where the answer's memory is counted; none outside a listener (nothing counted).
  std::shared_ptr<MemoriaDaResposta> memoria;

  // Every value of a header (name in any case), in arrival order.
  std::vector<std::string> todos(std::string_view nome) const;
  // The first value, or absent.
  std::optional<std::string> cabecalho(std::string_view nome) const;
  // Query values by name (the last one of a repeated name wins).
  std::map<std::string, std::string> parametros() const;
};

struct Resposta {
  int status = 200;
  std::string tipo = "application/json";
  std::vector<std::pair<std::string, std::string>> cabecalhos;
  std::string corpo;
  bool sem_corpo = false;  // HEAD answers: headers only
  // `corpo` already in gzip form (gzip_da_resposta), sent instead of compressing it again where the
  // answer goes out compressed; a handler with time to spare makes it.
  std::string corpo_gzip;
  // The body past `corpo`, made while it goes out: called once, on the worker that answers, after
  // the head and `corpo` were handed to the connection, with `mandar`, which takes the next piece
  // (in order) and returns false once the client is gone (nothing more need be made). Such an
  // answer goes chunked (to an HTTP/1.0 client: up to the connection's close), never compressed by
  // the transport or cut to a range, and a HEAD leaves it uncalled. An exception out of it ends the
  // connection without the body's end, so that no client takes the part for the whole.
  std::function<void(const std::function<bool(std::string&&)>& mandar)> resto_do_corpo;
  // `corpo_gzip` and the pieces resto_do_corpo makes are one gzip stream, the body so far and its
  // rest (a handler that saw that the client takes gzip): sent as they are, marked as gzip.
  bool resto_em_gzip = false;

  void definir(std::string_view nome, std::string valor);  // replaces every header of that name
  std::optional<std::string> cabecalho(std::string_view nome) const;
};

// JSON answer: key order kept, compact, non-ASCII as is; NaN and infinities written as null.
Resposta json(const Json& corpo, int status = 200);
// The same for a body the caller gives up: its infinities are replaced in place, not in a copy.
Resposta json(Json&& corpo, int status = 200);
std::string json_texto(const Json& corpo);
// The text json() writes for `corpo`, appended to `texto`: a long answer written value by value
// into one buffer (its values given up as they are written).
void acrescentar_json(std::string& texto, Json&& corpo);
// {"detail": texto}
Resposta detalhe(int status, std::string_view texto);

// What a handler receives: the request and its validated path, query and body values.
struct Chamada {
  const Pedido& pedido;
  Json path = Json::object();
  Json query = Json::object();
  Json corpo;  // the cleaned body object (or null when an optional body is absent)
};
using Manipulador = std::function<Resposta(Chamada&)>;

enum class Origem { path, query, body, upload, form };
enum class Guarda { sem_instalacao_em_curso, so_no_computador, so_aqui };
enum class TipoDeResposta { json, json_propria, html, texto, arquivo, propria };

struct Parametro {
  Campo campo;
  Origem origem = Origem::query;
};

// One row of the route table.
struct Rota {
  std::vector<std::string> metodos;
  std::string caminho;  // template: "{nome}" one segment, "{nome:path}" the rest
  std::string nome;     // the handler's name
  std::vector<Parametro> parametros;
  const Tabela* modelo = nullptr;  // body record
  bool corpo_objeto = false;       // body: any JSON object
  bool corpo_opcional = false;     // body may be absent (null)
  // The body as sent, judged before the model converts it (a truth value read as a count, a
  // decimal refused in the model's words): refuses by throwing.
  std::function<void(const Json&)> juiz;
  bool usa_pedido = false;         // the handler reads the request itself
  std::vector<Guarda> guardas;
  TipoDeResposta resposta = TipoDeResposta::json;
  bool no_esquema = true;  // listed in the API description
  bool segredo = false;    // the answer may carry a secret: "Cache-Control: no-store"
  Manipulador manipulador;  // empty: its subsystem is not built yet (501 after validation and guards)
  bool por_construir = false;  // marked as not built yet; a test keeps the list of marked rows
};

// The answer of the remote-access gate for a request that came through a network listener.
struct Decisao {
  bool passa = false;
  std::string erro;
  int status = 403;
  std::string redirecionar;
};

// One packed front-end file: bytes and media type, keyed by "/web/...".
using Embutidas = web_embutido::Arquivos;

struct Opcoes {
  std::string database;  // empty: db_path()
  // Packed front-end files; absent: the program's table (web_embutido::arquivos), and when that is
  // absent too, the front-end folder on disk.
  std::shared_ptr<const Embutidas> embutidas;
  // Without packed files, the front-end folder served from disk when it exists (empty: STATIC_DIR).
  std::string pasta_web;
  // The remote-access gate; absent: remote access is off, every network request is refused.
  std::function<Decisao(const Pedido&)> porteiro;
  // Whether an update is being installed; absent: never.
  std::function<bool()> instalando_agora;
  // The job runner the routes start and follow jobs with; absent: the application makes its own.
  std::shared_ptr<jobs::JobRunner> jobs;
  // Whether the peer of a loopback request runs under this server's account; absent: the kernel's
  // socket table is asked.
  std::function<bool(const Pedido&)> da_mesma_conta;
  // The clock the handlers and the start-up run read (the price-data stamps, the terminal link's
  // measurement of a server's clock); never null.
  const platform::Clock* relogio = &platform::system_clock();
  // How long the handlers' bank connections wait for a lock held elsewhere; absent: the bank's own
  // (a test shortens it).
  std::optional<double> espera_do_banco_s;
  // The write(2) every write of the handlers' bank connections is first offered to; empty: the
  // disk's own (a test hands in a disk that fills).
  platform::WriteFn escrita_do_banco;
  // Remote access exercised on loopback addresses (the test address to listen on, loopback clients
  // let in); absent: remoto::rede::modo_teste(), the environment's choice.
  std::optional<bool> remoto_de_teste;
  // The write(2) the remote-access routes write the store's files through, and an upload its file as
  // it comes in and as it is staged; empty: the system's (a test hands in a disk that refuses or fills).
  platform::WriteFn escrita;
  // What the release check runs with (by default the program's own: its checkout, delays and network).
  anuncio::OpcoesDaChecagem checagem;
  // The catalogues the texts of the answers come from, on the threads that answer requests; absent:
  // the program's (a test hands in catalogues of its own).
  std::shared_ptr<i18n::Catalogos> catalogos;
};

// A start or stop step of the lifespan.
struct Passo {
  std::string nome;
  std::function<void()> fazer;
};

class Aplicacao {
 public:
  explicit Aplicacao(Opcoes opcoes);
  ~Aplicacao();
  Aplicacao(const Aplicacao&) = delete;
  Aplicacao& operator=(const Aplicacao&) = delete;

  // The whole chain for one request; never throws.
  Resposta atender(const Pedido& p);

  const std::vector<Rota>& rotas() const { return rotas_; }
  const std::string& db_path() const { return path_; }

  // A new connection to this server's strategy bank, for one handler's use (never shared).
  std::unique_ptr<factory::bank::Databank> bank() const;
  // The clock of this server's handlers.
  const platform::Clock& relogio() const { return *opcoes_.relogio; }
  // The write(2) of the remote-access routes' files and of uploads (empty: the system's).
  const platform::WriteFn& escrita() const { return opcoes_.escrita; }
  // The attempts at measuring the trade servers' clocks of this server's routes and start-up run.
  factory::data::mt5::Tentativas& tentativas_do_fuso() const { return tentativas_do_fuso_; }
  bool remoto_de_teste() const;
  // What this server's release check runs with.
  const anuncio::OpcoesDaChecagem& checagem() const { return opcoes_.checagem; }
  // The background jobs of this server (never null).
  jobs::JobRunner& runner() const { return *opcoes_.jobs; }
  // The same runner, shared: for owners that may outlive the application (the desktop shell).
  std::shared_ptr<jobs::JobRunner> runner_compartilhado() const { return opcoes_.jobs; }
  // The batch re-measure service of the results routes (made by create_app before the routes).
  std::shared_ptr<remedida::Remedidas> remedidas() const { return remedidas_; }
  // The portfolio metrics queue (made by create_app before the routes; never null afterwards).
  std::shared_ptr<FilaDeMetricas> metricas() const { return metricas_; }
  // A verified backup before a destructive change: "" when made, else a 409 screen error; in a
  // bank folder that takes no new file, the bank's own refusal (503 "erro.banco_somente_leitura").
  std::string backup_antes(const std::string& motivo) const;

  // Lifespan: the start steps in order, then (at stop) every stop step in order; a failing stop
  // step is logged and the next one still runs.
  void iniciar();
  void encerrar();
  std::vector<Passo>& subida() { return subida_; }
  std::vector<Passo>& descida() { return descida_; }

  // Notice of a held-back conversion of the Central ("central_espera"), set by the lifespan.
  void definir_central_espera(std::string erro);
  std::string central_espera() const;

  // Where a write-ahead log of another file was set aside at start ("" when none was).
  void definir_wal_separado(std::string caminho);
  std::string wal_separado() const;

  // The OpenAPI document of the table (built once).
  const std::string& openapi() const;

  // What the origin guard answers a request it does not let through (a refusal, or the remote
  // gate's redirect); absent when it passes. For the transport, to refuse an upload before its
  // body is read; `atender` runs the same guard.
  std::optional<Resposta> recusa_de_origem(const Pedido& p);

 private:
  friend struct Montagem;
  friend std::unique_ptr<Aplicacao> create_app(Opcoes opcoes);
  Resposta recorder(const Pedido& p);
  Resposta guarda_de_origem(const Pedido& p);
  Resposta central_nao_e_fabrica(const Pedido& p);
  Resposta no_cache_web(const Pedido& p);
  Resposta excecoes(const Pedido& p);
  Resposta roteador(const Pedido& p);
  Resposta chamar(const Rota& r, const Pedido& p, const std::map<std::string, std::string>& segmentos);
  void guardar(Guarda g, const Pedido& p);
  std::optional<int64_t> id_da_central() const;
  bool mesma_conta(const Pedido& p) const;

  Opcoes opcoes_;
  // Before the start and stop steps: the start-up run's thread they hold uses it until joined.
  mutable factory::data::mt5::Tentativas tentativas_do_fuso_;
  std::shared_ptr<remedida::Remedidas> remedidas_;
  std::shared_ptr<FilaDeMetricas> metricas_;
  std::string path_;
  std::vector<Rota> rotas_;
  std::vector<Passo> subida_;
  std::vector<Passo> descida_;
  mutable std::mutex lock_;
  std::string central_espera_;
  std::string wal_separado_;
  mutable std::string openapi_;
  mutable std::once_flag openapi_uma_vez_;
  std::map<std::string, std::string> etags_;
  std::mutex etags_lock_;
};

// Builds the application with every route registered. Throws when the bank folder cannot be made.
std::unique_ptr<Aplicacao> create_app(Opcoes opcoes = {});

// Which kinds of background work run now: {"mineracao": [{"run_id", "status"}...] of the live mining
// jobs, "robustez": a batch re-measure runs, "criador": a creator job runs, "algum": any of them}.
// Reads a copy of the job table; each job's status and kind are read once, under its lock.
Json trabalhos_rodando(const Aplicacao& app);

// Helpers shared by the handlers and the guards (exposed for their tests).
bool endereco_e_loopback(std::string_view ip);
bool cabecalhos_de_outro_site(const Pedido& p);
bool origem_de_outro_site(const Pedido& p);
bool mesma_origem(const Pedido& p);
bool dentro_da_pasta(const std::string& alvo, const std::string& raiz);
bool mesmo_caminho(std::string_view a, std::string_view b);
using web_embutido::etag;
inline std::string tipo_do_arquivo(std::string_view nome) { return std::string(web_embutido::tipo_do_arquivo(nome)); }

}  // namespace quarnet::app::server
