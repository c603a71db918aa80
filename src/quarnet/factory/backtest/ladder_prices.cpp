// Step records, fills, stop touches, the ladder's risk budget and the close of a basket.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <string>

#include "quarnet/factory/backtest/ladder.hpp"

namespace quarnet::factory::backtest {

double _risco_agregado(int64_t m, double risco, double passo, double lot, const ExecConfig& cfg,
                       std::string_view ancora) {
  const double md = static_cast<double>(m);
  if (ancora == "ultimo") {
    double pior = 0.0;
    bool primeiro = true;
    for (int64_t j = 1; j <= m; ++j) {
      const double jd = static_cast<double>(j);
      const double perda = jd * risco - passo * jd * (jd - 1) / 2.0;
      // max() of Python keeps the first of equal values and skips NaN only after a number.
      if (primeiro || perda > pior) pior = perda;
      primeiro = false;
    }
    return pior * cfg.point_value * lot;
  }
  return (md * risco + passo * md * (md - 1) / 2.0) * cfg.point_value * lot;
}

int64_t _degraus_que_cabem(int64_t teto, double risco, double passo, double lot, const ExecConfig& cfg,
                           std::string_view ancora) {
  for (int64_t m = teto; m >= 1; --m) {
    if (_risco_agregado(m, risco, passo, lot, cfg, ancora) <= cfg.max_risk_money) return m;
  }
  return 0;
}

void _fecha_cesta(BacktestRun& run, std::span<const Degrau> cesta, int64_t i, double preco, std::string_view motivo,
                  const ExecConfig& cfg, const EstadoCesta& est, DayNumbers day_num, bool com_registro) {
  const double lot = est.lot;
  for (const auto& d : cesta) {
    const ClosingPosition closing{d.entry_idx, d.side, d.entry_price, lot, d.risco, est.sl, 0.0, d.mae, d.mfe};
    run.trades.push_back(closed_trade(cfg, day_num, closing, i, preco, motivo));
    run.trades.back().cesta_id = est.cesta_id;
  }
  if (!com_registro) return;

  const double m = static_cast<double>(cesta.size());
  const int lado = est.lado;
  double soma = 0.0;
  for (const auto& d : cesta) soma += d.entry_price;
  std::optional<double> pico, gatilho;
  if (est.modo == "rastro" && est.melhor > 0) {
    pico = (soma + lado * est.melhor) / m;
    if (est.armado) gatilho = (soma + lado * est.melhor * (1.0 - est.trail)) / m;
  } else if (est.modo == "estrutura") {
    gatilho = est.piso;
  }
  py::Json rec = py::Json::object();
  rec["modo"] = est.modo;
  rec["pico"] = pico ? py::Json(*pico) : py::Json(nullptr);
  rec["gatilho"] = gatilho ? py::Json(*gatilho) : py::Json(nullptr);
  // Basket numbers grow with every close, so the record is normally appended at the end without
  // the ordered map's linear key search (which would make a run quadratic in its baskets).
  if (!run.cestas.is_object()) run.cestas = py::Json::object();
  auto& obj = run.cestas.get_ref<py::Json::object_t&>();
  const std::string chave = std::to_string(est.cesta_id);
  bool depois_do_ultimo = obj.empty();
  if (!depois_do_ultimo) {
    const std::string& ultima = obj.back().first;
    int64_t v = 0;
    const auto [p, ec] = std::from_chars(ultima.data(), ultima.data() + ultima.size(), v);
    depois_do_ultimo = ec == std::errc() && p == ultima.data() + ultima.size() && v < est.cesta_id;
  }
  if (depois_do_ultimo) {
    obj.py::Json::object_t::Container::emplace_back(chave, std::move(rec));
  } else {
    obj[chave] = std::move(rec);
  }
}

}  // namespace quarnet::factory::backtest
