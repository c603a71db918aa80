/*
 * Makes, checks, names, lists and prunes copies of a SQLite database, kept in a "backups" folder
 * beside it. A backup normally takes the folder's lock, clears leftovers, copies into a partial
 * file, checks that file against row counts of the source, renames it and then applies retention.
 * File names carry the time stamp, the reason and a counter, and sorting, retention and reuse all
 * read them back from there. A small file of recorded states (FOTOS) tells whether an earlier copy
 * still matches the database. Most failures come back as a result with "ok" false; backup_antes
 * turns them into an exception.
 */
#include "quarnet/backup/backup.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <system_error>
#include <thread>

#include "platform/files.hpp"
#include "platform/logging.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/regex.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::backup {

namespace fs = std::filesystem;

namespace {

platform::log::Logger& log() { return platform::log::get_logger("quarnet.backup"); }

const py::Regex& re_backup() {
  static const py::Regex re(RE_BACKUP);
  return re;
}
const py::Regex& re_parcial() {
  static const py::Regex re(RE_PARCIAL);
  return re;
}
const py::Regex& re_contador() {
  static const py::Regex re(R"(-(\d+)$)");
  return re;
}

// Shifts the instant by the local offset so that strftime prints wall-clock time: at UTC-3, 15:00
// UTC becomes 12:00. The result is meant for formatting and is no longer a true instant.
py::TimeNs agora_local() {
  const py::TimeNs t = py::now();
  return t + static_cast<py::TimeNs>(py::local_utc_offset_s(t)) * py::kNsPerSecond;
}

std::string nome_de(const std::string& caminho) { return fs::path(caminho).filename().string(); }

// An error while looking, such as a folder that cannot be entered, counts as absence.
bool existe(const fs::path& p) {
  std::error_code ec;
  return fs::exists(p, ec);
}

// Text of an error for a result: a screen error's translation, else its own text.
std::string texto_do_erro(const std::exception& e) {
  if (const auto* t = dynamic_cast<const i18n::ErroDeTela*>(&e)) return t->texto();
  return e.what();
}

Json falha(const std::string& erro) { return Json{{"ok", false}, {"erro", erro}}; }

// Strict on purpose of the callers' needs: a missing "ok", or one that is not a boolean, is a
// failure.
bool ok_de(const Json& r) {
  if (!r.is_object()) return false;
  auto it = r.find("ok");
  return it != r.end() && it->is_boolean() && it->get<bool>();
}

// The key of a folder in the per-thread lock depths: absolute and normalised.
std::string chave_da_pasta(const std::string& pasta) { return fs::absolute(pasta).lexically_normal().string(); }

// How many Trava objects this thread holds for each folder. An inner one must not open a second
// connection, because it would wait for the exclusive transaction of its own thread.
thread_local std::map<std::string, int> t_travas;
// Results of the current SubidaDeEsquema by reason; without a value outside such a scope, which is
// how backup_de_esquema knows whether to remember anything.
thread_local std::optional<Json> t_desta_subida;

bool comeca_com(std::string_view s, std::string_view p) { return s.substr(0, p.size()) == p; }

}  // namespace

// ---- Names ------------------------------------------------------------------------------------------

std::string caminho_dos_backups(const std::string& db_path) {
  return (fs::absolute(db_path).parent_path() / "backups").string();
}

// Creates the folder when it is missing, so even listing the backups leaves one behind. Code that
// needs to know whether the folder is new has to look before calling this.
std::string pasta_de_backups(const std::string& db_path) {
  const std::string pasta = caminho_dos_backups(db_path);
  fs::create_directories(pasta);
  return pasta;
}

namespace {

// A failed copy's answer: the error's text, with the phrase of a failure of the disk or of the bank.
Json falha_da_copia(const std::exception& e, const std::string& db_path, const std::string& registro,
                    const std::string& motivo) {
  const auto de_disco = erro_de_disco_ou_banco(e, db_path);
  const std::string erro = de_disco ? de_disco->texto() : texto_do_erro(e);
  log().warning(registro, {motivo, erro});
  Json r = falha(erro);
  if (de_disco) r["frase"] = de_disco->congelar();
  return r;
}

}  // namespace

// NFKD splits an accented letter into letter and mark, and the mark is then dropped with the rest
// of the non-ASCII: "Exclusão  de Robôs!" gives "exclusao-de-robos". A reason without letters or
// digits gives an empty slug.
std::string slug(std::string_view motivo) {
  const std::string ascii = py::ascii_ignore(py::normalize_nfkd(motivo));
  std::string out;
  bool hifen = false;
  for (char c : ascii) {
    const char l = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if ((l >= 'a' && l <= 'z') || (l >= '0' && l <= '9')) {
      // The hyphen is written only when another letter or digit follows, so a run of separators
      // becomes a single one and none opens the name.
      if (hifen && !out.empty()) out.push_back('-');
      hifen = false;
      out.push_back(l);
    } else {
      hifen = true;
    }
  }
  // Leading and trailing runs are dropped by the rule above, so the slug is already trimmed.
  return out.substr(0, 40);
}

std::string nome_do_arquivo(std::string_view motivo, std::optional<py::TimeNs> quando_local) {
  std::string nome(PREFIXO);
  nome += py::strftime(quando_local ? *quando_local : agora_local(), "%Y%m%d-%H%M%S");
  const std::string s = slug(motivo);
  if (!s.empty()) nome += "-" + s;
  nome += SUFIXO;
  return nome;
}

bool e_backup(std::string_view nome) { return re_backup().search(nome); }

// Takes what lies between the stamp with its hyphen and the suffix, then drops a final counter, so
// that "diario" and "diario-2" count as the same reason. A name with nothing there gives an empty
// reason.
std::string motivo_do_arquivo(std::string_view nome) {
  const std::size_t inicio = PREFIXO.size() + CARIMBO + 1;
  const std::size_t n = py::len(nome);
  if (n <= inicio) return "";
  const std::string m = py::slice(nome, static_cast<long>(inicio), -static_cast<long>(SUFIXO.size()));
  static const py::Regex re(R"(-\d+$)");
  return re.sub("", m);
}

// Splits a name into stamp, base and counter. A body ending in "-diario-3" has the base ending in
// "-diario" and counter 3; without a number the counter is 1. Kept as a number, 10 sorts after 2,
// which it would not do as text.
Ordem ordem(std::string_view nome) {
  const std::string corpo = py::slice(nome, 0, -static_cast<long>(SUFIXO.size()));
  py::Match m;
  const bool achou = re_contador().search(corpo, &m);
  const std::size_t largura = PREFIXO.size() + CARIMBO;
  int64_t contador = 1;
  // The stamp itself ends in a hyphen and digits, as in "20300102-143000". Without the length
  // test, a name with no reason would have its time read as a counter.
  if (achou && py::len(corpo) > largura) contador = py::int_of(m.groups[1]);
  std::string base = corpo;
  if (achou && contador > 1) base = corpo.substr(0, corpo.size() - m.groups[0].size());
  return Ordem{py::slice(nome, 0, static_cast<long>(largura)), base, contador};
}

// Lists the backups in the order of their keys. aplicar_retencao deletes from the front and
// listar_backups walks from the back, so both depend on this order. A folder that cannot be opened
// gives an empty list.
std::vector<std::string> arquivos(const std::string& pasta) {
  // Each name's sort key is read once, not at every comparison.
  std::vector<std::pair<Ordem, std::string>> chaves;
  std::error_code ec;
  fs::directory_iterator it(pasta, ec), fim;
  if (ec) return {};
  for (; it != fim; it.increment(ec)) {
    if (ec) return {};
    std::string n = it->path().filename().string();
    // std::move is only a cast here: the name is moved when the pair is built, after ordem(n) has
    // read it.
    if (e_backup(n)) chaves.emplace_back(ordem(n), std::move(n));
  }
  std::stable_sort(chaves.begin(), chaves.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> nomes;
  nomes.reserve(chaves.size());
  for (auto& c : chaves) nomes.push_back(std::move(c.second));
  return nomes;
}

// Picks a name one above the highest counter in use and does not fill gaps. With x and x-4 present
// the answer is x-5; with only x-2 left it is x-3. A reused lower number would make the new copy
// sort as older than it is, and retention would delete it too early.
std::string destino_livre(const std::string& pasta, std::string_view motivo) {
  const fs::path base = fs::path(pasta) / nome_do_arquivo(motivo);
  const std::string raiz = base.stem().string();
  int64_t maior = 0;
  bool em_uso = false;
  {
    std::error_code ec;
    fs::directory_iterator it(pasta, ec), fim;
    for (; !ec && it != fim; it.increment(ec)) {
      const std::string n = it->path().filename().string();
      if (n == raiz + std::string(SUFIXO)) {
        em_uso = true;
        maior = std::max<int64_t>(maior, 1);
      } else if (comeca_com(n, raiz + "-") && n.size() > raiz.size() + 1 + SUFIXO.size() &&
                 n.compare(n.size() - SUFIXO.size(), SUFIXO.size(), SUFIXO) == 0) {
        const std::string meio = n.substr(raiz.size() + 1, n.size() - raiz.size() - 1 - SUFIXO.size());
        // Only digits between the root and the suffix make a counter; anything else belongs to a
        // backup with a longer reason. The length test above guarantees that this part is not
        // empty.
        if (std::all_of(meio.begin(), meio.end(), [](char c) { return c >= '0' && c <= '9'; })) {
          em_uso = true;
          try {
            maior = std::max(maior, py::int_of(meio));
          } catch (const py::ValueError&) {
            // A number too long for int64 becomes the maximum less one, so that the addition below
            // does not overflow.
            maior = std::numeric_limits<int64_t>::max() - 1;
          }
        }
      }
    }
  }
  // The second test matters when the folder could not be listed: `em_uso` is then still false
  // although the file may be there.
  if (!em_uso && !existe(base)) return base.string();
  auto candidato = [&](int64_t n) {
    return (fs::path(pasta) / (raiz + "-" + std::to_string(n) + std::string(SUFIXO))).string();
  };
  // The plain name counts as 1, so the first numbered copy is 2.
  const int64_t primeiro = std::max<int64_t>(maior, 1) + 1;
  if (!existe(candidato(primeiro))) return candidato(primeiro);
  for (int64_t n = primeiro + 1; n <= 9999; ++n)
    if (!existe(candidato(n))) return candidato(n);
  throw i18n::ErroDeTela("erro.backup_sem_nome_livre");
}

// ---- Lock -------------------------------------------------------------------------------------------

void trocar_trava(const std::string& caminho) {
  // The empty file is made under another name and renamed over the old one, so the lock's path
  // does not go missing in between. SQLite accepts an empty file as a new database.
  const std::string nova = caminho + ".nova";
  try {
    { std::ofstream(nova, std::ios::binary | std::ios::trunc).exceptions(std::ios::failbit); }
    if (!existe(nova)) throw std::runtime_error("cannot create " + nova);
    fs::rename(nova, caminho);
  } catch (const std::exception& e) {
    log().warning("nao consegui refazer a trava dos backups: %s", {e.what()});
  }
}

// The lock between processes is an exclusive transaction on a small database of its own, held for
// as long as the returned connection lives. Null means that the lock was not obtained; the backup
// then goes on without it, after a warning.
std::unique_ptr<sqlite::Connection> pegar_trava(const std::string& pasta, double espera) {
  const std::string caminho = (fs::path(pasta) / TRAVA).string();
  for (int tentativa = 1; tentativa <= 2; ++tentativa) {
    try {
      auto con = std::make_unique<sqlite::Connection>(
          caminho, sqlite::OpenOptions{.timeout_s = espera, .implicit_transactions = false});
      con->execute("BEGIN EXCLUSIVE");
      return con;
    } catch (const sqlite::DatabaseError& e) {
      // Only a file that is not a database is replaced, and only once. A busy lock arrives as an
      // OperationalError and must not lead here: replacing the file while another process holds it
      // would let both in.
      const bool lixo = dynamic_cast<const sqlite::OperationalError*>(&e) == nullptr &&
                        py::lower(e.sqlite_message()).find("not a database") != std::string::npos;
      if (lixo && tentativa == 1) {
        trocar_trava(caminho);
        continue;
      }
      log().warning("backup sem a trava entre processos: %s", {e.what()});
      return nullptr;
    }
  }
  return nullptr;
}

// The first Trava of a thread on a folder takes the real lock and later ones only raise the depth.
// The depth is recorded even when pegar_trava returned null, so inner scopes do not wait again for
// a lock that was just refused.
Trava::Trava(const std::string& pasta, double espera) : chave_(chave_da_pasta(pasta)) {
  auto it = t_travas.find(chave_);
  if (it != t_travas.end() && it->second > 0) {
    ++it->second;
    aninhada_ = true;
    return;
  }
  con_ = pegar_trava(pasta, espera);
  t_travas[chave_] = 1;
}

// Must run on the thread that built the object, since the depths are per thread, and inner objects
// must go before the outer one, which sets the depth to zero whatever it was.
Trava::~Trava() {
  if (aninhada_) {
    --t_travas[chave_];
    return;
  }
  t_travas[chave_] = 0;
  if (con_) {
    try {
      con_->execute("ROLLBACK");
    } catch (const sqlite::DatabaseError&) {
      // closing releases the lock all the same
    }
    con_.reset();
  }
}

// ---- Retention ----------------------------------------------------------------------------------------

int64_t teto_de_espaco(const std::string& db_path, int64_t minimo) {
  std::error_code ec;
  const auto n = fs::file_size(db_path, ec);
  // Without a readable size the minimum stands. Otherwise the ceiling leaves room for three copies
  // of the database: one of 2 GB raises a minimum of 1 GB to 6 GB.
  if (ec) return minimo;
  return std::max<int64_t>(minimo, 3 * static_cast<int64_t>(n));
}

namespace {

int64_t tamanho(const std::string& pasta, const std::string& nome) {
  std::error_code ec;
  const auto n = fs::file_size(fs::path(pasta) / nome, ec);
  return ec ? 0 : static_cast<int64_t>(n);
}

bool permanente(const std::string& motivo) {
  return std::find(MOTIVOS_PERMANENTES.begin(), MOTIVOS_PERMANENTES.end(), motivo) != MOTIVOS_PERMANENTES.end();
}

}  // namespace

// For each permanent reason, the first non-empty backup in the list's order is kept out of
// retention. Later ones with the same reason are ordinary and may be deleted.
std::set<std::string> backups_protegidos(const std::string& pasta) {
  std::set<std::string> out;
  std::set<std::string> motivos;
  for (const std::string& n : arquivos(pasta)) {
    const std::string m = motivo_do_arquivo(n);
    if (permanente(m) && tamanho(pasta, n) > 0 && !motivos.count(m)) {
      out.insert(n);
      motivos.insert(m);
    }
  }
  return out;
}

// Works in two passes: first the quota of each group, daily and others, then the total space.
// Protected backups are in neither the groups nor the total, so they may take the folder above the
// ceiling.
std::vector<std::string> aplicar_retencao(const std::string& pasta, int64_t manter, int64_t teto_bytes,
                                          int64_t manter_diarios, const std::string& protegido) {
  const std::string intocavel = protegido.empty() ? "" : fs::path(protegido).filename().string();
  const std::set<std::string> protegidos = backups_protegidos(pasta);
  std::vector<std::string> apagados;
  auto apagar = [&](const std::string& nome) {
    std::error_code ec;
    fs::remove(fs::path(pasta) / nome, ec);
    if (ec)
      log().warning("nao consegui apagar backup antigo %s: %s", {nome, ec.message()});
    else
      apagados.push_back(nome);
  };
  auto grupos = [&] {
    std::pair<std::vector<std::string>, std::vector<std::string>> g;  // daily, others
    for (const std::string& n : arquivos(pasta)) {
      if (protegidos.count(n)) continue;
      (motivo_do_arquivo(n) == "diario" ? g.first : g.second).push_back(n);
    }
    return g;
  };
  {
    auto [diarios, outros] = grupos();
    for (auto [grupo, cota] : {std::pair{&diarios, manter_diarios}, std::pair{&outros, manter}}) {
      // A quota of zero or less means no limit, not "delete everything". With 12 files and a quota
      // of 10, the first 2 are candidates; if one of them is the untouchable file it is skipped
      // and no other goes in its place.
      if (cota <= 0 || static_cast<int64_t>(grupo->size()) <= cota) continue;
      const std::size_t sobra = grupo->size() - static_cast<std::size_t>(cota);
      for (std::size_t i = 0; i < sobra; ++i)
        if ((*grupo)[i] != intocavel) apagar((*grupo)[i]);
    }
  }
  // The folder is read again because the first pass changed it and some deletions may have failed.
  auto [diarios, outros] = grupos();
  int64_t total = 0;
  int64_t restantes = 0;
  for (const auto* g : {&outros, &diarios})
    for (const std::string& n : *g) {
      total += tamanho(pasta, n);
      ++restantes;
    }
  std::vector<std::string> fila;
  // The other backups go before the daily ones. The untouchable file is left out of the queue,
  // though its size is in the total.
  for (const auto* g : {&outros, &diarios})
    for (const std::string& n : *g)
      if (n != intocavel) fila.push_back(n);
  for (const std::string& n : fila) {
    if (teto_bytes <= 0 || total <= teto_bytes || restantes <= 1) break;
    // The size has to be read before the deletion, since tamanho gives 0 for a file that is gone.
    total -= tamanho(pasta, n);
    apagar(n);
    --restantes;
  }
  return apagados;
}

// ---- Snapshots ----------------------------------------------------------------------------------------

Json estado_do_arquivo(const std::string& db_path) {
  // The fingerprint is the modification time in nanoseconds and the size. The write-ahead log is
  // included because a commit may touch it and leave the main file as it was. An empty log and a
  // missing one both give null, as neither holds any data.
  auto membro = [](const std::string& p) -> Json {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_size == 0) return nullptr;
    const int64_t ns = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec;
    return Json::array({ns, static_cast<int64_t>(st.st_size)});
  };
  Json f = Json::object();
  f["db"] = membro(db_path);
  f["wal"] = membro(db_path + "-wal");
  return f;
}

// Whatever goes wrong, the answer is an empty object. The records only allow a copy to be reused,
// so losing them costs a new copy and no data.
Json ler_fotos(const std::string& pasta) {
  std::ifstream in(fs::path(pasta) / FOTOS, std::ios::binary);
  if (!in) return Json::object();
  std::ostringstream ss;
  ss << in.rdbuf();
  if (in.bad()) return Json::object();
  const std::string texto = ss.str();
  if (!py::valid_utf8(texto)) return Json::object();
  try {
    Json v = py::loads(texto);
    return v.is_object() ? v : Json::object();
  } catch (const py::ValueError&) {
    return Json::object();
  }
}

// Rewrites the whole file, dropping the records of backups that no longer exist. A null `foto`
// removes the entry, so a copy whose state was uncertain is not offered for reuse. In this file
// the callers work under Trava, without which two writers could lose each other's entry.
void gravar_foto(const std::string& pasta, const std::string& nome, const Json& foto) {
  Json fotos = ler_fotos(pasta);
  Json vivas = Json::object();
  for (const auto& [k, v] : fotos.items())
    if (existe(fs::path(pasta) / k)) vivas[k] = v;
  if (py::truthy(foto))
    vivas[nome] = foto;
  else
    vivas.erase(nome);
  const fs::path alvo = fs::path(pasta) / FOTOS;
  try {
    platform::write_file_atomically(alvo.string(), py::dumps(vivas));
  } catch (const std::exception& e) {
    log().warning("nao consegui guardar a foto do backup: %s", {e.what()});
  }
}

// ---- Verified copy ----------------------------------------------------------------------------------

void remover(const std::string& caminho) {
  // SQLite may leave side files next to a database; one left from an old attempt could be taken as
  // belonging to a new file of the same name.
  for (const char* suf : {"", "-journal", "-wal", "-shm"}) {
    const fs::path p = caminho + suf;
    std::error_code ec;
    if (!fs::exists(p, ec)) continue;
    fs::remove(p, ec);
    if (ec) log().warning("nao consegui apagar %s: %s", {p.filename().string(), ec.message()});
  }
}

// Call it with the lock held: a partial file may be a copy that another process is still making.
// The names are gathered before anything is deleted, so that the walk does not run over a changing
// folder. Empty files with a backup's name are removed as well.
std::vector<std::string> limpar_restos(const std::string& pasta) {
  std::vector<std::string> fora;
  std::vector<std::string> nomes;
  {
    std::error_code ec;
    fs::directory_iterator it(pasta, ec), fim;
    if (ec) return {};
    for (; it != fim; it.increment(ec)) {
      if (ec) break;
      nomes.push_back(it->path().filename().string());
    }
  }
  for (const std::string& n : nomes) {
    bool vazio = false;
    if (e_backup(n)) {
      std::error_code ec;
      const auto sz = fs::file_size(fs::path(pasta) / n, ec);
      vazio = !ec && sz == 0;
    }
    if (!re_parcial().search(n) && !vazio) continue;
    std::error_code ec;
    fs::remove(fs::path(pasta) / n, ec);
    if (ec)
      log().warning("nao consegui apagar o resto %s: %s", {n, ec.message()});
    else
      fora.push_back(n);
  }
  return fora;
}

void sem_checkpoint(sqlite::Connection& con) {
  // Closing such a connection never folds the write-ahead log into the file it reads.
  sqlite3_db_config(con.handle(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, static_cast<int*>(nullptr));
}

std::unique_ptr<sqlite::Connection> so_leitura(const std::string& caminho) {
  auto con = std::make_unique<sqlite::Connection>(sqlite::file_uri(fs::absolute(caminho).string()) + "?mode=ro",
                                                  sqlite::OpenOptions{.timeout_s = 30.0, .uri = true});
  sem_checkpoint(*con);
  return con;
}

// Counts only the tables of TABELAS_CONFERIDAS that the database has, since a query on a missing
// one would throw. An older or partial schema simply yields fewer counts.
Json contar(sqlite::Connection& con) {
  std::set<std::string> tem;
  for (const Json& r : con.execute("SELECT name FROM sqlite_master WHERE type='table'").rows)
    if (r.begin()->is_string()) tem.insert(r.begin()->get<std::string>());
  Json out = Json::object();
  for (std::string_view t : TABELAS_CONFERIDAS)
    if (tem.count(std::string(t)))
      out[std::string(t)] = con.execute("SELECT COUNT(*) FROM " + std::string(t)).scalar().get<int64_t>();
  return out;
}

// Checks the structure first and then the row count of each table counted in the source. It throws
// at the first difference, so returning at all is what tells that the copy passed.
void conferir(const std::string& copia, const Json& contagens) {
  auto con = so_leitura(copia);
  const Json qc = con->execute("PRAGMA quick_check").scalar();
  if (!qc.is_string() || py::lower(qc.get<std::string>()) != "ok")
    throw i18n::ErroDeTela("erro.backup_nao_conferiu",
                           Json{{"tabela", "quick_check"}, {"motivo", qc.is_string() ? qc.get<std::string>() : qc.dump()}});
  std::set<std::string> tem;
  for (const Json& r : con->execute("SELECT name FROM sqlite_master WHERE type='table'").rows)
    if (r.begin()->is_string()) tem.insert(r.begin()->get<std::string>());
  for (const auto& [t, n] : contagens.items()) {
    if (!tem.count(t) || con->execute("SELECT COUNT(*) FROM " + t).scalar().get<int64_t>() != n.get<int64_t>())
      throw i18n::ErroDeTela("erro.backup_nao_conferiu", Json{{"tabela", t}});
  }
}

// Expects the caller to hold the lock and to have cleared leftovers. Reports failure by exception
// and cancellation by CopiaCancelada, which the callers turn into results.
Json copiar(const std::string& db_path, const std::string& pasta, const std::string& motivo, int64_t manter,
            int64_t teto_bytes, Cancelar cancelar) {
  // A folder that takes no file (a read-only disk, no permission) is said first, as such: SQLite
  // would otherwise meet it as a bank it cannot open or a copy it cannot make, in its own words.
  if (::access(pasta.c_str(), W_OK) != 0) {
    // errno is saved at once because a later call may overwrite it. Causes other than these three
    // are left to the steps below.
    const int sys = errno;
    if (sys == EROFS || sys == EACCES || sys == EPERM)
      throw fs::filesystem_error("cannot write in the backups folder", fs::path(pasta),
                                 std::error_code(sys, std::generic_category()));
  }
  const std::string destino = destino_livre(pasta, motivo);
  const std::string parcial = destino + std::string(PARCIAL);
  remover(parcial);
  teto_bytes = std::max(teto_bytes, teto_de_espaco(db_path, teto_bytes));
  const auto t0 = std::chrono::steady_clock::now();
  Json foto;
  {
    // Declared before the connections, so on an exception it runs after both are closed and the
    // files are no longer in use.
    platform::ScopeGuard sem_parcial([&] { remover(parcial); });  // a copy that failed leaves no part
    sqlite::Connection fonte(db_path, sqlite::OpenOptions{.timeout_s = 30.0, .implicit_transactions = false});
    sem_checkpoint(fonte);
    // The state is read before the transaction and again after contar, whose first read fixes the
    // snapshot, as a plain BEGIN reads nothing yet. If the two differ, a write came in between and
    // it is unknown which state was copied, so `foto` is null.
    const Json antes = estado_do_arquivo(db_path);
    fonte.execute("BEGIN");
    const Json contagens = contar(fonte);
    foto = estado_do_arquivo(db_path) == antes ? antes : Json(nullptr);
    {
      sqlite::Connection alvo(parcial);
      sqlite3_backup* b = sqlite3_backup_init(alvo.handle(), "main", fonte.handle(), "main");
      if (!b)
        sqlite::raise_error(sqlite3_errcode(alvo.handle()), sqlite3_extended_errcode(alvo.handle()),
                            sqlite3_errmsg(alvo.handle()), parcial);
      int rc;
      // The source is read inside its own read transaction and is normally never busy; a step that
      // still meets a lock is retried after a short pause, for at most the usual 30 seconds.
      int ocupado = 0;
      while (true) {
        // Copying a limited number of pages at a time gives the cancellation a chance between
        // steps.
        rc = sqlite3_backup_step(b, PAGINAS_POR_PASSO);
        if (cancelar && cancelar->load()) {
          // `b` is a raw handle that no destructor releases, so it has to be finished before the
          // exception leaves.
          sqlite3_backup_finish(b);
          throw CopiaCancelada();
        }
        if (rc == SQLITE_DONE) break;
        if (rc == SQLITE_OK) continue;
        // `ocupado` is not reset by a step that succeeds, so the limit of 2999 pauses of 10 ms
        // holds for the whole copy.
        if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && ++ocupado < 3000) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        break;
      }
      const int fim = sqlite3_backup_finish(b);
      if (rc != SQLITE_DONE || fim != SQLITE_OK)
        sqlite::raise_error(rc != SQLITE_DONE ? rc : fim, sqlite3_extended_errcode(alvo.handle()),
                            sqlite3_errmsg(alvo.handle()), parcial, sqlite3_system_errno(alvo.handle()));
      // A copy of a database in WAL mode inherits that mode. Going back to DELETE leaves a single
      // self-contained file, which the rename below needs because it moves no side files.
      alvo.execute("PRAGMA journal_mode=DELETE");
      alvo.close();
    }
    fonte.execute("ROLLBACK");
    fonte.close();
    // The check runs under the partial name, so a file gets a backup's name only after passing it.
    conferir(parcial, contagens);
    fs::rename(parcial, destino);
    // From here on the copy is complete, and the clean-up on failure must no longer run.
    sem_parcial.cancel();
  }
  const std::string nome = nome_de(destino);
  gravar_foto(pasta, nome, foto);
  const double segundos =
      py::round(std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count(), 3);
  const auto bytes = static_cast<int64_t>(fs::file_size(destino));
  // The new copy is passed as untouchable, so a tight ceiling cannot delete what was just made.
  aplicar_retencao(pasta, manter, teto_bytes, MANTER_DIARIOS, destino);
  char linha[64];
  std::snprintf(linha, sizeof linha, "%.1f", static_cast<double>(bytes) / 1e6);
  char seg[64];
  std::snprintf(seg, sizeof seg, "%.3f", segundos);
  log().log(platform::log::INFO, "backup %s (%s MB) em %ss", {nome, linha, seg});
  return Json{{"ok", true}, {"arquivo", destino}, {"bytes", bytes}, {"segundos", segundos}, {"motivo", motivo}};
}

// ---- Operations ---------------------------------------------------------------------------------------

Json sem_databank(const std::string& db_path) {
  return falha(i18n::t("erro.backup_sem_databank", Json{{"caminho", db_path}}));
}

Json fazer_backup(const std::string& db_path, const std::string& motivo, int64_t manter, int64_t teto_bytes) {
  // Tested before the folder is created, so a wrong path leaves no "backups" folder behind.
  if (!existe(db_path)) return sem_databank(db_path);
  try {
    const std::string pasta = pasta_de_backups(db_path);
    Trava trava(pasta);
    limpar_restos(pasta);
    return copiar(db_path, pasta, motivo, manter, teto_bytes);
  } catch (const std::exception& e) {
    return falha_da_copia(e, db_path, "backup falhou (%s): %s", motivo);
  }
}

Json pre_destrutivo(const std::string& db_path, const std::string& motivo) {
  try {
    return fazer_backup(db_path, motivo);
  } catch (const std::exception& e) {
    const std::string erro = texto_do_erro(e);
    log().warning("backup pre-destrutivo falhou: %s", {erro});
    return falha(erro);
  }
}

// Null means that there was nothing to do: no database, a daily copy already made today, or a
// cancellation before the copy began. The search for today's copy comes after the lock, so that of
// two processes starting together the second finds the first one's file.
Json backup_diario(const std::string& db_path, Cancelar cancelar) {
  if (!existe(db_path)) return nullptr;
  try {
    const std::string pasta = pasta_de_backups(db_path);
    const std::string hoje = std::string(PREFIXO) + py::strftime(agora_local(), "%Y%m%d") + "-";
    Trava trava(pasta);
    limpar_restos(pasta);
    for (const std::string& n : arquivos(pasta))
      if (comeca_com(n, hoje) && motivo_do_arquivo(n) == "diario") return nullptr;
    if (cancelar && cancelar->load()) return nullptr;
    return copiar(db_path, pasta, "diario", MANTER_PADRAO, TETO_BYTES_PADRAO, cancelar);
  } catch (const CopiaCancelada&) {
    // Leaving the app is a normal end, so it is logged as information and not as a warning.
    log().log(platform::log::INFO, "backup diario interrompido pela saida do app");
    return falha("cancelado");
  } catch (const std::exception& e) {
    const std::string erro = texto_do_erro(e);
    log().warning("backup diario falhou: %s", {erro});
    return falha(erro);
  }
}

// For callers about to delete something: returning means that the copy exists, and any other
// outcome throws with status 409 so that the deletion does not go ahead.
std::string backup_antes(const std::string& db_path, const std::string& motivo) {
  Json r = pre_destrutivo(db_path, motivo);
  if (!r.is_object()) r = Json::object();
  if (ok_de(r)) return "";
  const Json& erro = r.contains("erro") ? r["erro"] : Json(nullptr);
  const std::string texto = py::truthy(erro) ? i18n::texto_do_valor(erro) : i18n::t("erro.motivo_desconhecido");
  throw i18n::ErroDeTela("erro.backup_antes_de_apagar", Json{{"erro", texto}}, 409);
}

namespace {

// The backups folder a failed copy made (for a file that is no bank at all, say: a file of the
// user's own that the bank's path names): taken away again with the lock the attempt left in it,
// so that nothing stays beside that file. A folder holding anything else is left as it is.
// Set when a backup of this thread's upgrade scope found the file is no SQLite database.
thread_local bool t_nao_banco = false;

void desfazer_pasta_nova(const std::string& pasta, bool nova) {
  if (!nova) return;
  std::error_code ec;
  // The comparison is by prefix, so side files that SQLite made for the lock do not keep the
  // folder alive.
  for (const auto& f : fs::directory_iterator(pasta, ec))
    if (f.path().filename().string().rfind(TRAVA, 0) != 0) return;
  fs::remove_all(pasta, ec);
}

}  // namespace

// ---- Schema-upgrade backups -----------------------------------------------------------------------

SubidaDeEsquema::SubidaDeEsquema(const std::string& db_path) {
  // Has to be read before the next line, which creates the folder.
  const bool nova = !existe(fs::absolute(db_path).parent_path() / "backups");
  const std::string pasta = pasta_de_backups(db_path);
  if (nova) pasta_nova_ = pasta;
  t_nao_banco = false;
  // Held for the whole upgrade; the locks that backup_de_esquema takes inside it on the same
  // thread only raise the depth.
  trava_ = std::make_unique<Trava>(pasta);
  // The outer scope's results are put aside and given back by the destructor, so scopes can be
  // nested.
  anterior_ = t_desta_subida;
  t_desta_subida = Json::object();
}

SubidaDeEsquema::~SubidaDeEsquema() {
  t_desta_subida = anterior_;
  // The lock's connection is closed before its folder may be removed.
  trava_.reset();
  // A file that is no SQLite database keeps no backups folder beside it.
  if (t_nao_banco) desfazer_pasta_nova(pasta_nova_, !pasta_nova_.empty());
}

// Looks from the newest back for a copy made today, with the same reason or "diario", whose
// recorded state equals the database's present one. Returns its path, or an empty text when a new
// copy is needed.
std::string reaproveitavel(const std::string& db_path, const std::string& pasta, const std::string& motivo) {
  const std::string hoje = std::string(PREFIXO) + py::strftime(agora_local(), "%Y%m%d") + "-";
  const Json agora = estado_do_arquivo(db_path);
  const Json fotos = ler_fotos(pasta);
  const std::string proprio = slug(motivo);
  std::vector<std::string> lista = arquivos(pasta);
  for (auto it = lista.rbegin(); it != lista.rend(); ++it) {
    const std::string& n = *it;
    if (!comeca_com(n, hoje)) continue;
    const std::string m = motivo_do_arquivo(n);
    if (m != proprio && m != "diario") continue;
    // A copy without a record cannot be shown to match, so it is passed over.
    if (!fotos.contains(n) || fotos[n] != agora) continue;
    std::error_code ec;
    const auto sz = fs::file_size(fs::path(pasta) / n, ec);
    if (ec || sz == 0) continue;
    const fs::path origem = fs::path(pasta) / n;
    if (m == proprio) return origem.string();
    const std::string destino = destino_livre(pasta, motivo);
    // A daily copy gets a second name with the wanted reason, at no cost in space. Retention may
    // later delete either name, and the data stays under the other.
    fs::create_hard_link(origem, destino, ec);
    if (ec) {
      // No links here: a plain copy with the original's times and permission bits. A copy that
      // fails halfway is removed, so no partial file carries a backup's name.
      platform::ScopeGuard sem_metade([&] {
        std::error_code ignorado;
        fs::remove(destino, ignorado);
      });
      fs::copy_file(origem, destino, fs::copy_options::overwrite_existing);
      sem_metade.cancel();
      struct stat st {};
      if (::stat(origem.c_str(), &st) == 0) {
        const struct timespec tempos[2] = {st.st_atim, st.st_mtim};
        ::utimensat(AT_FDCWD, destino.c_str(), tempos, 0);
        ::chmod(destino.c_str(), st.st_mode & 07777);
      }
    }
    // The new name takes over the record, so the next call with this reason can return it
    // directly.
    gravar_foto(pasta, nome_de(destino), fotos[n]);
    return destino;
  }
  return "";
}


// Within a SubidaDeEsquema a reason already served returns its first result, even though the
// upgrade may have changed the database since. That first copy is the one from before the change.
Json backup_de_esquema(const std::string& db_path, const std::string& motivo, const std::function<bool()>& precisa) {
  if (t_desta_subida && t_desta_subida->contains(motivo)) return (*t_desta_subida)[motivo];
  if (!existe(db_path)) return sem_databank(db_path);
  const fs::path pasta_esperada = fs::absolute(db_path).parent_path() / "backups";
  const bool nova = !existe(pasta_esperada);
  try {
    const std::string pasta = pasta_de_backups(db_path);
    Trava trava(pasta);
    limpar_restos(pasta);
    // Asked with the lock held, so an upgrade that another process finished during the wait is
    // taken into account. This answer is not remembered for the scope.
    if (precisa && !precisa()) return Json{{"ok", true}, {"desnecessario", true}, {"motivo", motivo}};
    const std::string arq = reaproveitavel(db_path, pasta, motivo);
    Json r = !arq.empty() ? Json{{"ok", true}, {"arquivo", arq}, {"reaproveitado", true}, {"motivo", motivo}}
                          : copiar(db_path, pasta, motivo, MANTER_PADRAO, TETO_BYTES_PADRAO);
    // Failures do not get here, so a second call with the same reason tries again.
    if (t_desta_subida) (*t_desta_subida)[motivo] = r;
    return r;
  } catch (const std::exception& e) {
    if (const auto* erro = dynamic_cast<const sqlite::DatabaseError*>(&e);
        erro && erro->code() == SQLITE_NOTADB)
      t_nao_banco = true;
    // The lock was already released on leaving the try block. Inside a SubidaDeEsquema the folder
    // existed beforehand, so `nova` is false and the removal is left to that scope's destructor.
    desfazer_pasta_nova(pasta_esperada.string(), nova);
    return falha_da_copia(e, db_path, "backup de esquema falhou (%s): %s", motivo);
  }
}

std::string quando_legivel(std::time_t quando) {
  std::tm tm{};
  ::localtime_r(&quando, &tm);
  char buf[32];
  std::strftime(buf, sizeof(buf), i18n::idioma_atual() == "en" ? "%Y-%m-%d %H:%M" : "%d/%m/%Y %H:%M", &tm);
  return buf;
}

// A reason without a label, such as one typed by a caller, is shown as its slug.
std::string motivo_legivel(std::string_view slug) {
  for (const auto& [m, chave] : ROTULO_DO_MOTIVO)
    if (m == slug) return i18n::t(chave);
  return std::string(slug);
}

// Newest first. Empty or vanished files are skipped, because the folder is read without the lock
// and may change meanwhile.
Json listar_backups(const std::string& db_path) {
  const std::string pasta = pasta_de_backups(db_path);
  const std::set<std::string> protegidos = backups_protegidos(pasta);
  const std::vector<std::string> nomes = arquivos(pasta);
  Json lista = Json::array();
  for (auto it = nomes.rbegin(); it != nomes.rend(); ++it) {
    const std::string caminho = (fs::path(pasta) / *it).string();
    struct stat st {};
    if (::stat(caminho.c_str(), &st) != 0 || st.st_size == 0) continue;
    const std::string motivo = motivo_do_arquivo(*it);
    Json e = Json::object();
    e["nome"] = *it;
    e["caminho"] = caminho;
    e["bytes"] = static_cast<int64_t>(st.st_size);
    // Decimal megabytes: 1,234,567 bytes show as 1.23.
    e["mb"] = py::round(static_cast<double>(st.st_size) / 1000000.0, 2);
    e["quando"] = quando_legivel(st.st_mtime);
    e["motivo"] = motivo;
    e["motivo_txt"] = motivo_legivel(motivo);
    e["protegido"] = protegidos.count(*it) > 0;
    lista.push_back(std::move(e));
  }
  return lista;
}

}  // namespace quarnet::backup
