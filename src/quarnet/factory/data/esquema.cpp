/*
 * Gives asset folders the time-zone scheme their manifests lack, and measures the open terminals
 * at start-up. A request for one folder and the start-up sweep both go through curar_pasta, which
 * claims the folder in a shared set, deduces the scheme from M1.csv and merges it into a newly
 * read manifest. On that path neither the set's lock nor the manifest's is held during the slow
 * read. Threads started on request belong to one Curas object, while the start-up thread belongs
 * to whoever called for it.
 */
#include "quarnet/factory/data/esquema.hpp"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;
using py::Json;

namespace {

// Folders being cured, by absolute normalised path (names are case-sensitive here, so the exact
// path is the key). Guarded by its own lock, never held together with manifest_lock().
std::mutex& trava_da_cura() {
  static std::mutex m;
  return m;
}
std::set<std::string>& curando() {
  static std::set<std::string> s;
  return s;
}

std::string chave_da_pasta(const fs::path& d) { return caminho_normal(d).string(); }

// Runs the cure of one folder unless another thread is curing it; true when the manifest has a
// scheme afterwards.
bool curar_pasta(const fs::path& d, std::stop_token stop, const platform::WriteFn& escrita = {}) {
  const std::string k = chave_da_pasta(d);
  {
    std::lock_guard lock(trava_da_cura());
    // Test and claim are one step under the lock, so of two threads arriving together only one
    // gets true from insert; the other leaves without reading anything.
    if (!curando().insert(k).second) return false;
  }
  // Gives up the claim on every way out, an exception from the manifest write included; otherwise
  // the folder would count as being cured for good and no later cure could start. The destructor
  // takes the lock itself, so this must stay outside the locked block above.
  struct Sai {
    std::string k;
    ~Sai() {
      std::lock_guard lock(trava_da_cura());
      curando().erase(k);
    }
  } sai{k};
  // Judged by the manifest handed back, not by who wrote it: a scheme stored meanwhile by another
  // writer also counts as true.
  return tem_esquema(garantir_esquema_da_pasta(d, stop, escrita));
}

// The background threads of the program's cures.
class Curas {
 public:
  // What the threads use must outlive this object at exit: built first, destroyed after.
  Curas() {
    (void)manifest_lock();
    (void)trava_da_cura();
    (void)curando();
  }
  ~Curas() { parar(); }
  void iniciar(fs::path d) {
    std::lock_guard lock(m_);
    podar();
    // Lets podar tell a finished thread without blocking on it. It is shared, so the flag lives as
    // long as either the thread or its list entry needs it.
    auto done = std::make_shared<std::atomic<bool>>(false);
    threads_.push_back({std::jthread([d = std::move(d), done](std::stop_token stop) {
                          platform::set_thread_name("qn-fuso-esquema");
                          // A failed cure leaves the folder without a scheme; the next request retries.
                          em_segundo_plano([&] { curar_pasta(d, stop); });
                          // Reached even when the cure fails, because em_segundo_plano lets no
                          // exception through. Being the last step, it leaves podar's join almost
                          // nothing to wait for.
                          done->store(true);
                        }),
                        done});
  }
  void parar() {
    // The list is emptied under the lock but joined outside it, so iniciar is not held up for the
    // length of a cure.
    std::list<Item> todos;
    {
      std::lock_guard lock(m_);
      todos.swap(threads_);
    }
    // Every stop is requested before the first join, so the cures wind down side by side instead
    // of one after another.
    for (auto& t : todos) t.thread.request_stop();
    for (auto& t : todos)
      if (t.thread.joinable()) t.thread.join();
  }

 private:
  struct Item {
    std::jthread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  // Called with m_ held. Drops finished entries, so the list does not grow with each request.
  void podar() {
    for (auto it = threads_.begin(); it != threads_.end();) {
      if (it->done->load()) {
        it->thread.join();
        it = threads_.erase(it);
      } else {
        ++it;
      }
    }
  }
  std::mutex m_;
  std::list<Item> threads_;
};

Curas& curas() {
  static Curas c;
  return c;
}

}  // namespace

bool tem_esquema(const Json& man) {
  if (!man.is_object()) return false;
  const auto f = man.find("fuso");
  if (f == man.end() || !f->is_object()) return false;
  const auto c = f->find("corte");
  return c != f->end() && c->is_array() && c->size() == 8;
}

Json esquema_do_m1(const fs::path& d) {
  const fs::path m1 = m1_path(d);
  std::error_code ec;
  // With the error_code form, a file system error reads as a missing file instead of throwing.
  if (!fs::exists(m1, ec)) return nullptr;
  try {
    const Ohlcv o = read_ohlcv(m1);
    if (!o.time || o.time->empty()) return nullptr;
    return deduzir_esquema(*o.time);
  } catch (const std::exception&) {
    return nullptr;
  }
}

bool garantir_esquema_em(const fs::path& d, Json& man) {
  if (tem_esquema(man) || !man.is_object()) return false;
  Json r = esquema_do_m1(d);
  if (r.is_null()) return false;
  man["fuso"] = std::move(r);
  return true;
}

Json garantir_esquema_da_pasta(const fs::path& d, std::stop_token stop, const platform::WriteFn& escrita) {
  Json man = read_manifest(d);
  if (!man.is_object()) return nullptr;
  if (tem_esquema(man)) return man;
  Json r = esquema_do_m1(d);
  if (r.is_null() || stop.stop_requested()) return man;
  std::lock_guard lock(manifest_lock());
  // The first read may be stale after the long deduction; writing that copy back would undo what
  // others stored in between.
  Json de_novo = read_manifest(d);
  if (!de_novo.is_object()) return man;
  // Another writer got there first: its scheme stands and the one deduced here is dropped.
  if (tem_esquema(de_novo)) return de_novo;
  if (stop.stop_requested()) return man;
  de_novo["fuso"] = std::move(r);
  write_manifest(d, de_novo, escrita);
  return de_novo;
}

Json garantir_esquema(std::string_view symbol, std::string_view broker, const fs::path& root) {
  return garantir_esquema_da_pasta(asset_dir(symbol, broker, root));
}

bool lendo_esquema(std::string_view symbol, std::string_view broker, const fs::path& root) {
  const std::string k = chave_da_pasta(asset_dir(symbol, broker, root));
  std::lock_guard lock(trava_da_cura());
  return curando().count(k) > 0;
}

bool pedir_esquema(std::string_view symbol, std::string_view broker, const fs::path& root) {
  const fs::path d = asset_dir(symbol, broker, root);
  const auto man = ler_json_lembrado(manifest_path(d));
  if (!man || !man->is_object() || tem_esquema(*man)) return false;
  std::error_code ec;
  if (!fs::exists(m1_path(d), ec)) return false;
  {
    // The lock is released before the thread starts, so two requests can both pass this test. The
    // second thread then fails to claim the folder in curar_pasta and ends without work.
    std::lock_guard lock(trava_da_cura());
    if (curando().count(chave_da_pasta(d)) > 0) return true;
  }
  curas().iniciar(d);
  return true;
}

void parar_curas() { curas().parar(); }

std::vector<fs::path> pastas_sem_esquema(const fs::path& root) {
  std::vector<fs::path> out;
  for (const fs::path& d : pastas_de_ativo(root)) {
    std::error_code ec;
    const Json man = read_manifest(d);
    if (man.is_object() && !tem_esquema(man) && fs::exists(m1_path(d), ec)) out.push_back(d);
  }
  return out;
}

Json curar_esquemas(const fs::path& root, std::stop_token parar, const platform::WriteFn& escrita) {
  Json nomes = Json::array();
  for (const fs::path& d : pastas_sem_esquema(root)) {
    if (parar.stop_requested()) break;
    try {
      if (curar_pasta(d, parar, escrita)) nomes.push_back(d.filename().string());
    } catch (const std::exception& e) {
      // One folder whose manifest cannot be written does not keep the others from their cure.
      platform::log::get_logger("quarnet.data").warning("time-zone scheme of %s not stored: %s", {d.string(), e.what()});
    }
  }
  return nomes;
}

Json medir_fuso_dos_terminais_abertos(const platform::Clock& relogio, mt5::Tentativas& tentativas, const fs::path& root,
                                      std::optional<std::vector<std::string>> abertos,
                                      std::stop_token parar) {
  std::vector<std::string> lista;
  try {
    lista = abertos ? std::move(*abertos) : mt5::terminais_abertos();
  } catch (const std::exception&) {
    return Json::array();
  }
  Json pares = Json::array();
  if (lista.empty()) return pares;
  // Servers are gathered from all folders before any session opens, and both sides of the later
  // comparison go through normal().
  std::set<std::string> conhecidos;
  for (const fs::path& d : pastas_de_ativo(root)) {
    const Json man = read_manifest(d);
    for (const auto& [chave, entrada] : do_manifesto(man).items()) {
      if (!entrada.is_object()) continue;
      const std::string servidor = normal(py::member(entrada, "servidor"));
      if (!servidor.empty()) conhecidos.insert(servidor);
    }
  }
  for (const std::string& caminho : lista) {
    if (parar.stop_requested()) break;
    // Stays null when the server is not known or no measurement comes back. The pair is added
    // regardless: three terminals with the second failing give three pairs, the second holding
    // null.
    Json medida = nullptr;
    try {
      // Scoped to the try block, so this session is closed before the next terminal's is opened.
      mt5::Sessao sessao(caminho);
      const Json conta = mt5::conta_aberta(sessao.mt5());
      if (conhecidos.count(normal(py::member(conta, "servidor"))) > 0) {
        const auto f = mt5::medir_fuso_de_passagem(sessao.mt5(), conta, relogio, tentativas, root);
        if (f) medida = *f;
      }
    } catch (const std::exception&) {
      medida = nullptr;  // this terminal gives nothing; the next one is visited
    }
    pares.push_back(Json::array({caminho, medida}));
  }
  return pares;
}

void fuso_na_subida(const platform::Clock& relogio, mt5::Tentativas& tentativas, const fs::path& root,
                    std::stop_token parar) {
  curar_esquemas(root, parar);
  if (parar.stop_requested()) return;
  // Lives until the function returns, so it covers the measurement but not the cures above.
  mt5_diagnostico::SemAnotar sem_anotar;
  medir_fuso_dos_terminais_abertos(relogio, tentativas, root, std::nullopt, parar);
}

std::jthread iniciar_fuso_na_subida(const platform::Clock& relogio, mt5::Tentativas& tentativas,
                                    const fs::path& root) {
  (void)curas();  // what the thread uses outlives it at exit
  // The folder path is copied because the caller's may be gone while the thread runs.
  return std::jthread([root, &relogio, &tentativas](std::stop_token parar) {
    platform::set_thread_name("qn-fuso-na-subida");
    em_segundo_plano([&] { fuso_na_subida(relogio, tentativas, root, parar); });
  });
}

void em_segundo_plano(const std::function<void()>& fn) {
  // The priority is not restored here, so call this on a thread that ends with the work, not on a
  // shared one.
  platform::prioridade_baixa();
  // An exception leaving a thread's function would end the whole program, hence the catch of
  // everything.
  try {
    fn();
  } catch (...) {
    // Background work ends here; its failure goes to the error log.
    erros::anotar_falha_de_trabalho("fuso em segundo plano", std::current_exception());
  }
}

}  // namespace quarnet::factory::data
