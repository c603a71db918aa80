#include "quarnet/factory/combinador/estagio1.hpp"

#include <cmath>

#include "quarnet/py/value.hpp"

namespace quarnet::factory::combinador {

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
    double maior = -1.0;
    bool algum = false;
    for (std::size_t a = 0; a < k; ++a)
      for (std::size_t b = a + 1; b < k; ++b) {
        ++r.pares_totais;
        const double c = prep.correlacao(static_cast<std::size_t>(combo[a]), static_cast<std::size_t>(combo[b]));
        if (!std::isfinite(c)) continue;
        ++r.pares_validos;
        algum = true;
        maior = std::max(maior, std::fabs(c));
      }
    if (max_corr && algum && maior > *max_corr) {
      r.passou = false;
      r.motivo = "correlacao";
      return r;
    }
  }
  // The summed day series (members added in the combination's order), its running sum from a
  // start at 0.0, and the largest fall below the running peak.
  const std::size_t d = prep.colunas;
  soma.assign(d, 0.0);
  double* s = soma.data();
  for (const int32_t m : combo) {
    const double* linha = prep.matriz.data() + static_cast<std::size_t>(m) * d;
    for (std::size_t j = 0; j < d; ++j) s[j] += linha[j];
  }
  // NaN carries through both maxima, as numpy's do.
  auto maior = [](double a, double b) { return (b > a || b != b) ? b : a; };
  double curva = 0.0, pico = 0.0, dd = 0.0;
  for (std::size_t j = 0; j < d; ++j) {
    curva += s[j];
    pico = maior(pico, curva);
    dd = maior(dd, pico - curva);
  }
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
