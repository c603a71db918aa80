/*
 * Runs batches of measurements on a worker thread, one batch at a time, and lets other threads
 * watch and stop them. iniciar registers a batch under the service lock and hands rodar to a new
 * thread; rodar measures id after id, appends an item for each and raises fim at the end. Pollers
 * reach the batch through get and copy its state with as_dict. The two sides share the batch's
 * item list, guarded by its lock, and atomic flags, so a stop request takes effect between two
 * measurements.
 */
#include "quarnet/app/remedida/remedida.hpp"

#include <openssl/rand.h>
#include <pthread.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <iterator>
#include <set>
#include <thread>

#include "platform/logging.hpp"
#include "quarnet/app/erro_http.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/hex.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::remedida {
namespace {

void thread_nomeada(std::function<void()> corpo) {
  std::thread t([corpo = std::move(corpo)] {
    pthread_setname_np(pthread_self(), "qn-remedida");
    corpo();
  });
  t.detach();
}

py::Json ou_nulo(const py::Json& m, const char* k) {
  const auto it = m.find(k);
  return it == m.end() ? py::Json(nullptr) : *it;
}

// What a batch's dictionary shows, copied under its lock, in the dictionary's order.
struct Vista {
  std::string id;
  std::size_t total = 0;
  std::size_t n_feitas = 0;
  std::optional<int64_t> atual;
  bool fim = false;
  bool parado = false;  // a stop was asked and the worker has ended
  std::string erro;     // always "": a batch's failures are its items'
  int64_t desde = 0;
  std::vector<py::Json> feitas;  // the items from `desde` on
};
constexpr auto json_members(const Vista*) {
  return std::tuple{py::member("id", &Vista::id),         py::member("total", &Vista::total),
                    py::member("n_feitas", &Vista::n_feitas), py::member("atual", &Vista::atual),
                    py::member("fim", &Vista::fim),       py::member("parado", &Vista::parado),
                    py::member("erro", &Vista::erro),     py::member("desde", &Vista::desde),
                    py::member("feitas", &Vista::feitas)};
}

}  // namespace

std::string novo_id() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) throw std::runtime_error("RAND_bytes failed");
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  // Only bytes 0 to 5 are written out, which gives 12 digits and 48 random bits.
  return py::hex(b, 6);
}

// ---- batch ----------------------------------------------------------------------------------

std::optional<int64_t> LoteDeRemedida::atual() const {
  const auto a = atual_.load();
  return a == kSemAtual ? std::nullopt : std::optional<int64_t>(a);
}

void LoteDeRemedida::definir_atual(std::optional<int64_t> sid) { atual_.store(sid.value_or(kSemAtual)); }

void LoteDeRemedida::anotar(py::Json item) {
  std::lock_guard lk(mu_);
  feitas_.push_back(std::move(item));
}

// Items are stripped but not removed, so n_feitas and the positions that desde counts stay valid
// for a screen still polling. A failed item, which had no linha, gains a null one.
void LoteDeRemedida::resumir() {
  std::lock_guard lk(mu_);
  for (auto& item : feitas_) {
    py::Json sem = py::Json::object();
    for (const auto& [k, v] : item.items()) {
      if (k != "linha") sem[k] = v;
    }
    sem["linha"] = nullptr;
    item = std::move(sem);
  }
}

py::Json LoteDeRemedida::as_dict(std::optional<int64_t> desde) const {
  Vista v{.id = id, .total = ids.size(), .desde = std::max<int64_t>(0, desde.value_or(0))};
  std::vector<py::Json> copia;
  {
    // The items and fim are read under one hold of the lock that anotar needs, so a view with fim
    // true contains the batch's last item. The JSON is built after release, without holding up the
    // worker.
    std::lock_guard lk(mu_);
    copia = feitas_;
    v.atual = atual();
    v.fim = fim.load();
    v.parado = parar.load() && v.fim;
  }
  v.n_feitas = copia.size();
  // A start past the end gives an empty list: with 5 items, desde 3 returns the items at 3 and 4,
  // and desde 9 returns none while n_feitas stays 5.
  const auto primeira = std::min<std::size_t>(static_cast<std::size_t>(v.desde), copia.size());
  v.feitas.assign(std::make_move_iterator(copia.begin() + static_cast<std::ptrdiff_t>(primeira)),
                  std::make_move_iterator(copia.end()));
  return py::record_json(v);
}

// ---- service --------------------------------------------------------------------------------

Remedidas::Remedidas(Medir medir, IniciarThread iniciar_thread)
    : medir_(std::move(medir)),
      iniciar_thread_(iniciar_thread ? std::move(iniciar_thread) : thread_nomeada) {}

// Making the service only here keeps it owned by a shared_ptr, without which shared_from_this in
// iniciar would throw.
std::shared_ptr<Remedidas> Remedidas::criar(Medir medir, IniciarThread iniciar_thread) {
  return std::shared_ptr<Remedidas>(new Remedidas(std::move(medir), std::move(iniciar_thread)));
}

std::shared_ptr<LoteDeRemedida> Remedidas::iniciar(const std::vector<int64_t>& ids) {
  std::vector<int64_t> unicos;
  std::set<int64_t> vistos;
  for (auto id : ids) {
    if (vistos.insert(id).second) unicos.push_back(id);
  }
  std::shared_ptr<LoteDeRemedida> lote;
  {
    std::lock_guard lk(mu_);
    // Test and registration share one hold of the lock, so two callers cannot both start a batch.
    // vivo_ keeps pointing at an ended batch; fim tells whether it still counts.
    if (vivo_ && !vivo_->fim.load()) throw LoteOcupado(vivo_);
    podar();
    lote = std::make_shared<LoteDeRemedida>(novo_id(), std::move(unicos));
    lotes_.push_back(lote);
    vivo_ = lote;
  }
  try {
    iniciar_thread_([self = shared_from_this(), lote] { self->rodar(lote); });
  } catch (...) {
    // A batch without a worker would stay "running" for ever and refuse every later start.
    lote->definir_atual(std::nullopt);
    lote->fim.store(true);
    throw;
  }
  return lote;
}

// lotes_ is in creation order, so the oldest finished batches go first: with A, B and C finished,
// A is dropped, B loses its rows and C keeps them. iniciar calls this before adding the new batch,
// so the table then holds at most two finished ones and the new one.
void Remedidas::podar() {
  std::vector<std::shared_ptr<LoteDeRemedida>> acabados;
  for (const auto& l : lotes_) {
    if (l->fim.load()) acabados.push_back(l);
  }
  if (acabados.size() > GUARDAR) {
    const std::vector<std::shared_ptr<LoteDeRemedida>> fora(acabados.begin(), acabados.end() - GUARDAR);
    std::erase_if(lotes_,
                  [&](const auto& l) { return std::find(fora.begin(), fora.end(), l) != fora.end(); });
    acabados.erase(acabados.begin(), acabados.end() - GUARDAR);
  }
  // Every kept finished batch but the newest loses its rows.
  for (std::size_t i = 0; i + 1 < acabados.size(); ++i) acabados[i]->resumir();
}

std::shared_ptr<LoteDeRemedida> Remedidas::get(const std::string& lid) const {
  std::lock_guard lk(mu_);
  for (const auto& l : lotes_) {
    if (l->id == lid) return l;
  }
  return nullptr;
}

std::shared_ptr<LoteDeRemedida> Remedidas::vivo() const {
  std::lock_guard lk(mu_);
  return vivo_ && !vivo_->fim.load() ? vivo_ : nullptr;
}

bool Remedidas::parar(const std::string& lid) {
  const auto l = get(lid);
  if (!l) return false;
  l->parar.store(true);
  return true;
}

void Remedidas::encerrar() {
  std::lock_guard lk(mu_);
  encerrando_.store(true);
  if (vivo_) vivo_->parar.store(true);
}

std::vector<std::string> Remedidas::test_ids_guardados() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& l : lotes_) out.push_back(l->id);
  return out;
}

void Remedidas::rodar(const std::shared_ptr<LoteDeRemedida>& lote) {
  try {
    for (const auto sid : lote->ids) {
      if (lote->parar.load() || encerrando_.load()) {
        // Closing is recorded as a stop too, so that as_dict reports parado once fim is set.
        lote->parar.store(true);
        break;
      }
      lote->definir_atual(sid);
      try {
        py::Json r = medir_(sid);
        // An answer that is not an object counts as empty: approved false, the other values null.
        if (!r.is_object()) r = py::Json::object();
        lote->anotar(py::Json{{"sid", sid},
                              {"ok", true},
                              {"approved", py::truthy(ou_nulo(r, "approved"))},
                              {"status", ou_nulo(r, "status")},
                              {"failed_at", ou_nulo(r, "failed_at")},
                              {"linha", ou_nulo(r, "linha")}});
      } catch (const ErroHttp& e) {
        lote->anotar(py::Json{{"sid", sid}, {"ok", false}, {"erro", py::str_of_value(e.detail())}});
      } catch (...) {
        // Kept before sorting by type, because the type name and the log entry below need the
        // exception after the inner handlers have finished.
        const auto exc = std::current_exception();
        std::string msg;
        try {
          throw;
        } catch (const i18n::ErroDeTela& e) {
          msg = e.texto();
        } catch (const std::exception& e) {
          msg = e.what();
        } catch (...) {
          // Not a standard exception: the line below names its type instead.
        }
        if (msg.empty()) msg = platform::log::short_type_name(exc);
        lote->anotar(py::Json{{"sid", sid}, {"ok", false}, {"erro", msg}});
        erros::anotar_falha_de_trabalho("robustez em lote (EA " + std::to_string(sid) + ")", exc);
      }
    }
  } catch (...) {
    // Whatever escapes the loop still ends the batch below, so the next start is accepted.
    erros::anotar_falha_de_trabalho("robustez em lote", std::current_exception());
  }
  lote->definir_atual(std::nullopt);
  // Set last: from here iniciar accepts another batch and podar may strip or drop this one, so no
  // item may be added after it.
  lote->fim.store(true);
}

}  // namespace quarnet::app::remedida
