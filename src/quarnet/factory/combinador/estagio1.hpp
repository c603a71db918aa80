#pragma once
// Stage one: the cheap screen every combination meets, on the prepared matrices alone. It refuses
// a combination when two members correlate beyond the limit, or when the members' summed daily
// money results already fail a daily filter (net_money, max_dd_money, retdd_money with the
// operators stage one may judge).
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "quarnet/factory/combinador/filtros.hpp"
#include "quarnet/factory/combinador/membros.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::combinador {

// The daily filters read once: key index in OPS_CONSERVADORAS, operator and threshold. Filters
// with another key or operator, or a threshold that is not a number, are left out (stage two
// judges them).
struct FiltroDiario {
  std::size_t chave;  // 0 net_money, 1 max_dd_money, 2 retdd_money
  Op op;
  double limite;
};
std::vector<FiltroDiario> ler_filtros_diarios(const py::Json& filtros_diarios);

struct ResultadoEstagio1 {
  bool passou = true;
  std::string motivo;  // "", "correlacao" or the daily filter's key
  int64_t pares_validos = 0;
  int64_t pares_totais = 0;
  bool com_curva = false;  // the three values below are set (the correlation test did not refuse)
  double net_money = 0.0;
  double max_dd_money = 0.0;
  double retdd_money = 0.0;
  // (passed, reason, extras) with the extras' keys in order.
  py::Json extras() const;
};

// Reuses the caller's scratch buffer for the summed day series (one per thread).
ResultadoEstagio1 gate_estagio1(std::span<const int32_t> combo, const MembrosPreparados& prep,
                                std::optional<double> max_corr, std::span<const FiltroDiario> filtros_diarios,
                                std::vector<double>& rascunho);
ResultadoEstagio1 gate_estagio1(std::span<const int32_t> combo, const MembrosPreparados& prep,
                                std::optional<double> max_corr = std::nullopt,
                                const py::Json& filtros_diarios = nullptr);

}  // namespace quarnet::factory::combinador
