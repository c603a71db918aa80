#pragma once
// The local port: which one to use, who holds it, and small queries to the server on it.
// Nothing here logs or shows anything; the callers decide what to tell the user.
#include <array>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

#include "platform/clock.hpp"
#include "quarnet/app/identidade.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::app::janela {

inline constexpr std::string_view PORTA_ENV = "QUARNET_PORTA";
inline constexpr double ESPERA_PERGUNTA_S = 2.0;

// Whether this is a development build: it alone honours the port override and developer tools.
// A build-time fact, so nothing placed beside the program can switch it on.
bool de_fonte();
// The packaged build shipped to users.
bool compilado();

// 8770, or in a development build the value of QUARNET_PORTA when it is an integer of 1024..65535.
int porta();
// The rule itself: `texto` is the variable's value (empty when unset).
int porta_de(std::string_view texto, bool fonte);
// "http://127.0.0.1:<p>"
std::string base_url(int p);

// A failure of the operating system's networking while asking the server (refused, reset, timed out).
struct ErroDeTransporte : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// The query used by every check of the shell: GET base + caminho through perguntar, with transport
// failures raised as ErroDeTransporte.
std::pair<int, std::string> perguntar(const std::string& base, const std::string& caminho,
                                      double timeout = ESPERA_PERGUNTA_S);
using Pergunta = identidade::Pergunta;

// A TCP socket bound to 127.0.0.1:p (listening, backlog 2048, when `escutar`), close-on-exec, never
// shared with another listener. Throws std::system_error; the caller owns the descriptor.
int abrir_socket(int p, bool escutar = true);
// Whether 127.0.0.1:p can be bound right now.
bool porta_livre(int p);

enum class EstadoDaPorta { livre, outro, outra_conta, nosso };
inline constexpr std::array<std::string_view, 4> ESTADO_DA_PORTA_TEXTS = {"livre", "outro", "outra_conta", "nosso"};
constexpr const auto& texts_of(EstadoDaPorta) { return ESTADO_DA_PORTA_TEXTS; }
// The state's name ("outro" past the table).
std::string_view texto(EstadoDaPorta e);

using Livre = std::function<bool(int)>;
using Prova = std::function<bool(const std::string& base, int porta, const Pergunta&)>;
// Who holds the port: nobody, something else, this product for another account, or this user's own
// running server (proved by the instance challenge).
EstadoDaPorta estado_da_porta(int p, const Pergunta& pergunta = {}, const Livre& livre = {},
                              const Prova& prova = {});

// GET "/" answers 200.
bool responde(const std::string& base, const Pergunta& pergunta = {});

// Polls `condicao` until it holds or `timeout` seconds of `relogio`'s monotonic clock pass (or `vivo`
// turns false), sleeping `passo` between looks; one last check always follows, with no pause after it.
bool esperar(const std::function<bool()>& condicao, double timeout, const platform::Clock& relogio,
             const std::function<bool()>& vivo = {}, double passo = 0.15);

// The JSON object of GET "/api/trabalhos", or absent on any failure or another shape.
std::optional<py::Json> trabalhos_rodando(const std::string& base, const Pergunta& pergunta = {});

}  // namespace quarnet::app::janela
