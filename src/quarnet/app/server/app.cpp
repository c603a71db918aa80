#include "quarnet/app/server/app.hpp"

#include <arpa/inet.h>
#include <openssl/sha.h>
#include <sqlite3.h>

#include <cerrno>
#include <cmath>
#include <exception>
#include <filesystem>
#include <mutex>
#include <new>
#include <regex>
#include <set>
#include <system_error>

#include "platform/logging.hpp"
#include "platform/memory.hpp"
#include "platform/sockets.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/backup/backup.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/bank/wal_alheio.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/remoto/rede.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;

namespace {

char minuscula(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

bool igual_sem_caixa(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (minuscula(a[i]) != minuscula(b[i])) return false;
  return true;
}

std::string minusculas(std::string_view s) {
  std::string o(s);
  for (char& c : o) c = minuscula(c);
  return o;
}

// Python's str.strip() for header values: ASCII white space is all that headers can hold.
std::string aparar(std::string_view s) {
  auto branco = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && branco(s.front())) s.remove_prefix(1);
  while (!s.empty() && branco(s.back())) s.remove_suffix(1);
  return std::string(s);
}

// A query component: "+" is a blank, %XX a byte.
std::string decodificar(std::string_view s) {
  std::string o;
  o.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      o += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && valor_hex(s[i + 1]) >= 0 && valor_hex(s[i + 2]) >= 0) {
      o += static_cast<char>(valor_hex(s[i + 1]) * 16 + valor_hex(s[i + 2]));
      i += 2;
    } else {
      o += s[i];
    }
  }
  return py::valid_utf8(o) ? o : erros::_utf8_com_substituicao(o);
}

// Replaces NaN and infinities by null everywhere in a value.
void sem_infinitos(Json& v) {
  if (v.is_number_float()) {
    if (!std::isfinite(v.get<double>())) v = nullptr;
  } else if (v.is_structured()) {
    for (auto& x : v) sem_infinitos(x);
  }
}

bool tem_infinito(const Json& v) {
  if (v.is_number_float()) return !std::isfinite(v.get<double>());
  if (v.is_structured())
    for (const auto& x : v)
      if (tem_infinito(x)) return true;
  return false;
}

struct PartesDaUrl {
  std::string esquema;
  std::string autoridade;
};

// Splits an origin by the generic URL syntax: scheme, then "//" and the authority. Absent when the
// authority holds unbalanced brackets or a bracketed host that is not an IPv6 address.
std::optional<PartesDaUrl> dividir_url(std::string_view v) {
  PartesDaUrl p;
  std::string_view resto = v;
  const auto dois = v.find(':');
  if (dois != std::string_view::npos && dois > 0) {
    std::string_view e = v.substr(0, dois);
    bool ok = (e[0] >= 'a' && e[0] <= 'z') || (e[0] >= 'A' && e[0] <= 'Z');
    for (char c : e)
      ok = ok && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' ||
                  c == '-' || c == '.');
    if (ok) {
      p.esquema = minusculas(e);
      resto = v.substr(dois + 1);
    }
  }
  if (resto.substr(0, 2) == "//") {
    resto.remove_prefix(2);
    const auto fim = resto.find_first_of("/?#");
    p.autoridade = std::string(resto.substr(0, fim));
  }
  const auto abre = p.autoridade.find('[');
  const auto fecha = p.autoridade.find(']');
  if ((abre == std::string::npos) != (fecha == std::string::npos)) return std::nullopt;
  if (abre != std::string::npos) {
    if (fecha < abre) return std::nullopt;
    const std::string dentro = p.autoridade.substr(abre + 1, fecha - abre - 1);
    in6_addr a6{};
    const std::string sem_zona = dentro.substr(0, dentro.find('%'));
    if (inet_pton(AF_INET6, sem_zona.c_str(), &a6) != 1) return std::nullopt;
  }
  return p;
}

const Json& loc_de(Origem o) {
  static const Json path = "path", query = "query", body = "body";
  switch (o) {
    case Origem::path: return path;
    case Origem::query: return query;
    default: return body;
  }
}

}  // namespace

// ---- request and answer ---------------------------------------------------------------------

std::vector<std::string> Pedido::todos(std::string_view nome) const {
  std::vector<std::string> out;
  for (const auto& [k, v] : cabecalhos)
    if (igual_sem_caixa(k, nome)) out.push_back(v);
  return out;
}

std::optional<std::string> Pedido::cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos)
    if (igual_sem_caixa(k, nome)) return v;
  return std::nullopt;
}

std::map<std::string, std::string> Pedido::parametros() const {
  std::map<std::string, std::string> out;
  std::string_view q = query;
  while (!q.empty()) {
    const auto amp = q.find('&');
    std::string_view par = q.substr(0, amp);
    q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
    if (par.empty()) continue;
    const auto igual = par.find('=');
    std::string k = decodificar(par.substr(0, igual));
    std::string v = igual == std::string_view::npos ? std::string() : decodificar(par.substr(igual + 1));
    out[std::move(k)] = std::move(v);
  }
  return out;
}

void Resposta::definir(std::string_view nome, std::string valor) {
  std::erase_if(cabecalhos, [&](const auto& kv) { return igual_sem_caixa(kv.first, nome); });
  cabecalhos.emplace_back(std::string(nome), std::move(valor));
}

std::optional<std::string> Resposta::cabecalho(std::string_view nome) const {
  for (const auto& [k, v] : cabecalhos)
    if (igual_sem_caixa(k, nome)) return v;
  return std::nullopt;
}

std::string json_texto(const Json& corpo) {
  const py::DumpOptions opt{.sort_keys = false, .ensure_ascii = false, .compact = true, .indent = -1, .allow_nan = true};
  if (!tem_infinito(corpo)) return py::dumps(corpo, opt);
  Json copia = corpo;
  sem_infinitos(copia);
  return py::dumps(copia, opt);
}

Resposta json(const Json& corpo, int status) {
  Resposta r;
  r.status = status;
  r.corpo = json_texto(corpo);
  return r;
}

Resposta json(Json&& corpo, int status) {
  Resposta r;
  r.status = status;
  acrescentar_json(r.corpo, std::move(corpo));
  return r;
}

void acrescentar_json(std::string& texto, Json&& corpo) {
  const py::DumpOptions opt{.sort_keys = false, .ensure_ascii = false, .compact = true, .indent = -1, .allow_nan = true};
  if (tem_infinito(corpo)) sem_infinitos(corpo);
  py::dump_into(texto, corpo, opt);
}

Resposta detalhe(int status, std::string_view texto) { return json(Json{{"detail", texto}}, status); }

// ---- checks on hosts, origins, addresses and paths ------------------------------------------

bool endereco_e_loopback(std::string_view ip) { return remoto::rede::endereco_e_loopback(ip); }

bool cabecalhos_de_outro_site(const Pedido& p) {
  const auto sites = p.todos("sec-fetch-site");
  if (sites.size() > 1) return true;
  if (sites.size() == 1) {
    const std::string s = minusculas(aparar(sites[0]));
    if (s != "same-origin" && s != "none") return true;
  }
  const auto origens = p.todos("origin");
  if (origens.empty()) return false;
  if (origens.size() > 1) return true;
  const auto partes = dividir_url(origens[0]);
  if (!partes) return true;
  if (partes->esquema != "http" && partes->esquema != "https") return true;
  if (partes->autoridade.empty()) return true;
  const std::string host = minusculas(aparar(p.cabecalho("host").value_or("")));
  return minusculas(partes->autoridade) != host;
}

bool origem_de_outro_site(const Pedido& p) {
  if (!metodo_que_muda(p.metodo)) return false;
  return cabecalhos_de_outro_site(p);
}

bool mesma_origem(const Pedido& p) {
  const auto sites = p.todos("sec-fetch-site");
  if (!sites.empty()) return sites.size() == 1 && minusculas(aparar(sites[0])) == "same-origin";
  const auto origens = p.todos("origin");
  if (origens.size() != 1) return false;
  const auto partes = dividir_url(origens[0]);
  if (!partes) return false;
  if (partes->esquema != "http" && partes->esquema != "https") return false;
  if (partes->autoridade.empty()) return false;
  return minusculas(partes->autoridade) == minusculas(aparar(p.cabecalho("host").value_or("")));
}

bool dentro_da_pasta(const std::string& alvo, const std::string& raiz) {
  const fs::path a = fs::path(alvo).lexically_normal();
  const fs::path r = fs::path(raiz).lexically_normal();
  auto ia = a.begin();
  for (auto ir = r.begin(); ir != r.end(); ++ir, ++ia) {
    if (ir->empty() && std::next(ir) == r.end()) break;  // trailing separator of the root
    if (ia == a.end() || *ia != *ir) return false;
  }
  return true;
}

bool mesmo_caminho(std::string_view a, std::string_view b) {
  const std::string x = py::strip(a);
  const std::string y = py::strip(b);
  if (x.empty() || y.empty()) return x.empty() && y.empty();
  auto norm = [](const std::string& s) {
    std::string n = fs::path(s).lexically_normal().string();
    while (n.size() > 1 && n.back() == '/') n.pop_back();
    return n;
  };
  return norm(x) == norm(y);
}

// ---- the application ------------------------------------------------------------------------

Aplicacao::Aplicacao(Opcoes opcoes) : opcoes_(std::move(opcoes)) {}

Aplicacao::~Aplicacao() = default;

std::unique_ptr<factory::bank::Databank> Aplicacao::bank() const {
  return std::make_unique<factory::bank::Databank>(
      path_, opcoes_.espera_do_banco_s.value_or(factory::bank::ESPERA_OCUPADO_S), opcoes_.escrita_do_banco);
}

bool Aplicacao::remoto_de_teste() const { return opcoes_.remoto_de_teste.value_or(remoto::rede::modo_teste()); }

std::string Aplicacao::backup_antes(const std::string& motivo) const {
  try {
    return backup::backup_antes(path_, motivo);
  } catch (const i18n::ErroDeTela&) {
    // The copy goes beside the bank: where that folder takes no file, neither the copy nor the
    // change it was for can be written, which is the bank's refusal rather than a failed copy.
    if (const auto sem_gravacao = factory::bank::pasta_sem_gravacao(path_))
      throw banco_somente_leitura(path_, *sem_gravacao);
    throw;
  }
}

void Aplicacao::definir_central_espera(std::string erro) {
  std::lock_guard<std::mutex> g(lock_);
  central_espera_ = std::move(erro);
}

std::string Aplicacao::central_espera() const {
  std::lock_guard<std::mutex> g(lock_);
  return central_espera_;
}

void Aplicacao::definir_wal_separado(std::string caminho) {
  std::lock_guard<std::mutex> g(lock_);
  wal_separado_ = std::move(caminho);
}

std::string Aplicacao::wal_separado() const {
  std::lock_guard<std::mutex> g(lock_);
  return wal_separado_;
}

void Aplicacao::iniciar() {
  for (auto& p : subida_) p.fazer();
}

void Aplicacao::encerrar() {
  for (auto& p : descida_) {
    try {
      p.fazer();
    } catch (const std::exception& e) {
      // One failing stop step must not keep the later services running.
      erros::anotar("servidor", "parada do servidor: passo " + p.nome + " falhou", std::current_exception());
    }
  }
}

Resposta Aplicacao::atender(const Pedido& p) {
  // Whatever a request runs out of memory in, what unwinds from it (destructors that allocate, the
  // refusal's text) finds room.
  platform::keep_memory_reserve();
  const i18n::Usando textos(opcoes_.catalogos.get());
  Resposta r = recorder(p);
  // Words made without knowing who reads them (a job's error, a notice, a system's message inside
  // a refusal) reach a device with only the names of this computer's files.
  if (p.pela_rede) palavras_sem_caminhos(r, path_);
  return r;
}

Resposta Aplicacao::recorder(const Pedido& p) {
  try {
    return guarda_de_origem(p);
  } catch (const std::exception&) {
    Json scope = Json::object();
    scope["method"] = p.metodo;
    scope["path"] = p.caminho;
    if (p.pela_rede) scope["qn_pela_rede"] = true;
    erros::anotar_pedido(scope, std::current_exception());
    Resposta r;
    r.status = 500;
    r.tipo = "text/plain; charset=utf-8";
    r.corpo = "Internal Server Error";
    return r;
  }
}

bool Aplicacao::mesma_conta(const Pedido& p) const {
  if (opcoes_.da_mesma_conta) return opcoes_.da_mesma_conta(p);
  const auto dono = platform::tcp_socket_owner(p.cliente_ip, p.cliente_porta, p.servidor_ip, p.servidor_porta);
  return dono && *dono == platform::current_uid();
}

std::optional<Resposta> Aplicacao::recusa_de_origem(const Pedido& p) {
  const i18n::Usando textos(opcoes_.catalogos.get());
  auto recusa = [](std::string_view chave, int status) {
    return detalhe(status, i18n::t(chave));
  };
  if (p.pela_rede) {
    if (origem_de_outro_site(p)) return recusa("app.erro.outro_site", 403);
    Decisao d;
    if (opcoes_.porteiro) {
      d = opcoes_.porteiro(p);
    } else {
      d.erro = "remoto.erro.desligado";  // no remote access in this build
    }
    if (!d.redirecionar.empty()) {
      Resposta r;
      r.status = 303;
      r.tipo.clear();
      r.definir("location", d.redirecionar);
      return r;
    }
    if (!d.passa) return recusa(d.erro, d.status);
    return std::nullopt;
  }
  if (p.cliente_ip.empty() || !endereco_e_loopback(p.cliente_ip)) return recusa("app.erro.outro_site", 403);
  const auto hosts = p.todos("host");
  if (hosts.size() != 1 || !host_e_local(aparar(hosts[0]))) return recusa("app.erro.outro_site", 403);
  if (origem_de_outro_site(p)) return recusa("app.erro.outro_site", 403);
  // Loopback is shared by every account of the machine: only this account's programs are served,
  // except the two questions with which another account's copy recognises a foreign server.
  const bool aberta = p.metodo == "GET" && (p.caminho == "/api/versao" || p.caminho == "/api/instancia/prova");
  if (!aberta && !mesma_conta(p)) return recusa("app.erro.outra_conta", 403);
  return std::nullopt;
}

Resposta Aplicacao::guarda_de_origem(const Pedido& p) {
  if (auto r = recusa_de_origem(p)) return std::move(*r);
  return central_nao_e_fabrica(p);
}

std::optional<int64_t> Aplicacao::id_da_central() const {
  std::error_code ec;
  if (!fs::exists(path_, ec)) return std::nullopt;  // no bank yet: no Central
  sqlite::configure_library();
  sqlite3* db = nullptr;
  // In a folder that takes no log, SQLite reads the file alone or nothing.
  const bool sozinho = factory::bank::lido_do_arquivo_sozinho(path_);
  const std::string nome = sozinho ? sqlite::file_alone_uri(path_) : path_;
  if (sqlite3_open_v2(nome.c_str(), &db, SQLITE_OPEN_READONLY | (sozinho ? SQLITE_OPEN_URI : 0), nullptr) !=
      SQLITE_OK) {
    std::string msg = db ? sqlite3_errmsg(db) : "sqlite3_open_v2";
    sqlite3_close(db);
    throw std::runtime_error("unable to open database file: " + msg);
  }
  sqlite3_busy_timeout(db, 30000);
  std::optional<int64_t> id;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "SELECT id FROM runs WHERE COALESCE(hub, 0) = 1 ORDER BY id LIMIT 1", -1, &st,
                         nullptr) == SQLITE_OK) {
    if (sqlite3_step(st) == SQLITE_ROW && sqlite3_column_type(st, 0) != SQLITE_NULL)
      id = sqlite3_column_int64(st, 0);
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return id;
}

Resposta Aplicacao::central_nao_e_fabrica(const Pedido& p) {
  static const std::regex run_na_rota(R"(^/api/runs/(\d+)(?:/|$))");
  std::smatch m;
  if (std::regex_search(p.caminho, m, run_na_rota)) {
    const std::string dig = m[1].str();
    // Compared as integers ("007" names 7); an id beyond 64 bits names no factory.
    std::optional<int64_t> pedido_id;
    try {
      pedido_id = std::stoll(dig);
    } catch (const std::exception&) {
    }
    if (pedido_id) {
      const auto central = id_da_central();
      if (central && *central == *pedido_id) return detalhe(404, i18n::t_or_key("erro.fabrica"));
    }
  }
  return no_cache_web(p);
}

Resposta Aplicacao::no_cache_web(const Pedido& p) {
  Resposta r = excecoes(p);
  if (p.caminho == "/" || p.caminho.rfind("/web/", 0) == 0) {
    r.definir("Cache-Control", "no-cache, no-store, must-revalidate");
    r.definir("Pragma", "no-cache");
    r.definir("Expires", "0");
  }
  return r;
}

namespace {

// A refusal because of the bank file itself (replaced, damaged, in a folder that cannot be written):
// its words and the mark `banco`, by which a screen tells it from a refusal worth asking again.
Resposta detalhe_do_banco(int status, std::string_view texto) {
  return json(Json{{"detail", texto}, {"banco", true}}, status);
}
bool chave_do_banco(const std::string& chave) {
  return chave == "erro.banco_danificado" || chave == "erro.banco_substituido" ||
         chave == "erro.banco_somente_leitura";
}

// The values of a refusal for a device on the network: where this computer keeps its files is not
// its business, so a path among them is cut to the name of the file or folder it ends in (what the
// trader on the device can still tell apart: the bank, the backups, a price file).
Json sem_caminhos(Json valores) {
  if (!valores.is_object()) return valores;
  for (auto& [chave, v] : valores.items()) {
    if (!v.is_string()) continue;
    const std::string& texto = v.get_ref<const std::string&>();
    if (texto.empty() || texto.front() != '/') continue;
    v = nome_no_fim(texto);
  }
  return valores;
}

// A refusal's words for the client of `p`: as they stand on this computer, without paths for a
// device on the network.
std::string palavras_para(const Pedido& p, std::string_view chave, const Json& valores) {
  return i18n::t_or_key(chave, p.pela_rede ? sem_caminhos(valores) : valores);
}

// Whether SQLite failed for want of memory: its own, or the system's when it mapped a file.
bool falta_de_memoria(const sqlite::DatabaseError& e) {
  if (e.code() == SQLITE_NOMEM || e.extended_code() == SQLITE_IOERR_NOMEM) return true;
  const int x = e.extended_code();
  const bool mapa = x == SQLITE_IOERR_SHMMAP || x == SQLITE_IOERR_SHMSIZE || x == SQLITE_IOERR_MMAP;
  return mapa && e.system_errno() == ENOMEM;
}

}  // namespace

std::optional<i18n::ErroDeTela> sem_lugar_no_disco(const std::exception& e, const std::string& caminho) {
  std::optional<i18n::ErroDeTela> erro;
  const auto* s = dynamic_cast<const std::system_error*>(&e);
  if (s && !dynamic_cast<const fs::filesystem_error*>(&e)) {
    // The system's bare error names no file: the one the caller was writing is the one said.
    erro = backup::erro_de_disco_ou_banco(fs::filesystem_error(s->what(), caminho, s->code()), caminho);
  } else {
    erro = backup::erro_de_disco_ou_banco(e, caminho);
  }
  if (erro && (erro->chave() == "erro.disco_cheio" || erro->chave() == "erro.limite_de_tamanho")) return erro;
  return std::nullopt;
}

i18n::ErroDeTela banco_somente_leitura(const std::string& arquivo, const std::string& motivo) {
  const std::string pasta = fs::path(arquivo).parent_path().string();
  {
    // Logged once per folder and reason: every request meets it until the folder is writable again.
    static std::mutex mu;
    static std::set<std::pair<std::string, std::string>> ditos;
    std::lock_guard lock(mu);
    if (ditos.emplace(pasta, motivo).second)
      platform::log::get_logger("quarnet.bank")
          .error("the bank's folder %s cannot be written: %s", {pasta, motivo});
  }
  return i18n::ErroDeTela("erro.banco_somente_leitura", Json{{"pasta", pasta}, {"motivo", motivo}}, 503);
}

std::optional<i18n::ErroDeTela> sem_gravacao_na_pasta(const std::exception& e, std::string_view chave,
                                                      const std::string& caminho) {
  const auto* s = dynamic_cast<const std::system_error*>(&e);
  if (!s) return std::nullopt;
  const int sys = s->code().value();
  if (sys != EROFS && sys != EACCES && sys != EPERM) return std::nullopt;
  return i18n::ErroDeTela(std::string(chave),
                          Json{{"arquivo", caminho}, {"motivo", std::generic_category().message(sys)}}, 503);
}

Resposta Aplicacao::excecoes(const Pedido& p) {
  try {
    return roteador(p);
  } catch (const i18n::ErroDeTela& e) {
    const std::string texto = p.pela_rede ? palavras_para(p, e.chave(), e.valores()) : e.texto();
    if (chave_do_banco(e.chave())) return detalhe_do_banco(e.status(), texto);
    // The member judged, beside the words, for the screen that sent it to mark its field.
    if (!e.campo().is_null()) return json(Json{{"detail", texto}, {"campo", e.campo()}}, e.status());
    return detalhe(e.status(), texto);
  } catch (const sqlite::DatabaseError& e) {
    // The same want of memory met by SQLite (or by the system, mapping the bank's shared index).
    if (falta_de_memoria(e)) return detalhe(503, i18n::t_or_key("app.erro.sem_memoria"));
    // A write refused because the bank file was replaced under the program.
    if (factory::bank::banco_substituido(e.path()))
      return detalhe_do_banco(503, palavras_para(p, "erro.banco_substituido", Json{{"arquivo", e.path()}}));
    // Damage found after the bank opened (a page read later): said as at opening.
    if (factory::bank::banco_danificado_pelo_erro(e))
      return detalhe_do_banco(
          503, palavras_para(p, "erro.banco_danificado", Json{{"arquivo", e.path()}, {"motivo", e.sqlite_message()}}));
    // The bank held by other writers past the wait for its lock: nothing was written, said in words.
    if ((e.code() & 0xff) == SQLITE_BUSY || (e.code() & 0xff) == SQLITE_LOCKED)
      return detalhe(503, i18n::t_or_key("erro.banco_ocupado"));
    if (const auto motivo = factory::bank::banco_somente_leitura_pelo_erro(e)) {
      const i18n::ErroDeTela erro = banco_somente_leitura(e.path(), *motivo);
      return detalhe_do_banco(erro.status(), palavras_para(p, erro.chave(), erro.valores()));
    }
    // A full disk or the file-size limit: the file and the reason, as a backup says it.
    if (const auto cheio = sem_lugar_no_disco(e, e.path()))
      return detalhe(cheio->status(), palavras_para(p, cheio->chave(), cheio->valores()));
    throw;
  } catch (const PedidoInvalido& e) {
    if (p.caminho.rfind("/remoto/", 0) == 0) return detalhe(400, i18n::t_or_key("remoto.erro.senha"));
    return json(Json{{"detail", e.erros}}, 422);
  } catch (const ErroHttp& e) {
    Resposta r = json(Json{{"detail", e.detail()}}, e.status());
    for (const auto& [k, v] : e.cabecalhos()) r.definir(k, v);
    return r;
  } catch (const std::bad_alloc&) {
    // Short of memory for this request, on any route: said in words; the program goes on, with the
    // reserve the failure may have spent kept again now that what unwound gave its memory back.
    platform::keep_memory_reserve();
    return detalhe(503, i18n::t_or_key("app.erro.sem_memoria"));
  } catch (const py::MemoryError&) {
    return detalhe(503, i18n::t_or_key("app.erro.sem_memoria"));
  } catch (const std::system_error& e) {
    // A thread the request needed could not start (its stack finds no room): the same shortage.
    if (e.code() != std::errc::resource_unavailable_try_again) throw;
    return detalhe(503, i18n::t_or_key("app.erro.sem_memoria"));
  }
}

namespace {

// Matches a request path against a template; fills the path values.
bool casar(const std::string& modelo, const std::string& caminho, std::map<std::string, std::string>& valores) {
  std::size_t i = 0, j = 0;
  while (i < modelo.size()) {
    if (modelo[i] == '{') {
      const auto fim = modelo.find('}', i);
      std::string nome = modelo.substr(i + 1, fim - i - 1);
      i = fim + 1;
      if (const auto dois = nome.find(':'); dois != std::string::npos) {  // "{nome:path}": the rest
        valores[nome.substr(0, dois)] = caminho.substr(j);
        return i == modelo.size();
      }
      const auto barra = caminho.find('/', j);
      const std::size_t ate = barra == std::string::npos ? caminho.size() : barra;
      if (ate == j) return false;
      valores[nome] = caminho.substr(j, ate - j);
      j = ate;
    } else {
      if (j >= caminho.size() || caminho[j] != modelo[i]) return false;
      ++i;
      ++j;
    }
  }
  return j == caminho.size();
}

}  // namespace

Resposta Aplicacao::roteador(const Pedido& p) {
  const Rota* parcial = nullptr;
  std::map<std::string, std::string> valores;
  for (const Rota& r : rotas_) {
    valores.clear();
    if (!casar(r.caminho, p.caminho, valores)) continue;
    if (std::find(r.metodos.begin(), r.metodos.end(), p.metodo) != r.metodos.end()) {
      if (!r.segredo) return chamar(r, p, valores);
      Resposta resp;
      try {
        resp = chamar(r, p, valores);
      } catch (const i18n::ErroDeTela& e) {
        resp = detalhe(e.status(), e.texto());
      }
      resp.definir("Cache-Control", "no-store");
      return resp;
    }
    if (!parcial) parcial = &r;
  }
  if (parcial) {
    std::string permitidos;
    for (const auto& m : parcial->metodos) permitidos += (permitidos.empty() ? "" : ", ") + m;
    throw ErroHttp(405, "Method Not Allowed", {{"Allow", permitidos}});
  }
  if (p.caminho != "/") {
    // The same path with or without its trailing slash: a temporary redirect to it.
    std::string outro = p.caminho.back() == '/' ? p.caminho.substr(0, p.caminho.size() - 1) : p.caminho + "/";
    for (const Rota& r : rotas_) {
      valores.clear();
      if (!casar(r.caminho, outro, valores)) continue;
      Resposta red;
      red.status = 307;
      red.tipo.clear();
      std::string local = "http://" + p.cabecalho("host").value_or(p.servidor_ip + ":" + std::to_string(p.servidor_porta)) + outro;
      if (!p.query.empty()) local += "?" + p.query;
      red.definir("location", local);
      return red;
    }
  }
  throw ErroHttp(404, "Not Found");
}

void Aplicacao::guardar(Guarda g, const Pedido& p) {
  switch (g) {
    case Guarda::sem_instalacao_em_curso:
      if (opcoes_.instalando_agora && opcoes_.instalando_agora())
        throw i18n::ErroDeTela("atualizar.erro.instalando", Json::object(), 409);
      return;
    case Guarda::so_no_computador:
      if (p.pela_rede) throw i18n::ErroDeTela("remoto.erro.so_no_computador", Json::object(), 403);
      return;
    case Guarda::so_aqui:
      if (!aqui(p)) throw i18n::ErroDeTela("atualizar.remoto", Json::object(), 403);
      return;
  }
}

namespace {

// A file part whose write failed as it came, cut short there: a full disk or the file-size limit said
// as every write says them, naming the file it was coming into; any other failure in the system's words.
[[noreturn]] void parte_recusada(const Parte& pt) {
  const std::system_error e(pt.erro_de_escrita, std::generic_category(), "cannot write " + pt.caminho);
  if (auto erro = sem_lugar_no_disco(e, pt.caminho)) throw *erro;
  throw ErroHttp(400, e.what());
}

// The body decoded first: text that is not JSON is refused before anything else runs, and so is a
// body or an upload past its cap, or one the disk did not take whole.
Json ler_o_corpo(const Rota& r, const Pedido& p) {
  for (const Parte& pt : p.partes)
    if (pt.erro_de_escrita != 0) parte_recusada(pt);
  Json corpo = nullptr;
  const bool tem_corpo = r.modelo != nullptr || r.corpo_objeto;
  if (tem_corpo) {
    if (p.corpo_grande) throw i18n::ErroDeTela("erro.corpo_grande", Json::object(), 413);
    corpo = ler_corpo_json(p);
  }
  for (const auto& par : r.parametros)
    if (par.origem == Origem::upload && p.corpo_grande)
      throw i18n::ErroDeTela("erro.upload_grande", Json{{"limite_mb", TETO_UPLOAD / 1000000}}, 413);
  return corpo;
}

// The path's and the query's parameters checked by the route's table, into the call.
void checar_caminho_e_consulta(const Rota& r, const Pedido& p, const std::map<std::string, std::string>& segmentos,
                               Chamada& c, Erros& erros) {
  for (Origem o : {Origem::path, Origem::query}) {
    Tabela t;
    Json entrada = Json::object();
    for (const auto& par : r.parametros) {
      if (par.origem != o) continue;
      t.campos.push_back(par.campo);
      const std::string nome(par.campo.nome);
      if (o == Origem::path) {
        entrada[nome] = segmentos.at(nome);
      }
    }
    if (t.campos.empty()) continue;
    if (o == Origem::query)
      for (auto& [k, v] : p.parametros()) entrada[k] = v;
    Json limpo;
    for (auto& e : checar_parametros(t, entrada, limpo, loc_de(o))) erros.push_back(std::move(e));
    (o == Origem::path ? c.path : c.query) = std::move(limpo);
  }
}

// A JSON body checked by the route's model (or only as an object), into the call.
void checar_o_corpo(const Rota& r, Json corpo, Chamada& c, Erros& erros) {
  if (r.modelo != nullptr) {
    if (corpo.is_null() && r.corpo_opcional) {
      c.corpo = nullptr;
    } else if (corpo.is_null()) {
      erros.push_back(faltando(Json::array({"body"}), nullptr));
    } else {
      Json limpo;
      for (auto& e : checar(*r.modelo, corpo, limpo, Json::array({"body"}))) erros.push_back(std::move(e));
      c.corpo = std::move(limpo);
    }
  } else if (r.corpo_objeto) {
    if (corpo.is_null()) {
      erros.push_back(faltando(Json::array({"body"}), nullptr));
    } else if (!corpo.is_object()) {
      erros.push_back(erro("dict_type", Json::array({"body"}), "Input should be a valid dictionary", corpo));
    } else {
      c.corpo = std::move(corpo);
    }
  }
}

// A form's fields and files, into the call's body.
void checar_o_formulario(const Rota& r, const Pedido& p, Chamada& c, Erros& erros) {
  for (const auto& par : r.parametros) {
    if (par.origem != Origem::upload && par.origem != Origem::form) continue;
    const std::string nome(par.campo.nome);
    const Parte* achada = nullptr;
    for (const auto& parte : p.partes)
      if (parte.nome == nome) achada = &parte;
    const Json loc = Json::array({"body", nome});
    if (par.origem == Origem::upload) {
      if (!achada || !achada->e_arquivo) erros.push_back(faltando(loc, nullptr));
      else c.corpo[nome] = Json{{"arquivo", achada->arquivo}, {"caminho", achada->caminho}, {"tipo", achada->tipo}};
    } else {
      c.corpo[nome] = achada ? Json(achada->texto) : par.campo.padrao;
    }
  }
}

}  // namespace

Resposta Aplicacao::chamar(const Rota& r, const Pedido& p, const std::map<std::string, std::string>& segmentos) {
  Chamada c{p};
  Json corpo = ler_o_corpo(r, p);
  for (Guarda g : r.guardas) guardar(g, p);
  Erros erros;
  checar_caminho_e_consulta(r, p, segmentos, c, erros);
  if (erros.empty() && r.juiz && corpo.is_object()) r.juiz(corpo);
  checar_o_corpo(r, std::move(corpo), c, erros);
  checar_o_formulario(r, p, c, erros);
  if (!erros.empty()) throw PedidoInvalido(std::move(erros));

  if (!r.manipulador) throw i18n::ErroDeTela("erro.nao_disponivel", Json::object(), 501);
  return r.manipulador(c);
}

}  // namespace quarnet::app::server
