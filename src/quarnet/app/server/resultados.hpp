#pragma once
// The strategy results routes: lists of a factory's strategies as rows for the grid, one strategy
// in full, what a deletion would touch, deletion, archiving and the strategies not in use.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/registros.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/data/ohlcv.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/json_writer.hpp"

namespace quarnet::app::server {

// A stored strategy turned into the row every list sends: data context, idea, engine-age flag,
// the stage a re-measure failed at, the number the user knows it by; no rule sentence; profit
// factors of the older yardstick withheld. `s` is completed in place and returned.
Json linha_estrategia(Json s, const Json& run);
// The same rows for many strategies of one factory: what they share is worked out once (the
// factory's configuration, and what each distinct stored context gives a row, since the strategies
// of one mining round share their context text). `run` must outlive the object. A row read for a
// list (bank::StrategyListRow) must be readable: the lists answer the others as unreadable.
class LinhasDaFabrica {
 public:
  explicit LinhasDaFabrica(const Json& run);
  Json linha(Json s);
  Json linha(factory::bank::StrategyListRow s);
  // The text of linha(s) written with `w`, byte for byte, without building the row: the stored
  // columns go out as they stand and the stored metrics are read only for the members the row
  // needs. The list's byte-for-byte test holds the two together.
  void escrever(py::JsonWriter& w, const Json& s);
  void escrever(py::JsonWriter& w, const factory::bank::StrategyListRow& s);

 private:
  struct DoContexto {
    std::string symbol, timeframe, preset, preset_label;
    bool presumido = false;
  };
  // Orders the memo's keys and the views looked up in it alike.
  struct MenorChave {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return std::pair<std::string_view, bool>(a.first, a.second) < std::pair<std::string_view, bool>(b.first, b.second);
    }
  };
  static Json completar(Json s, const DoContexto& c, const std::optional<Json>& m, int64_t numero);
  void escrever(py::JsonWriter& w, const Json& s, const DoContexto& c, std::optional<std::string_view> texto_metricas,
                const std::function<int64_t()>& numero);
  DoContexto calcular(const Json& ctx) const;
  const DoContexto& do_contexto(const Json& s);
  const DoContexto& do_contexto(const factory::bank::StrategyListRow& s);
  // The memo's entry for a stored context text and presumed flag; `contexto` gives the context
  // when the entry is new.
  const DoContexto& do_contexto(std::string_view texto, bool presumido, const std::function<Json()>& contexto);

  const Json& run_;
  const Json cfg_;
  std::map<std::pair<std::string, bool>, DoContexto, MenorChave> memo_;
  DoContexto avulso_;
};
// The number the user knows a strategy by: its origem_sid when set and not zero, else `id`.
int64_t numero_de(const Json& s, int64_t id);
int64_t numero_de(const factory::bank::StrategyRow& s);
int64_t numero_de(const factory::bank::StrategyListRow& s);
// The genome of banked strategy row `s` (id `sid`) of the bank at `banco`. A row whose stored record
// cannot be read or whose genome does not convert (warned of once) is refused in words: 409
// erro.estrategia_ilegivel (id). The lists show such a row as unreadable.
factory::genome::GenomePtr genoma_legivel(const Json& s, int64_t sid, const std::string& banco);
// The same for a row read as stored (bank::StrategyRow::como_guardada).
factory::genome::GenomePtr genoma_legivel(const factory::bank::StrategyRow& s, const std::string& banco);
// 409 erro.estrategia_ilegivel (id) in words for a row one of whose columns holds a BLOB (warned of
// once): the detail answers the row as it stands, in JSON, which has no form for one (an origin
// stored as text is shown as text).
void exigir_colunas_em_json(const factory::bank::StrategyRow& s, const std::string& banco);
// Why a row's stored origin (origem_sid) does not read as the number the row is shown by; nothing
// for one that reads or is empty.
std::optional<std::string> origem_ilegivel(const Json& origem);
// 409 erro.estrategia_ilegivel (id) in words for a row whose origin does not read (warned of once),
// as the lists show it unreadable: the routes that number the strategy by its origin (its report,
// advisor and package) refuse it before anything of it is read.
void exigir_origem_legivel(const factory::bank::StrategyRow& s, const std::string& banco);
// The price file named by a data context, or 409 `chave` when none is named or it is gone.
std::string arquivo_de_precos(const Json& rc, const char* chave = "erro.dados_originais");
// The peer window the strategy's blocks read (null when none), or 409 erro.vizinho_sem_dado
// {ativo, tf} when the named peer's data is missing.
factory::funnel::PeerSeries vizinho_ou_409(const Json& rc, const factory::genome::Genome& g,
                                           const factory::data::OhlcvView& serie);
// The stage at which the latest re-measure failed ("" when it did not fail or never ran).
std::string reprovaria_hoje(const Json& m);
// Withholds `pf` (and the R-multiple keys of the metrics) unless the metrics were measured on money.
Json pf_so_em_dolar(Json s);
// The rule sentence in `lang` ("pt" or "en"; anything else: the current language): the stored
// Portuguese sentence for "pt", else a fresh rendering with the birth context's stop and target
// modes; the stored sentence (with a logged warning) when rendering fails.
std::string regra_no_idioma(const Json& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma = nullptr);
std::string regra_no_idioma(const factory::bank::StrategyRow& s, const Json& ctx, std::string_view lang,
                            const factory::genome::Genome* genoma = nullptr);
// The rule a refined strategy's parent had (its `metrics`: the daughter's stored measures), in
// `lang`: told again from the parent's genome the refinement kept, else the stored Portuguese text
// when `lang` is Portuguese; "" when neither is there.
std::string regra_da_mae_no_idioma(const Json& metrics, const Json& ctx, std::string_view lang);

// The strategy as stored (Databank::strategy_row_como_guardada) and its factory's row, read on
// `b`; 404 erro.estrategia without a row.
std::pair<factory::bank::StrategyRow, Json> estrategia_e_fabrica(factory::bank::Databank& b, int64_t sid);

// A stored strategy rebuilt for the funnel: its genome, the bars of its mining window and a funnel
// configuration with its birth costs, split and stop band and the factory's current stages.
// 409 erro.dados_originais when the price file is gone.
struct Esteira {
  factory::genome::GenomePtr genome;
  std::shared_ptr<const factory::data::Ohlcv> ohlcv;
  factory::funnel::FunnelConfig cfg;
};
Esteira preparo_da_esteira(const factory::bank::StrategyRow& s, const Json& run);

// Runs one banked strategy through today's funnel on its own data, stores the new metrics (the
// status stays) and answers the outcome with the strategy's fresh row. 404 erro.estrategia.
Json remedir_uma(const std::string& db_path, int64_t sid);

// Re-runs the other-timeframe and other-market stages of one banked strategy and merges their
// figures into its metrics; a stage whose money or trade figures disagree with figures of the same
// engine is left unwritten and reported.
Json rerodar_vizinhos(const std::string& db_path, int64_t sid);
// Whether a stage's fresh figures (keys already prefixed with the stage) disagree with the stored
// ones: a money or trade figure (key ending in net_... or trades_...) that both hold, more than 0.01
// apart.
bool diverge_das_guardadas(const Json& prefixadas, const Json& guardadas);

// The studio's sweep of one stored strategy's neighbourhood on the in-sample part of its mining data,
// with its birth execution settings and stop band, and on request the refinement judged on the
// out-of-sample part; texts in the current language. `axes`: names separated by commas (blanks
// around each trimmed, empty ones dropped; none: every axis). Stores nothing. 404 erro.estrategia,
// 409 erro.dados_originais_estudio, erro.vizinho_sem_dado.
Json estudio_da_estrategia(const Aplicacao& app, int64_t sid, bool refinar, const std::string& axes);
// The axis list of the studio's `axes` text, in its order and with its repeats.
std::vector<std::string> eixos_do_pedido(std::string_view axes);
// The plateau summary as answered: pct_viz_lucrativos, razao_mediana and plato rounded to 4
// decimals when numbers, every other key (and a null) as it is.
Json round_plato(const Json& plato);

// The bars of the same span at `tf` (upper case) for a strategy mined on `base_tf`: a finer
// timeframe from the asset's own stored file (symbol and broker of the context or of its saved
// settings), a coarser one resampled from `ohlcv`. 409 erro.tf_sem_dado (tf) when neither gives
// 200 bars, or when `tf` is off the ladder M5 .. D1.
factory::data::Ohlcv ohlcv_no_tf(const std::string& tf, const std::string& base_tf,
                                 const factory::data::OhlcvView& ohlcv, const Json& ctx);
// The strategy report of banked strategy `sid` at timeframe `tf` ("" for its own) with the rule in
// `lang`: the report of the mining window plus strategy, timeframes, contexto and fuso. Stores a
// new broker time-zone stamp when the panel brings one. 404 erro.estrategia, 409
// erro.dados_originais_relatorio, erro.tf_sem_dado, erro.vizinho_sem_dado. Read and stored on the
// caller's connection `b`.
Json relatorio_da_estrategia(Aplicacao& app, factory::bank::Databank& b, int64_t sid, const std::string& tf,
                             const std::string& lang);
// A factory's strategies list (GET /api/runs/{run_id}/strategies; `status` "" for every one) as
// the route writes it while it reads the rows: its text (json()'s form), and that text in the
// gzip form the route sends to a client that takes gzip (absent when zlib fails).
std::string texto_da_lista(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by);
std::optional<std::string> gzip_da_lista(Aplicacao& app, int64_t run_id, const std::string& status,
                                         const std::string& order_by);
// The same list as one value, every row read before any is turned into its list row, as the
// route made it before: for tests and benchmarks that hold the two side by side.
Json test_lista_de_uma_vez(Aplicacao& app, int64_t run_id, const std::string& status, const std::string& order_by);

// The same report as the text of the route's answer (json()'s form), written as it is made.
std::string texto_do_relatorio(Aplicacao& app, int64_t sid, const std::string& tf, const std::string& lang);

}  // namespace quarnet::app::server
