#include "quarnet/factory/data/ativacao.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <set>

#include "platform/logging.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/ativacao_comum.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/csv_write.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/esquema.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {
namespace fs = std::filesystem;
using i18n::ErroDeTela;
using py::Json;

using namespace ativacao_comum;

// ---- Activation destinations ----------------------------------------------------------------------

IndiceDosAtivos indice_dos_ativos(std::string_view corretora, const fs::path& root) {
  IndiceDosAtivos ix;
  ix.corretora = std::string(corretora);
  for (auto& e : list_assets(root))
    if (py::member(e, "source") != "legacy") ix.ativos.push_back(std::move(e));
  const std::string alvo = py::lower(slug(corretora));
  for (std::size_t i = 0; i < ix.ativos.size(); ++i) {
    const Json& e = ix.ativos[i];
    if (py::member(e, "source") != "mt5") continue;
    const std::string cmt5 = texto(e, "corretora_mt5");
    if (py::lower(slug(cmt5.empty() ? texto(e, "broker") : cmt5)) == alvo) ix.da_corretora.push_back(i);
  }
  for (const std::size_t i : ix.da_corretora) {
    const Json& e = ix.ativos[i];
    if (!texto(e, "corretora_mt5").empty()) continue;
    const std::string s = texto(e, "mt5_symbol");
    const std::string r = raiz(s.empty() ? texto(e, "symbol") : s);
    if (!r.empty()) ix.por_mercado[r].push_back(i);
  }
  for (std::size_t i = 0; i < ix.ativos.size(); ++i)
    ix.por_pasta[asset_id(texto(ix.ativos[i], "symbol"), texto(ix.ativos[i], "broker"))] = i;
  return ix;
}

Destino destino_da_ativacao(std::string_view simbolo, std::string_view corretora, std::string_view k,
                            const fs::path& root, const IndiceDosAtivos* indice) {
  std::optional<IndiceDosAtivos> proprio;
  if (!indice || indice->corretora != corretora) indice = &proprio.emplace(indice_dos_ativos(corretora, root));
  const IndiceDosAtivos& ix = *indice;
  std::string nome = _clean(simbolo);
  if (nome.empty()) nome = auto_detect(simbolo).symbol();
  const auto da_pasta = [&](std::size_t i, bool mesmo) {
    const Json& e = ix.ativos[i];
    return Destino{texto(e, "symbol"), texto(e, "broker"), e, mesmo};
  };
  if (!k.empty())
    for (const std::size_t i : ix.da_corretora) {
      const Json& contas = do_manifesto(ix.ativos[i]);
      const auto it = contas.find(k);
      if (it != contas.end() && texto(*it, "simbolo") == simbolo) return da_pasta(i, false);
    }
  const auto np = ix.por_pasta.find(asset_id(nome, corretora));
  if (np != ix.por_pasta.end() && py::member(ix.ativos[np->second], "source") == "mt5") return da_pasta(np->second, false);
  if (const auto pm = ix.por_mercado.find(raiz(simbolo)); pm != ix.por_mercado.end() && !pm->second.empty()) {
    std::vector<std::size_t> irmaos = pm->second;
    const auto chave_de = [&](std::size_t i) { return !k.empty() && do_manifesto(ix.ativos[i]).contains(k) ? 0 : 1; };
    std::stable_sort(irmaos.begin(), irmaos.end(), [&](std::size_t a, std::size_t b) { return chave_de(a) < chave_de(b); });
    return da_pasta(irmaos.front(), true);
  }
  return Destino{nome, std::string(corretora), np != ix.por_pasta.end() ? ix.ativos[np->second] : Json(nullptr), false};
}

Json destinos_de_ativacao(const Json& simbolos, const Json& conta, const fs::path& root) {
  std::string corretora = py::strip(texto(conta, "corretora"));
  if (corretora.empty()) corretora = "MT5";
  const std::string k = chave(conta);
  const IndiceDosAtivos ix = indice_dos_ativos(corretora, root);
  Json out = Json::object();
  if (!simbolos.is_array()) return out;
  for (const Json& s : simbolos) {
    const std::string sym = s.is_string() ? s.get<std::string>() : py::str_of_value(s);
    const Destino d = destino_da_ativacao(sym, corretora, k, {}, &ix);
    Json r = Json::object();
    if (d.man.is_null()) {
      r["tipo"] = "novo";
      r["ativo"] = d.simbolo + " \u00b7 " + corretora;
    } else if (py::member(d.man, "source") != "mt5") {
      r["tipo"] = "substitui";
      r["ativo"] = rotulo_do_ativo(d.man);
    } else {
      const Json& ligadas = do_manifesto(d.man);
      const auto ja = k.empty() ? ligadas.end() : ligadas.find(k);
      const std::string gravado = texto(d.man, "mt5_symbol");
      const bool outro = ja != ligadas.end() && texto(*ja, "simbolo") != sym;
      r["tipo"] = outro ? "outro_contrato"
                  : ja != ligadas.end() || (ligadas.empty() && gravado == sym) || (k.empty() && gravado == sym)
                      ? "instalado"
                  : k.empty() ? "sem_login"
                              : "completa";
      r["ativo"] = rotulo_do_ativo(d.man);
      if (outro) r["simbolo_da_conta"] = texto(*ja, "simbolo");
      if (r["tipo"] == "completa" && d.mesmo_mercado) r["mesmo_mercado"] = true;
    }
    out[sym] = std::move(r);
  }
  return out;
}

// ---- Activation ---------------------------------------------------------------------------------

bool outro_contrato(const Json& man, std::string_view mt5_symbol) {
  return de_terminal(man) && texto(man, "mt5_symbol") != mt5_symbol;
}

Json activate_mt5(std::string_view mt5_symbol, const platform::Clock& relogio, mt5::Caminho terminal_path,
                  const fs::path& root, bool separado) {
  Json conta, info;
  std::string broker, k, pasta, rotulo;
  std::optional<InstrumentSpec> spec;
  std::optional<Plano> plano;
  std::optional<Ohlcv> ohlcv;
  std::optional<int64_t> fuso_s;
  {
    mt5::Sessao sessao(terminal_path);
    mt5::Biblioteca& m = sessao.mt5();
    conta = mt5::conta_aberta(m);
    broker = texto(conta, "corretora");
    if (broker.empty()) broker = "MT5";
    info = mt5::info_do_simbolo(m, mt5_symbol);
    spec = from_mt5(mt5::como_mt5_symbol_info(info), mt5_symbol);
    k = chave(conta);
    rotulo = broker;
    pasta = spec->symbol();
    if (!separado) {
      const Destino d = destino_da_ativacao(mt5_symbol, broker, k, root);
      pasta = d.simbolo;
      rotulo = d.broker;
    } else {
      rotulo = broker + " " + rotulo_da_conta(conta);
      if (outro_contrato(read_manifest(asset_dir(pasta, rotulo, root)), mt5_symbol)) {
        rotulo += " " + std::string(mt5_symbol);
        const Json ocupado = read_manifest(asset_dir(pasta, rotulo, root));
        if (outro_contrato(ocupado, mt5_symbol))
          throw ErroDeTela("erro.separado_ocupado", {{"simbolo", mt5_symbol}, {"atual", texto(ocupado, "mt5_symbol")}});
      }
    }
    const Json atual = read_manifest(asset_dir(pasta, rotulo, root));
    if (de_terminal(atual)) {
      const Json& ligadas = do_manifesto(atual);
      const Json* ja = nullptr;
      if (!k.empty())
        if (const auto it = ligadas.find(k); it != ligadas.end()) ja = &*it;
      const std::string ativo = rotulo_do_ativo(atual);
      if (ja && py::truthy(*ja) && texto(*ja, "simbolo") != mt5_symbol)
        throw ErroDeTela("erro.simbolo_de_outro_contrato",
                         {{"simbolo", mt5_symbol}, {"atual", texto(*ja, "simbolo")}, {"ativo", ativo}});
      if (k.empty() && texto(atual, "mt5_symbol") != mt5_symbol) throw ErroDeTela("erro.conta_sem_login");
      plano = conta_na_sessao(m, atual, pasta, rotulo, root, terminal_path, relogio, mt5_symbol, true);
    } else {
      ohlcv = mt5::barras_m1(m, mt5_symbol);
      fuso_s = mt5::fuso_do_servidor(m, mt5_symbol, relogio, std::nullopt);
    }
  }
  if (plano) {
    Json man = gravar_plano(pasta, rotulo, root, *plano, relogio);
    man["ligada"] = plano->ligou;
    return man;
  }
  if (!ohlcv) throw ErroDeTela("erro.mt5_sem_m1");
  Json extra = Json::object();
  extra["mt5_symbol"] = std::string(mt5_symbol);
  extra["mt5_path"] = texto(info, "path");
  if (terminal_path && !terminal_path->empty()) extra["terminal_path"] = std::string(*terminal_path);
  const std::string quando = now(relogio);
  const Json fuso = fuso_s ? Json(*fuso_s) : Json(nullptr);
  if (!k.empty()) {
    extra["conta_ref"] = k;
    const Json tpath = terminal_path ? Json(std::string(*terminal_path)) : Json(nullptr);
    Json e = entrada(conta, mt5_symbol, tpath, spec_dict(*spec, nullptr, "mt5", "high"));
    anotar_fuso(e, fuso, quando, conta);
    extra["contas"] = Json{{k, std::move(e)}};
  }
  if (separado) extra["corretora_mt5"] = broker;
  Json man;
  {
    std::lock_guard trava(manifest_lock());
    man = install(spec->symbol(), rotulo, *ohlcv, relogio, "mt5", spec, root, extra);
  }
  if (conta.is_object()) guardar_fuso_do_servidor(conta, fuso, quando, root);
  return man;
}

// ---- Measuring and linking ------------------------------------------------------------------------

Json inteiro(double x) {
  if (std::isfinite(x) && x == std::floor(x)) return static_cast<int64_t>(x);
  return py::round(x, 1);
}

std::vector<TimeNs> ultimas_semanas(const Ohlcv* cur, int64_t dias) {
  std::vector<TimeNs> out;
  if (!cur || !cur->time || cur->time->empty()) return out;
  const auto& t = *cur->time;
  const TimeNs desde = t.back() - dias * kDiaNs;
  for (const TimeNs x : t)
    if (x >= desde) out.push_back(py::floordiv(x, 60 * kNsPorS) * 60 * kNsPorS);
  return out;
}

std::vector<TimeNs> depois_de(const OhlcvView& ohlcv, TimeNs since) {
  std::vector<TimeNs> out;
  if (!ohlcv.time) return out;
  for (const TimeNs x : *ohlcv.time)
    if (x > since) out.push_back(x);
  return out;
}

double menor_spread(const OhlcvView& cur) {
  if (!cur.spread) return 0.0;
  std::optional<double> menor;
  for (const double x : *cur.spread)
    if (std::isfinite(x)) menor = menor ? std::min(*menor, x) : x;
  return menor ? std::max(0.0, *menor) : 0.0;
}

double menor_spread(const Ohlcv* cur) { return cur ? menor_spread(cur->view()) : 0.0; }

std::pair<Json, Json> medir_e_ligar(mt5::Biblioteca& m, const Json& man, const Ohlcv* cur, const Json& conta,
                                    mt5::Caminho tpath, std::optional<std::string_view> simbolo, bool sem_dias_ok) {
  std::string sym_ref = texto(man, "mt5_symbol");
  if (sym_ref.empty()) sym_ref = texto(man, "symbol");
  std::vector<std::string> nomes;
  if (simbolo && !simbolo->empty()) nomes.emplace_back(*simbolo);
  else nomes = candidatos(sym_ref, mt5::nomes_dos_simbolos(m));
  std::erase_if(nomes, [&](const std::string& n) { return !mt5::tem_simbolo(m, n); });
  if (nomes.empty()) throw ErroDeTela("erro.simbolo_mt5", {{"simbolo", sym_ref}});
  const std::string ativo = rotulo_do_ativo(man);
  if (!cur || !cur->time || cur->time->empty()) {
    if (sem_dias_ok) return {nullptr, Json{{"bate", false}, {"motivo", "sem_dias"}, {"barras", 0}}};
    throw ErroDeTela("erro.conta_sem_dias", {{"simbolo", nomes.front()}, {"ativo", ativo}});
  }
  const auto& t = *cur->time;
  const TimeNs fim = t.back();
  const TimeNs ini = std::max(t.front(), fim - JANELA_DE_MEDIDA_DIAS * kDiaNs);
  const Ohlcv janela = filtrar(*cur, [&](TimeNs x) { return x >= ini; });
  const double tick = tick_do(man);
  const Json tpath_json = tpath ? Json(std::string(*tpath)) : Json(nullptr);
  std::optional<std::pair<std::string, Json>> falha;
  for (const auto& nome : nomes) {
    const bool estava = mt5::selecionar(m, nome);
    bool ligado = false;
    try {
      const Json info = mt5::info_do_simbolo(m, nome);
      const InstrumentSpec spec = from_mt5(mt5::como_mt5_symbol_info(info), nome);
      std::optional<Ohlcv> barras = mt5::barras_m1(m, nome, segundos(ini), segundos(fim));
      if (!barras) {
        barras.emplace();
        barras->time.emplace();
        barras->spread.emplace();
      }
      Json med = medir(janela, *barras, tick, MIN_BARRAS_EM_COMUM, spec.tick_size());
      if (py::truthy(med["bate"])) {
        ligado = true;
        Json e = entrada(conta, nome, tpath_json, spec_dict(spec, nullptr, "mt5", "high"), 0.0, med);
        return {std::move(e), std::move(med)};
      }
      if (!estava) mt5::esconder(m, nome);
      if (!falha || (falha->second["motivo"] == "sem_dias" && med["motivo"] == "nao_bate")) falha.emplace(nome, med);
    } catch (...) {
      if (!estava && !ligado) mt5::esconder(m, nome);
      throw;
    }
  }
  const auto& [nome, med] = *falha;
  if (med["motivo"] == "nao_bate")
    throw ErroDeTela("erro.conta_preco_nao_bate", {{"simbolo", nome}, {"ativo", ativo},
                                                   {"pontos", valor_inteiro(float_ou(med["afastamento_pts"], 0.0))}});
  if (sem_dias_ok) return {nullptr, med};
  throw ErroDeTela("erro.conta_sem_dias", {{"simbolo", nome}, {"ativo", ativo}});
}

// ---- The account session --------------------------------------------------------------------------

namespace {

// The steps of one account session over an asset, in their order: the open account linked (or made
// the first reference), the new bars fetched (another account's converted to the reference's
// prices and checked), then the server's clock and the symbol's terminal path noted. What they find
// goes into the plan; the terminal is the only thing they touch.
class ContaNaSessao {
 public:
  ContaNaSessao(mt5::Biblioteca& m, const Json& man, std::string_view symbol, std::string_view broker,
                const fs::path& root, mt5::Caminho tpath)
      : m_(m), man_(man), tpath_(tpath) {
    const std::string cmt5 = texto(man, "corretora_mt5");
    const std::string esperada = cmt5.empty() ? texto(man, "broker") : cmt5;
    mt5::conferir_corretora(m, esperada);
    cur_ = serie_guardada(asset_dir(symbol, broker, root));
    pcur_ = cur_ ? &*cur_ : nullptr;
    conta_ = mt5::conta_aberta(m);
    k_ = chave(conta_);
    for (const auto& [kk, e] : do_manifesto(man).items()) plano_.contas[kk] = e;
    ref_ = referencia(man);
    if (k_.empty() && !ref_.empty()) throw ErroDeTela("erro.conta_sem_login");
    sym_ref_ = texto(man, "mt5_symbol");
    if (sym_ref_.empty()) sym_ref_ = std::string(symbol);
    ativo_ = rotulo_do_ativo(man);
  }

  // The open account against the asset: an account it has already (or none) is left as it is, the
  // first account of an asset without a reference becomes it when it shows the same series, and
  // any other is measured against the stored bars and linked.
  void ligar(std::optional<std::string_view> simbolo, bool anexar) {
    Json& todas = plano_.contas;
    const bool tem_entrada = !k_.empty() && todas.contains(k_);
    const Json velha = tem_entrada ? todas[k_] : Json(nullptr);
    const Json tpath_json = tpath_ ? Json(std::string(*tpath_)) : Json(nullptr);

    enum class Via { nenhuma, medir, primeira } via = Via::nenhuma;
    if (k_.empty()) via = Via::nenhuma;
    else if (tem_entrada) via = anexar || k_ == ref_ ? Via::nenhuma : Via::medir;
    else if (!ref_.empty()) via = Via::medir;
    else if (simbolo && *simbolo != sym_ref_) via = Via::medir;
    else via = mt5::tem_simbolo(m_, sym_ref_) ? Via::primeira : Via::medir;

    if (via == Via::primeira) {
      const Json& s = py::member(man_, "spec");
      const Json spec = py::truthy(s) ? s : Json::object();
      auto [ligada, med] = medir_e_ligar(m_, man_, pcur_, conta_, tpath_, sym_ref_, true);
      if (ligada.is_null() && med["motivo"] == "sem_dias")
        throw ErroDeTela("erro.conta_origem_sem_dias", {{"simbolo", sym_ref_}, {"ativo", ativo_}});
      if (mesma_serie(med, float_ou(py::member(spec, "tick_size"), 0.01))) {
        todas[k_] = entrada(conta_, sym_ref_, tpath_json, spec, float_ou(py::member(spec, "commission_per_lot"), 0.0));
        ref_ = k_;
      } else {
        todas[k_] = std::move(ligada);
        plano_.ligou = true;
      }
    } else if (via == Via::medir) {
      Json novo = medir_e_ligar(m_, man_, pcur_, conta_, tpath_, simbolo).first;
      const Json& c = py::member(velha, "comissao_por_lote");
      novo["comissao_por_lote"] = c.is_null() ? Json(0.0) : c;
      manter_fuso(novo, velha);
      plano_.ligou = !tem_entrada;
      todas[k_] = std::move(novo);
    }
    e_ = !k_.empty() && todas.contains(k_) ? todas[k_] : Json(nullptr);
    simbolo_da_conta_ = py::truthy(e_) ? texto(e_, "simbolo") : sym_ref_;
  }

  // The bars after the stored series' last. Another account's are converted to the reference's
  // prices and checked against the stored bars, from a day before the last one and then from a week
  // before, and its smallest spread lowers the account's floor.
  void anexar_barras() {
    std::optional<TimeNs> since;
    if (cur_ && cur_->time && !cur_->time->empty()) since = cur_->time->back();
    if (!mt5::tem_simbolo(m_, simbolo_da_conta_))
      throw ErroDeTela("erro.simbolo_mt5", {{"simbolo", simbolo_da_conta_}});
    mt5::selecionar(m_, simbolo_da_conta_);
    const bool outra = !e_.is_null() && k_ != ref_;
    const std::vector<int64_t> dias = outra && since ? std::vector<int64_t>{1, 7} : std::vector<int64_t>{0};
    double fator = 1.0;
    std::optional<Ohlcv> baixadas, conv;
    for (std::size_t i = 0; i < dias.size(); ++i) {
      const std::optional<int64_t> de =
          since ? std::optional<int64_t>(segundos(*since) - dias[i] * kDiaS) : std::nullopt;
      baixadas = mt5::barras_m1(m_, simbolo_da_conta_, de);
      if (!baixadas) throw ErroDeTela("erro.mt5_sem_m1");
      if (!outra) break;
      const double tick_ref = tick_do(man_);
      fator = fator_de_pontos(py::member(e_, "spec"), tick_ref);
      conv = para_referencia(*baixadas, float_ou(py::member(e_, "delta_bid"), 0.0),
                             float_ou(py::member(e_, "delta_spread_pts"), 0.0), digitos_do(man_), fator,
                             menor_spread(pcur_));
      if (!since) break;
      if (conversao_confere(*conv, *since, tick_ref, i + 1 == dias.size())) break;
    }
    if (outra) {
      baixar_piso_do_spread(*baixadas, fator);
      plano_.novos = std::move(conv);
    } else {
      plano_.novos = std::move(baixadas);
    }
  }

  // The server's offset from UTC, noted on the account's entry, and the terminal's path of the
  // symbol when the asset has none yet.
  void anotar_servidor(const platform::Clock& relogio) {
    Json& todas = plano_.contas;
    if (!k_.empty() && todas.contains(k_) && !todas[k_].is_null()) {
      const std::string quando = now(relogio);
      const std::optional<int64_t> f = mt5::fuso_do_servidor(m_, simbolo_da_conta_, relogio, std::nullopt);
      const Json fj = f ? Json(*f) : Json(nullptr);
      anotar_fuso(todas[k_], fj, quando, conta_);
      if (f) plano_.fuso = Json{{"conta", conta_}, {"fuso_s", *f}, {"quando", quando}};
    }
    if (!py::truthy(py::member(man_, "mt5_path"))) {
      try {
        plano_.mt5_path = texto(m_.symbol_info(simbolo_da_conta_), "path");
      } catch (const std::exception& e) {
        // The asset is installed without the terminal's path of its symbol; the log says why.
        platform::log::get_logger("quarnet.data")
            .log(platform::log::INFO, "terminal path of %s not read: %s", {simbolo_da_conta_, e.what()});
        plano_.mt5_path.clear();
      }
    }
  }

  Plano fim() && {
    plano_.conta_ref = ref_;
    plano_.conta = k_;
    return std::move(plano_);
  }

 private:
  // Whether the converted bars agree with the stored ones after `since`: they do when their prices
  // match and neither the spread nor the server's clock has moved (either is refused); prices that
  // do not match are refused, and too few common bars on the `ultima` try.
  bool conversao_confere(const Ohlcv& conv, TimeNs since, double tick_ref, bool ultima) const {
    const Json largura = largura_de(e_);
    const Json conf = conferir(*cur_, conv, since, tick_ref, py::truthy(largura) ? opcional(largura) : std::nullopt);
    if (py::truthy(conf["bate"])) {
      const double sobra = float_ou(conf["delta_spread_pts"], 0.0);
      if (std::fabs(sobra) > LIMITE_SPREAD_PTS) {
        const double antes = float_ou(py::member(e_, "delta_spread_pts"), 0.0);
        throw ErroDeTela("erro.conta_spread_mudou", {{"simbolo", simbolo_da_conta_}, {"ativo", ativo_},
                                                     {"antes", inteiro(antes)}, {"agora", inteiro(antes + sobra)}});
      }
      const Relogio r = relogio_confere(padrao_de_pausas(ultimas_semanas(pcur_)), since, depois_de(conv, since));
      if (!r.confere)
        throw ErroDeTela("erro.conta_relogio_mudou", {{"simbolo", simbolo_da_conta_}, {"ativo", ativo_},
                                                      {"hora", py::json_or_null(r.hora)},
                                                      {"hora_nova", py::json_or_null(r.hora_nova)}});
      return true;
    }
    if (conf["motivo"] == "nao_bate")
      throw ErroDeTela("erro.conta_preco_nao_bate", {{"simbolo", simbolo_da_conta_}, {"ativo", ativo_},
                                                     {"pontos", valor_inteiro(float_ou(conf["afastamento_pts"], 0.0))}});
    if (ultima) throw ErroDeTela("erro.conta_sem_dias", {{"simbolo", simbolo_da_conta_}, {"ativo", ativo_}});
    return false;
  }

  // The account's spread floor in the reference's points: the smallest spread of its fetched bars.
  void baixar_piso_do_spread(const Ohlcv& baixadas, double fator) {
    if (!baixadas.spread || baixadas.spread->empty()) return;
    std::optional<double> menor;
    for (const double x : *baixadas.spread)
      if (!std::isnan(x)) menor = menor ? std::min(*menor, x) : x;
    if (!menor) return;
    const double pts = *menor * fator;
    Json& visto = plano_.contas[k_]["spread_min_pts"];
    visto = visto.is_null() ? pts : std::min(como_float(visto), pts);
  }

  mt5::Biblioteca& m_;
  const Json& man_;
  const mt5::Caminho tpath_;
  std::optional<Ohlcv> cur_;
  const Ohlcv* pcur_ = nullptr;
  Json conta_;
  std::string k_;        // the open account's key, "" without login
  std::string ref_;      // the reference account's key
  std::string sym_ref_;  // the reference's terminal symbol
  std::string ativo_;
  Json e_;               // the open account's entry once linked, or null
  std::string simbolo_da_conta_;
  Plano plano_;
};

}  // namespace

Plano conta_na_sessao(mt5::Biblioteca& m, const Json& man, std::string_view symbol, std::string_view broker,
                      const fs::path& root, mt5::Caminho tpath, const platform::Clock& relogio,
                      std::optional<std::string_view> simbolo, bool anexar) {
  ContaNaSessao sessao(m, man, symbol, broker, root, tpath);
  sessao.ligar(simbolo, anexar);
  if (anexar) sessao.anexar_barras();
  sessao.anotar_servidor(relogio);
  return std::move(sessao).fim();
}

// ---- Plan writing -----------------------------------------------------------------------------------

Json gravar_plano(std::string_view symbol, std::string_view broker, const fs::path& root, const Plano& plano,
                  const platform::Clock& relogio) {
  std::lock_guard trava(manifest_lock());
  return gravar_plano_ja_na_vez(symbol, broker, root, plano, relogio);
}

Json gravar_plano_ja_na_vez(std::string_view symbol, std::string_view broker, const fs::path& root,
                            const Plano& plano, const platform::Clock& relogio) {
  const fs::path d = asset_dir(symbol, broker, root);
  Json base = plano.novos ? append(symbol, broker, *plano.novos, relogio, root) : read_manifest(d);
  if (!base.is_object()) base = Json::object();
  Json man = read_manifest(d);
  if (!man.is_object()) man = base;
  Json contas = do_manifesto(man);
  const Json disco = contas;
  for (const auto& [k, e] : plano.contas.items()) {
    Json w = e;
    const auto it = disco.find(k);
    if (it != disco.end() && it->is_object() && it->contains("comissao_por_lote") && w.is_object())
      w["comissao_por_lote"] = (*it)["comissao_por_lote"];
    contas[k] = std::move(w);
  }
  if (!contas.empty() || man.contains("contas")) man["contas"] = std::move(contas);
  if (!plano.conta_ref.empty()) man["conta_ref"] = plano.conta_ref;
  if (!plano.mt5_path.empty() && !py::truthy(py::member(man, "mt5_path"))) man["mt5_path"] = plano.mt5_path;
  garantir_esquema_em(d, man);
  write_manifest(d, man);
  if (py::truthy(plano.fuso))
    guardar_fuso_do_servidor(plano.fuso["conta"], plano.fuso["fuso_s"], plano.fuso["quando"], root);
  return man;
}

// ---- Linking and updating -------------------------------------------------------------------------

namespace {

std::pair<Plano, Json> sessao_da_conta(std::string_view symbol, std::string_view broker, const fs::path& root,
                                       mt5::Caminho terminal_path, bool anexar,
                                       const platform::Clock& relogio) {
  const Json man = read_manifest(asset_dir(symbol, broker, root));
  if (!de_terminal(man)) throw ErroDeTela("erro.ativo_sem_mt5");
  std::optional<std::string> tpath;
  if (terminal_path && !terminal_path->empty()) tpath = std::string(*terminal_path);
  else if (const Json& tp = py::member(man, "terminal_path"); tp.is_string()) tpath = tp.get<std::string>();
  mt5::Sessao sessao(tpath ? mt5::Caminho(*tpath) : std::nullopt);
  Plano plano = conta_na_sessao(sessao.mt5(), man, symbol, broker, root,
                                tpath ? mt5::Caminho(*tpath) : std::nullopt, relogio, std::nullopt, anexar);
  return {std::move(plano), man};
}

}  // namespace

Json ligar_conta_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                     const fs::path& root, mt5::Caminho terminal_path) {
  const Plano plano = sessao_da_conta(symbol, broker, root, terminal_path, false, relogio).first;
  if (plano.conta.empty()) throw ErroDeTela("erro.conta_sem_login");
  Json man = gravar_plano(symbol, broker, root, plano, relogio);
  man["conta"] = plano.conta;
  return man;
}

Json update_mt5(std::string_view symbol, std::string_view broker, const platform::Clock& relogio,
                const fs::path& root, mt5::Caminho terminal_path) {
  const Plano plano = sessao_da_conta(symbol, broker, root, terminal_path, true, relogio).first;
  return gravar_plano(symbol, broker, root, plano, relogio);
}

// ---- Manifest edits -------------------------------------------------------------------------------

Json definir_comissao(std::string_view symbol, std::string_view broker, std::string_view chave_conta,
                      const Json& valor, const fs::path& root) {
  std::optional<double> x;
  if (valor.is_number() || valor.is_string()) x = py::float_of_value(valor);
  if (!x || !std::isfinite(*x) || *x < 0) throw ErroDeTela("erro.comissao_invalida");
  const double c = py::round(*x, 2);
  std::lock_guard trava(manifest_lock());
  const fs::path d = asset_dir(symbol, broker, root);
  Json man = read_manifest(d);
  if (!man.is_object() || !do_manifesto(man).contains(chave_conta)) throw ErroDeTela("erro.conta_nao_ligada");
  Json& e = man["contas"][std::string(chave_conta)];
  if (!e.is_object()) e = Json::object();
  e["comissao_por_lote"] = c;
  if (chave_conta == referencia(man)) {
    Json& spec = man["spec"];
    if (!py::truthy(spec) || !spec.is_object()) spec = Json::object();
    spec["commission_per_lot"] = c;
  }
  write_manifest(d, man);
  return man;
}

Json definir_fuso_informado(std::string_view symbol, std::string_view broker, const Json& texto_fuso,
                            const platform::Clock& relogio, std::string_view origem, const fs::path& root) {
  Json zona;
  try {
    zona = ler_fuso_informado(texto_fuso);
  } catch (const ErroDeTela&) {
    throw;
  } catch (const py::ValueError&) {
    throw ErroDeTela("erro.fuso_invalido", {{"valor", texto_fuso.is_string() ? texto_fuso.get<std::string>()
                                                                             : py::str_of_value(texto_fuso)}});
  }
  const fs::path d = asset_dir(symbol, broker, root);
  std::lock_guard trava(manifest_lock());
  Json man = read_manifest(d);
  if (!man.is_object()) throw ErroDeTela("erro.ativo_sem_dados", {{"ativo", asset_id(symbol, broker)}});
  if (de_terminal(man)) throw ErroDeTela("erro.fuso_so_arquivo");
  if (zona.is_null()) {
    man.erase("fuso_informado");
  } else {
    Json f = zona;
    f["origem"] = origem == "importacao" ? "importacao" : "dados";
    f["em"] = now(relogio);
    man["fuso_informado"] = std::move(f);
  }
  write_manifest(d, man);
  return man;
}

std::string terminal_do_manifesto(std::string_view symbol, std::string_view broker, const fs::path& root) {
  const Json man = read_manifest(asset_dir(symbol, broker, root));
  return de_terminal(man) ? texto(man, "terminal_path") : std::string();
}

}  // namespace quarnet::factory::data
