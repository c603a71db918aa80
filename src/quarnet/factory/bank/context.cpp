// Data contexts and the small record helpers of the bank.
#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/bank/store_internal.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/ntpath.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"

namespace quarnet::factory::bank {

namespace {

// A null that lasts as long as the program, so that a const reference can be bound to it where
// there is no value to point at, as preset_do_config does without a builder.
const Json kNull;

using detail::member;

std::string texto(const Json& v) { return i18n::texto_do_valor(v); }

// The first set value of the places, as text; "" when none is set.
std::string primeiro_texto(std::initializer_list<const Json*> places) {
  // The order of the places is their precedence. A place that is null, empty or zero is passed
  // over, not taken as an answer.
  for (const Json* v : places)
    if (py::truthy(*v)) return texto(*v);
  return "";
}

// A stored JSON object read back: the parsed object when it is a set object, else empty.
Json objeto_guardado(const Json& stored) {
  // An unset value, a text that does not parse and a text holding something other than an object
  // all end as the same empty object, so callers only need to test for emptiness.
  if (!py::truthy(stored)) return Json::object();
  std::optional<Json> parsed = read_json(stored);
  if (!parsed || !py::truthy(*parsed) || !parsed->is_object()) return Json::object();
  return std::move(*parsed);
}

// The blank context with the stored members laid over it (CONTEXT_KEYS first, then the rest).
Json sobre_o_branco(const Json& stored) {
  Json out = contexto_em_branco();
  // A stored member replaces the blank one even when it is null, and a member outside CONTEXT_KEYS
  // is kept as well.
  for (const auto& [k, v] : stored.items()) out[k] = v;
  return out;
}

// The configuration form of a configuration or context: its `saved` when set, else {}.
const Json& formulario(const Json& cfg) {
  // Static because the function returns a reference. Otherwise the reference points into `cfg`,
  // which has to outlive the use of the form.
  static const Json kEmpty = Json::object();
  const Json& saved = member(cfg, "saved");
  return py::truthy(saved) && saved.is_object() ? saved : kEmpty;
}

}  // namespace

// A non-empty QUARNET_DB is taken as it stands. Without it the path is built under HOME, and an
// unset or empty HOME counts as the current folder, giving ./.quarnet/databank.sqlite.
std::string caminho_do_databank() {
  if (const char* db = std::getenv("QUARNET_DB"); db && *db) return db;
  const char* home = std::getenv("HOME");
  return (std::filesystem::path(home && *home ? home : ".") / ".quarnet" / "databank.sqlite").string();
}

std::string detail::texto_ou_vazio(const Json& v) { return py::truthy(v) ? texto(v) : std::string(); }

std::string json_text(const Json& v) { return py::dumps(v); }

// No value means that the input was not a string or did not parse. The text "null" does parse, so
// it gives a present optional holding null, and callers have to test the value too.
std::optional<Json> read_json(const Json& stored) {
  if (!stored.is_string()) return std::nullopt;
  try {
    return py::loads(stored.get_ref<const std::string&>());
  } catch (const py::ValueError&) {
    return std::nullopt;
  }
}

// Follows Python's int(): true gives 1, and a string is parsed as a whole number. A null, an array
// or an object throws TypeError, so callers with a nullable column test for null first.
int64_t as_int(const Json& v) {
  switch (v.type()) {
    case Json::value_t::number_integer:
      return v.get<int64_t>();
    case Json::value_t::number_unsigned:
      return static_cast<int64_t>(v.get<uint64_t>());
    case Json::value_t::number_float:
      return py::int_of(v.get<double>());
    case Json::value_t::boolean:
      return v.get<bool>() ? 1 : 0;
    case Json::value_t::string:
      return py::int_of(v.get_ref<const std::string&>());
    default:
      throw py::TypeError("int() argument must be a string, a bytes-like object or a real number, not '" +
                          std::string(py::type_name(v)) + "'");
  }
}

// The offset is fixed text, so `t` has to be a UTC time. An instant of 12:00:59.9 is written as
// 12:00:59+00:00.
std::string now_at(py::TimeNs t) {
  // Floor to the second: the fraction is dropped, never rounded.
  t -= py::mod(t, py::kNsPerSecond);
  return py::strftime(t, "%Y-%m-%dT%H:%M:%S+00:00");
}

std::string now() { return now_at(py::now()); }

// Works on a copy and overwrites a version already there. Metrics that are unset or not an object
// become an object with the version alone.
Json com_versao_do_motor(const Json& metrics) {
  Json out = py::truthy(metrics) && metrics.is_object() ? metrics : Json::object();
  out["motor_versao"] = backtest::MOTOR_VERSAO;
  return out;
}

Json contexto_em_branco() {
  Json c = Json::object();
  // `exec` and `saved` start as objects and the other keys as empty text, so a reader finds a
  // value of the expected kind under each key.
  for (std::string_view k : CONTEXT_KEYS) c[std::string(k)] = (k == "exec" || k == "saved") ? Json::object() : Json("");
  return c;
}

Json contexto_do_run(const Json& run) {
  // Kept in a local because `form` and the pointers passed to primeiro_texto refer into it.
  const Json cfg = objeto_guardado(member(run, "config_json"));
  const Json& form = formulario(cfg);
  Json c = Json::object();
  // The configuration wins over the run's own column, and the form comes last: with an empty
  // symbol in the configuration and EURUSD in the run, the result is EURUSD.
  c["symbol"] = primeiro_texto({&member(cfg, "symbol"), &member(run, "symbol"), &member(form, "symbol")});
  c["broker"] = primeiro_texto({&member(form, "broker")});
  c["timeframe"] = primeiro_texto({&member(cfg, "timeframe"), &member(run, "timeframe"), &member(form, "timeframe")});
  c["csv_path"] = primeiro_texto({&member(cfg, "csv_path")});
  c["date_from"] = primeiro_texto({&member(cfg, "date_from"), &member(form, "date_from")});
  c["date_to"] = primeiro_texto({&member(cfg, "date_to"), &member(form, "date_to")});
  const Json& ex = member(cfg, "exec");
  c["exec"] = py::truthy(ex) ? ex : Json::object();
  c["saved"] = form;
  return c;
}

// No value means that the context says nothing about the account, while "" means that it names
// none. campos_de_contexto_que_mudaram relies on the difference.
std::optional<std::string> conta_do_contexto(const Json& ctx) {
  // The key at the top decides by being present, even with an empty value; `exec` is looked at
  // only when that key is absent.
  if (ctx.is_object() && ctx.contains("conta_custos")) {
    const Json& v = ctx["conta_custos"];
    return py::truthy(v) ? texto(v) : std::string();
  }
  const Json& ex = member(ctx, "exec");
  if (ex.is_object()) {
    const Json& v = member(ex, "conta_custos");
    return py::truthy(v) ? texto(v) : std::string();
  }
  return std::nullopt;
}

std::vector<std::string> campos_de_contexto_que_mudaram(const Json& atual, const Json& novo) {
  std::vector<std::string> out;
  for (std::string_view campo : CAMPOS_CONTEXTO) {
    if (campo == "conta_custos") {
      const auto a = conta_do_contexto(atual);
      const auto b = conta_do_contexto(novo);
      // Compared when both contexts speak of the account, and here an empty one counts: going from
      // "" to "A" is a change.
      if (a && b && *a != *b) out.emplace_back(campo);
      continue;
    }
    const Json& va = member(atual, campo);
    const Json& vb = member(novo, campo);
    std::string a = py::truthy(va) ? texto(va) : "";
    std::string b = py::truthy(vb) ? texto(vb) : "";
    // For the other fields a value missing on either side is unknown, not a change.
    if (a.empty() || b.empty()) continue;
    if (campo == "csv_path") {
      // Paths are compared by Windows rules, so C:/Dados/a.csv and c:\dados\A.CSV are the same
      // file.
      a = py::lower(py::ntpath_normpath(a));
      b = py::lower(py::ntpath_normpath(b));
    }
    if (a != b) out.emplace_back(campo);
  }
  return out;
}

// Gives {} and not the blank context when the session has no readable configuration, so the caller
// can tell the two apart.
Json contexto_da_sessao(const Json& ses) {
  if (!py::truthy(ses) || !py::truthy(member(ses, "config_json"))) return Json::object();
  const Json stored = objeto_guardado(member(ses, "config_json"));
  if (stored.empty()) return Json::object();
  return sobre_o_branco(stored);
}

namespace {

// A strategy's context from its stored text and presumption (each as the row holds it).
Json contexto_guardado(const Json& texto, const Json& presumido, const Json& run) {
  // A context stored with the strategy wins, and its flag comes from the column, over any
  // `presumido` inside the text. Without one the context is derived from the run, and is then
  // marked presumed whatever the column says.
  const Json stored = objeto_guardado(texto);
  if (!stored.empty()) {
    Json c = sobre_o_branco(stored);
    c["presumido"] = py::truthy(presumido);
    return c;
  }
  Json c = contexto_do_run(run);
  c["presumido"] = true;
  return c;
}

}  // namespace

Json contexto_da_estrategia(const Json& s, const Json& run) {
  return contexto_guardado(member(s, "context_json"), member(s, "context_presumido"), run);
}

Json contexto_da_estrategia(const StrategyRow& s, const Json& run) {
  // A null column reads as "", which an empty text's context is too.
  return contexto_guardado(Json(s.context_json), s.context_presumido, run);
}

Json contexto_da_estrategia(const StrategyListRow& s, const Json& run) {
  return contexto_guardado(Json(std::string(s.context_json)), s.guardado(&StrategyRow::context_presumido), run);
}

Json daily_pnl(const backtest::BacktestRun& run, std::optional<std::span<const py::TimeNs>> times) {
  Json out = Json::object();
  for (const backtest::Trade& t : run.trades) {
    // With `times`, the key is the date of the exit bar (the first ten characters, as 2024-01-31),
    // and each exit_idx must be a valid position in it. Without it the key is the bar number as
    // text.
    std::string key = times ? py::format_naive_stamp((*times)[static_cast<std::size_t>(t.exit_idx)]).substr(0, 10)
                            : std::to_string(t.exit_idx);
    auto it = out.find(key);
    // Trades that share a key are summed: 10.5 and -4 give 6.5. The first is added to 0.0, which
    // also turns a -0.0 into 0.0.
    if (it == out.end())
      out[key] = 0.0 + t.pnl_money;
    else
      *it = it->get<double>() + t.pnl_money;
  }
  return out;
}

// The form's own preset comes before its builder's. The value is returned as stored, not always a
// text, so ideia_efetiva converts it.
Json preset_do_config(const Json& cfg) {
  const Json& form = formulario(cfg);
  const Json& preset = member(form, "preset");
  if (py::truthy(preset)) return preset;
  const Json& builder = member(form, "builder");
  const Json& bp = py::truthy(builder) ? member(builder, "preset") : kNull;
  if (py::truthy(bp)) return bp;
  return "";
}

std::string ideia_do_config(const Json& cfg) {
  const Json& v = member(formulario(cfg), "ideia_base");
  return py::truthy(v) ? texto(v) : "";
}

// The strategy's context is asked first, then the run's configuration. The preset is a last resort
// and is read from the context alone.
std::string ideia_efetiva(const Json& ctx, const Json& run_cfg) {
  std::string a = ideia_do_config(ctx);
  if (!a.empty()) return a;
  std::string b = ideia_do_config(run_cfg);
  if (!b.empty()) return b;
  const Json p = preset_do_config(ctx);
  return py::truthy(p) ? texto(p) : "";
}

std::string erro_sig(std::string_view membros_sig, std::string_view dados_sig) {
  return std::string(membros_sig) + "@" + std::string(dados_sig);
}

// False also stands for a column that is null, does not parse or holds no object.
bool pf_em_dolar(const Json& metrics_json) {
  Json parsed;
  if (!py::truthy(metrics_json)) return false;  // parses "{}": no member
  std::optional<Json> p = read_json(metrics_json);
  if (!p || !py::truthy(*p)) return false;
  if (!p->is_object()) return false;
  return py::truthy(member(*p, "pf_em_dolar"));
}

}  // namespace quarnet::factory::bank
