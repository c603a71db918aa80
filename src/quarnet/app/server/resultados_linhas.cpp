// The strategy results routes, their rows: a stored strategy as the row every list sends, its rule
// in the reader's language, its genome as the routes read it, and what holds a list.
#include "quarnet/app/server/resultados.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <deque>
#include <future>
#include <memory>
#include <filesystem>
#include <functional>
#include <span>
#include <map>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/app/remedida/remedida.hpp"
#include "quarnet/app/server/constantes.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/resultados_comum.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/metricas.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/erros/erros.hpp"
#include "quarnet/factory/backtest/records.hpp"
#include "quarnet/factory/backtest/tier2.hpp"
#include "quarnet/factory/medidas/origem.hpp"
#include "quarnet/factory/bank/hub/central.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/catalog/presets.hpp"
#include "quarnet/factory/codegen/mql5/emitter.hpp"
#include "quarnet/factory/codegen/regra.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/series.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/eval/foto.hpp"
#include "quarnet/factory/funnel/crossmarket.hpp"
#include "quarnet/factory/funnel/multitf.hpp"
#include "quarnet/factory/genome/mirror.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/factory/medidas/janelas.hpp"
#include "quarnet/factory/medidas/remedir.hpp"
#include "quarnet/factory/medidas/vizinho.hpp"
#include "quarnet/factory/studio/refine.hpp"
#include "quarnet/factory/studio/reteste.hpp"
#include "quarnet/factory/studio/surface.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/json_pick.hpp"
#include "quarnet/py/json_writer.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::app::server {
namespace medidas = factory::medidas;

namespace bank = factory::bank;
using namespace resultados_comum;

// ---- rows ------------------------------------------------------------------------------------

namespace {

// Null and zero both mean no origin: origin 12 on row 90 gives 12, while null or 0 gives 90. An
// origin that does not read as a number makes as_int throw, and the exception passes to the
// caller.
int64_t numero_pela_origem(const Json& o, int64_t id) {
  if (!o.is_null() && bank::as_int(o) != 0) return bank::as_int(o);
  return id;
}

}  // namespace

int64_t numero_de(const Json& s, int64_t id) { return numero_pela_origem(campo(s, "origem_sid"), id); }
int64_t numero_de(const bank::StrategyRow& s) { return numero_pela_origem(s.origem_sid, s.id); }
int64_t numero_de(const bank::StrategyListRow& s) {
  return numero_pela_origem(s.guardado(&bank::StrategyRow::origem_sid), s.campos.id);
}

// A csv_path that is missing or not text is passed on as "", so it is refused the same way as a
// context that names no file.
std::string arquivo_de_precos(const Json& rc, const char* chave) {
  return exigir_arquivo_de_precos(texto_ou_vazio(campo(rc, "csv_path")), chave);
}

factory::funnel::PeerSeries vizinho_ou_409(const Json& rc, const factory::genome::Genome& g,
                                           const factory::data::OhlcvView& serie) {
  try {
    return medidas::vizinho_da_ea(rc, g, serie);
  } catch (const medidas::VizinhoSemDado& e) {
    // The part before the first "__" is what the user sees: "ABC__X" is shown as "ABC". Without
    // "__", find gives npos and substr keeps the whole name. Exceptions of other types pass
    // through unchanged.
    const auto corte = e.simbolo.find("__");
    throw i18n::ErroDeTela("erro.vizinho_sem_dado", Json{{"ativo", e.simbolo.substr(0, corte)}, {"tf", e.tf}}, 409);
  }
}

std::string reprovaria_hoje(const Json& m) {
  // Metrics that are no object, or a status other than this exact text, count as not failed. A
  // failed status with an empty stage also gives "", so callers cannot tell it from a pass.
  if (!m.is_object() || texto_ou_vazio(campo(m, "remedida_status")) != "FALHOU") return "";
  const Json& etapa = campo(m, "remedida_etapa");
  if (!py::truthy(etapa)) return "";
  return etapa.is_string() ? etapa.get<std::string>() : py::str_of_value(etapa);
}

Json pf_so_em_dolar(Json s) {
  // The metrics are parsed into a value of their own first, so reter_pf can rewrite the columns of
  // `s` while reading them. Unreadable metrics leave the row as it was.
  reter_pf(s, metricas(s));
  return s;
}

LinhasDaFabrica::LinhasDaFabrica(const Json& run) : run_(run), cfg_(config_da_run(run)) {}

Json LinhasDaFabrica::linha(Json s) {
  const DoContexto& c = do_contexto(s);
  // One reading of the metrics serves the engine flag, the verdict and the withholding.
  const std::optional<Json> m = metricas(s);
  // Taken in a statement of its own because the next call moves `s` away: arguments of one call
  // have no fixed order, so the number could otherwise be read from an emptied row.
  const int64_t numero = numero_de(s, bank::as_int(campo(s, "id")));
  return completar(std::move(s), c, m, numero);
}

Json LinhasDaFabrica::linha(bank::StrategyListRow s) {
  const DoContexto& c = do_contexto(s);
  const std::optional<Json> m = metricas(std::optional<std::string_view>(s.metrics_json));
  const int64_t numero = numero_de(s);
  // Every view into the row is read: its columns may change now.
  return completar(std::move(s.columns), c, m, numero);
}

// The order of these assignments fixes where new members land in the row. The private escrever
// repeats the same members, order and conditions by hand, so a change here needs its twin there or
// the two texts differ.
Json LinhasDaFabrica::completar(Json s, const DoContexto& c, const std::optional<Json>& m, int64_t numero) {
  s["symbol"] = c.symbol;
  s["timeframe"] = c.timeframe;
  s["contexto_presumido"] = c.presumido;
  s["preset"] = c.preset;
  s["preset_label"] = c.preset_label;
  // Unreadable metrics (no value in `m`) count as the old engine with no failed stage, and
  // reter_pf below then leaves the stored profit factor standing.
  s["motor_antigo"] = !m || factory::backtest::motor_antigo(*m);
  s["reprovaria"] = m ? reprovaria_hoje(*m) : "";
  s["numero"] = numero;
  s.erase("rule");
  // Comes last because it may replace pf and metrics_json and add pf_regua_antiga; these follow
  // the number when the row lacks them.
  reter_pf(s, m);
  return s;
}

void LinhasDaFabrica::escrever(py::JsonWriter& w, const Json& s) {
  const DoContexto& c = do_contexto(s);
  // The number is passed as a function and worked out only when its member is written, after the
  // object has been opened. The origin must therefore be known to read as a number before this is
  // called.
  escrever(w, s, c, texto_das_metricas(s), [&] { return numero_de(s, bank::as_int(campo(s, "id"))); });
}

void LinhasDaFabrica::escrever(py::JsonWriter& w, const bank::StrategyListRow& s) {
  const DoContexto& c = do_contexto(s);
  escrever(w, s.columns, c, s.metrics_json, [&] { return numero_de(s); });
}

// Produces the text of completar without changing the row: it decides which members are replaced
// or added, walks the stored columns in their order, then appends what they did not hold. A row
// with id, pf, rule and metrics_json, not measured on money, gives id, a null pf, metrics_json,
// then symbol through numero and pf_regua_antiga.
void LinhasDaFabrica::escrever(py::JsonWriter& w, const Json& s, const DoContexto& c,
                               std::optional<std::string_view> texto_metricas,
                               const std::function<int64_t()>& numero) {
  // The members linha() sets, in the order it first sets them: one the row already holds keeps its
  // place, the others follow the row's own columns. "rule" is left out.
  enum Nova : std::size_t { kSymbol, kTimeframe, kPresumido, kPreset, kPresetLabel, kMotor, kReprovaria, kNumero,
                            // The entries must stay in step with kChaves, whose positions they
                            // index. Those up to kNumero go into every row and the later ones
                            // depend on the metrics; kNovas is the count and also stands for "not
                            // one of these".
                            kPf, kReguaAntiga, kMetricas, kNovas };
  static constexpr std::array<std::string_view, kNovas> kChaves{
      "symbol", "timeframe", "contexto_presumido", "preset", "preset_label", "motor_antigo", "reprovaria",
      "numero", "pf", "pf_regua_antiga", "metrics_json"};
  // For an object this holds just the members in kDaLinha, so it serves for decisions but must not
  // be written back as the metrics: the rest would be lost.
  std::optional<Json> m = metricas_da_linha(texto_metricas);
  std::array<bool, kNovas> ativa{};
  for (std::size_t k = 0; k <= kNumero; ++k) ativa[k] = true;
  std::string metricas_sem_r;
  // The same test as in reter_pf. Unreadable metrics withhold nothing; an object with a truthy
  // pf_em_dolar withholds nothing; any other value withholds pf, even one that is no object,
  // though then metrics_json goes out as stored.
  if (m && !(m->is_object() && py::truthy(campo(*m, "pf_em_dolar")))) {
    ativa[kPf] = ativa[kReguaAntiga] = true;
    bool algum = false;
    if (m->is_object())
      for (std::string_view k : PF_EM_R) algum = algum || m->contains(k);
    if (algum) {
      // The stored text is written again without them: that needs the whole value.
      Json s_inteira = Json::object();
      // The text is present here: `algum` can be true only when `m` was read, and an absent text
      // gives no `m`.
      s_inteira["metrics_json"] = std::string(*texto_metricas);
      // A scratch row lets the shared function do the stripping, so both ways of making a row give
      // the same metrics text. Its pf and flag are dropped.
      reter_pf(s_inteira, metricas(texto_metricas));
      metricas_sem_r = s_inteira["metrics_json"].get<std::string>();
      ativa[kMetricas] = true;
    }
  }
  const auto nova = [&](std::size_t k) {
    switch (k) {
      case kSymbol: w.text(c.symbol); break;
      case kTimeframe: w.text(c.timeframe); break;
      case kPresumido: w.boolean(c.presumido); break;
      case kPreset: w.text(c.preset); break;
      case kPresetLabel: w.text(c.preset_label); break;
      case kMotor: w.boolean(!m || factory::backtest::motor_antigo(*m)); break;
      case kReprovaria: w.text(m ? reprovaria_hoje(*m) : ""); break;
      case kNumero: w.integer(numero()); break;
      case kPf: w.null(); break;
      case kReguaAntiga: w.boolean(true); break;
      case kMetricas: w.text(metricas_sem_r); break;
      default: break;
    }
  };
  std::array<bool, kNovas> escrita{};
  w.begin_object();
  for (const auto& [chave, valor] : s.items()) {
    if (chave == "rule") continue;
    // A column that is not in kChaves finds the end, which makes k equal to kNovas; the k < kNovas
    // test must stay ahead of ativa[k] to keep the index in range.
    const auto it = std::find(kChaves.begin(), kChaves.end(), std::string_view(chave));
    const std::size_t k = static_cast<std::size_t>(it - kChaves.begin());
    w.key(chave);
    // A stored column with one of these names is replaced only when the member is active. With
    // metrics measured on money, for instance, pf and metrics_json go out as stored.
    if (k < kNovas && ativa[k]) {
      escrita[k] = true;
      nova(k);
    } else {
      w.value(valor);
    }
  }
  // What the row did not hold follows in enum order, the order in which completar would have added
  // it. `escrita` keeps a key from appearing twice.
  for (std::size_t k = 0; k < kNovas; ++k)
    if (ativa[k] && !escrita[k]) {
      w.key(kChaves[k]);
      nova(k);
    }
  w.end_object();
}

LinhasDaFabrica::DoContexto LinhasDaFabrica::calcular(const Json& ctx) const {
  DoContexto c;
  // A member that is missing or not text becomes "", so a row without a context still gets every
  // member.
  c.symbol = texto_ou_vazio(campo(ctx, "symbol"));
  c.timeframe = texto_ou_vazio(campo(ctx, "timeframe"));
  c.presumido = py::truthy(campo(ctx, "presumido"));
  // The preset depends on the factory's configuration as well as on the context, which is why a
  // memo belongs to one factory and cannot be shared between factories.
  c.preset = bank::ideia_efetiva(ctx, cfg_);
  c.preset_label = factory::catalog::preset_label(c.preset);
  return c;
}

// The context of a row depends on its stored context text, its presumed flag and the factory.
const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(const Json& s) {
  const Json& texto = campo(s, "context_json");
  if (!texto.is_string()) {
    // With no text there is no key to remember the result by, so it is worked out on each call.
    // The returned reference points at avulso_, which the next such call overwrites: use it before
    // asking for another row's context.
    avulso_ = calcular(bank::contexto_da_estrategia(s, run_));
    return avulso_;
  }
  // The function runs only when the text and flag are new to the memo; rows that share both do not
  // rebuild the context.
  return do_contexto(texto.get_ref<const std::string&>(), py::truthy(campo(s, "context_presumido")),
                     [&] { return bank::contexto_da_estrategia(s, run_); });
}

// A null context column reads as the empty text does.
const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(const bank::StrategyListRow& s) {
  return do_contexto(s.context_json, py::truthy(s.guardado(&bank::StrategyRow::context_presumido)),
                     [&] { return bank::contexto_da_estrategia(s, run_); });
}

const LinhasDaFabrica::DoContexto& LinhasDaFabrica::do_contexto(std::string_view texto, bool presumido,
                                                                const std::function<Json()>& contexto) {
  // The lookup uses a view, which MenorChave allows, so the text is copied only for a new entry. A
  // thousand rows with two distinct contexts and the same flag call calcular twice. Map entries do
  // not move, so references returned earlier survive later insertions. If calcular throws, nothing
  // is stored.
  auto it = memo_.find(std::make_pair(texto, presumido));
  if (it == memo_.end()) it = memo_.emplace(std::make_pair(std::string(texto), presumido), calcular(contexto())).first;
  return it->second;
}

// The memo lives for this one call, so a loop over many rows should keep one LinhasDaFabrica
// instead.
Json linha_estrategia(Json s, const Json& run) { return LinhasDaFabrica(run).linha(std::move(s)); }

namespace {

// `lang` when the program has it, else the current language.
std::string idioma_de(std::string_view lang) {
  // The match is exact: "" or "PT" falls to the current language.
  for (std::string_view l : i18n::LANGS)
    if (l == lang) return std::string(lang);
  return i18n::idioma_atual();
}

// The rule of `genoma` with the stop and target modes of the context's execution settings.
std::string regra_do_genoma(const factory::genome::Genome& genoma, const Json& ctx,
                            const std::string& idioma) {
  // campo answers null for a missing key and for a parent that is no object, so a context without
  // exec runs through all three lookups and ends at "atr" and "rr".
  const Json& exec = campo(ctx, "exec");
  const Json& sl = campo(exec, "sl_mode");
  const Json& tp = campo(exec, "tp_mode");
  return factory::codegen::render_rule(genoma, idioma, sl.is_string() ? sl.get<std::string>() : "atr",
                                       tp.is_string() ? tp.get<std::string>() : "rr");
}

// regra_no_idioma of a row's stored rule, genome text (read only without `genoma`) and id.
std::string regra_guardada_no_idioma(const Json& regra, const std::function<std::string()>& genome_json,
                                     const Json& id, const Json& ctx, std::string_view lang,
                                     const factory::genome::Genome* genoma) {
  const std::string idioma = idioma_de(lang);
  const std::string guardada = texto_ou_vazio(regra);
  // The genome is not read on this path, so a Portuguese reader gets the stored sentence even when
  // the genome is broken. An empty stored sentence goes on to be rendered.
  if (idioma == "pt" && !guardada.empty()) return guardada;
  try {
    // Owns the genome that `genoma` points at below, so it must be declared outside the if and
    // live until the rendering is done.
    factory::genome::GenomePtr lido;
    if (!genoma) {
      // Read inside the try so that bad JSON ends in the stored sentence, just as a failed
      // rendering does.
      lido = factory::genome::genome_from_dict(py::loads(genome_json()));
      genoma = lido.get();
    }
    return regra_do_genoma(*genoma, ctx, idioma);
  } catch (const std::exception& e) {
    platform::log::get_logger("quarnet.app")
        .warning("i18n: nao consegui re-renderizar a regra da EA %s em '%s' (caiu na coluna do banco, em pt): %s",
                 {id.is_null() ? "None" : py::str_of_value(id), idioma, e.what()});
    // Portuguese whatever language was asked for, and "" when the row has no stored sentence.
    return guardada;
  }
}

}  // namespace

std::string regra_no_idioma(const Json& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma) {
  return regra_guardada_no_idioma(
      campo(s, "rule"), [&] { return texto_ou_vazio(campo(s, "genome_json")); }, campo(s, "id"), ctx, lang, genoma);
}

std::string regra_no_idioma(const bank::StrategyRow& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma) {
  return regra_guardada_no_idioma(s.rule, [&] { return s.genome_json; }, Json(s.id), ctx, lang, genoma);
}

std::string regra_da_mae_no_idioma(const Json& metrics, const Json& ctx, std::string_view lang) {
  const std::string idioma = idioma_de(lang);
  const Json& genoma = campo(metrics, factory::medidas::origem::GENOMA);
  // Here the genome is a JSON object inside the metrics, not text as in the genome_json column, so
  // it goes to genome_from_dict without loads.
  if (genoma.is_object()) {
    try {
      return regra_do_genoma(*factory::genome::genome_from_dict(genoma), ctx, idioma);
    } catch (const std::exception&) {
      // A genome this build cannot read: the stored text stands where it can.
    }
  }
  const Json& guardada = campo(metrics, factory::medidas::origem::REGRA);
  // Another language gets "" rather than a Portuguese sentence, unlike regra_no_idioma.
  return idioma == "pt" ? texto_ou_vazio(guardada) : std::string();
}

// ---- genomes ---------------------------------------------------------------------------------

namespace resultados_comum {

// The genome of a readable row's genome text, refused as genoma_legivel refuses it.
factory::genome::GenomePtr genoma_do_texto(const std::string& texto, int64_t sid, const std::string& banco) {
  // Bad JSON and a genome that does not convert end in the same refusal. The cause goes to the log
  // with the bank's name; the user gets only the id.
  try {
    return factory::genome::genome_from_dict(py::loads(texto));
  } catch (const std::exception& e) {
    bank::avisar_ilegivel(std::to_string(sid), std::string("genome_json does not convert to a genome: ") + e.what(),
                          banco);
    throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", sid}}, 409);
  }
}

}  // namespace resultados_comum

factory::genome::GenomePtr genoma_legivel(const Json& s, int64_t sid, const std::string& banco) {
  // Rows already known as unreadable are refused first, before their genome text is looked at.
  if (bank::avisar_se_ilegivel(s, banco)) throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", sid}}, 409);
  return genoma_do_texto(texto_ou_vazio(py::member(s, "genome_json")), sid, banco);
}

// Tries the conversion numero_pela_origem uses and drops the result, so an origin that passes here
// will not make numero_de throw. The text returned is the reason for the log.
std::optional<std::string> origem_ilegivel(const Json& origem) {
  if (origem.is_null()) return std::nullopt;
  try {
    (void)bank::as_int(origem);
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string("origem_sid does not read as a number: ") + e.what();
  }
}

void exigir_origem_legivel(const bank::StrategyRow& s, const std::string& banco) {
  const auto motivo = origem_ilegivel(s.origem_sid);
  if (!motivo) return;
  bank::avisar_ilegivel(std::to_string(s.id), *motivo, banco);
  throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", s.id}}, 409);
}

void exigir_colunas_em_json(const bank::StrategyRow& s, const std::string& banco) {
  // Stops at the first column that holds a BLOB, so the warning names that one alone.
  for (const auto& [coluna, valor] : s.columns.items()) {
    if (!valor.is_binary()) continue;
    bank::avisar_ilegivel(std::to_string(s.id), coluna + " holds a BLOB", banco);
    throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", s.id}}, 409);
  }
}

factory::genome::GenomePtr genoma_legivel(const bank::StrategyRow& s, const std::string& banco) {
  // The reason was recorded when the row was read; it is reported as it stands, and the genome
  // text is converted only for rows without one.
  if (s.ilegivel) {
    bank::avisar_ilegivel(std::to_string(s.id), *s.ilegivel, banco);
    throw i18n::ErroDeTela("erro.estrategia_ilegivel", Json{{"id", s.id}}, 409);
  }
  return genoma_do_texto(s.genome_json, s.id, banco);
}

// ---- what holds a list -------------------------------------------------------------------------

namespace resultados_comum {

Referencias::Referencias(bank::Databank& b, const std::vector<int64_t>& ids) {
  // The set drops repeated ids, so a strategy listed twice does not get its banks and portfolios
  // twice. An empty list returns before any statement, as "IN ()" would have nothing to bind.
  std::set<int64_t> unicos(ids.begin(), ids.end());
  if (unicos.empty()) return;
  auto& con = b.con();
  // A bank may lack either column. Without origem_sid the column is left out of the SELECT and
  // each origin becomes 0; without hub, centrais stays empty.
  const bool com_origem = bank::hub::tem_coluna(b, "strategies", "origem_sid");
  const bool com_hub = bank::hub::tem_coluna(b, "runs", "hub");
  if (com_hub)
    for (const Json& r : con.execute(std::string(bank::hub::SO_DA_CENTRAL)).rows) centrais.insert(r["id"]);
  const std::vector<int64_t> lista(unicos.begin(), unicos.end());
  // Seventy thousand ids make blocks of 30000, 30000 and 10000, with three statements each. An id
  // falls in one block only, so the order of its banks and portfolios is that of a single
  // statement.
  for (std::size_t de = 0; de < lista.size(); de += kIdsPorComando) {
    const std::size_t k = std::min(kIdsPorComando, lista.size() - de);
    std::string marcas;
    sqlite::Params p;
    for (std::size_t i = 0; i < k; ++i) {
      // Three ids give "?,?,?"; the markers and the values in `p` are built together so that their
      // counts agree.
      marcas += i ? ",?" : "?";
      p.emplace_back(lista[de + i]);
    }
    for (const Json& r :
         con.execute("SELECT id, run_id" + std::string(com_origem ? ", origem_sid" : "") +
                         " FROM strategies WHERE id IN (" + marcas + ")",
                     p)
             .rows) {
      const Json& o = campo(r, "origem_sid");
      int64_t origem = 0;
      try {
        origem = o.is_null() ? 0 : bank::as_int(o);
      } catch (const std::exception&) {
        // An origin that reads as no number: the row itself is listed as unreadable.
      }
      // Only ids with a row get an entry, so a reader of `estrategias` must allow for a missing
      // one. Origin 0 covers null, zero and unreadable alike.
      estrategias[bank::as_int(r["id"])] = {r["run_id"], origem};
    }
    // The kind goes in front because its marker comes first in the statement below. That statement
    // binds one value more than the block has ids, which kIdsPorComando must leave room for.
    sqlite::Params pk{bank::KIND_STRATEGY};
    pk.insert(pk.end(), p.begin(), p.end());
    // The inner join leaves out items whose bank no longer exists, and ORDER BY lets the appends
    // below build each list by bank id.
    for (const Json& r : con.execute("SELECT i.item_id, c.id, c.name FROM collection_items i JOIN collections c ON "
                                     "c.id = i.collection_id WHERE i.kind = ? AND i.item_id IN (" +
                                         marcas + ") ORDER BY c.id",
                                     pk)
                             .rows)
      colecoes[bank::as_int(r["item_id"])].emplace_back(r["id"], r["name"]);
    // DISTINCT reduces a strategy that is several times a member of one portfolio to one entry.
    // The LEFT JOIN keeps a membership whose portfolio row is gone; its name is null and becomes
    // "".
    for (const Json& r : con.execute("SELECT DISTINCT m.strategy_id, m.portfolio_id, p.name FROM portfolio_members m "
                                     "LEFT JOIN portfolios p ON p.id = m.portfolio_id WHERE m.strategy_id IN (" +
                                         marcas + ") ORDER BY m.portfolio_id",
                                     p)
                             .rows)
      portfolios[bank::as_int(r["strategy_id"])].emplace_back(bank::as_int(r["portfolio_id"]),
                                                              texto_ou_vazio(r["name"]));
  }
}

}  // namespace resultados_comum

}  // namespace quarnet::app::server
