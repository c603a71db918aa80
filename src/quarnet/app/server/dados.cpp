// Market-data routes: the instrument catalogue and detector, the ATR and opening gaps of a series,
// the ladder fit, the frequency scan, the CSV files of the price-data folder, and the assets made
// from CSV files (staged upload, import, stated time zone, removal). The terminal routes are
// dados_terminal.cpp.
#include "quarnet/app/server/dados.hpp"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>
#include <utility>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "quarnet/app/server/dados_comum.hpp"
#include "quarnet/app/server/fabricas_do_ativo.hpp"
#include "quarnet/app/server/guardas.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/manipuladores.hpp"
#include "quarnet/app/server/modelos.hpp"
#include "quarnet/app/server/traducao.hpp"
#include "quarnet/factory/backtest/ladder.hpp"
#include "quarnet/factory/data/analysis.hpp"
#include "quarnet/factory/data/asset_names.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/ativacao.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/data/edge.hpp"
#include "quarnet/factory/data/export_check.hpp"
#include "quarnet/factory/data/fuso.hpp"
#include "quarnet/factory/data/import.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/measures.hpp"
#include "quarnet/factory/data/resample.hpp"
#include "quarnet/factory/data/sanity.hpp"
#include "quarnet/factory/data/windows.hpp"
#include "quarnet/factory/generate/sampler.hpp"
#include "quarnet/factory/indicators/cache_measures.hpp"
#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/numeric.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"
#include "quarnet/settings/settings.hpp"

namespace quarnet::app::server {

namespace fs = std::filesystem;
namespace data = factory::data;
using i18n::ErroDeTela;
using py::Json;
using namespace dados_comum;

namespace {

// Bytes read from an uploaded part at a time.
constexpr std::size_t PEDACO = std::size_t(1) << 20;

// A file a client named must be a regular file: 400 "erro.arquivo" {caminho} otherwise (nothing
// there, a folder, a device or a pipe that would hang the reader).
void exigir_arquivo(const std::string& caminho) { ::close(abrir_arquivo_do_cliente(caminho)); }

// The body record of a route that names a client's file in `campo`: the network guard on the path,
// then the regular-file check.
template <class M>
M corpo_com_arquivo(const Chamada& c, std::string M::*campo) {
  M b;
  b.preencher(c.corpo);
  caminho_pela_rede(c.pedido, b.*campo);
  exigir_arquivo(b.*campo);
  return b;
}

bool e_arquivo(const std::string& caminho) {
  std::error_code ec;
  return !caminho.empty() && fs::is_regular_file(caminho, ec);
}

// Reads an uploaded part's temporary file piece by piece.
class LeitorDaParte {
 public:
  explicit LeitorDaParte(const std::string& caminho) : f_(std::fopen(caminho.c_str(), "rb")) {
    if (!f_) throw std::system_error(errno, std::generic_category(), "cannot read the upload");
  }
  ~LeitorDaParte() { std::fclose(f_); }
  LeitorDaParte(const LeitorDaParte&) = delete;
  LeitorDaParte& operator=(const LeitorDaParte&) = delete;
  // The next piece (at most PEDACO bytes) in `pedaco`; false at the end.
  bool proximo(std::string& pedaco) {
    pedaco.resize(PEDACO);
    const std::size_t n = std::fread(pedaco.data(), 1, PEDACO, f_);
    if (n == 0 && std::ferror(f_)) throw std::system_error(EIO, std::generic_category(), "cannot read the upload");
    pedaco.resize(n);
    return n > 0;
  }

 private:
  std::FILE* f_;
};

}  // namespace

// ---- instruments ------------------------------------------------------------------------------

Resposta instruments(const Aplicacao&, Chamada&) { return json(Json{{"instruments", data::list_catalog()}}); }

Resposta detect_instrument(const Aplicacao&, Chamada& c) {
  const data::InstrumentSpec s = data::auto_detect(c.query["symbol"].get<std::string>());
  return json(data::spec_row(s, s.name()));
}

Resposta instrument_atr(const Aplicacao&, Chamada& c) {
  const auto q = [&](const char* k) { return c.query[k].get<std::string>(); };
  const std::string csv = q("csv_path");
  caminho_pela_rede(c.pedido, csv);
  std::string caminho = csv;
  if (caminho.empty()) {
    try {
      caminho = (q("broker").empty() ? data::resolve_source(q("symbol"), q("timeframe"))
                                     : data::resolve(q("symbol"), q("broker"), q("timeframe")))
                    .string();
    } catch (const std::exception&) {
      caminho.clear();
    }
  }
  const Json vazia = Json{{"atr", nullptr}};
  if (!e_arquivo(caminho)) return json(vazia);
  const data::Ohlcv serie = data::read_ohlcv(caminho);
  const auto atr = factory::indicators::atr_da_janela(serie, q("date_from"), q("date_to"));
  if (!atr) return json(vazia);
  Json r = atr->to_json();
  if (const auto janela = data::recortar_janela(serie, q("date_from"), q("date_to"))) {
    const data::OhlcvView& v = janela->view;
    if (auto gaps = gap_stats(v.open, v.close, v.time)) r.update(*gaps);
  }
  return json(r);
}

// ---- ladder fit -------------------------------------------------------------------------------

Resposta escada_cabe(const Aplicacao&, Chamada& c) {
  const auto num = [&](const char* k) { return c.query[k].get<double>(); };
  const int64_t degraus = c.query["degraus"].get<int64_t>();
  const int64_t teto = std::clamp<int64_t>(degraus == 0 ? 1 : degraus, 1, factory::backtest::MAX_DEGRAUS);
  const double pv = num("point_value");
  const auto cfg =
      exec_cfg_from(Json{{"point_value", pv == 0.0 ? 1.0 : pv}, {"max_risk_money", num("max_risk_money")}});
  const auto [lo, hi] = factory::generate::ESCADA_ESPACO_PADRAO;
  const double espaco = num("espaco") > 0.0 ? num("espaco") : (lo + hi) / 2.0;
  const double risco = num("risco"), lot = num("lot");
  const double passo = espaco * num("atr");
  if (!(risco > 0.0 && passo > 0.0 && lot > 0.0)) return json(Json{{"cabe", nullptr}});
  Json cabe = Json::object(), cheia = Json::object();
  for (const char* ancora : {"primeiro", "ultimo"}) {
    cabe[ancora] = cfg.max_risk_money <= 0.0
                       ? teto
                       : factory::backtest::_degraus_que_cabem(teto, risco, passo, lot, cfg, ancora);
    cheia[ancora] = py::round(factory::backtest::_risco_agregado(teto, risco, passo, lot, cfg, ancora), 2);
  }
  Json r = Json::object();
  r["pedidos"] = teto;
  r["cabe"] = std::move(cabe);
  r["risco_cheia"] = std::move(cheia);
  r["risco_degrau"] = py::round(risco * cfg.point_value * lot, 2);
  r["teto_risco"] = py::round(cfg.max_risk_money, 2);
  return json(r);
}

// ---- frequency scan ---------------------------------------------------------------------------

namespace {

// The timeframes of a comma-separated list, blanks left out.
std::vector<std::string> lista_de_tfs(const std::string& lista) {
  std::vector<std::string> tfs;
  for (std::size_t i = 0; i <= lista.size();) {
    const std::size_t fim = std::min(lista.find(',', i), lista.size());
    std::string t = py::strip(std::string_view(lista).substr(i, fim - i));
    if (!t.empty()) tfs.push_back(std::move(t));
    i = fim + 1;
  }
  return tfs;
}

// One timeframe's row: its edge budget, with its ATR in points and money and the broker's floor.
Json linha_do_tf(const data::Ohlcv& serie, const data::EdgeArgs& args, const data::InstrumentSpec& spec,
                 const std::string& tf) {
  Json row = data::edge_budget(serie, args).to_json();
  const double atr = row["atr"].get<double>();
  const double dinheiro = atr * spec.point_value() * spec.min_lot();
  row["timeframe"] = tf;
  row["atr_pontos"] = atr / spec.tick_size();
  row["atr_dinheiro"] = dinheiro;
  row["risco_2atr"] = 2.0 * dinheiro;
  row["piso_corretora"] =
      spec.min_stop_pts() == 0.0
          ? Json(nullptr)
          : Json(spec.min_stop_pts() * spec.tick_size() * spec.point_value() * spec.min_lot());
  return row;
}

// One timeframe's breakdowns: by hour (and the hours no bar measured), by year.
struct Quebras {
  Json by_hour = Json::array(), by_year = Json::array(), skipped = Json::array();
};

Quebras quebras_do_tf(const data::Ohlcv& serie, const data::EdgeArgs& args, const std::string& tf) {
  Quebras q;
  std::array<bool, 24> medida{};
  for (const auto& h : data::edge_budget_by_hour(serie, args)) {
    Json j = h.to_json();
    j["timeframe"] = tf;
    if (h.hour && *h.hour >= 0 && *h.hour < 24) medida[static_cast<std::size_t>(*h.hour)] = true;
    q.by_hour.push_back(std::move(j));
  }
  const auto contagem = data::hour_bar_counts(serie);
  for (std::size_t h = 0; h < 24; ++h)
    if (!medida[h]) q.skipped.push_back(Json{{"hour", h}, {"bars", contagem[h]}});
  for (const auto& y : data::edge_budget_by_year(serie, args)) {
    Json j = y.to_json();
    j["timeframe"] = tf;
    q.by_year.push_back(std::move(j));
  }
  return q;
}

}  // namespace

Resposta frequency_scan(const Aplicacao&, Chamada& c) {
  const auto q = [&](const char* k) { return c.query[k].get<std::string>(); };
  const std::string symbol = q("symbol"), broker = q("broker"), csv = q("csv_path");
  caminho_pela_rede(c.pedido, csv);
  const std::vector<std::string> tfs = lista_de_tfs(q("timeframes"));
  std::optional<data::Ohlcv> base;
  if (!csv.empty()) {
    exigir_arquivo(csv);
    base = data::read_ohlcv(csv);
  }
  std::optional<data::InstrumentSpec> spec = data::installed_spec(symbol, broker);
  const std::string fonte = spec ? "corretora" : "catalogo";
  if (!spec) spec = data::auto_detect(symbol, base ? data::ultimo_preco(*base) : std::nullopt);
  const data::EdgeArgs args{
      .tick_size = spec->tick_size(), .slippage_points = 3.0, .spread_points = spec->typical_spread_pts()};

  std::vector<Json> rows;
  Quebras quebras;
  Json indisponiveis = Json::array();
  bool escolhido = false;
  for (const std::string& tf : tfs) {
    data::Ohlcv serie;
    try {
      serie = base ? data::resample_ohlcv(*base, tf) : data::read_ohlcv(data::resolve(symbol, broker, tf));
    } catch (const std::runtime_error&) {  // value, runtime and system errors alike
      indisponiveis.push_back(tf);
      continue;
    }
    rows.push_back(linha_do_tf(serie, args, *spec, tf));
    if (escolhido) continue;
    // The breakdowns of the first timeframe with a measurable hour (else of the last one loaded).
    quebras = quebras_do_tf(serie, args, tf);
    escolhido = !quebras.by_hour.empty();
  }
  ordem_por_ratio(rows);

  Json r = Json::object();
  r["symbol"] = symbol;
  r["broker"] = broker;
  r["rows"] = std::move(rows);
  r["by_hour"] = std::move(quebras.by_hour);
  r["by_year"] = std::move(quebras.by_year);
  const bool sem_pulos = quebras.skipped.empty();
  r["hours_skipped"] = std::move(quebras.skipped);
  r["hours_note"] = i18n::t(sem_pulos ? "dados.freq.nota.horas_ok" : "dados.freq.nota.horas");
  r["cobertura_nota"] = i18n::t("dados.freq.nota.cobertura");
  r["unavailable"] = std::move(indisponiveis);
  r["spec_source"] = fonte;
  r["tick_size"] = spec->tick_size();
  r["point_value"] = spec->point_value();
  r["min_lot"] = spec->min_lot();
  r["min_stop_pts"] = spec->min_stop_pts();
  r["risco_nota"] = i18n::t("dados.freq.nota.risco");
  return json(r);
}

// ---- CSV files of the price-data folder -------------------------------------------------------

Resposta data_sanity(const Aplicacao&, Chamada& c) {
  const SanityIn b = corpo_com_arquivo(c, &SanityIn::csv_path);
  const data::Ohlcv serie = data::read_ohlcv(b.csv_path);
  const data::InstrumentSpec spec =
      data::auto_detect(b.symbol.empty() ? "XAUUSD" : b.symbol, data::ultimo_preco(serie));
  const data::SanityCard card = data::check(spec, serie.close, {.lot = b.lot, .stop_points = b.stop_points});
  Json r = Json::object();
  r["spec"] = Json{{"symbol", spec.symbol()},
                   {"digits", spec.digits()},
                   {"tick_size", spec.tick_size()},
                   {"point_value", spec.point_value()}};
  r["bars"] = serie.close.size();
  r["years"] = data::approx_years(serie);
  r["card"] = card.as_dict();
  return json(r);
}

Resposta data_sources(const Aplicacao&, Chamada&) {
  const fs::path raiz = data::data_dir();
  Json fontes = Json::array();
  for (const auto& e : data::list_sources(raiz)) fontes.push_back(data::to_json(e));
  return json(Json{{"root", raiz.string()}, {"sources", std::move(fontes)}});
}

Resposta data_symbols(const Aplicacao&, Chamada&) {
  Json simbolos = Json::array();
  for (const auto& s : data::list_symbols()) simbolos.push_back(data::to_json(s));
  return json(Json{{"symbols", std::move(simbolos)}});
}

// The uploaded part is already in a temporary file; it is fed to the store piece by piece, under
// the server's upload cap, and never held whole.
Resposta data_upload(const Aplicacao&, Chamada& c) {
  const Json& parte = c.corpo["file"];
  std::string nome = parte["arquivo"].get<std::string>();
  if (nome.empty()) nome = "dados.csv";
  LeitorDaParte leitor(parte["caminho"].get<std::string>());
  const auto r = valor_ou_400([&] {
    return data::save_upload_stream(
        nome, [&](std::string& pedaco) { return leitor.proximo(pedaco); }, {},
        c.corpo["timeframe"].get<std::string>(), c.corpo["symbol"].get<std::string>(), TETO_UPLOAD);
  });
  return json(data::to_json(r));
}

Resposta data_import(const Aplicacao&, Chamada& c) {
  ImportIn b;
  b.preencher(c.corpo);
  caminho_pela_rede(c.pedido, b.path);
  const auto r = valor_ou_400([&] {
    exigir_arquivo(b.path);
    return data::import_from_path(b.path, b.timeframe, b.symbol);
  });
  return json(data::to_json(r));
}

namespace {

std::string nome_do_separador(char sep) {
  switch (sep) {
    case '\t': return "TAB";
    case ',': return "vírgula";
    case ';': return "ponto-e-vírgula";
    default: return "?";
  }
}

}  // namespace

Resposta data_preview(const Aplicacao&, Chamada& c) {
  const ImportIn b = corpo_com_arquivo(c, &ImportIn::path);
  Json r = Json::object();
  try {
    const data::HeaderColumns cols = data::columns(b.path);
    Json mapa = Json::object();
    for (std::size_t i = 0; i < cols.raw.size(); ++i) mapa[cols.raw[i]] = cols.normalised[i];
    r["raw_columns"] = cols.raw;
    r["mapped"] = std::move(mapa);
    r["separator"] = nome_do_separador(data::detect_sep(b.path));
    r["missing"] = data::missing_columns(b.path);
  } catch (const std::exception& e) {
    throw i18n::ErroDeTela("erro.ler", Json{{"erro", texto_de(e)}});
  }
  return json(r);
}

namespace {

// A price file read whole (the analysis and the import of millions of bars) is parsed in pieces on
// threads of their own and copied into columns on the worker: the heaps of those threads and the
// worker's keep every block once it is freed, as the allocator is tuned to for the mining, and
// import after import held hundreds of megabytes that nothing used. While such a request runs each
// heap keeps this much of what is freed, and what is free when it ends goes back to the system.
constexpr std::size_t MEMORIA_POR_HEAP_NA_LEITURA = std::size_t{1} << 20;

}  // namespace

Resposta data_analyze(const Aplicacao&, Chamada& c) {
  const AnalyzeIn b = corpo_com_arquivo(c, &AnalyzeIn::path);
  const platform::ReturningFreedMemory devolver(MEMORIA_POR_HEAP_NA_LEITURA);
  Json r;
  try {
    r = data::analyze_export(b.path);
  } catch (const std::exception& e) {
    throw i18n::ErroDeTela("erro.analisar", Json{{"erro", texto_de(e)}});
  }
  return json(r);
}

// ---- assets from CSV files ----------------------------------------------------------------------

// Stages an upload in "_entrada" under its cleaned name. The server has already spooled the part,
// whole, to a temporary file (which it deletes when the request ends): it is linked beside the
// name and the link renamed over it in one step; where it cannot be linked (another file system),
// it is copied to a temporary file beside the name, renamed over it once whole. A failed upload
// leaves nothing (a full disk or the file-size limit is said as every write says them, naming the
// staged file), and of two uploads of one name the later whole file wins. Temporary names begin
// with "~", which never survives the name's cleaning, so they meet no staged file; unlike hidden
// names, one left by a crash ages out with the staged files.
Resposta assets_upload(const Aplicacao& app, Chamada& c) {
  const Json& parte = c.corpo["file"];
  data::limpar_entrada(app.relogio(), 7.0, {});
  const std::string nome = parte["arquivo"].get<std::string>();
  const fs::path destino = data::caminho_de_entrada(nome.empty() ? "dados.csv" : nome);
  const fs::path spool = parte["caminho"].get<std::string>();
  int64_t tam = 0;
  try {
    tam = static_cast<int64_t>(fs::file_size(spool));
    const fs::path ligado = destino.parent_path() / ("~" + spool.filename().string());
    std::error_code ec;
    fs::create_hard_link(spool, ligado, ec);
    if (!ec) {
      platform::ScopeGuard apagar([&] { data::apagar(ligado); });
      fs::rename(ligado, destino);
      apagar.cancel();
    } else {
      LeitorDaParte leitor(spool.string());
      platform::AtomicFile::Options op;
      op.temp_prefix = "~" + destino.filename().string() + "-";
      op.write = app.escrita();
      platform::AtomicFile saida(destino.string(), op);
      std::string pedaco;
      while (leitor.proximo(pedaco)) saida.append(pedaco);
      saida.commit();
    }
  } catch (const std::system_error& e) {
    if (auto erro = sem_lugar_no_disco(std::system_error(e.code()), destino.string())) throw *erro;
    throw ErroHttp(400, e.what());
  }
  Json r = Json::object();
  r["path"] = destino.string();
  r["bytes"] = tam;
  r["nome"] = destino.filename().string();
  return json(r);
}

namespace {

// What an import over a stored asset must hear before it writes: 409 {codigo "ativo_minerando",
// mensagem, fabricas} while a factory mines that asset; 409 {codigo "outra_grafia", mensagem,
// guardado, chegando, fabricas, substituir} when another spelling of the symbol or the broker holds
// its id, unless `substituir` carries the token of the asset as it stands now (the trader said yes to
// that very asset).
void conferir_substituicao(const Aplicacao& app, const CsvAssetIn& b, const std::string& simbolo,
                           const data::HeldAsset& guardado, const data::Ohlcv& serie) {
  const auto fabricas = fabricas_do_ativo(app, guardado.asset_id);
  const std::string ativo =
      nome_do_ativo(guardado.symbol.empty() ? guardado.asset_id : guardado.symbol, guardado.broker);
  if (const std::string minerando = nomes_das_fabricas(fabricas, true); !minerando.empty())
    throw ErroHttp(
        409,
        Json{{"codigo", "ativo_minerando"},
             {"mensagem", i18n::t("erro.ativo_minerando", Json{{"ativo", ativo}, {"fabricas", minerando}})},
             {"fabricas", em_json(fabricas)}});
  if ((guardado.symbol == simbolo && guardado.broker == b.broker) || b.substituir == guardado.token()) return;
  Json chegando{{"bars", static_cast<int64_t>(serie.size())}, {"date_from", ""}, {"date_to", ""}};
  if (serie.time && !serie.time->empty()) {
    const auto [de, ate] = data::time_span(*serie.time);
    chegando["date_from"] = py::format_iso_date(de);
    chegando["date_to"] = py::format_iso_date(ate);
  }
  std::string texto = i18n::t("erro.ativo_outra_grafia", Json{{"novo", nome_do_ativo(simbolo, b.broker)},
                                                              {"guardado", ativo},
                                                              {"barras", i18n::n(guardado.bars)},
                                                              {"de", guardado.date_from},
                                                              {"ate", guardado.date_to},
                                                              {"chegando", i18n::n(chegando["bars"])},
                                                              {"chegando_de", chegando["date_from"]},
                                                              {"chegando_ate", chegando["date_to"]}});
  if (const std::string leem = nomes_das_fabricas(fabricas); !leem.empty())
    texto += " " + i18n::t("erro.ativo_outra_grafia.fabricas", Json{{"fabricas", leem}});
  Json ch{{"symbol", simbolo}, {"broker", b.broker}};
  ch.update(chegando);
  throw ErroHttp(409, Json{{"codigo", "outra_grafia"},
                           {"mensagem", texto},
                           {"guardado", guardado.to_json()},
                           {"chegando", std::move(ch)},
                           {"fabricas", em_json(fabricas)},
                           {"substituir", guardado.token()}});
}

// Earlier replacements an asset's record keeps beside its last one.
constexpr std::size_t SUBSTITUICOES_ANTERIORES_MAX = 20;

// The manifest's record of what an import replaces ("substituicao"): what was there and when
// (`data::replacement_record`), with every replacement before it, oldest first, under "anteriores"
// (what the replaced asset's own record held, then that record), so that a factory made before
// several of them is told of each. The newest SUBSTITUICOES_ANTERIORES_MAX are kept; once older
// ones go, "esquecidas_ate" holds when the newest of those went.
Json registro_da_substituicao(const data::HeldAsset& antes, const Json& manifesto_de_antes,
                              const platform::Clock& relogio) {
  Json r = data::replacement_record(antes, relogio);
  Json anteriores = Json::array();
  std::string esquecidas;
  if (const Json& ultima = py::member(manifesto_de_antes, "substituicao"); ultima.is_object()) {
    if (const Json& lista = py::member(ultima, "anteriores"); lista.is_array())
      for (const Json& x : lista)
        if (x.is_object()) anteriores.push_back(x);
    esquecidas = py::str_or_empty(py::member(ultima, "esquecidas_ate"));
    Json so = ultima;
    so.erase("anteriores");
    so.erase("esquecidas_ate");
    anteriores.push_back(std::move(so));
  }
  while (anteriores.size() > SUBSTITUICOES_ANTERIORES_MAX) {
    esquecidas = py::str_or_empty(py::member(anteriores.front(), "em"));
    anteriores.erase(anteriores.begin());
  }
  if (!anteriores.empty()) r["anteriores"] = std::move(anteriores);
  if (!esquecidas.empty()) r["esquecidas_ate"] = esquecidas;
  return r;
}

// Whether the asset folder holds exactly `serie`: its manifest's count first, then its minute file.
bool mesmas_barras(const fs::path& pasta, const data::HeldAsset& guardado, const data::OhlcvView& serie) {
  if (guardado.bars != static_cast<int64_t>(serie.size())) return false;
  try {
    return data::same_bars(data::read_ohlcv(data::m1_path(pasta)).view(), serie);
  } catch (const std::exception&) {
    return false;  // an unreadable minute file is replaced like any other
  }
}

}  // namespace

Resposta assets_import_csv(const Aplicacao& app, Chamada& c) {
  const CsvAssetIn b = corpo_com_arquivo(c, &CsvAssetIn::path);
  const platform::ReturningFreedMemory devolver(MEMORIA_POR_HEAP_NA_LEITURA);
  try {
    data::ler_fuso_informado(Json(b.fuso));
  } catch (const py::ValueError&) {
    throw i18n::ErroDeTela("erro.fuso_invalido", Json{{"valor", b.fuso}});
  }
  recusar_nome_do_ativo(b.symbol, b.broker);
  // The symbol as the asset list shows it names the folder too, so that the symbol and broker the
  // screens read from the list find the asset again.
  const std::string simbolo = data::auto_detect(b.symbol).symbol();
  // The file's own timeframe goes with the asset: only it and longer ones can be made from its bars.
  // Read with the analysis's checks, so that what the analysis passed is what gets installed.
  data::ExportRead lido = valor_ou_execucao_400([&] { return data::read_export(b.path); });
  const fs::path pasta = data::asset_dir(simbolo, b.broker);
  const auto guardado = data::held_asset(pasta);
  if (guardado) conferir_substituicao(app, b, simbolo, *guardado, lido.series);
  Json extra{{"base_tf", data::detect_tf(lido.series)}};
  bool substituiu = false;
  if (guardado) {
    // The very bars held, imported again under the name they are held by (a second click, the same
    // file twice): nothing was replaced, so the record of the replacements stays as it was instead
    // of telling one more. Under another spelling the asset's name gives way, which is told.
    const Json manifesto = data::read_manifest(pasta);
    substituiu = guardado->symbol != simbolo || guardado->broker != b.broker ||
                 !mesmas_barras(pasta, *guardado, lido.series);
    if (substituiu)
      extra["substituicao"] = registro_da_substituicao(*guardado, manifesto, app.relogio());
    else if (const Json& s = py::member(manifesto, "substituicao"); s.is_object())
      extra["substituicao"] = s;
  } else if (const auto lixo = data::trash_entries(pasta.filename().string(), pasta.parent_path());
             !lixo.empty()) {
    // The id's last asset went to the trash: the factories made on it read these bars now, and their
    // Market station says so as it would of a replacement.
    if (const auto removido = data::held_asset(lixo.back())) {
      extra["substituicao"] =
          registro_da_substituicao(*removido, data::read_manifest(lixo.back()), app.relogio());
      extra["substituicao"]["removido"] = true;
    }
  }
  Json man;
  try {
    man = valor_ou_execucao_400([&] {
      return data::install(simbolo, b.broker, lido.series, app.relogio(), "csv", std::nullopt, {}, extra);
    });
  } catch (const std::exception& e) {
    // What the disk or the file-size limit refused is said as every write says it; the minute file
    // is the one that grows.
    if (auto erro = sem_lugar_no_disco(e, data::m1_path(pasta).string())) throw *erro;
    throw;
  }
  if (!py::strip(b.fuso).empty())
    man = data::definir_fuso_informado(simbolo, b.broker, b.fuso, app.relogio(), "importacao", {});
  data::descartar_entrada(b.path);
  // What the analysis told, for the import's notice; not part of the stored manifest. The notice
  // tells a replacement only when this import made one.
  lido.findings.write_to(man);
  if (guardado && !substituiu) man.erase("substituicao");
  man["min_bars"] = static_cast<int64_t>(data::MIN_MINING_BARS);
  return json(man);
}

Resposta assets_comissao(const Aplicacao&, Chamada& c) {
  ComissaoIn b;
  b.preencher(c.corpo);
  return json(data::definir_comissao(b.symbol, b.broker, b.conta, b.comissao));
}

Resposta assets_fuso(const Aplicacao& app, Chamada& c) {
  FusoAtivoIn b;
  b.preencher(c.corpo);
  return json(data::definir_fuso_informado(b.symbol, b.broker, b.fuso, app.relogio(), "dados", {}));
}

// The factories that read an asset, and whether each mines it now.
Resposta assets_fabricas(const Aplicacao& app, Chamada& c) {
  const std::string aid =
      data::asset_id(c.query["symbol"].get<std::string>(), c.query["broker"].get<std::string>());
  return json(Json{{"asset_id", aid}, {"fabricas", em_json(fabricas_do_ativo(app, aid))}});
}

// A removed asset is mined no longer: the jobs of the factories mining it are asked to stop, and
// the answer names them in `paradas` (absent when none was).
Resposta assets_remove(const Aplicacao& app, Chamada& c) {
  AssetRefIn b;
  b.preencher(c.corpo);
  const Json feito = data::remove(b.symbol, b.broker, app.relogio(), {});
  Json r = Json::object();
  r["removed"] = py::member(feito, "removed");
  r["lixeira"] = py::member(feito, "lixeira");
  const std::string lixeira = py::str_or_empty(r["lixeira"]);
  if (!lixeira.empty()) r["aviso"] = i18n::t_or_key("erro.lixeira", Json{{"lixeira", lixeira}});
  Json paradas = Json::array();
  if (py::truthy(r["removed"])) {
    for (const auto& f : fabricas_do_ativo(app, data::asset_id(b.symbol, b.broker))) {
      if (!f.minerando) continue;
      if (const auto job = app.runner().active_for_run(f.id)) app.runner().stop(job->id);
      paradas.push_back(f.nome);
    }
  }
  if (!paradas.empty()) r["paradas"] = std::move(paradas);
  return json(r);
}

std::optional<Json> gap_stats(std::span<const double> open, std::span<const double> close,
                              std::optional<std::span<const py::TimeNs>> time) {
  const std::size_t n = std::min(open.size(), close.size());
  if (n < 3) return std::nullopt;
  std::vector<double> finitos;
  finitos.reserve(n - 1);
  std::size_t pior = 0;
  double maior = -1.0;
  for (std::size_t j = 0; j + 1 < n; ++j) {
    const double g = std::fabs(open[j + 1] - close[j]);
    if (!std::isfinite(g)) continue;
    finitos.push_back(g);
    if (g > maior) {  // strictly larger: the earliest of equal gaps stays
      maior = g;
      pior = j;
    }
  }
  if (finitos.empty()) return std::nullopt;
  Json r = Json::object();
  r["gap_med"] = py::round(py::np_median(finitos), 5);
  r["gap_p99"] = py::round(py::np_percentile(finitos, 99.0), 5);
  r["gap_worst"] = py::round(maior, 5);
  std::string quando;
  bool fim_de_semana = false;
  if (time && time->size() >= n) {
    constexpr py::TimeNs minuto = 60'000'000'000;
    const auto ao_minuto = [](py::TimeNs t) { return t == py::NaT ? t : t - (((t % minuto) + minuto) % minuto); };
    const py::TimeNs depois = ao_minuto((*time)[pior + 1]), antes = ao_minuto((*time)[pior]);
    if (depois != py::NaT) quando = py::strftime(depois, "%Y-%m-%d %H:%M");
    if (depois != py::NaT && antes != py::NaT) fim_de_semana = depois - antes > 1440 * minuto;
  }
  r["gap_worst_at"] = quando;
  r["gap_worst_weekend"] = fim_de_semana;
  return r;
}

void ordem_por_ratio(std::vector<Json>& rows) {
  const auto chave = [](const Json& r) {
    const Json& ratio = py::member(r, "ratio");
    const bool nulo = !ratio.is_number();
    return std::pair<bool, double>(nulo, nulo ? 0.0 : -ratio.get<double>());
  };
  std::stable_sort(rows.begin(), rows.end(), [&](const Json& a, const Json& b) { return chave(a) < chave(b); });
}

}  // namespace quarnet::app::server
