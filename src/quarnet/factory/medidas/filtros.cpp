/*
 * Turns a list of result filters into a verdict on a metrics record, through one static table of
 * accepted names and keys built on first use. A check resolves each filter to a key, fills
 * pointers to the record's members in a single pass, then tests the filters in their given order
 * and stops at the first that fails. That failing filter, copied with its value in "_val", is what
 * the tally takes in, and the tally in turn becomes the death counts and reason texts. Names are
 * lower-cased before any lookup, because the sealed list and the table compare exactly.
 */
#include "quarnet/factory/medidas/filtros.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::medidas {
namespace {

// One metric key with the names accepted for it. Both "lucro" and "net_usd", for example, lead to
// "net_money".
struct Base {
  const char* chave;
  std::vector<const char*> nomes;
};

const std::vector<Base>& base() {
  static const std::vector<Base> b = {
      {"pf", {"pf", "profit_factor"}},
      {"win", {"win", "winrate"}},
      {"n_trades", {"n_trades", "trades"}},
      {"n", {"n"}},
      {"net", {"net", "netprofit"}},
      {"retdd", {"retdd", "ret_dd"}},
      {"dd", {"dd", "drawdown"}},
      {"expectancy", {"expectancy"}},
      {"avg_win", {"avg_win"}},
      {"avg_loss", {"avg_loss"}},
      {"avg_win_money", {"avg_win_money"}},
      {"avg_loss_money", {"avg_loss_money"}},
      {"avg_consec_wins", {"avg_consec_wins"}},
      {"avg_consec_losses", {"avg_consec_losses"}},
      {"payoff", {"payoff"}},
      {"max_consec_losses", {"max_consec_losses"}},
      {"max_consec_wins", {"max_consec_wins"}},
      {"sharpe", {"sharpe"}},
      {"sqn", {"sqn"}},
      {"stability", {"stability"}},
      {"trades_per_day", {"trades_per_day", "trades_dia"}},
      {"trades_per_month", {"trades_per_month", "trades_mes"}},
      {"net_money", {"net_money", "lucro", "net_usd"}},
      {"expectancy_money", {"expectancy_money"}},
      {"retdd_money", {"retdd_money"}},
      {"return_pct", {"return_pct", "retorno_pct"}},
      {"max_dd_pct", {"max_dd_pct", "dd_pct", "rebaixamento_pct"}},
      {"max_dd_money", {"max_dd_money", "dd_money", "rebaixamento", "rebaixamento_money", "max_dd_usd"}},
      {"cagr", {"cagr"}},
      {"ulcer", {"ulcer"}},
      {"final_equity", {"final_equity"}},
      {"upi", {"upi"}},
      {"equity_angle", {"equity_angle"}},
      {"sortino", {"sortino"}},
      {"calmar", {"calmar"}},
      {"k_ratio", {"k_ratio", "kratio"}},
      {"capability", {"capability"}},
      {"largest_win", {"largest_win", "maior_ganho"}},
      {"largest_loss", {"largest_loss", "maior_perda"}},
      {"mae_avg", {"mae_avg"}},
      {"mae_worst", {"mae_worst"}},
      {"exposure_pct", {"exposure_pct"}},
      {"stagnation_days", {"stagnation_days"}},
      {"net_r", {"net_r"}},
      {"expectancy_r", {"expectancy_r"}},
      {"max_dd_r", {"max_dd_r"}},
      {"retdd_r", {"retdd_r"}},
      {"mc_shuffle.ruin_pct", {"ruin_pct"}},
      {"mc_shuffle.profitable_pct", {"mc_profitable"}},
      {"walk_forward.pct_profitable_runs", {"wf_profitable"}},
      {"plato", {"plato"}},
  };
  return b;
}

// Lookups by string_view without building a std::string.
struct Hash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The table in its two forms: `ordem` keeps the listing order for callers that show the names,
// `chave` answers lookups by name.
struct Tabela {
  std::vector<std::pair<std::string, std::string>> ordem;
  std::unordered_map<std::string, std::string, Hash, std::equal_to<>> chave;
  std::string validas;  // every name, by code point, joined with ", "
};

const Tabela& tabela() {
  // The lambda runs once, at the first call, and nothing changes the table afterwards, so
  // references and pointers into it hold for the rest of the program.
  static const Tabela t = [] {
    Tabela t;
    for (const auto& b : base()) {
      for (const char* nome : b.nomes) t.ordem.emplace_back(nome, b.chave);
    }
    // The count is taken before the loop because the loop appends to the same vector. Reading
    // size() each time would also give the new variants a suffix, and the loop would not end.
    const std::size_t n_base = t.ordem.size();
    for (std::size_t i = 0; i < n_base; ++i) {
      // The pair is copied, not referenced: the appends below may reallocate `ordem` and leave a
      // reference dangling.
      const auto [nome, chave] = t.ordem[i];
      // The test is on the key, not on the name: "ruin_pct" leads to "mc_shuffle.ruin_pct" and so
      // gets no variants, while "trades" yields "trades_is" -> "n_trades_is" and "trades_oos" ->
      // "n_trades_oos".
      const bool sem_fatia = std::any_of(SEM_FATIA.begin(), SEM_FATIA.end(),
                                         [&](std::string_view p) { return chave.starts_with(p); });
      if (sem_fatia) continue;
      t.ordem.emplace_back(nome + "_is", chave + "_is");
      t.ordem.emplace_back(nome + "_oos", chave + "_oos");
    }
    std::vector<std::string> nomes;
    for (const auto& [nome, chave] : t.ordem) {
      // emplace keeps the first entry of a name, so a name listed twice in the base table would
      // resolve to its earlier key.
      t.chave.emplace(nome, chave);
      nomes.push_back(nome);
    }
    std::sort(nomes.begin(), nomes.end());  // UTF-8 byte order is code-point order
    for (std::size_t i = 0; i < nomes.size(); ++i) t.validas += (i ? ", " : "") + nomes[i];
    return t;
  }();
  return t;
}

// A metric value as a number: integers, reals and truth values; anything else counts as absent.
double como_numero(const py::Json& v) {
  // The caller must have checked that the value is a number or a truth value, since get<double>()
  // throws on text, lists and objects.
  return v.is_boolean() ? (v.get<bool>() ? 1.0 : 0.0) : v.get<double>();
}

py::Json campo(const py::Json& filtro, const char* nome, py::Json padrao) {
  const auto it = filtro.find(nome);
  return it == filtro.end() ? padrao : *it;
}

}  // namespace

const std::vector<std::pair<std::string, std::string>>& filter_metrics() { return tabela().ordem; }

// The name must already be lower-case. The pointer goes into the static table, so callers may keep
// it.
const std::string* filter_metric_key(std::string_view nome) {
  const auto& m = tabela().chave;
  const auto it = m.find(nome);
  return it == m.end() ? nullptr : &it->second;
}

bool filtro_selado(std::string_view nome) {
  return std::find(FILTER_SELADAS.begin(), FILTER_SELADAS.end(), nome) != FILTER_SELADAS.end();
}

namespace {

// The members of a filter the check reads, found in one pass over the filter object.
struct Campos {
  const py::Json* metric = nullptr;
  const py::Json* op = nullptr;
  const py::Json* value = nullptr;
};

Campos campos_de(const py::Json& filtro) {
  Campos c;
  const auto* obj = filtro.get_ptr<const py::Json::object_t*>();
  if (!obj) return c;
  for (const auto& [k, v] : *obj) {
    if (k == "metric")
      c.metric = &v;
    else if (k == "op")
      c.op = &v;
    else if (k == "value")
      c.value = &v;
  }
  return c;
}

// A metric that is not text is turned into text first, so a number or a null gives a name that the
// table does not know instead of an exception.
std::string nome_de(const py::Json* metric) {
  if (!metric) return "";
  if (!metric->is_string()) return py::lower(py::str_of_value(*metric));
  const auto& nome = metric->get_ref<const std::string&>();
  // Names as the screens send them are already lower-case ASCII.
  const bool pronto = std::all_of(nome.begin(), nome.end(), [](char c) {
    // A byte of 0x80 or more belongs to a non-ASCII character, which may have an upper-case form
    // of its own, so such names take the slower path through py::lower.
    return static_cast<unsigned char>(c) < 0x80 && !(c >= 'A' && c <= 'Z');
  });
  return pronto ? nome : py::lower(nome);
}

}  // namespace

std::string nome_do_filtro(const py::Json& filtro) { return nome_de(campos_de(filtro).metric); }

// Input that is not a list gives an empty list and no warnings. A filter without a metric has the
// name "" and is dropped as unknown.
std::pair<py::Json, std::vector<AvisoDeFiltro>> sanear_filtros(const py::Json& filters) {
  py::Json limpos = py::Json::array();
  std::vector<AvisoDeFiltro> avisos;
  if (!filters.is_array()) return {limpos, avisos};
  for (const auto& f : filters) {
    const auto nome = nome_do_filtro(f);
    // The sealed names are tested first because they are not in the table either, and would
    // otherwise be reported as unknown.
    if (filtro_selado(nome)) {
      avisos.emplace_back("job.filtro.selada", py::Json{{"nome", nome}});
    } else if (!filter_metric_key(nome) || filter_metric_key(nome)->empty()) {
      avisos.emplace_back("job.filtro.inexistente", py::Json{{"nome", nome}});
    } else {
      limpos.push_back(f);
    }
  }
  return {limpos, avisos};
}

namespace {

// A filter to check: its fields, its metric's key, and the record's members found for that key.
struct Alvo {
  const py::Json* filtro;
  Campos campos;
  const std::string* chave;
  const py::Json* direto = nullptr;  // the metric under its key
  const py::Json* is_oos = nullptr;  // the in-sample/out-of-sample stage's figure of that key
};

// The filters up to the first sealed or unknown name, each with its key; that name's error is kept
// in `erro`, to be raised only when every filter before it holds.
std::vector<Alvo> alvos_dos_filtros(const py::Json& filters, std::optional<i18n::ErroDeTela>& erro) {
  std::vector<Alvo> alvos;
  alvos.reserve(filters.size());
  for (const auto& f : filters) {
    const auto campos = campos_de(f);
    const auto nome = nome_de(campos.metric);
    if (filtro_selado(nome)) {
      erro.emplace("erro.filtro_selado", py::Json{{"metrica", nome}});
      // Later filters are not looked at: the check ends here in any case, with an earlier failure
      // or with this error.
      break;
    }
    const auto* chave = filter_metric_key(nome);
    if (!chave || chave->empty()) {
      erro.emplace("erro.filtro_desconhecido", py::Json{{"metrica", nome}, {"validas", tabela().validas}});
      break;
    }
    alvos.push_back({&f, campos, chave});
  }
  return alvos;
}

// One pass over the record finds every wanted member. A small bit set of (length, first and last
// character) of the wanted keys lets most members through without comparing any text.
void achar_metricas(const py::Json& metrics, std::vector<Alvo>& alvos) {
  constexpr std::string_view kIsOos = "is_oos.";
  // 256 marks in four words: the upper two bits of a mark choose the word, the lower six the bit.
  // The key "pf" gives 2*131 + 112*31 + 102 = 3836, and 3836 & 255 = 252, which is word 3, bit 60.
  std::array<uint64_t, 4> marcas{};
  auto marca = [](std::size_t n, char a, char z) {
    return (n * 131 + static_cast<unsigned char>(a) * 31 + static_cast<unsigned char>(z)) & 255;
  };
  for (const auto& a : alvos) {
    const auto& c = *a.chave;
    const std::size_t m1 = marca(c.size(), c.front(), c.back());
    // The same key behind the "is_oos." prefix: longer by the prefix, starting with 'i', with the
    // same last character. Without this mark the prefixed members would be skipped below.
    const std::size_t m2 = marca(c.size() + kIsOos.size(), 'i', c.back());
    marcas[m1 >> 6] |= uint64_t{1} << (m1 & 63);
    marcas[m2 >> 6] |= uint64_t{1} << (m2 & 63);
  }
  const auto* obj = metrics.get_ptr<const py::Json::object_t*>();
  if (!obj || alvos.empty()) return;
  for (const auto& [k, v] : *obj) {
    // front() and back() are undefined on an empty string, and no wanted key is empty.
    if (k.empty()) continue;
    const std::size_t m = marca(k.size(), k.front(), k.back());
    // A clear bit proves that the member is not wanted. A set bit may be a collision, so the full
    // text is still compared below.
    if (!((marcas[m >> 6] >> (m & 63)) & 1)) continue;
    const std::string_view kv = k;
    const bool prefixo = kv.starts_with(kIsOos);
    // The loop does not stop at a match, because several filters may share a key, such as a lower
    // and an upper bound on "dd".
    for (auto& a : alvos) {
      if (kv == *a.chave)
        a.direto = &v;
      else if (prefixo && kv.substr(kIsOos.size()) == *a.chave)
        a.is_oos = &v;
    }
  }
}

// The filter's copy with "_val" set to the value that fails it; nullopt when it holds or is skipped
// (no number for its metric, or a threshold that float() does not read).
std::optional<py::Json> reprovado(const Alvo& a) {
  auto numero = [](const py::Json* x) { return x && (x->is_number() || x->is_boolean()); };
  // The member under the plain key wins. When it is missing, null or text, the stage's figure
  // stands in for it.
  const py::Json* v = numero(a.direto) ? a.direto : numero(a.is_oos) ? a.is_oos : nullptr;
  if (!v) return std::nullopt;
  // float(value): numbers, truth values, numeric text; anything else skips the filter.
  const auto alvo = a.campos.value ? py::float_of_value(*a.campos.value) : std::nullopt;
  if (!alvo) return std::nullopt;
  const double x = como_numero(*v);
  // An operator that is not one of the four, or is not text, leaves this true, so the filter
  // holds. A missing operator means ">=". A NaN measure fails all four comparisons.
  bool ok = true;
  if (!a.campos.op) {
    ok = x >= *alvo;
  } else if (a.campos.op->is_string()) {
    const auto& op = a.campos.op->get_ref<const std::string&>();
    if (op == ">=")
      ok = x >= *alvo;
    else if (op == ">")
      ok = x > *alvo;
    else if (op == "<=")
      ok = x <= *alvo;
    else if (op == "<")
      ok = x < *alvo;
  }
  if (ok) return std::nullopt;
  py::Json copia = *a.filtro;
  // Any "_val" that came with the filter is dropped before the new one goes in. The measure is
  // stored as the record holds it: pf 1.21 against {"metric": "pf", "op": ">=", "value": 1.3}
  // returns that filter plus "_val": 1.21.
  copia.erase("_val");
  copia["_val"] = *v;
  return copia;
}

}  // namespace

std::optional<py::Json> filtro_que_reprovou(const py::Json& metrics, const py::Json& filters) {
  if (!filters.is_array()) return std::nullopt;
  std::optional<i18n::ErroDeTela> erro;
  std::vector<Alvo> alvos = alvos_dos_filtros(filters, erro);
  achar_metricas(metrics, alvos);
  for (const auto& a : alvos) {
    if (auto copia = reprovado(a)) return copia;
  }
  // Reached when every filter before the bad name holds or is skipped. With pf >= 1.3 followed by
  // an unknown name, a pf of 1.1 returns the pf filter, while 1.5 throws.
  if (erro) throw *erro;
  return std::nullopt;
}

// Throws like filtro_que_reprovou on a sealed or unknown name, so a false result always means a
// filter that failed.
bool passes_filters(const py::Json& metrics, const py::Json& filters) {
  return !filtro_que_reprovou(metrics, filters).has_value();
}

// Buckets go by the name as written, so "pf" and "profit_factor" are tallied apart even though
// they share a key.
std::string anotar_reprovacao(py::Json& tally, const std::optional<py::Json>& filtro) {
  if (!filtro || !filtro->is_object() || filtro->empty()) return "";
  std::string nome = nome_do_filtro(*filtro);
  if (nome.empty()) nome = "?";
  const std::string bucket = "filtro:" + nome;
  if (!tally.is_object()) tally = py::Json::object();
  // The first failure fixes the bucket's operator and target. Later filters of the same name add
  // to it even if their threshold differs.
  if (!tally.contains(bucket)) {
    tally[bucket] = py::Json{{"n", 0},
                             {"op", py::str_of_value(campo(*filtro, "op", ">="))},
                             {"alvo", campo(*filtro, "value", nullptr)},
                             {"metrica", nome},
                             {"melhor", nullptr}};
  }
  auto& e = tally[bucket];
  e["n"] = e["n"].get<int64_t>() + 1;
  const py::Json val = campo(*filtro, "_val", nullptr);
  // A failure without a usable value is still counted, but cannot move `melhor`.
  if (!val.is_number() && !val.is_boolean()) return bucket;
  const double x = val.is_boolean() ? (val.get<bool>() ? 1.0 : 0.0) : val.get<double>();
  const auto op = e["op"].get<std::string>();
  const bool maior_melhor = op == ">=" || op == ">";
  if (e["melhor"].is_null()) {
    e["melhor"] = x;
  } else {
    const double m = e["melhor"].get<double>();
    // With ">=" the failing values 1.1, 1.25 and 1.2 leave 1.25, the nearest miss. With "<=" the
    // values 30, 25 and 28 leave 25.
    if (maior_melhor ? x > m : x < m) e["melhor"] = x;
  }
  return bucket;
}

std::pair<py::Json, py::Json> mortes_com_filtros(const py::Json& deaths, const py::Json& filtros_mortes) {
  py::Json contagens = deaths.is_object() ? deaths : py::Json::object();
  py::Json motivos = py::Json::object();
  if (!filtros_mortes.is_object()) return {contagens, motivos};
  for (const auto& [bucket, e] : filtros_mortes.items()) {
    const py::Json n = e.contains("n") ? e["n"] : py::Json(nullptr);
    // A bucket's count replaces an entry of the same name in `deaths`, it is not added to it. A
    // missing, null or zero count gives 0.
    contagens[bucket] = py::truthy(n) ? py::int_of(n.get<double>()) : 0;
    const std::string metrica = e.contains("metrica") ? py::str_of_value(e["metrica"]) : "?";
    const std::string op = e.contains("op") ? py::str_of_value(e["op"]) : ">=";
    const std::string alvo = e.contains("alvo") ? py::str_of_value(e["alvo"]) : "None";
    const py::Json melhor = e.contains("melhor") ? e["melhor"] : py::Json(nullptr);
    // The best value is shown with at most four decimals, 1.23456 as 1.2346, and "-" when no
    // failure carried a value.
    const std::string m = melhor.is_null() ? "-" : py::repr(py::round(melhor.get<double>(), 4));
    motivos[bucket] = metrica + " " + op + " " + alvo + " | melhor " + m;
  }
  return {contagens, motivos};
}

}  // namespace quarnet::factory::medidas
