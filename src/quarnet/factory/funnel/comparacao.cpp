#include "quarnet/factory/funnel/comparacao.hpp"

#include "quarnet/factory/backtest/drawdown.hpp"
#include "quarnet/py/number.hpp"

namespace quarnet::factory::funnel {

py::Json MedidaDeCorrida::net_json() const { return py::round(net, 2); }
py::Json MedidaDeCorrida::dd_json() const { return py::round(dd, 2); }
py::Json MedidaDeCorrida::pf_json() const { return pf ? py::Json(py::round(*pf, 3)) : py::Json(nullptr); }

MedidaDeCorrida medir_corrida(std::span<const backtest::Trade> trades) {
  MedidaDeCorrida m;
  m.trades = static_cast<int64_t>(trades.size());
  std::vector<double> curva;
  curva.reserve(trades.size());
  double acc = 0.0, ganhos = 0.0, perdas = 0.0;
  for (const auto& t : trades) {
    acc += t.pnl_money;
    curva.push_back(acc);
    if (t.pnl_money > 0) ganhos += t.pnl_money;
    if (t.pnl_money < 0) perdas -= t.pnl_money;
  }
  m.net = acc;  // a plain float sum in trade order
  m.dd = backtest::queda_maxima(curva);
  if (perdas > 0) m.pf = ganhos / perdas;
  return m;
}

std::string linha_de_resumo(std::string_view nome, const MedidaDeCorrida& m) {
  return std::string(nome) + ": " + py::format_fixed_signed(py::round(m.net, 2), 0) + " (" +
         std::to_string(m.trades) + "t)";
}

std::string juntar_resumo(const std::vector<std::string>& linhas) {
  std::string out;
  for (const auto& l : linhas) {
    if (!out.empty()) out += " \u00b7 ";
    out += l;
  }
  return out;
}

}  // namespace quarnet::factory::funnel
