// Why a strategy left the bank, for a screen that showed it: the route of its removal record.
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::app::server {

namespace bank = factory::bank;
using py::Json;

// {motivo: "apagada" | "funil" | "refino", etapa (the funnel stage, or null), filha (the refined
// daughter's id, or null), run_id, quando}; 404 "erro.estrategia" when the bank keeps no record of
// it (it is still there, or it went too long ago, or without this program).
Resposta strategy_remocao(const Aplicacao& app, Chamada& c) {
  const int64_t sid = c.path["sid"].get<int64_t>();
  const auto r = app.bank()->removal_of(sid);
  if (!r) throw i18n::ErroDeTela("erro.estrategia", Json::object(), 404);
  return json(Json{{"motivo", std::string(py::enum_text(bank::REMOVAL_CAUSE_TEXTS, r->why.cause))},
                   {"etapa", r->why.stage.empty() ? Json(nullptr) : Json(r->why.stage)},
                   {"filha", r->why.daughter ? Json(r->why.daughter) : Json(nullptr)},
                   {"run_id", r->run_id},
                   {"quando", r->removed_at}});
}

}  // namespace quarnet::app::server
