#include "quarnet/factory/combinador/estagio1.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <utility>

#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

namespace {

// A running sum from 0.0, its running peak and its largest fall below the peak. numpy's maxima
// carry a NaN through: once the curve or a fall is NaN, the largest fall is NaN. The maxima here
// are plain (no branch), and a NaN met on the way makes the fall NaN at the end, the same result.
struct Curva {
  double curva = 0.0, pico = 0.0, dd = 0.0;
  bool nan = false;
  void somar(double v) {
    curva += v;
    pico = pico > curva ? pico : curva;
    const double queda = pico - curva;
    nan = nan | (queda != queda);
    dd = dd > queda ? dd : queda;
  }
  std::pair<double, double> fim() const {
    return {curva, nan ? std::numeric_limits<double>::quiet_NaN() : dd};
  }
};

// One pass over the days for K members: each day's sum (rows added in order), the running sum and
// its largest fall.
template <std::size_t K>
std::pair<double, double> curva_fixa(const double* const* linhas, std::size_t d) {
  Curva c;
  for (std::size_t j = 0; j < d; ++j) {
    double v = linhas[0][j];
    for (std::size_t r = 1; r < K; ++r) v += linhas[r][j];
    c.somar(v);
  }
  return c.fim();
}

// The running sum of the day sums and its largest fall below the running peak.
std::pair<double, double> curva_da_soma(std::span<const double> soma) {
  Curva c;
  for (const double v : soma) c.somar(v);
  return c.fim();
}

// The combined curve's last value and largest fall below its running peak.
std::pair<double, double> curva_e_queda(std::span<const int32_t> combo, const MembrosPreparados& prep,
                                        std::vector<double>& soma) {
  const std::size_t d = prep.colunas;
  const std::size_t k = combo.size();
  std::array<const double*, 8> linhas{};
  if (k >= 1 && k <= linhas.size()) {
    for (std::size_t r = 0; r < k; ++r) linhas[r] = prep.matriz.data() + static_cast<std::size_t>(combo[r]) * d;
    switch (k) {
      case 1: return curva_fixa<1>(linhas.data(), d);
      case 2: return curva_fixa<2>(linhas.data(), d);
      case 3: return curva_fixa<3>(linhas.data(), d);
      case 4: return curva_fixa<4>(linhas.data(), d);
      case 5: return curva_fixa<5>(linhas.data(), d);
      case 6: return curva_fixa<6>(linhas.data(), d);
      case 7: return curva_fixa<7>(linhas.data(), d);
      default: return curva_fixa<8>(linhas.data(), d);
    }
  }
  // Larger combinations: the day sums first, then the curve.
  soma.assign(d, 0.0);
  double* s = soma.data();
  for (const int32_t m : combo) {
    const double* linha = prep.matriz.data() + static_cast<std::size_t>(m) * d;
    for (std::size_t j = 0; j < d; ++j) s[j] += linha[j];
  }
  return curva_da_soma(soma);
}

}  // namespace

std::vector<FiltroDiario> ler_filtros_diarios(const py::Json& filtros_diarios) {
  std::vector<FiltroDiario> out;
  if (!filtros_diarios.is_array()) return out;
  for (const py::Json& f : filtros_diarios) {
    const std::string* chave = resolver_metrica(f);
    if (!chave) continue;
    const py::Json& op_json = f.is_object() && f.contains("op") ? f.at("op") : py::Json(">=");
    const Op op = op_de_texto(op_json.is_string() ? op_json.get<std::string>() : py::str_of_value(op_json));
    for (std::size_t k = 0; k < OPS_CONSERVADORAS.size(); ++k) {
      const auto& linha = OPS_CONSERVADORAS[k];
      if (linha.chave != *chave || (linha.ops[0] != op && linha.ops[1] != op)) continue;
      if (const auto limite = py::float_of_value(py::member(f, "value"))) out.push_back({k, op, *limite});
    }
  }
  return out;
}

py::Json ResultadoEstagio1::extras() const {
  py::Json e = {{"pares_validos", pares_validos}, {"pares_totais", pares_totais}};
  if (com_curva) {
    e["net_money"] = net_money;
    e["max_dd_money"] = max_dd_money;
    e["retdd_money"] = retdd_money;
  }
  return e;
}

ResultadoEstagio1 gate_estagio1(std::span<const int32_t> combo, const MembrosPreparados& prep,
                                std::optional<double> max_corr, std::span<const FiltroDiario> filtros_diarios,
                                std::vector<double>& soma) {
  ResultadoEstagio1 r;
  const std::size_t k = combo.size();
  if (k > 1) {
    double pior_par = -1.0;
    bool algum = false;
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a + 1; b < k; ++b) {
        ++r.pares_totais;
        const double c = prep.correlacao(static_cast<std::size_t>(combo[a]), static_cast<std::size_t>(combo[b]));
        if (!std::isfinite(c)) continue;
        ++r.pares_validos;
        algum = true;
        pior_par = std::max(pior_par, std::fabs(c));
      }
    if (max_corr && algum && pior_par > *max_corr) {
      r.passou = false;
      r.motivo = "correlacao";
      return r;
    }
  }
  // The summed day series (members added in the combination's order), its running sum from a
  // start at 0.0, and the largest fall below the running peak.
  const auto [curva, dd] = curva_e_queda(combo, prep, soma);
  r.com_curva = true;
  r.net_money = curva;
  r.max_dd_money = dd;
  r.retdd_money = dd > 1e-9 ? curva / dd : 0.0;
  const double valores[3] = {r.net_money, r.max_dd_money, r.retdd_money};
  for (const FiltroDiario& f : filtros_diarios) {
    if (!compara(valores[f.chave], f.limite, f.op)) {
      r.passou = false;
      r.motivo = std::string(OPS_CONSERVADORAS[f.chave].chave);
      return r;
    }
  }
  return r;
}

ResultadoEstagio1 gate_estagio1(std::span<const int32_t> combo, const MembrosPreparados& prep,
                                std::optional<double> max_corr, const py::Json& filtros_diarios) {
  std::vector<double> soma;
  const auto filtros = ler_filtros_diarios(filtros_diarios);
  return gate_estagio1(combo, prep, max_corr, filtros, soma);
}

}  // namespace quarnet::factory::combinador
