/*
 * Rebuilds the contract of a mined run by setting the values its "exec" recorded against the
 * asset's contract as installed now. especificacao_minerada drives it: it loads the manifest,
 * derives the asset's contract with the chosen cost account's values laid over it, finds the
 * currency, then picks the source. Recorded values win when they agree with the asset, the asset's
 * own serve when the run recorded no complete pair, and without an asset contract only the
 * currency is filled. Values that cannot be used leave as a translated UnsupportedIndicator, so
 * callers get either a usable record or an error naming the field.
 */
#include "quarnet/factory/codegen/especificacao.hpp"

#include <array>
#include <cmath>

#include "quarnet/factory/codegen/mql5/contrato.hpp"
#include "quarnet/factory/codegen/mql5/unsupported.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

namespace fs = std::filesystem;
using py::Json;

namespace {

// Being noreturn lets real_guardado and numero end with this call and no return value.
[[noreturn]] void invalido(const std::string& erro) {
  throw mql5::UnsupportedIndicator(i18n::t("erro.export.exec_invalido", Json{{"erro", erro}}));
}

// A real from a number or a numeric text; nullopt for anything else (booleans included).
std::optional<double> real(const Json& v) {
  if (v.is_boolean()) return std::nullopt;
  if (!v.is_number() && !v.is_string()) return std::nullopt;
  return py::float_of_value(v);
}

// A stored contract value that must convert; exec_invalido naming it otherwise.
double real_guardado(const Json& v, std::string_view campo) {
  // Only convertibility is tested here: zero, a negative or an infinity passes, and the range is
  // left to numero.
  if (const auto r = real(v)) return *r;
  invalido(std::string(campo) + "=" + py::repr_of_value(v));
}

// A stored value behind the chosen account's costs that does not convert: refused by name like the
// contract's own values (the first such value of the reference tick size, the account's
// contract record and its cost members).
void nao_converte_nos_custos(const Json& man, const std::string& conta) {
  // The list order decides which value is named when several are bad. Returns normally when each
  // one converts, so the caller must still rethrow its own error.
  const Json& e = py::member(data::do_manifesto(man), conta);
  const Json& sp = py::member(e, "spec");
  const std::pair<const Json*, const char*> campos[] = {
      {&py::member(py::member(man, "spec"), "tick_size"), "tick_size"}, {&py::member(sp, "tick_size"), "tick_size"},
      {&py::member(sp, "min_stop_pts"), "min_stop_pts"},                {&py::member(sp, "swap_long"), "swap_long"},
      {&py::member(sp, "swap_short"), "swap_short"},                    {&py::member(e, "comissao_por_lote"), "comissao_por_lote"},
      {&py::member(e, "delta_spread_pts"), "delta_spread_pts"},         {&py::member(e, "spread_min_pts"), "spread_min_pts"}};
  for (const auto& [v, campo] : campos) {
    // Falsy values (null, 0, empty text) count as not given and are passed over.
    if (py::truthy(*v) && !py::float_of_value(*v)) invalido(std::string(campo) + "=" + py::repr_of_value(*v));
  }
}

// The asset's manifest (remembered by file identity), or null.
std::shared_ptr<const Json> manifesto(const Json& rc, const fs::path& root) {
  const std::string simbolo = py::str_or_empty(py::member(rc, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(rc, "broker"));
  if (simbolo.empty() || corretora.empty()) return nullptr;
  auto m = data::ler_json_lembrado(data::asset_dir(simbolo, corretora, root) / "manifest.json");
  return m && m->is_object() ? m : nullptr;
}

// The run's own exec.conta_custos comes first, and the manifest's reference account stands in when
// it is absent or empty.
std::string conta_dos_custos(const Json& rc, const Json& man) {
  std::string c = py::str_or_empty(py::member(py::member(rc, "exec"), "conta_custos"));
  if (!c.empty()) return c;
  return data::referencia(man);
}

// Tick size, point value, volume minimum, volume step of the asset's contract for the cost account.
std::optional<std::array<double, 4>> spec_do_ativo(const Json& rc, const Json& man) {
  const std::string simbolo = py::str_or_empty(py::member(rc, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(rc, "broker"));
  if (simbolo.empty() || corretora.empty()) return std::nullopt;
  const auto ref = data::installed_spec_fields_of(man, simbolo);
  if (!ref) return std::nullopt;
  const double tick = real_guardado((*ref)["tick_size"], "tick_size");
  double valor = real_guardado((*ref)["point_value"], "point_value");
  double vmin = real_guardado((*ref)["min_lot"], "min_lot");
  double vpasso = real_guardado((*ref)["lot_step"], "lot_step");
  // Only an account named by the run changes the contract; the reference account, which moeda_de
  // falls back to, is not applied here.
  const std::string escolhida = py::str_or_empty(py::member(py::member(rc, "exec"), "conta_custos"));
  if (!escolhida.empty()) {
    Json custos;
    try {
      custos = data::custos_para_minerar(man, escolhida);
    } catch (const py::KeyError&) {
      return std::nullopt;  // the chosen account is no longer linked to the asset
    } catch (const py::ValueError&) {
      // Throws with the field's name if it finds the culprit; otherwise the original ValueError
      // goes on unchanged.
      nao_converte_nos_custos(man, escolhida);
      throw;
    }
    if (!custos.is_null()) {
      const Json& sp = py::member(custos, "spec");
      const Json& pv = py::member(sp, "point_value");
      const Json& ml = py::member(sp, "min_lot");
      const Json& ls = py::member(sp, "lot_step");
      // A missing or zero account value keeps the asset's. The tick size is not taken from the
      // account at all.
      if (py::truthy(pv)) valor = real_guardado(pv, "point_value");
      if (py::truthy(ml)) vmin = real_guardado(ml, "min_lot");
      if (py::truthy(ls)) {
        vpasso = real_guardado(ls, "lot_step");
      } else if (py::truthy(ml)) {
        // An account that gives a minimum but no step uses the minimum as its step: with an asset
        // at 0.01/0.01 and an account minimum of 0.1, the result is 0.1/0.1, not a 0.01 step from
        // another contract.
        vpasso = real_guardado(ml, "min_lot");
      }
    }
  }
  return std::array<double, 4>{tick, valor, vmin, vpasso};
}

std::string moeda_de(const Json& rc, const Json& man) {
  const std::string k = conta_dos_custos(rc, man);
  if (k.empty()) return "";
  std::string moeda = py::str_or_empty(py::member(py::member(data::do_manifesto(man), k), "moeda"));
  if (moeda.empty()) {
    const Json conhecidas = data::contas_conhecidas();
    for (const auto& v : conhecidas) {
      if (!v.is_object()) continue;
      std::string c;
      try {
        // The key is derived from each known account's record and compared with k; the first match
        // ends the search, even if its currency is empty.
        c = data::chave(v);
      } catch (const py::ValueError&) {
        continue;  // an entry with an unreadable login names no account
      }
      if (c == k) {
        moeda = py::str_or_empty(py::member(v, "moeda"));
        break;
      }
    }
  }
  moeda = py::upper(py::strip(moeda));
  // Checked after trimming and upper-casing, so " usd " gives "USD" while "US$" and "EURO" give
  // "".
  if (moeda.size() != 3) return "";
  for (const char c : moeda)
    if (c < 'A' || c > 'Z') return "";
  return moeda;
}

}  // namespace

double numero(const Json& valor, std::string_view campo) {
  const auto r = real(valor);
  // The text "0.01" gives 0.01; 0, -1, NaN and infinity fall through to the error.
  if (r && std::isfinite(*r) && *r > 0) return *r;
  invalido(std::string(campo) + "=" + py::repr_of_value(valor));
}

std::string moeda_da_conta_de_referencia(const Json& rc, const fs::path& root) {
  static const Json nulo;
  const auto man = manifesto(rc, root);
  return moeda_de(rc, man ? *man : nulo);
}

EspecMinerada especificacao_minerada(const Json& rc, const fs::path& root) {
  static const Json vazio = Json::object();
  const Json& ex_m = py::member(rc, "exec");
  const Json& ex = py::truthy(ex_m) ? ex_m : vazio;
  // A falsy exec (null, empty) was already replaced by an empty object; a non-empty list or text
  // is refused by its type name.
  if (!ex.is_object()) invalido(std::string(py::type_name(ex)));

  static const Json nulo;
  const auto man_p = manifesto(rc, root);
  // A reference into the object man_p holds, so man_p must live as long as man is used.
  const Json& man = man_p ? *man_p : nulo;
  const auto ativo = spec_do_ativo(rc, man);
  const std::string moeda = moeda_de(rc, man);

  const Json& tick_ex = py::member(ex, "tick_size");
  const Json& valor_ex = py::member(ex, "point_value");
  // Both values are needed: a run that recorded only one of them is treated as having recorded
  // none, and the asset's contract is used.
  if (!tick_ex.is_null() && !valor_ex.is_null()) {
    const double tick = numero(tick_ex, "tick_size");
    const double valor = numero(valor_ex, "point_value");
    // The recorded values are validated first, so a bad one throws even here; good ones are still
    // not returned, as there is no contract to check them against.
    if (!ativo) return {std::nullopt, std::nullopt, "desconhecida", moeda, std::nullopt, std::nullopt};
    const auto [tick_ativo, valor_ativo, vmin, vpasso] = *ativo;
    // The tick must match exactly, while the point value may differ within a ratio range: 1.1
    // recorded against 1.0 now gives 1.1. The negated range test also refuses a NaN ratio, which
    // fails both comparisons.
    const double razao = valor_ativo != 0 ? valor / valor_ativo : 0.0;
    if (tick != tick_ativo || !(razao >= mql5::FAIXA_DO_CONTRATO.first && razao <= mql5::FAIXA_DO_CONTRATO.second)) {
      throw mql5::UnsupportedIndicator(i18n::t("erro.export.spec_diverge",
                                               Json{{"tick", py::repr(tick)},
                                                    {"valor", py::repr(valor)},
                                                    {"tick_ativo", py::repr(tick_ativo)},
                                                    {"valor_ativo", py::repr(valor_ativo)}}));
    }
    // Tick and point value are the run's own; the volume limits come from the asset's contract.
    return {tick, valor, "exec", moeda, vmin, vpasso};
  }
  if (ativo) {
    const auto [tick_ativo, valor_ativo, vmin, vpasso] = *ativo;
    // numero is applied here because spec_do_ativo checked only that these values convert, not
    // that they are finite and above 0.
    return {numero(tick_ativo, "tick_size"), numero(valor_ativo, "point_value"), "manifesto", moeda, vmin, vpasso};
  }
  return {std::nullopt, std::nullopt, "desconhecida", moeda, std::nullopt, std::nullopt};
}

}  // namespace quarnet::factory::codegen
