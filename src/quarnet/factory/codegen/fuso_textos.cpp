// The mined zone against the zone of the account used now, the note lines, the texts of the
// time-zone section and the section itself.
#include <cstdlib>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "platform/logging.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

using py::Json;

namespace {

std::string t(std::string_view chave, std::string_view lang, const Json& valores = Json::object()) {
  return i18n::t(chave, valores, lang);
}

// True for the New York scheme, whose offset is computed for an instant instead of being read from
// the stored measures.
bool ny(const FusoMinerado& fm) { return fm.esquema == data::ESQUEMA_NY; }

}  // namespace

// ---- Comparison ---------------------------------------------------------------------------------

Json Comparacao::to_json() const {
  Json j = Json::object();
  j["estado"] = estado;
  j["antes"] = py::json_or_null(antes);
  j["agora"] = py::json_or_null(agora);
  return j;
}

// Offset in force at a given instant. The New York scheme computes it; otherwise the stored summer
// or winter offset is picked by the New York season, and the single measured offset is the last
// resort, which may be empty.
std::optional<int64_t> no_instante(const FusoMinerado& fm, std::optional<int64_t> utc) {
  if (ny(fm) && utc) return data::fuso_do_esquema(data::ESQUEMA_NY, *utc);
  if (utc) {
    const auto& por_estacao = data::ny_em_verao(*utc) ? fm.fuso_verao_s : fm.fuso_inverno_s;
    if (por_estacao) return por_estacao;
  }
  return fm.fuso_s;
}

// The clock is read only for the New York scheme and only when no instant is passed. Other schemes
// return the stored offset, so the result can be empty.
std::optional<int64_t> utc_de_hoje(const FusoMinerado& fm, const platform::Clock& relogio, std::optional<int64_t> agora) {
  if (ny(fm)) return data::fuso_do_esquema(data::ESQUEMA_NY, agora ? *agora : agora_s(relogio));
  return fm.fuso_s;
}

Comparacao comparar(const FusoMinerado& minerado, const FusoMinerado& agora, const platform::Clock& relogio) {
  const std::string sm = data::normal(minerado.servidor);
  const std::string sa = data::normal(agora.servidor);
  // Tested before the current zone is required to be known: the same server is "igual" even if its
  // present offset could not be read. Neither offset is filled in for this result.
  if (minerado.conhecido() && sm == sa) return {"igual", std::nullopt, std::nullopt};
  if (!minerado.conhecido() || !agora.conhecido()) return {"sem_base", std::nullopt, std::nullopt};
  // Measuring instants (an unreadable or missing date counts as none).
  bool tem_agora = false, tem_min = false;
  int64_t t_agora = 0, t_min = 0;
  if (const auto v = agora.medido_em.empty() ? std::nullopt : epoca(Json(agora.medido_em))) tem_agora = true, t_agora = *v;
  if (const auto v = minerado.medido_em.empty() ? std::nullopt : epoca(Json(minerado.medido_em))) tem_min = true, t_min = *v;
  int64_t instante = 0;
  // One instant serves both sides, so summer time alone does not look like a change of zone. The
  // account's measuring time comes first, then the mining's, then the clock; an epoch of 0 is
  // passed over like a missing one.
  if (tem_agora && t_agora != 0) {
    instante = t_agora;
  } else if (tem_min && t_min != 0) {
    instante = t_min;
  } else {
    instante = agora_s(relogio);
  }
  const auto a = no_instante(agora, instante);
  const auto m = no_instante(minerado, instante);
  if (a && m && *a != *m) {
    // An hour's difference is put down to summer time when both measures are dated, fall in
    // different New York seasons and neither side uses that scheme. Mined at 7200 in winter and
    // 10800 now in summer gives "igual_verao"; a gap of 7200 gives "mudou".
    const bool estacoes_dif = tem_agora && tem_min && data::ny_em_verao(t_agora) != data::ny_em_verao(t_min);
    const bool sem_projecao = !ny(minerado) && !ny(agora);
    const bool verao = sem_projecao && estacoes_dif && std::llabs(*a - *m) == 3600;
    return {verao ? "igual_verao" : "mudou", m, a};
  }
  // Also reached when one of the offsets is missing, so a reader of antes and agora must accept
  // empty values here. A different, non-empty server name turns the state into "igual_conta".
  return {(!sa.empty() && sa != sm) ? "igual_conta" : "igual", m, a};
}

// Either bar-derived cuts or the New York scheme is enough for the advisor to follow the zone. The
// texts use this to choose between an adjustment and a warning.
bool ajusta(const FusoMinerado& fm) { return fm.tem_corte() || ny(fm); }

// The zone's own reason wins, and the general one is used only when it is "sem_ativo". Whatever is
// not one of the three listed reasons becomes "geral".
std::string motivo_de(const FusoMinerado& fm) {
  std::string m = !fm.motivo_fuso.empty() ? fm.motivo_fuso : (fm.motivo == "sem_ativo" ? "sem_ativo" : "");
  if (m == "lendo" || m == "sem_ativo" || m == "sem_conta") return m;
  return "geral";
}

std::string data_de(std::string_view iso, std::string_view lang) {
  const std::string s = py::slice(iso, 0, 10);
  // Too short to hold a full date. The empty result makes linha_cinza name the file as the source
  // instead of a measuring date.
  if (py::len(s) < 10) return "";
  return t("res.viz.data", lang,
           Json{{"dia", py::slice(s, 8, 10)}, {"mes", py::slice(s, 5, 7)}, {"ano", py::slice(s, 0, 4)}});
}

std::string utc_do_testador(const FusoMinerado& fm, const platform::Clock& relogio) {
  // The label without "UTC" and without a plus sign, with the ASCII minus: 3, -5, 5:30.
  std::string r = data::rotulo(utc_de_hoje(fm, relogio).value_or(0), "-");
  r.erase(0, 3);
  // The emptiness test covers a label that was nothing but the three letters just removed.
  if (!r.empty() && r[0] == '+') r.erase(0, 1);
  return r;
}

// Joins zone, server, source and contradiction with middle dots, leaving out the server or the
// contradiction when there is none. An unknown zone gives an empty line.
std::string linha_cinza(const FusoMinerado& fm, std::string_view lang) {
  if (!fm.conhecido()) return "";
  const std::string valor = ny(fm) ? t("fuso.v.ny", lang) : data::rotulo(fm.fuso_s);
  std::string fonte;
  // A declared source outranks a measured one, and any declared value other than "dados" reads as
  // an import. The measuring date counts only if there is an offset it could have measured.
  if (!fm.informado.empty()) {
    fonte = t(fm.informado == "dados" ? "fuso.fonte.dados" : "fuso.fonte.importacao", lang);
  } else if (const std::string d = fm.fuso_s ? data_de(fm.medido_em, lang) : std::string(); !d.empty()) {
    fonte = t("fuso.fonte.medido", lang, Json{{"data", d}});
  } else {
    fonte = t("fuso.fonte.arquivo", lang);
  }
  std::string out = t("fuso.cinza.minerada", lang, Json{{"fuso", valor}});
  if (!fm.servidor.empty()) out += " \u00b7 " + t("fuso.cinza.servidor", lang, Json{{"servidor", fm.servidor}});
  out += " \u00b7 " + fonte;
  if (fm.informado_contradiz) out += " \u00b7 " + t("fuso.fonte.contradiz", lang);
  return out;
}

std::string testador(const FusoMinerado& fm, const platform::Clock& relogio, std::string_view lang) {
  // The bar-derived cut is tested first, so nobody is asked to type an offset when the bars
  // already give it. The last text appears exactly when ajusta() is false.
  if (fm.tem_corte()) return t("fuso.testador.barras", lang);
  if (ny(fm)) return t("fuso.testador.digitar", lang, Json{{"ex", utc_do_testador(fm, relogio)}});
  return t("fuso.testador.sem_ajuste", lang);
}

// ---- Texts --------------------------------------------------------------------------------------

Json TextosDoFuso::to_json() const { return py::record_json(*this); }

namespace {

// The texts of one asset's time-zone section: the case it falls in (free of the zone, being read,
// unknown, changed since mining, or known and unchanged) and that case's chip, lines and note.
class Textos {
 public:
  // Any group other than 1 is treated as 2. The members keep references and views of the
  // arguments, so the object must not outlive them; textos_do_fuso builds and uses it in one
  // expression.
  Textos(int64_t grupo, const FusoMinerado& fm, std::string_view lang, const FusoMinerado* agora,
         const Comparacao* cmp, std::optional<int> relevancia, const genome::Genome* genome,
         std::string_view timeframe, const platform::Clock& relogio)
      : g_(grupo == 1 ? 1 : 2),
        fm_(fm),
        lang_(lang),
        agora_(agora),
        cmp_(cmp),
        relevancia_(relevancia),
        genome_(genome),
        timeframe_(timeframe),
        relogio_(relogio) {
    // Without a current account and without a given comparison cmp_ stays null, and textos() then
    // treats a known zone as unchanged.
    if (agora_ && !cmp_) {
      proprio_ = comparar(fm_, *agora_, relogio_);
      // The pointer aims into this same object, so a copied or moved Textos would still point at
      // the old one.
      cmp_ = &*proprio_;
    }
    // The grey note of the cases that show it (the unknown-zone cases show none).
    cinza_ = livre_do_fuso() || fm_.conhecido() ? linha_cinza(fm_, lang_) : std::string();
    // These two fields are set for every case; the case methods fill only the rest of the record.
    r_.conhecido = fm_.conhecido();
    r_.ajusta = ajusta(fm_);
    utc_ = fm_.conhecido() ? data::rotulo(utc_de_hoje(fm_, relogio_)) : std::string();
  }

  TextosDoFuso textos() {
    // Freedom from the zone is tested first, so a strategy that ignores it is not warned about an
    // unknown zone. A change is looked at only once the mined zone is known.
    if (livre_do_fuso()) {
      livre();
    } else if (!fm_.conhecido()) {
      desconhecido();
    } else {
      // Group 2 has no cut candle, so its name stays empty here; mudou() fills it in for the H1
      // alert.
      candle_ = g_ == 1 ? t("fuso.candle." + candle_do_corte(genome_, timeframe_), lang_) : std::string();
      if (cmp_ && cmp_->estado == "mudou") {
        mudou();
      } else {
        sem_mudanca();
      }
    }
    return r_;
  }

 private:
  // A relevance that was not given counts as not free, which keeps the zone texts.
  bool livre_do_fuso() const { return relevancia_ && *relevancia_ == 0; }

  void livre() {
    r_.caso = "livre";
    r_.chip = t("fuso.chip.livre", lang_);
    r_.linhas = {t("fuso.ok.livre", lang_)};
    r_.nota = cinza_;
  }

  // Being read, or unknown for want of an asset, an account or a measure.
  void desconhecido() {
    const std::string motivo = motivo_de(fm_);
    if (motivo == "lendo") {
      r_.caso = "lendo";
      r_.chip = t("fuso.chip.lendo", lang_);
      r_.linhas = {t("fuso.lendo", lang_)};
      // While the zone is being read there is a single line, without the reason or the tester hint
      // that the unknown case adds.
      return;
    }
    const char* porque = motivo == "sem_ativo"   ? "fuso.nao_informado.sem_ativo"
                         : motivo == "sem_conta" ? "fuso.nao_informado.csv"
                                                 : "fuso.nao_informado.mt5";
    r_.caso = "3";
    r_.chip = t("fuso.chip.nao_informado", lang_);
    r_.linhas = {t("fuso.nao_informado", lang_), t(porque, lang_), testador(fm_, relogio_, lang_)};
  }

  // The account's zone differs from the mined one: an alert where the candles move (or where the
  // advisor cannot adjust), else a notice for the bars of the timeframe.
  void mudou() {
    // textos() has already checked that cmp_ is set. A "mudou" state made by comparar() carries
    // both offsets.
    const std::string antes = data::rotulo(cmp_->antes);
    const std::string depois = data::rotulo(cmp_->agora);
    r_.nota = cinza_;
    // The alert alone sets r_.estado, and its aviso is "g1"; the milder notice at the end uses
    // "g2" and leaves estado untouched.
    const auto alerta = [&](std::vector<std::string> linhas) {
      r_.caso = "2b";
      r_.chip = t("fuso.chip.mudou_alerta", lang_, Json{{"fuso", depois}});
      r_.aviso = "g1";
      r_.estado = "mudou";
      r_.linhas = std::move(linhas);
    };
    // Tested before the group, because an advisor that cannot adjust gets the alert in both
    // groups.
    if (!ajusta(fm_)) {
      return alerta({t(g_ == 1 ? "fuso.mudou.nada.1" : "fuso.mudou.nada.2", lang_,
                       Json{{"antes", antes}, {"agora", depois}, {"candle", candle_}}),
                     t("fuso.mudou.nada.impacto", lang_, Json{{"fuso", antes}})});
    }
    // H1 candles keep their limits when the zone moves by whole hours, but not otherwise. From
    // 7200 to 19800 the remainder is -1800, so an alert follows; from 7200 to 10800 it is 0 and
    // the notice is enough.
    const bool h1_meia =
        g_ == 2 && usa_h1(genome_, timeframe_) && (cmp_->antes.value_or(0) - cmp_->agora.value_or(0)) % 3600 != 0;
    if (g_ == 1 || h1_meia) {
      if (g_ == 2) candle_ = t("fuso.candle.1h", lang_);
      return alerta({t("fuso.mudou.1", lang_, Json{{"antes", antes}, {"agora", depois}, {"candle", candle_}}),
                     t("fuso.mudou.1.impacto", lang_, Json{{"fuso", antes}})});
    }
    std::string tf = py::upper(py::strip(timeframe_));
    // The notice needs a timeframe to name, so an empty one is shown as M1.
    if (tf.empty()) tf = "M1";
    r_.caso = "2a";
    r_.chip = t("fuso.chip.mudou", lang_, Json{{"fuso", depois}});
    r_.aviso = "g2";
    r_.linhas = {t("fuso.mudou.2", lang_, Json{{"antes", antes}, {"agora", depois}}),
                 t("fuso.mudou.2.impacto", lang_, Json{{"tf", tf}}), testador(fm_, relogio_, lang_)};
  }

  // Known and unchanged: today's offset from UTC and what it means for the strategy's candles.
  void sem_mudanca() {
    // The account is named only when a current account was supplied and the mined server has a
    // name; otherwise the offset is credited to the mining.
    const std::string primeira = (agora_ && !data::normal(fm_.servidor).empty())
                                     ? t("fuso.ok.conta", lang_, Json{{"fuso", utc_}})
                                     : t("fuso.ok.mineracao", lang_, Json{{"fuso", utc_}});
    std::string impacto;
    if (g_ == 1) {
      impacto = t(ajusta(fm_) ? "fuso.impacto.1" : "fuso.impacto.1.nada", lang_, Json{{"candle", candle_}});
    } else if (ajusta(fm_)) {
      // Shows the offset one hour below today's, so 10800 today is paired with the label for 7200.
      impacto = t("fuso.impacto.2", lang_,
                  Json{{"outro", data::rotulo(utc_de_hoje(fm_, relogio_).value_or(0) - 3600)}});
    } else {
      impacto = t("fuso.impacto.nada", lang_);
    }
    r_.caso = "1";
    r_.chip = t("fuso.chip.utc", lang_, Json{{"fuso", utc_}});
    r_.linhas = {primeira, impacto, testador(fm_, relogio_, lang_)};
    r_.nota = cinza_;
  }

  const int g_;
  const FusoMinerado& fm_;
  const std::string_view lang_;
  const FusoMinerado* const agora_;
  // Points at the caller's comparison or at proprio_, or is null when there was nothing to
  // compare.
  const Comparacao* cmp_;
  const std::optional<int> relevancia_;
  const genome::Genome* const genome_;
  const std::string_view timeframe_;
  const platform::Clock& relogio_;

  std::optional<Comparacao> proprio_;  // the comparison made here when none was given
  std::string cinza_, utc_, candle_;
  TextosDoFuso r_;
};

}  // namespace

TextosDoFuso textos_do_fuso(int64_t grupo, const FusoMinerado& fm, const platform::Clock& relogio, std::string_view lang,
                            const FusoMinerado* agora, const Comparacao* cmp, std::optional<int> relevancia,
                            const genome::Genome* genome, std::string_view timeframe) {
  return Textos(grupo, fm, lang, agora, cmp, relevancia, genome, timeframe, relogio).textos();
}

// ---- Section ------------------------------------------------------------------------------------

Json fuso_da_ea(const genome::Genome* genome, const Json& rc_in, const platform::Clock& relogio,
                const std::filesystem::path& root, std::string_view lang, const std::optional<std::string>& conta_agora) {
  // Static, so that the reference below stays valid when the configuration is not an object; each
  // setting is then read as missing.
  static const Json vazio = Json::object();
  const Json& rc = rc_in.is_object() ? rc_in : vazio;
  const std::string tf = py::str_or_empty(py::member(rc, "timeframe"));
  const int grupo = grupo_do_fuso(genome, tf);
  const Json& ex = py::member(rc, "exec");
  // Settings that are not an object are passed as null, which execucao_le_o_relogio reads as all
  // defaults: open all day with no Friday rule.
  const int relevancia = relevancia_do_fuso(genome, tf, ex.is_object() ? ex : Json(nullptr));
  const std::string simbolo = py::str_or_empty(py::member(rc, "symbol"));
  const std::string corretora = py::str_or_empty(py::member(rc, "broker"));

  bool lendo = false;
  // The scheme is asked for only when both symbol and broker are known. A failure is logged and
  // the section is still built.
  if (!simbolo.empty() && !corretora.empty()) {
    try {
      lendo = data::pedir_esquema(simbolo, corretora, root);
    } catch (const std::exception& e) {
      // The section is built as if nothing had been asked; the log says why nothing was.
      platform::log::get_logger("quarnet.codegen")
          .log(platform::log::INFO, "time-zone scheme of %s at %s not asked for: %s", {simbolo, corretora, e.what()});
      lendo = false;
    }
  }
  FusoMinerado fm = fuso_minerado(rc, root);
  // An account passed in is used as it is, even if empty; only an absent one falls back to the
  // account of the mining.
  const std::string conta = conta_agora ? *conta_agora : conta_da_mineracao(rc);
  FusoMinerado agora = fuso_agora(rc, conta, root, lang);
  // The reason is set only on zones still unknown, and through motivo_de() it selects the "lendo"
  // texts. A zone already known keeps its normal texts while the reading goes on.
  if (lendo && !fm.conhecido()) fm.motivo_fuso = "lendo";
  if (lendo && !agora.conhecido()) agora.motivo_fuso = "lendo";
  // No new stamp is offered while the scheme is being read.
  const Json carimbo_novo = lendo ? Json(nullptr) : carimbo_a_gravar(fm, rc, relogio);

  const std::string conta_min = conta_da_mineracao(rc);
  // The mining account goes into a copy used only for the comparison, so the texts and the fields
  // below still come from fm as it was read.
  const FusoMinerado para_comparar = fm.replace([&](FusoMinerado& c) {
    if (!conta_min.empty()) c.conta = conta_min;
  });
  const Comparacao cmp = comparar(para_comparar, agora, relogio);
  const TextosDoFuso textos = textos_do_fuso(grupo, fm, relogio, lang, &agora, &cmp, relevancia, genome, tf);

  Json s = Json::object();
  s["grupo"] = grupo;
  s["relevancia"] = relevancia;
  s["mostrar"] = relevancia != 0;
  s["esquema"] = fm.esquema;
  s["fuso_s"] = py::json_or_null(fm.fuso_s);
  s["medido_em"] = fm.medido_em;
  s["pelas_barras"] = fm.tem_corte();
  s["origem"] = fm.origem;
  s["agora"] = Json{{"esquema", agora.esquema}, {"fuso_s", py::json_or_null(agora.fuso_s)}, {"medido_em", agora.medido_em},
                    {"conta", agora.conta}};
  s["comparacao"] = cmp.estado;
  s["carimbo_novo"] = carimbo_novo;
  const Json tj = textos.to_json();
  // The text fields are merged flat and last, so on a shared key the text record's value would
  // stand.
  for (auto it = tj.begin(); it != tj.end(); ++it) s[it.key()] = it.value();
  return s;
}

}  // namespace quarnet::factory::codegen
