#include "quarnet/app/janela/servidor.hpp"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <system_error>

#include "platform/system.hpp"
#include "quarnet/app/identidade.hpp"
#include "quarnet/app/janela/portas.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/server/servidor.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/generate/parallel.hpp"

namespace quarnet::app::janela {

namespace {

// The type name of the exception being handled ("std::runtime_error").
std::string tipo_da_excecao() {
  const std::type_info* t = abi::__cxa_current_exception_type();
  if (!t) return "?";
  int st = 0;
  char* nome = abi::__cxa_demangle(t->name(), nullptr, nullptr, &st);
  std::string r = st == 0 && nome ? nome : t->name();
  std::free(nome);
  return r;
}

bool rodando(const Trabalho& t) { return !jobs::job_ended(t.status); }

}  // namespace

FonteDeTrabalhos fonte_da_aplicacao(const server::Aplicacao& app) {
  FonteDeTrabalhos f;
  f.jobs = [runner = app.runner_compartilhado()] {
    std::vector<Trabalho> r;
    for (const auto& job : runner->list()) {
      Trabalho t;
      job->update([&](const jobs::Job& j) {
        t.status = std::string(jobs::job_status_text(j.status));
        t.criador = j.criador;
      });
      t.run_id = job->run_id;
      t.request_stop = [job] { job->request_stop(); };
      r.push_back(std::move(t));
    }
    return r;
  };
  if (auto servico = app.remedidas()) {
    f.remedida_viva = [servico] { return servico->vivo() != nullptr; };
    f.encerrar_remedidas = [servico] { servico->encerrar(); };
  }
  return f;
}

Servidor::Servidor(int p, Fabrica criar_app, FonteDeTrabalhos fonte)
    : porta_(p), criar_app_(std::move(criar_app)), fonte_(std::move(fonte)) {
  // The application is built here so that its listener can take the port at once; a failure to
  // build it is kept and reported by the server thread, as a failure of the server, while a bare
  // socket holds the port meanwhile.
  std::unique_ptr<server::Aplicacao> app;
  try {
    app = criar_app_ ? criar_app_() : server::create_app();
  } catch (...) {
    falha_de_montagem_ = std::current_exception();
  }
  if (app) {
    // Without a source of its own the shell follows the application's job runner and re-measure
    // service; both are shared so they stay readable after the server thread drops the application.
    if (!fonte_.jobs && !fonte_.remedida_viva && !fonte_.encerrar_remedidas) fonte_ = fonte_da_aplicacao(*app);
    srv_ = std::make_unique<server::Servidor>(std::move(app));
    srv_->vincular(p);  // std::system_error when the port is taken
    tem_app_ = true;
  } else {
    sock_reserva_ = abrir_socket(p);
  }
  try {
    segredo_ = identidade::publicar_instancia(p);
  } catch (const std::system_error&) {
    erros::anotar("janela", "nao gravou o segredo da instancia", std::current_exception());
    segredo_.reset();
  } catch (...) {
    if (sock_reserva_ >= 0) ::close(sock_reserva_);
    throw;
  }
}

Servidor::~Servidor() {
  if (thread_.joinable()) {
    parar();
    thread_.join();
  }
  if (sock_reserva_ >= 0) ::close(sock_reserva_);
}

void Servidor::iniciar() {
  vivo_ = true;
  thread_ = std::thread([this] {
    platform::set_thread_name("qn-servidor");
    rodar();
  });
}

void Servidor::rodar() {
  std::exception_ptr falha;
  try {
    if (falha_de_montagem_) std::rethrow_exception(falha_de_montagem_);
    erros::ligar_no_uvicorn();
    // A stop that came while the thread was starting: the loop is never entered.
    if (!parar_) srv_->servir();
  } catch (...) {
    falha = std::current_exception();
    try {
      erros::anotar("janela", "o servidor parou: " + tipo_da_excecao(), falha);
    } catch (...) {
      // Only the record is lost (its text could not be built): the failure itself is kept below
      // in falha_ for whoever waits on the server.
    }
  }
  // The listener is closed whether or not the loop ran: the port is free once the thread ends.
  std::unique_ptr<server::Servidor> fim;
  {
    std::lock_guard<std::mutex> g(m_);
    fim = std::move(srv_);
  }
  fim.reset();
  if (sock_reserva_ >= 0) {
    ::close(sock_reserva_);
    sock_reserva_ = -1;
  }
  identidade::retirar_instancia(segredo_);
  {
    std::lock_guard<std::mutex> g(m_);
    falha_ = falha;
    acabou_ = true;
  }
  vivo_ = false;
  fim_.notify_all();
}

bool Servidor::pronto() const {
  std::lock_guard<std::mutex> g(m_);
  return srv_ && srv_->iniciado();
}

py::Json Servidor::trabalhos() const {
  py::Json r = {{"mineracao", py::Json::array()}, {"criador", false}, {"robustez", false}, {"algum", false}};
  if (!tem_app_) return r;
  if (fonte_.jobs) {
    for (const Trabalho& t : fonte_.jobs()) {
      if (!rodando(t)) continue;
      if (t.criador)
        r["criador"] = true;
      else
        r["mineracao"].push_back(t.run_id);
    }
  }
  r["robustez"] = fonte_.remedida_viva && fonte_.remedida_viva();
  r["algum"] = !r["mineracao"].empty() || r["criador"].get<bool>() || r["robustez"].get<bool>();
  return r;
}

void Servidor::parar_trabalhos() {
  if (!tem_app_) return;
  if (fonte_.jobs)
    for (const Trabalho& t : fonte_.jobs())
      if (rodando(t) && t.request_stop) t.request_stop();
  if (fonte_.encerrar_remedidas) fonte_.encerrar_remedidas();
}

void Servidor::pedir_para_descer() {
  parar_ = true;
  std::lock_guard<std::mutex> g(m_);
  if (srv_) srv_->parar();
}

bool Servidor::esperar_fim(double s) {
  std::unique_lock<std::mutex> g(m_);
  if (!thread_.joinable()) return true;
  return fim_.wait_for(g, std::chrono::duration<double>(s), [this] { return acabou_; });
}

void Servidor::parar(double prazo) {
  parar_ = true;
  if (!thread_.joinable()) return;
  // Both stops only flag and shut sockets; the loop does the waiting on its own thread.
  pedir_para_descer();
  if (esperar_fim(prazo)) return;
  {
    std::lock_guard<std::mutex> g(m_);
    if (!srv_) return;
    forcado_ = true;
    srv_->forcar();
  }
  esperar_fim(PRAZO_FORCADO_S);
}

std::exception_ptr Servidor::falha() const {
  std::lock_guard<std::mutex> g(m_);
  return falha_;
}

void matar_pool_da_mineracao() {
  for (const pid_t pid : factory::generate::pool_live_workers()) {
    // A worker that has already gone is passed over.
    ::kill(pid, SIGKILL);
  }
}

}  // namespace quarnet::app::janela
