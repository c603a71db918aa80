#pragma once
// What-if scenarios: a strategy's trades as events (one per ladder arming or plain trade), five
// scenarios that count them again under changed assumptions, and the runner that folds the
// switched-on scenarios into one verdict, one first reason and one metrics dictionary.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::funnel {

// One arming (or plain trade): summed money result, and side, entry time and lot of its first trade.
struct Evento {
  double pnl = 0.0;
  int64_t side = 1;
  std::optional<py::TimeNs> entrada;
  double lot = 0.0;
  int64_t degraus = 1;
  bool operator==(const Evento&) const = default;
};

// The outcome of one scenario. `motivo` is a frozen phrase; `net` and `net_original` are rounded to
// 2 decimals.
struct Cenario {
  std::string chave;
  bool passou = false;
  bool pulado = false;
  std::optional<std::string> motivo;
  double net = 0.0;
  double net_original = 0.0;
  int64_t removidos = 0;
  py::Json extra = py::Json::object();
};

// Events of a run's trades, in the order of each arming's first trade; `eixo` gives entry times by
// bar (absent, or a bar outside it: no entry time).
std::vector<Evento> eventos_de_trades(std::span<const backtest::Trade> trades,
                                      const std::optional<std::span<const py::TimeNs>>& eixo);
// The candidate's events over the whole window, computed once per genome object and context
// (shared["cen_eventos"]); a later call for the same genome object returns the same list.
std::shared_ptr<const std::vector<Evento>> eventos_do_genoma(const genome::Genome& genome, Context& ctx);
// Outcome of keeping `mantidos` of `ev`: passes when their compensated sum is above 0; on failure
// the phrase of `motivo_chave` with net_d first, then `valores` in order (py::ValueError when
// `valores` names net_d).
Cenario resultado(std::string_view chave, std::span<const Evento> ev, std::span<const Evento> mantidos,
                  std::string_view motivo_chave, const py::Json& valores = py::Json::object());

Cenario cen_sem_melhores(std::span<const Evento> ev, double remove_pct, double guarda_pct = 0.0);
Cenario cen_um_lado(std::span<const Evento> ev, std::string_view direcao, int64_t min_trades);
Cenario cen_por_dia(std::span<const Evento> ev, int64_t maximo);
Cenario cen_alternados(std::span<const Evento> ev);
Cenario cen_lote_fixo(std::span<const Evento> ev, std::string_view sizing, double lote);
// Calendar day (days since 1970-01-01) of an entry time, in the clock of the bars.
int64_t dia(py::TimeNs quando);

struct Veredito {
  bool passou = true;
  py::Json metrics = py::Json::object();
  std::optional<std::string> motivo;  // the first failing scenario's reason
};
// The scenarios the gates switch on, in fixed order (removal, one side, per day, alternate, fixed
// lot). No events: failed with "motivo.cen.sem_trades" and {"trades": 0}.
Veredito rodar_cenarios(std::span<const Evento> ev, const Gates& gates, std::string_view direcao,
                        std::string_view sizing, double min_lot = 0.01);

}  // namespace quarnet::factory::funnel
