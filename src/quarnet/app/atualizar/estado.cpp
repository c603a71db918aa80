/*
 * Keeps the updater's process-wide record and the registered busy check, each behind a lock of its
 * own, and orders version texts. Threads change the record through `mudar` and read it through
 * `campos` or `foto`, which return copies, so a reader gets fields that belong together and holds
 * no lock afterwards. One table for states and one for phases serve both directions of the text
 * conversion.
 */
#include "quarnet/app/atualizar/estado.hpp"

#include <vector>

#include "quarnet/app/atualizar/pasta.hpp"
#include "quarnet/app/atualizar/registro.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::app::atualizar {

namespace {

std::mutex& holders_mu() {
  static std::mutex m;
  return m;
}
AlgumRodando& trabalhos() {
  static AlgumRodando f;
  return f;
}

// A piece's digits without leading zeros ("" for zero).
std::string numero(std::string_view peca) {
  // Zeros are skipped only while no digit has been kept, so "v0105" gives "105".
  std::string d;
  for (const char c : peca)
    if (c >= '0' && c <= '9' && !(d.empty() && c == '0')) d += c;
  return d;
}

std::vector<std::string> partes(std::string_view v) {
  const std::string s = py::strip(v);
  std::vector<std::string> out;
  std::size_t ini = 0;
  for (;;) {
    const auto ponto = s.find('.', ini);
    out.push_back(numero(std::string_view(s).substr(ini, ponto == std::string::npos ? std::string::npos : ponto - ini)));
    if (ponto == std::string::npos) break;
    ini = ponto + 1;
  }
  return out;
}

}  // namespace

std::optional<std::string_view> chave_do_erro(std::string_view codigo) {
  for (const auto& [k, v] : ERROS)
    if (k == codigo) return v;
  return std::nullopt;
}

namespace {

template <class E, std::size_t N>
std::string_view texto_em(const std::array<std::pair<E, std::string_view>, N>& tabela, E valor) {
  for (const auto& [e, t] : tabela)
    if (e == valor) return t;
  return {};
}

template <class E, std::size_t N>
E valor_em(const std::array<std::pair<E, std::string_view>, N>& tabela, std::string_view s, E outro) {
  for (const auto& [e, t] : tabela)
    if (t == s) return e;
  return outro;
}

}  // namespace

std::string_view texto(Estado e) { return texto_em(ESTADOS, e); }
std::string_view texto(Fase f) { return texto_em(FASES, f); }
Estado estado_de(std::string_view s) { return valor_em(ESTADOS, s, Estado::Outro); }
Fase fase_de(std::string_view s) { return valor_em(FASES, s, Fase::Outra); }

// `f` runs with the lock held, so it must not call `mudar`, `foto` or `campos` on the same record.
// If it throws, the lock is released but changes already made stay, so checks belong before
// assignments.
void Download::mudar(const std::function<void(Campos&)>& f) {
  std::lock_guard g(trava_);
  f(c_);
}

py::Json Download::foto() const {
  std::lock_guard g(trava_);
  py::Json j = py::Json::object();
  j["estado"] = std::string(texto(c_.estado));
  j["versao"] = c_.versao;
  j["bytes"] = c_.bytes;
  j["total"] = c_.total;
  j["erro"] = c_.erro;
  return j;
}

Campos Download::campos() const {
  std::lock_guard g(trava_);
  return c_;
}

Download& D() {
  static Download d;
  return d;
}

void registrar_trabalhos(AlgumRodando algum_rodando) {
  std::lock_guard g(holders_mu());
  trabalhos() = std::move(algum_rodando);
}

AlgumRodando trabalhos_registrados() {
  std::lock_guard g(holders_mu());
  return trabalhos();
}

// Both fields come from one copy; `Conferindo` alone can also be the check of a download.
bool instalando_agora() {
  const Campos c = D().campos();
  return c.estado == Estado::AguardandoPermissao || (c.estado == Estado::Conferindo && c.fase == Fase::Instalar);
}

bool versao_maior(std::string_view a, std::string_view b) {
  auto pa = partes(a), pb = partes(b);
  const std::size_t n = std::max(pa.size(), pb.size());
  // The padding is the empty text, which is also what `numero` gives for zero, so "1.2" and
  // "1.2.0" are equal.
  pa.resize(n);
  pb.resize(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (pa[i] == pb[i]) continue;
    // Without leading zeros the longer number is the larger, and equal lengths compare as text,
    // with no integer to overflow: "1.10" is newer than "1.9" because "10" has more digits.
    if (pa[i].size() != pb[i].size()) return pa[i].size() > pb[i].size();
    return pa[i] > pb[i];
  }
  return false;
}

void esquecer() {
  D().zerar();
  D().cancelar() = false;
  aviso_visto();
  registrar_fechamento({}, {});
  registrar_trabalhos({});
}

}  // namespace quarnet::app::atualizar
