/*
 * Runs the release check, either directly through checar_versao or on one background thread that
 * repeats it in laco. A check fetches the answer with versao and passes it with the keys and the
 * time to anotar_checagem; known failures become false, or a screen error when forced. Starting
 * creates a Parada that the thread and the globals share, so the record lives as long as either
 * needs it. Stopping sets its flag, wakes the thread and waits a limited time for terminou.
 */
#include "quarnet/anuncio/checagem.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

#include "platform/logging.hpp"
#include "platform/system.hpp"
#include "quarnet/anuncio/versao.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/settings/settings.hpp"
#include "quarnet/web_embutido/web_embutido.hpp"

namespace quarnet::anuncio {

namespace {

namespace lg = platform::log;

// Raised by the starter, so it already covers the first delay; laco lowers it between checks.
std::atomic<bool> g_verificando{false};

// The stop event of one thread and its end.
struct Parada {
  // Guards parar and terminou; cv announces a change of either.
  std::mutex mu;
  std::condition_variable cv;
  bool parar = false;
  bool terminou = false;
  std::thread::id id;

  // Waits at most `s` seconds; true when stopped.
  bool esperar(double s) {
    std::unique_lock l(mu);
    // The flag is tested before sleeping, so a stop set earlier returns at once.
    return cv.wait_for(l, std::chrono::duration<double>(s), [&] { return parar; });
  }
};

// Start and stop run one at a time (the server's lifespan); the lock only keeps tests honest.
std::mutex g_vida_mu;
std::shared_ptr<Parada> g_thread;  // the running thread's record, or none
std::shared_ptr<Parada> g_parar;   // the stop event of the most recent thread

lg::Logger& log() { return lg::get_logger("quarnet.versao"); }

bool variavel_um(const char* nome) {
  const char* v = std::getenv(nome);
  return v != nullptr && std::string_view(v) == "1";
}

bool de_fonte(const OpcoesDaChecagem& o) { return o.de_fonte ? *o.de_fonte : web_embutido::de_fonte(); }

// checar_versao lets other kinds of failure through; one leaving the thread's function would end
// the process.
void checar_em_silencio(const OpcoesDaChecagem& o) {
  try {
    checar_versao(false, o);
  } catch (const std::exception&) {
    log().log(lg::DEBUG, "versao: checagem de fundo falhou (%s)", {lg::short_type_name(std::current_exception())});
  }
}

// Both arguments are the thread's own, as it is detached and may outlast the call that stops it.
void laco(std::shared_ptr<Parada> p, OpcoesDaChecagem o) {
  platform::set_thread_name("qn-versao-diaria");
  if (!p->esperar(o.atraso_s)) {
    for (;;) {
      g_verificando = true;
      checar_em_silencio(o);
      g_verificando = false;
      // The interval counts from the end of a check: one lasting 8 seconds puts the next start
      // 86408 seconds after its own.
      if (p->esperar(o.intervalo_s)) break;
    }
  }
  g_verificando = false;
  std::lock_guard l(p->mu);
  p->terminou = true;
  p->cv.notify_all();
}

}  // namespace

std::string servico_de_versao() {
  const py::Json cfg = settings::load();
  const py::Json& v = py::member(cfg, "versao_servico");
  return v.is_string() ? v.get<std::string>() : std::string();
}

Chaves chaves_confiaveis() { return chaves_de(py::member(settings::load(), "versao_chaves")); }

std::optional<std::string> motivo_da_checagem_desligada(const OpcoesDaChecagem& o) {
  // Tested first, so with both variables at 1 the check stays off.
  if (variavel_um(VAR_SEM_CHECAR_VERSAO)) return "variavel";
  if (de_fonte(o) && !variavel_um(VAR_CHECAR_VERSAO)) return "fonte";
  return std::nullopt;
}

bool checagem_de_versao_ligada(const OpcoesDaChecagem& o) { return !motivo_da_checagem_desligada(o); }

std::optional<bool> checar_versao(bool forcar, const OpcoesDaChecagem& o) {
  if (!checagem_de_versao_ligada(o)) return std::nullopt;
  try {
    const py::Json resposta = versao(servico_de_versao(), o.transporte);
    // The time is taken after the answer arrived.
    anotar_checagem(resposta, chaves_confiaveis(), py::now(), o.escrita);
  } catch (const SemConexao&) {
    log().log(lg::DEBUG, "versao: a checagem nao respondeu (%s)", {"SemConexao"});
    if (forcar) throw i18n::ErroDeTela("atualizar.erro.verificar", py::Json::object(), 503);
    return false;
  } catch (const VersaoInvalida&) {
    log().log(lg::DEBUG, "versao: a checagem nao respondeu (%s)", {"VersaoInvalida"});
    if (forcar) throw i18n::ErroDeTela("atualizar.erro.verificar", py::Json::object(), 503);
    return false;
  } catch (const std::system_error&) {
    log().log(lg::DEBUG, "versao: a checagem nao gravou o update.json (%s)",
              {lg::short_type_name(std::current_exception())});
    if (forcar) throw i18n::ErroDeTela("atualizar.erro.gravar", py::Json::object(), 500);
    return false;
  }
  return true;
}

bool verificando_versao() { return g_verificando.load(); }

void iniciar_checagem_de_versao(OpcoesDaChecagem o) {
  if (!checagem_de_versao_ligada(o)) return;
  std::lock_guard g(g_vida_mu);
  if (g_thread) {
    std::lock_guard l(g_thread->mu);
    if (!g_thread->terminou) return;
  }
  // A fresh record per start leaves the stop flag of an earlier thread, perhaps still finishing,
  // set.
  auto p = std::make_shared<Parada>();
  g_verificando = true;
  g_parar = p;
  std::thread t(laco, p, std::move(o));
  p->id = t.get_id();
  g_thread = p;
  t.detach();
}

void parar_checagem_de_versao(double espera_s) {
  std::shared_ptr<Parada> thread;
  {
    std::lock_guard g(g_vida_mu);
    if (g_parar) {
      std::lock_guard l(g_parar->mu);
      g_parar->parar = true;
      g_parar->cv.notify_all();
    }
    thread = g_thread;
  }
  // The thread itself must not wait here: terminou is set only once laco ends.
  if (thread && thread->id != std::this_thread::get_id() && espera_s > 0) {
    std::unique_lock l(thread->mu);
    thread->cv.wait_for(l, std::chrono::duration<double>(espera_s), [&] { return thread->terminou; });
  }
  std::lock_guard g(g_vida_mu);
  g_thread.reset();
  g_verificando = false;
}

}  // namespace quarnet::anuncio
