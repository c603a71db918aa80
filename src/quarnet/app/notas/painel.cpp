/*
 * Holds a running job's round, note and left-out rows behind one mutex, and renders text from
 * copies. An empty object stands for "no round" or "no note", so writers turn anything that is not
 * an object into one.
 */
#include "quarnet/app/notas/painel.hpp"

#include "quarnet/factory/mining/rodada.hpp"

namespace quarnet::app::notas {

namespace rodada = factory::mining::rodada;

void Painel::definir_rodada(py::Json r) {
  std::lock_guard lk(mu_);
  rodada_ = r.is_object() ? std::move(r) : py::Json::object();
}

bool Painel::na_rodada(const std::function<void(py::Json&)>& muda) {
  std::lock_guard lk(mu_);
  if (rodada_.empty()) return false;
  // `muda` runs with the mutex held, and std::mutex is not recursive: it must not call back into
  // this Painel.
  muda(rodada_);
  return true;
}

bool Painel::contar_corte(std::string_view motivo, int64_t quantos) {
  std::lock_guard lk(mu_);
  return rodada::contar_corte(rodada_, motivo, quantos);
}

void Painel::definir_nota(py::Json dados) {
  std::lock_guard lk(mu_);
  nota_dados_ = dados.is_object() ? std::move(dados) : py::Json::object();
}

void Painel::juntar_fora_de_contexto(const ForaDeContexto& fora) {
  std::lock_guard lk(mu_);
  // Entries from earlier calls stay unless the same id comes again.
  for (const auto& [id, campos] : fora) fora_[id] = campos;
}

py::Json Painel::rodada() const {
  std::lock_guard lk(mu_);
  return rodada_;
}

py::Json Painel::rodada_publica(double agora) const {
  // The getter takes the lock itself, so none may be held here.
  const auto r = rodada();
  if (r.empty()) return py::Json::object();
  return rodada::rodada_publica(r, agora);
}

py::Json Painel::nota_dados() const {
  std::lock_guard lk(mu_);
  return nota_dados_;
}

ForaDeContexto Painel::fora_de_contexto() const {
  std::lock_guard lk(mu_);
  return fora_;
}

std::string Painel::nota_rodada() const { return render_nota(nota_dados()); }

std::string Painel::nota() const {
  py::Json dados;
  ForaDeContexto fora;
  {
    // One hold copies both members, so the note and the rows belong to the same moment; two getter
    // calls could let a write in between.
    std::lock_guard lk(mu_);
    dados = nota_dados_;
    fora = fora_;
  }
  return nota_combinada(dados, fora);
}

}  // namespace quarnet::app::notas
