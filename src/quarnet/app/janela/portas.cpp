/*
 * Picks the local port, binds it, and finds out who holds it by asking over HTTP. estado_da_porta
 * joins the pieces: it queries the port, falls back to a trial bind when the transport fails, and
 * otherwise reads the answer step by step. The query, the bind test and the proof can each be
 * replaced by the caller, and an empty function selects the one defined or named here. Query
 * failures end as a state, false or an absent value, except in perguntar and abrir_socket, which
 * throw.
 */
#include "quarnet/app/janela/portas.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "quarnet/app/perguntar.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::janela {

bool de_fonte() {
#ifdef QUARNET_DE_FONTE
  return true;
#else
  return false;
#endif
}

bool compilado() { return !de_fonte(); }

int porta_de(std::string_view texto, bool fonte) {
  const std::string t = py::strip(texto);
  // Outside a development build the text is ignored, whatever it says.
  if (t.empty() || !fonte) return server::PORTA;
  int64_t n = 0;
  try {
    n = py::int_of(t);
  } catch (const std::exception&) {
    // Zero lies below the accepted range, so text that is no integer takes the same path as a bad
    // number: "abc" and "80" both give server::PORTA, while "9000" gives 9000.
    n = 0;
  }
  return n >= 1024 && n <= 65535 ? static_cast<int>(n) : server::PORTA;
}

int porta() {
  const char* v = std::getenv(std::string(PORTA_ENV).c_str());
  const std::string_view t = v ? v : "";
  // The build is asked only when the variable says something.
  if (py::strip(t).empty()) return server::PORTA;
  return porta_de(t, de_fonte());
}

std::string base_url(int p) { return "http://127.0.0.1:" + std::to_string(p); }

std::pair<int, std::string> perguntar(const std::string& base, const std::string& caminho, double timeout) {
  // The shared query throws one error type whose text names the HTTP library's outcome; the
  // outcomes of the networking itself are told apart here.
  try {
    // The qualifier matters: a bare perguntar would name this very function and recurse.
    return app::perguntar(base, caminho, timeout);
  } catch (const std::runtime_error& e) {
    const std::string_view m = e.what();
    // The outcome is matched at the end of the text only, so ": Connection" does not cover ":
    // ConnectionTimeout" and both must be listed.
    for (std::string_view fim : {": Connection", ": ConnectionTimeout", ": Read", ": Write", ": BindIPAddress"})
      if (m.ends_with(fim)) throw ErroDeTransporte(std::string(m));
    // Any other failure keeps its own type, which estado_da_porta relies on to skip the bind test.
    throw;
  }
}

int abrir_socket(int p, bool escutar) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
  // On Linux this option only lets the port be bound again while old connections linger in
  // TIME_WAIT; it never lets two listeners share the port (no SO_REUSEPORT is set). Without it a
  // restart would find its own port "taken" for a minute.
  int sim = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &sim, sizeof sim);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(p));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || (escutar && ::listen(fd, 2048) != 0)) {
    // errno is saved first because close may overwrite it before the exception is built.
    const int e = errno;
    ::close(fd);
    throw std::system_error(e, std::generic_category(), "127.0.0.1:" + std::to_string(p));
  }
  return fd;
}

// Binds without listening and closes at once, so the answer holds only for that moment; whoever
// needs the port must still bind it and handle failure. A failure to create the socket also counts
// as not free.
bool porta_livre(int p) {
  try {
    ::close(abrir_socket(p, false));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

std::string_view texto(EstadoDaPorta e) {
  const std::string_view t = py::enum_text(ESTADO_DA_PORTA_TEXTS, e);
  return t.empty() ? "outro" : t;
}

namespace {
Pergunta ou_padrao(const Pergunta& pergunta) {
  if (pergunta) return pergunta;
  // The wrapper takes two arguments, so the default query always runs with the ESPERA_PERGUNTA_S
  // timeout.
  return [](const std::string& b, const std::string& c) { return perguntar(b, c); };
}

// The body as a JSON value, absent when it is not UTF-8 JSON.
std::optional<py::Json> ler_json(const std::string& corpo) {
  if (!py::valid_utf8(corpo)) return std::nullopt;
  try {
    return py::loads(corpo);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}
}  // namespace

EstadoDaPorta estado_da_porta(int p, const Pergunta& pergunta_dada, const Livre& livre_dada, const Prova& prova_dada) {
  const Pergunta pergunta = ou_padrao(pergunta_dada);
  const Livre livre = livre_dada ? livre_dada : Livre(porta_livre);
  const Prova prova = prova_dada ? prova_dada : Prova(identidade::conferir_instancia);
  const std::string base = base_url(p);
  std::pair<int, std::string> r;
  try {
    r = pergunta(base, "/api/versao");
  } catch (const ErroDeTransporte&) {
    // No usable HTTP exchange took place. The trial bind separates an empty port from one held by
    // a program that does not answer.
    return livre(p) ? EstadoDaPorta::livre : EstadoDaPorta::outro;
  } catch (const std::exception&) {
    return EstadoDaPorta::outro;
  }
  if (r.first != 200) return EstadoDaPorta::outro;
  const auto v = ler_json(r.second);
  if (!v || !v->is_object()) return EstadoDaPorta::outro;
  const auto produto = v->find("produto");
  // A missing key and a value of another JSON type both fail here, since the comparison is between
  // whole JSON values.
  if (produto == v->end() || *produto != py::Json(std::string(identidade::PRODUTO))) return EstadoDaPorta::outro;
  const auto pasta = v->find("pasta");
  // Checked after the product name, so outra_conta is given only for an answer that names this
  // product.
  if (pasta == v->end() || *pasta != py::Json(identidade::impressao_da_pasta())) return EstadoDaPorta::outra_conta;
  // Name and folder are merely what the answer says about itself; nosso also needs the proof to
  // succeed.
  return prova(base, p, pergunta) ? EstadoDaPorta::nosso : EstadoDaPorta::outro;
}

bool responde(const std::string& base, const Pergunta& pergunta) {
  try {
    return ou_padrao(pergunta)(base, "/").first == 200;
  } catch (const std::exception&) {
    return false;
  }
}

bool esperar(const std::function<bool()>& condicao, double timeout, const platform::Clock& relogio,
             const std::function<bool()>& vivo, double passo) {
  // The deadline is tested only between looks, so a wait can overrun it by about one step: with
  // timeout 1 and passo 0.4 the looks fall near 0, 0.4, 0.8 and 1.2.
  const double fim = relogio.monotonic() + timeout;
  for (;;) {
    if (condicao()) return true;
    // The condition may have come true after the look above, for instance just before vivo turned
    // false, so its fresh value decides.
    if ((vivo && !vivo()) || relogio.monotonic() >= fim) return condicao();
    relogio.sleep(passo);
  }
}

std::optional<py::Json> trabalhos_rodando(const std::string& base, const Pergunta& pergunta) {
  std::pair<int, std::string> r;
  try {
    r = ou_padrao(pergunta)(base, "/api/trabalhos");
  } catch (const std::exception&) {
    // Absent means the state of the jobs is unknown, which a caller must not read as no jobs
    // running.
    return std::nullopt;
  }
  if (r.first != 200) return std::nullopt;
  auto v = ler_json(r.second);
  if (!v || !v->is_object()) return std::nullopt;
  return v;
}

}  // namespace quarnet::app::janela
