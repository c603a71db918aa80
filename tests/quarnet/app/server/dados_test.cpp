// The market-data routes through real requests: ladder fit, frequency scan, instruments with their
// ATR and gaps, and the CSV files of the price-data folder.
#include "quarnet/app/server/dados.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <optional>
#include <thread>

#include "platform/files.hpp"
#include "platform/memory.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/app/server/servidor_de_teste.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/instrument.hpp"
#include "quarnet/factory/data/mt5.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/settings/settings.hpp"
#include "support/simulador.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace quarnet::app::server {
namespace {

namespace fs = std::filesystem;
using py::Json;
using teste::Recebida;
using teste::ServidorDeTeste;

constexpr int64_t kMinuto = 60;

// A bar file in the terminal's export layout: `n` bars `passo_s` seconds apart from `inicio`
// (seconds since 1970); prices from `preco(i)` (open = previous close unless `abertura` says
// otherwise). `sem_tempo` leaves the date and time columns out; `sep` separates the fields.
struct Barras {
  // The defaults give 100 hourly bars, a little over four days, with date, time and all four
  // prices. A test names only the members it changes.
  int n = 100;
  int64_t passo_s = 3600;
  int64_t inicio = 1704153600;  // 2024-01-02 00:00 (a Tuesday)
  char sep = ',';
  bool sem_tempo = false;
  bool sem_close = false;
  std::function<double(int)> abertura;       // optional open of bar i
  std::function<bool(int)> pular;            // optional: leave bar i out
};

// The closes follow a fixed wave, so each run writes the same file: close i is 100 + 5 sin(0.37 i)
// + 0.01 (i mod 7). High and low lie 0.5 beyond the open and the close, so the prices of a bar
// agree with each other whatever `abertura` returns. Bar 0 opens and closes at 100, with 100.5 and
// 99.5 as its ends.
std::string csv(const Barras& b) {
  const std::string s(1, b.sep);
  std::string out = b.sem_tempo ? "" : "Date" + s + "Time" + s;
  out += "Open" + s + "High" + s + "Low" + s + (b.sem_close ? "" : "Close" + s) + "Volume\n";
  double anterior = 100.0;
  for (int i = 0; i < b.n; ++i) {
    // The skipped bar keeps its place in time, so the file has a hole there and the bars after it
    // do not move up. `anterior` is left alone too: the next bar opens at the close of the last
    // bar written.
    if (b.pular && b.pular(i)) continue;
    const double fecha = 100.0 + 5.0 * std::sin(i * 0.37) + 0.01 * (i % 7);
    const double abre = b.abertura ? b.abertura(i) : anterior;
    const double alta = std::max(abre, fecha) + 0.5, baixa = std::min(abre, fecha) - 0.5;
    anterior = fecha;
    char linha[256];
    if (!b.sem_tempo) {
      const py::TimeNs t = (b.inicio + b.passo_s * i) * 1'000'000'000;
      out += py::strftime(t, "%Y.%m.%d") + s + py::strftime(t, "%H:%M:%S") + s;
    }
    if (b.sem_close)
      std::snprintf(linha, sizeof linha, "%.5f%c%.5f%c%.5f%c%d\n", abre, b.sep, alta, b.sep, baixa, b.sep, 100 + i);
    else
      std::snprintf(linha, sizeof linha, "%.5f%c%.5f%c%.5f%c%.5f%c%d\n", abre, b.sep, alta, b.sep, baixa, b.sep,
                    fecha, b.sep, 100 + i);
    out += linha;
  }
  return out;
}

std::string cod(const std::string& s) {  // percent-encodes a query value
  std::string out;
  // The byte is read as unsigned because isalnum may not be given a negative value, and because a
  // signed one would print as more than two hex digits. A space becomes %20 and a slash %2F, while
  // the letters of a UTF-8 path go byte by byte.
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') out += static_cast<char>(c);
    else {
      char h[4];
      std::snprintf(h, sizeof h, "%%%02X", c);
      out += h;
    }
  }
  return out;
}

class Dados : public app::teste::ComPasta {
 protected:
  // Two folders side by side: `dados` is the price-data folder the server is told about, `fora`
  // stands for any other place on the disk. The variables are set before a test makes its server.
  // Portuguese is fixed because some tests compare words such as the separator names literally.
  void SetUp() override {
    ComPasta::SetUp();
    ::setenv("QUARNET_DB", (dir / "databank.sqlite").c_str(), 1);
    pasta_ = dir / "dados";
    fs::create_directories(pasta_);
    ::setenv("QUARNET_DATA", pasta_.c_str(), 1);
    fora_ = dir / "fora";
    fs::create_directories(fora_);
    i18n::definir_idioma("pt");
  }
  void TearDown() override {
    ::unsetenv("QUARNET_DB");
    ::unsetenv("QUARNET_DATA");
    ComPasta::TearDown();
  }
  std::string arquivo(const fs::path& pasta, const std::string& nome, const std::string& texto) {
    quarnet::testing::write_text(pasta / nome, texto);
    return (pasta / nome).string();
  }
  // Every file below the price-data folder, as paths relative to it.
  std::vector<std::string> conteudo() const {
    // Sorted because a directory is walked in no promised order, and the tests compare the whole
    // list.
    std::vector<std::string> r;
    for (const auto& e : fs::recursive_directory_iterator(pasta_))
      if (e.is_regular_file()) r.push_back(fs::relative(e.path(), pasta_).string());
    std::sort(r.begin(), r.end());
    return r;
  }
  static std::string multipart(const std::string& limite, const std::string& arquivo, const std::string& conteudo,
                               const std::vector<std::pair<std::string, std::string>>& campos = {}) {
    // The text fields go before the file. The line break ahead of each boundary belongs to the
    // delimiter and not to the content, so the file arrives exactly as given; the two dashes after
    // the last boundary end the body.
    std::string s;
    for (const auto& [k, v] : campos)
      s += "--" + limite + "\r\nContent-Disposition: form-data; name=\"" + k + "\"\r\n\r\n" + v + "\r\n";
    s += "--" + limite + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + arquivo +
         "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + conteudo + "\r\n";
    return s + "--" + limite + "--\r\n";
  }
  fs::path pasta_, fora_;
};

// ---- ladder fit ---------------------------------------------------------------------------------

TEST_F(Dados, EscadaCabe) {
  ServidorDeTeste s;
  // One step risks 10 * 0.1 * 1 = 1.0. With a ceiling of 2, three orders fit if their joint risk
  // is 1.44 but only one if it is 4.69; with 0.5 not even a single step fits, and 0 means no
  // ceiling. In the case with spacing 0.5, 21.0 is 10 + 11 and 19.0 is 10 + 9: the second order
  // lies one step of 1.0 further from or nearer to the stop.
  const struct {
    const char* query;
    const char* esperado;  // the whole answer
  } casos[] = {
      {"degraus=3&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=0",
       R"({"pedidos":3,"cabe":{"primeiro":3,"ultimo":3},"risco_cheia":{"primeiro":4.69,"ultimo":1.44},"risco_degrau":1.0,"teto_risco":0.0})"},
      {"degraus=3&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=2",
       R"({"pedidos":3,"cabe":{"primeiro":1,"ultimo":3},"risco_cheia":{"primeiro":4.69,"ultimo":1.44},"risco_degrau":1.0,"teto_risco":2.0})"},
      {"degraus=3&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=0.5",
       R"({"pedidos":3,"cabe":{"primeiro":0,"ultimo":0},"risco_cheia":{"primeiro":4.69,"ultimo":1.44},"risco_degrau":1.0,"teto_risco":0.5})"},
      // spacing 0.5 ATR of 2.0: steps 1.0 apart; a point value of 0 reads as 1.0
      {"degraus=2&risco=10&atr=2&lot=1&point_value=0&max_risk_money=0&espaco=0.5",
       R"({"pedidos":2,"cabe":{"primeiro":2,"ultimo":2},"risco_cheia":{"primeiro":21.0,"ultimo":19.0},"risco_degrau":10.0,"teto_risco":0.0})"},
      {"degraus=0&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=0", R"("pedidos":1,)"},
      {"degraus=-3&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=0", R"("pedidos":1,)"},
      {"degraus=35&risco=10&atr=4&lot=0.1&point_value=1&max_risk_money=0", R"("pedidos":20,)"},
      {"degraus=3&risco=10&atr=4&lot=0&point_value=1&max_risk_money=0", R"({"cabe":null})"},
      {"degraus=3&risco=10&atr=0&lot=0.1&point_value=1&max_risk_money=0", R"({"cabe":null})"},
      {"degraus=3&risco=0&atr=4&lot=0.1&point_value=1&max_risk_money=0", R"({"cabe":null})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.query);
    Recebida r = s.get(std::string("/api/escada/cabe?") + c.query);
    EXPECT_EQ(r.status, 200);
    // A search and not an equality, because three cases name only the order count: 0 and -3 are
    // raised to 1, and 35 is lowered to 20. A lot, ATR or risk of 0 leaves nothing to compute and
    // answers a null fit, still with status 200.
    EXPECT_NE(r.corpo.find(c.esperado), std::string::npos) << r.corpo;
  }
  // A fraction, a word and a missing `risco` are refused as a malformed query, unlike the zero
  // values above.
  for (const char* q : {"degraus=2.5&risco=1&atr=1&lot=1&point_value=1&max_risk_money=0",
                        "degraus=x&risco=1&atr=1&lot=1&point_value=1&max_risk_money=0",
                        "degraus=2&atr=1&lot=1&point_value=1&max_risk_money=0"}) {
    SCOPED_TRACE(q);
    EXPECT_EQ(s.get(std::string("/api/escada/cabe?") + q).status, 422);
  }
}

// ---- frequency scan -----------------------------------------------------------------------------

TEST_F(Dados, OrdemPorRatio) {
  // The highest ratio comes first and rows without one go last. Rows that tie, or that both lack a
  // ratio, keep the order they came in: M5 stays before M15 at 3.0, and H1 before H4 when both are
  // null.
  auto linha = [](const char* tf, Json ratio) { return Json{{"ratio", ratio}, {"timeframe", tf}}; };
  const struct {
    std::vector<Json> linhas;
    std::vector<std::string> ordem;
  } casos[] = {
      {{linha("M5", 2.5), linha("M15", nullptr), linha("H1", 7.0)}, {"H1", "M5", "M15"}},
      {{linha("M5", 3.0), linha("M15", 3.0), linha("H1", nullptr), linha("H4", nullptr)}, {"M5", "M15", "H1", "H4"}},
      {{linha("M5", nullptr), linha("M15", 0.5)}, {"M15", "M5"}},
  };
  // Copied on purpose: the function sorts the rows in place and the table is const.
  for (auto c : casos) {
    std::string nomes;
    for (const auto& l : c.linhas) nomes += l.dump() + " ";
    SCOPED_TRACE(nomes);
    ordem_por_ratio(c.linhas);
    std::vector<std::string> obtida;
    for (const auto& l : c.linhas) obtida.push_back(l["timeframe"]);
    EXPECT_EQ(obtida, c.ordem);
  }
}

TEST_F(Dados, VarreduraDeFrequencia) {
  // Three days of M5 bars; hour 23 holds bars on the first day only (12 bars).
  Barras b{.n = 3 * 288, .passo_s = 300};
  // A day has 288 bars of five minutes and hour 23 starts at bar 23 * 12 = 276. From the second
  // day on, bars 276 to 287 are left out, so hour 23 keeps 12 bars while each other hour has 36.
  b.pular = [](int i) { return (i % 288) >= 23 * 12 && i >= 288; };
  const std::string m5 = arquivo(fora_, "XAUUSD_M5.csv", csv(b));
  const std::string sem_tempo = arquivo(fora_, "semtempo.csv", csv(Barras{.n = 200, .sem_tempo = true}));
  ServidorDeTeste s;
  auto scan = [&](const std::string& arq, const std::string& tfs) {
    Recebida r = s.get("/api/frequency-scan?symbol=XAUUSD&csv_path=" + cod(arq) + "&timeframes=" + cod(tfs));
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.json();
  };
  // The rows come in the order of their ratio, which depends on the prices, so the names are
  // sorted before they are compared.
  const auto tfs_de = [](const Json& j) {
    std::vector<std::string> v;
    for (const auto& r : j["rows"]) v.push_back(r["timeframe"]);
    std::sort(v.begin(), v.end());
    return v;
  };
  {
    // Blanks around a name are trimmed and empty entries dropped, but a repeated timeframe is
    // scanned twice.
    const Json j = scan(m5, " M5 , ,H1,M5");
    EXPECT_EQ(tfs_de(j), (std::vector<std::string>{"H1", "M5", "M5"}));
    EXPECT_EQ(j["unavailable"], Json::array());
    // The 23 hours measured are 0 to 22. Hour 23, with its 12 bars, is too thin to measure and is
    // reported in hours_skipped with its count instead of vanishing without a word.
    EXPECT_EQ(j["by_hour"].size(), 23u);
    EXPECT_EQ(j["by_hour"][0]["timeframe"], "M5");
    EXPECT_EQ(j["hours_skipped"], Json::parse(R"([{"hour":23,"bars":12}])"));
    EXPECT_EQ(j["hours_note"], i18n::t("dados.freq.nota.horas"));
    EXPECT_EQ(j["spec_source"], "catalogo");
    const auto& r0 = j["rows"][0];
    // No spread column: the contract's typical spread, no bar with a spread.
    const auto spec = factory::data::auto_detect("XAUUSD", 100.0);
    EXPECT_EQ(r0["spread_points"], py::round(spec.typical_spread_pts(), 2));
    EXPECT_EQ(r0["spread_bars"], 0);
    EXPECT_EQ(r0["spread_cobertura_pct"], 0.0);
    EXPECT_TRUE(r0["piso_corretora"].is_null());  // catalogue contracts have no minimum stop
    EXPECT_EQ(j["min_stop_pts"], 0.0);
    // The money and point figures follow from the prices, so they are checked against other fields
    // of the same answer: points are the ATR divided by the tick size, and the two-ATR risk is
    // twice the ATR in money.
    EXPECT_DOUBLE_EQ(r0["atr_pontos"].get<double>(), r0["atr"].get<double>() / j["tick_size"].get<double>());
    EXPECT_DOUBLE_EQ(r0["risco_2atr"].get<double>(), 2 * r0["atr_dinheiro"].get<double>());
    // Ratio order, highest first.
    for (std::size_t i = 1; i < j["rows"].size(); ++i)
      EXPECT_GE(j["rows"][i - 1]["ratio"].get<double>(), j["rows"][i]["ratio"].get<double>());
  }
  {
    // H1 has 3 bars an hour: no measurable hour, so the breakdowns come from M5.
    const Json j = scan(m5, "H1,XX,M5");
    EXPECT_EQ(j["unavailable"], Json::array({"XX"}));
    EXPECT_EQ(j["by_hour"][0]["timeframe"], "M5");
    EXPECT_EQ(j["rows"].size(), 2u);
  }
  {
    // An empty list of timeframes is not the same as a missing one. Here nothing is scanned, while
    // the last request of this test leaves the parameter out and gets the four defaults, M5 to H1.
    const Json j = scan(m5, "");
    for (const char* k : {"rows", "by_hour", "by_year", "hours_skipped", "unavailable"}) EXPECT_EQ(j[k], Json::array()) << k;
    EXPECT_EQ(j["hours_note"], i18n::t("dados.freq.nota.horas_ok"));
  }
  {
    const Json j = scan(sem_tempo, "M5,H1");  // resampling needs times
    EXPECT_EQ(j["unavailable"], Json::array({"M5", "H1"}));
    EXPECT_EQ(j["rows"], Json::array());
  }
  {
    // No csv_path and no installed asset: every timeframe unavailable, never an error.
    Recebida r = s.get("/api/frequency-scan?symbol=EURUSD&broker=Nenhuma");
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["unavailable"], Json::array({"M5", "M15", "M30", "H1"}));
  }
}

// ---- instruments --------------------------------------------------------------------------------

TEST_F(Dados, CatalogoEDetector) {
  ServidorDeTeste s;
  i18n::definir_idioma("en");
  const Json lista = s.get("/api/instruments").json()["instruments"];
  ASSERT_EQ(lista.size(), factory::data::catalog().size());
  // The test takes whichever name comes first in the table of translated names and finds its
  // symbol in the catalogue, so it does not depend on one particular instrument staying there.
  const auto& [chave_nome, chave] = factory::data::chave_do_nome().front();
  std::string simbolo;
  for (const auto& [sym, spec] : factory::data::catalog())
    if (spec.name() == chave_nome) simbolo = sym;
  ASSERT_FALSE(simbolo.empty());
  for (const auto& l : lista) {
    if (l["symbol"] == simbolo) EXPECT_EQ(l["name"], i18n::t(chave));
  }
  const Json d = s.get("/api/instruments/detect?symbol=" + simbolo).json();
  // The list is for reading and is translated; the detector gives back the name as the contract
  // stores it. That is why the language was set to English above: in both answers the same text
  // would hide a mix-up.
  EXPECT_EQ(d["name"], chave_nome);  // the stored name, not translated
  EXPECT_EQ(d["symbol"], simbolo);
  EXPECT_EQ(s.get("/api/instruments/detect").status, 422);
}

TEST_F(Dados, GapStats) {
  using py::TimeNs;
  constexpr TimeNs dia = 86400LL * 1'000'000'000;
  const TimeNs sexta = 1704412800LL * 1'000'000'000;  // 2024-01-05, a Friday
  const double nan = std::nan("");
  // A gap is the distance from a close to the next open. With opens 1, 2, 4, 4 and closes 1, 1, 2,
  // 4 the gaps are 1, 3 and 2: the median is 2, the worst 3, and the 99th percentile lies at 0.99
  // * 2 = 1.98 between the sorted values, giving 2.98. A gap next to a missing price is left out
  // and not counted as 0.
  const struct {
    const char* nome;
    std::vector<double> open, close;
    // Without times, or with fewer times than prices, the gaps are still measured, but the moment
    // of the worst one is left blank and the weekend flag stays false. With times, the moment is
    // cut to the minute: the 59 seconds added to the Monday do not show.
    std::optional<std::vector<TimeNs>> time;
    const char* esperado;  // dump of the result, or "" for none
  } casos[] = {
      {"two bars", {1, 2}, {1, 2}, std::nullopt, ""},
      {"no finite gap", {1, nan, nan}, {nan, nan, 3}, std::nullopt, ""},
      {"no time column", {1, 2, 4, 4}, {1, 1, 2, 4}, std::nullopt,
       R"({"gap_med":2.0,"gap_p99":2.98,"gap_worst":3.0,"gap_worst_at":"","gap_worst_weekend":false})"},
      {"open longer than close", {1, 2, 4, 4, 90}, {1, 1, 2, 4}, std::nullopt,
       R"({"gap_med":2.0,"gap_p99":2.98,"gap_worst":3.0,"gap_worst_at":"","gap_worst_weekend":false})"},
      {"a missing close is no gap", {1, 2, 50, 4}, {1, nan, 2, 4}, std::nullopt,
       R"({"gap_med":1.5,"gap_p99":1.99,"gap_worst":2.0,"gap_worst_at":"","gap_worst_weekend":false})"},
      {"equal largest gaps: the earlier", {1, 3, 1, 3}, {1, 1, 1, 1},
       std::vector<TimeNs>{sexta, sexta + dia, sexta + 2 * dia, sexta + 3 * dia},
       R"({"gap_med":2.0,"gap_p99":2.0,"gap_worst":2.0,"gap_worst_at":"2024-01-06 00:00","gap_worst_weekend":false})"},
      {"Friday to Monday", {1, 1, 5}, {1, 1, 1}, std::vector<TimeNs>{sexta - dia, sexta, sexta + 3 * dia + 59'000'000'000},
       R"({"gap_med":2.0,"gap_p99":3.96,"gap_worst":4.0,"gap_worst_at":"2024-01-08 00:00","gap_worst_weekend":true})"},
      {"time shorter than prices", {1, 1, 5}, {1, 1, 1}, std::vector<TimeNs>{sexta, sexta + dia},
       R"({"gap_med":2.0,"gap_p99":3.96,"gap_worst":4.0,"gap_worst_at":"","gap_worst_weekend":false})"},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    std::optional<std::span<const TimeNs>> t;
    // The span only looks into c.time, which lives in the table for the whole loop. Left unset, it
    // tells gap_stats that there is no time column.
    if (c.time) t = std::span<const TimeNs>(*c.time);
    const auto r = gap_stats(c.open, c.close, t);
    EXPECT_EQ(r ? r->dump() : std::string(), c.esperado);
  }
}

TEST_F(Dados, AtrEGaps) {
  // 1,000 H1 bars, each opening at the close before it but bar 100, 40 above it (outside the last
  // 800 bars).
  std::vector<double> fechos;
  // The same formula as the closes in csv(), repeated here because the opens have to be built from
  // the close before them. If one changes without the other, each bar would open with a gap and
  // the small-gap check would fail.
  for (int i = 0; i < 1000; ++i) fechos.push_back(100.0 + 5.0 * std::sin(i * 0.37) + 0.01 * (i % 7));
  Barras b{.n = 1000};
  // Bar 100 lies 100 hours after 2024-01-02 00:00, that is at 2024-01-06 04:00, the moment
  // expected below. The closes are captured by copy, so the function kept in b does not depend on
  // the vector outside.
  b.abertura = [fechos](int i) { return i == 0 ? 100.0 : fechos[i - 1] + (i == 100 ? 40.0 : 0.0); };
  const std::string texto = csv(b);
  const std::string arq = arquivo(fora_, "XAUUSD_H1.csv", texto);
  ServidorDeTeste s;
  const std::string base = "/api/instruments/atr?symbol=XAUUSD&csv_path=" + cod(arq);
  const Json recente = s.get(base + "&timeframe=D1").json();  // the timeframe plays no part
  ASSERT_TRUE(recente["atr"].is_number()) << recente.dump();
  // The last 800 of 1000 bars start at bar 200, so the jump of 40 at bar 100 is out of sight and
  // the other bars open where the one before closed.
  EXPECT_LT(recente["gap_worst"].get<double>(), 1.0);
  EXPECT_EQ(recente["gap_worst_weekend"], false);
  // A date range of 30 bars is too short: the whole series, with its big gap.
  const Json tudo = s.get(base + "&date_from=2024-01-02&date_to=2024-01-02").json();
  // The file carries five decimals, hence a tolerance and not an exact value. The price is the
  // same in both answers because both measures end at the same last bar.
  EXPECT_NEAR(tudo["gap_worst"].get<double>(), 40.0, 1e-4);
  EXPECT_EQ(tudo["gap_worst_at"], "2024-01-06 04:00");
  EXPECT_EQ(tudo["price"], recente["price"]);
  // Nothing to measure: the empty measure alone.
  for (const std::string& alvo : std::vector<std::string>{"/api/instruments/atr?symbol=NADA",
                                 "/api/instruments/atr?symbol=NADA&broker=X",
                                 "/api/instruments/atr?symbol=X&csv_path=" + cod((fora_ / "falta.csv").string()),
                                 "/api/instruments/atr?symbol=X&csv_path=" +
                                     cod(arquivo(fora_, "curto.csv", csv(Barras{.n = 30})))}) {
    SCOPED_TRACE(alvo);
    Recebida r = s.get(alvo);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.corpo, R"({"atr":null})");
  }
  EXPECT_EQ(s.get("/api/instruments/atr").status, 422);
  // A date that cannot be read: said in words, naming it, in the reader's language.
  for (const auto& [campo, data] : std::vector<std::pair<std::string, std::string>>{
           {"date_from", "2024-13-01"}, {"date_from", "ontem"}, {"date_to", "2024-02-3x"}}) {
    // An impossible month, a word and a day with a stray letter: each must be refused as a whole
    // and quoted as it was sent, not read as far as it makes sense.
    SCOPED_TRACE(campo + "=" + data);
    const Recebida r = s.get(base + "&" + campo + "=" + data);
    EXPECT_EQ(r.status, 400) << r.corpo;
    EXPECT_EQ(r.json().value("detail", Json("")), i18n::t("erro.data_invalida", Json{{"data", data}})) << r.corpo;
  }
}

// ---- CSV files of the price-data folder ---------------------------------------------------------

TEST_F(Dados, PreviaEAnalise) {
  const std::string ponto_e_virgula = arquivo(fora_, "pv.csv", csv(Barras{.n = 50, .sep = ';'}));
  const std::string sem_close = arquivo(fora_, "sc.csv", csv(Barras{.n = 50, .sem_close = true}));
  const std::string duas = arquivo(fora_, "duas.csv", csv(Barras{.n = 2}));
  const std::string falta = (fora_ / "falta.csv").string();
  ServidorDeTeste s;
  auto post = [&](const char* rota, const std::string& caminho) {
    return s.post_json(rota, Json{{"path", caminho}}.dump());
  };
  const struct {
    char sep;
    const char* nome;
  } separadores[] = {{',', "vírgula"}, {'	', "TAB"}, {';', "ponto-e-vírgula"}};
  // The two routes report the same finding in different forms: the preview gives the separator's
  // name in words, the analysis the character itself. The same file is written anew on each round.
  for (const auto& c : separadores) {
    SCOPED_TRACE(c.nome);
    const std::string arq = arquivo(fora_, "sep.csv", csv(Barras{.n = 5, .sep = c.sep}));
    EXPECT_EQ(post("/api/data/preview", arq).json()["separator"], c.nome);
    EXPECT_EQ(post("/api/data/analyze", arq).json()["separator"], std::string(1, c.sep));
  }
  {
    const Json p = post("/api/data/preview", ponto_e_virgula).json();
    EXPECT_EQ(p["separator"], "ponto-e-vírgula");
    EXPECT_EQ(p["raw_columns"], Json::parse(R"(["Date","Time","Open","High","Low","Close","Volume"])"));
    EXPECT_EQ(p["mapped"]["Close"], "close");
    EXPECT_EQ(p["missing"], Json::array());
    // The timeframe is not in the file's name or in the request: H1 is worked out from the times
    // of the bars.
    const Json a = post("/api/data/analyze", ponto_e_virgula).json();
    EXPECT_EQ(a["separator"], ";");
    EXPECT_EQ(a["ok"], true);
    EXPECT_EQ(a["bars"], 50);
    EXPECT_EQ(a["timeframe"], "H1");
  }
  {
    Recebida r = post("/api/data/analyze", sem_close);
    EXPECT_EQ(r.status, 200);
    const Json a = r.json();
    // A missing price column is a finding and not an error: the answer is still 200, with ok false
    // and the column named, but without the figures that would need the whole table.
    EXPECT_EQ(a["ok"], false);
    EXPECT_EQ(a["missing"], Json::array({"close"}));
    EXPECT_FALSE(a.contains("bars"));
    EXPECT_FALSE(a.contains("close_median"));
    EXPECT_EQ(post("/api/data/preview", sem_close).json()["missing"], Json::array({"close"}));
  }
  {
    // With only two bars the checks on the prices are still answered, while the date range and the
    // count of repeated times are left out. Readers of this answer must expect those fields to be
    // missing.
    const Json a = post("/api/data/analyze", duas).json();
    EXPECT_EQ(a["bars"], 2);
    EXPECT_TRUE(a.contains("timeframe") && a.contains("bad_high_low") && a.contains("bad_ohlc_range"));
    EXPECT_FALSE(a.contains("date_from"));
    EXPECT_FALSE(a.contains("dup_timestamps"));
  }
  // The price level the screen guesses the symbol from: the median close, the decimals the closes
  // carry and the catalogue symbols quoted that way.
  const struct {
    const char* nome;
    const char* fechos[3];
    Json mediana, casas, palpites;
  } niveis[] = {
      {"eurusd", {"1.08512", "1.08733", "1.09120"}, 1.08733, 5, Json::array({"EURUSD", "GBPUSD"})},
      {"iene", {"151.204", "150.871", "149.950"}, 150.871, 3, Json::array({"USDJPY", "XAGUSD"})},
      {"prata", {"28.514", "28.730", "29.015"}, 28.73, 3, Json::array({"XAGUSD"})},
      {"nenhum", {"7.25", "7.5", "7.75"}, 7.5, 2, Json::array()},
  };
  // The median is the middle one of the three closes, such as 1.08733. The digits are the most
  // that any close carries: 7.25, 7.5 and 7.75 give 2 although one has a single decimal. A level
  // that matches no catalogue symbol gives an empty list, not a nearest guess.
  for (const auto& c : niveis) {
    SCOPED_TRACE(c.nome);
    std::string texto = "Date,Time,Open,High,Low,Close\n";
    // Open, high, low and close are all the same text, so the median and the digits can come only
    // from the values in the table above.
    for (int i = 0; i < 3; ++i)
      texto += "2024.01.02,0" + std::to_string(i) + ":00:00," + c.fechos[i] + "," + c.fechos[i] + "," + c.fechos[i] + "," +
               c.fechos[i] + "\n";
    const Json a = post("/api/data/analyze", arquivo(fora_, std::string(c.nome) + ".csv", texto)).json();
    EXPECT_EQ(a["close_median"], c.mediana);
    EXPECT_EQ(a["price_digits"], c.casas);
    EXPECT_EQ(a["symbol_guesses"], c.palpites);
  }
  const std::string nao_ha = i18n::t("erro.arquivo", Json{{"caminho", falta}});
  // The three routes must refuse a missing file with the same words, naming the path as it was
  // sent.
  for (const char* rota : {"/api/data/preview", "/api/data/analyze", "/api/data/import"}) {
    SCOPED_TRACE(rota);
    Recebida r = post(rota, falta);
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], nao_ha);
  }
  Recebida pasta = post("/api/data/analyze", fora_.string());  // a folder is no file either
  EXPECT_EQ(pasta.status, 400);
  Recebida sanidade = s.post_json("/api/data/sanity", Json{{"csv_path", falta}}.dump());
  EXPECT_EQ(sanidade.status, 400);
  EXPECT_EQ(sanidade.json()["detail"], nao_ha);
  // A file that is no price table at all.
  const std::string lixo = arquivo(fora_, "lixo.csv", "open,high,low,close\nx,1,1,1\n");
  Recebida ruim = post("/api/data/analyze", lixo);
  EXPECT_EQ(ruim.status, 400);
  EXPECT_EQ(ruim.json()["detail"].get<std::string>().rfind(i18n::t("erro.analisar", Json{{"erro", ""}}), 0), 0u);
  // ... and names the cell in words, not the conversion's text.
  const std::string palavras = i18n::t("erro.csv_valor", Json{{"linha", 2}, {"coluna", "open"}, {"valor", "x"}, {"outras", 0}});
  EXPECT_EQ(ruim.json()["detail"], i18n::t("erro.analisar", Json{{"erro", palavras}}));
  // The whole answer, byte for byte: the screen's text as the only member, no header of its own.
  const quarnet::py::DumpOptions compacto{.ensure_ascii = false, .compact = true};
  EXPECT_EQ(ruim.corpo, quarnet::py::dumps(Json{{"detail", i18n::t("erro.analisar", Json{{"erro", palavras}})}}, compacto));
  EXPECT_EQ(ruim.cabecalho("Content-Type"), sanidade.cabecalho("Content-Type"));
  // Only the names of the headers are compared, in order, with those of another 400 answer, since
  // values such as the length differ from one body to the next. A header peculiar to this refusal
  // would show up here.
  std::vector<std::string> nomes, nomes_sanidade;
  for (const auto& [k, v] : ruim.cabecalhos) nomes.push_back(k);
  for (const auto& [k, v] : sanidade.cabecalhos) nomes_sanidade.push_back(k);
  EXPECT_EQ(nomes, nomes_sanidade);
}

TEST_F(Dados, CartaoDeSanidade) {
  const std::string sem_tempo = arquivo(fora_, "st.csv", csv(Barras{.n = 60, .sem_tempo = true}));
  const std::string sem_ohlc = arquivo(fora_, "so.csv", "x,y\n1,2\n");
  ServidorDeTeste s;
  Recebida r = s.post_json("/api/data/sanity", Json{{"csv_path", sem_tempo}}.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  const Json j = r.json();
  // The request names no symbol, so XAUUSD is the default. Without a time column the bars are
  // still counted but span no time, hence 60 bars and 0.0 years.
  EXPECT_EQ(j["spec"]["symbol"], "XAUUSD");
  EXPECT_EQ(j["bars"], 60);
  EXPECT_EQ(j["years"], 0.0);
  EXPECT_EQ(j["card"]["symbol"], "XAUUSD");
  // The defaults: lot 0.01 and a 100-point stop, the same card as given explicitly.
  EXPECT_EQ(s.post_json("/api/data/sanity", Json{{"csv_path", sem_tempo}, {"lot", 0.01}, {"stop_points", 100.0}}.dump())
                .json()["card"],
            j["card"]);
  Recebida ohlc = s.post_json("/api/data/sanity", Json{{"csv_path", sem_ohlc}}.dump());
  EXPECT_EQ(ohlc.status, 400);
  // A table without price columns is refused, and the text has to name what is missing.
  EXPECT_NE(ohlc.json()["detail"].get<std::string>().find("open"), std::string::npos);
}

TEST_F(Dados, EnvioImportacaoEListas) {
  ServidorDeTeste s;
  const std::string limite = "LimiteXyZ";
  const std::string tipo = "multipart/form-data; boundary=" + limite;
  const std::string barras = csv(Barras{.n = 120, .passo_s = 60});
  {
    // The timeframe is checked before anything is stored: the refusal names M7 and the price-data
    // folder is still empty.
    Recebida r = s.pedir("POST", "/api/data/upload", {{"Content-Type", tipo}},
                         multipart(limite, "EURUSD_M1.csv", barras, {{"timeframe", "M7"}}));
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"].get<std::string>().find("M7") != std::string::npos, true) << r.corpo;
    EXPECT_EQ(conteudo(), std::vector<std::string>{});
  }
  {
    Recebida r = s.pedir("POST", "/api/data/upload", {{"Content-Type", tipo}},
                         multipart(limite, "c:\\x\\EURUSD_M1.csv", barras, {{"timeframe", "M5"}}));
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    // The folders in the name sent by the client are dropped, and the chosen timeframe replaces
    // the M1 of the file's name. The bars are regrouped to match: 120 bars of one minute become 24
    // of five.
    EXPECT_EQ(j["name"], "EURUSD_M5");
    EXPECT_EQ(j["timeframe"], "M5");
    EXPECT_EQ(j["bars"], 24);
    EXPECT_EQ(conteudo(), std::vector<std::string>{"EURUSD_M5.csv"});
  }
  {
    const std::string outro = arquivo(fora_, "gbpusd_h1.csv", csv(Barras{.n = 40}));
    Recebida r = s.post_json("/api/data/import", Json{{"path", outro}, {"symbol", "GBPUSD"}}.dump());
    ASSERT_EQ(r.status, 200) << r.corpo;
    // The stored name is made from the symbol in the request and the timeframe found in the bars,
    // not from the source's lower-case file name.
    EXPECT_EQ(r.json()["name"], "GBPUSD_H1");
    EXPECT_TRUE(fs::exists(outro));  // the source stays where it is
  }
  const Json fontes = s.get("/api/data/sources").json();
  EXPECT_EQ(fontes["root"], pasta_.string());
  ASSERT_EQ(fontes["sources"].size(), 2u);
  EXPECT_EQ(fontes["sources"][0]["name"], "EURUSD_M5");
  const Json simbolos = s.get("/api/data/symbols").json()["symbols"];
  // Two files of two symbols, so the list by symbol also has two entries, in alphabetical order.
  ASSERT_EQ(simbolos.size(), 2u);
  EXPECT_EQ(simbolos[0]["symbol"], "EURUSD");
  EXPECT_EQ(simbolos[1]["base_tf"], "H1");
}

// ---- assets from CSV files ----------------------------------------------------------------------

class Ativos : public Dados {
 protected:
  Recebida enviar(ServidorDeTeste& s, const std::string& nome, const std::string& conteudo) {
    return s.pedir("POST", "/api/assets/upload", {{"Content-Type", "multipart/form-data; boundary=" + limite_}},
                   multipart(limite_, nome, conteudo));
  }
  fs::path entrada() const { return pasta_ / "_entrada"; }
  std::vector<std::string> na_entrada() const {
    std::vector<std::string> r;
    std::error_code ec;
    // With the error code the walk over a folder that does not exist yet is simply empty. Without
    // it the constructor would throw before the first upload has made the folder.
    for (const auto& e : fs::directory_iterator(entrada(), ec)) r.push_back(e.path().filename().string());
    std::sort(r.begin(), r.end());
    return r;
  }
  const std::string limite_ = "LimiteAbc";
};

TEST_F(Ativos, EnvioLimpaONomeEGuardaInteiro) {
  ServidorDeTeste s;
  // Everything up to the last slash or backslash goes, then the signs that are not allowed, then
  // dots and blanks at either end. "../../pasta/ouro$%&(1).txt" becomes "ouro1.txt". A name
  // without an ending gets ".csv", and one of which nothing is left becomes "dados.csv". Letters
  // outside ASCII stay.
  const struct {
    std::string nome;
    std::string limpo;
  } casos[] = {
      {"C:\\Users\\eu\\EURUSD M1.csv", "EURUSD M1.csv"},
      {"../../pasta/ouro$%&(1).txt", "ouro1.txt"},
      {"préços_日本-1", "préços_日本-1.csv"},
      {" ..dados.CSV.. ", "dados.CSV"},
      {"...", "dados.csv"},
      {"$$$", "dados.csv"},
      // A name longer than a file name may be is cut before its ending, on a whole letter.
      {std::string(300, 'e') + ".csv", std::string(196, 'e') + ".csv"},
      {[] { std::string c; for (int i = 0; i < 150; ++i) c += "ç"; return c + ".txt"; }(),
       [] { std::string c; for (int i = 0; i < 98; ++i) c += "ç"; return c + ".txt"; }()},
  };
  // The length is counted in bytes and comes to 200 with the ending: 196 letters "e" and ".csv",
  // or 98 letters "ç" of two bytes each and ".txt". Cutting by bytes alone could split a letter in
  // two.
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    Recebida r = enviar(s, c.nome, "abc");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json j = r.json();
    EXPECT_EQ(j["nome"], c.limpo);
    EXPECT_EQ(j["path"], (entrada() / c.limpo).string());
    EXPECT_EQ(j["bytes"], 3);
    EXPECT_EQ(quarnet::testing::read_text(entrada() / c.limpo), "abc");
  }
  // An empty file, one of exactly 1 MiB and one 7 bytes longer: the sizes around a round block,
  // where a loop that copies in pieces could lose or repeat its last part. The changing letter
  // every 4093 bytes makes a piece out of place visible.
  for (const std::size_t n : {std::size_t(0), std::size_t(1) << 20, (std::size_t(1) << 20) + 7}) {
    SCOPED_TRACE(n);
    std::string bytes(n, 'x');
    for (std::size_t i = 0; i < n; i += 4093) bytes[i] = static_cast<char>('a' + i % 26);
    Recebida r = enviar(s, "tam.csv", bytes);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json()["bytes"], n);
    EXPECT_EQ(quarnet::testing::read_text(entrada() / "tam.csv"), bytes);
  }
  // A device name writes nothing; files older than a week went first.
  quarnet::testing::write_text(entrada() / "velho.csv", "v");
  fs::last_write_time(entrada() / "velho.csv", fs::file_time_type::clock::now() - std::chrono::hours(24 * 8));
  // Listed while velho.csv is still there. The clean-up of old files is expected even though the
  // upload itself is refused, so the list afterwards is this one without velho.csv, and with no
  // trace of CON.csv.
  const auto antes = na_entrada();
  Recebida r = enviar(s, "CON.csv", "abc");
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.nome_de_arquivo", Json{{"nome", "CON.csv"}}));
  auto depois = antes;
  std::erase(depois, "velho.csv");
  EXPECT_EQ(na_entrada(), depois);
}

// Two uploads of one name at once: the staged file is one of them, whole.
TEST_F(Ativos, EnviosSimultaneosDoMesmoNome) {
  ServidorDeTeste s;
  // Each upload is 3 MiB of a single letter, so a file put together from both would match neither.
  // The size makes it likely that the two requests really overlap.
  const std::string a(3 << 20, 'a'), b(3 << 20, 'b');
  for (int vez = 0; vez < 3; ++vez) {
    SCOPED_TRACE(vez);
    Recebida ra, rb;
    std::thread ta([&] { ra = enviar(s, "mesmo.csv", a); });
    std::thread tb([&] { rb = enviar(s, "mesmo.csv", b); });
    ta.join();
    tb.join();
    EXPECT_EQ(ra.status, 200);
    EXPECT_EQ(rb.status, 200);
    const std::string ficou = quarnet::testing::read_text(entrada() / "mesmo.csv");
    EXPECT_TRUE(ficou == a || ficou == b) << ficou.size();
    // The folder must hold the one file and nothing else: the loser of the race may not leave a
    // temporary copy behind.
    EXPECT_EQ(na_entrada(), std::vector<std::string>{"mesmo.csv"});
  }
}

// A disk that fills while an upload comes in or while it is staged: the upload is refused in words
// that say what to do (503), naming the file it was writing, and the staging folder is left as it
// was: no part of the upload and no temporary file in it, and the file staged before under the name
// the upload cleans to (another spelling of it among them) as it was. The upload comes in to the
// temporary folder first; a staging folder on another file system (the shared-memory one, where
// this machine has it apart) takes a copy of it, written in turn.
TEST_F(Ativos, EnvioNumDiscoCheioDizOQueFazerENaoDeixaNadaPelaMetade) {
  const fs::path temporaria = fs::temp_directory_path();
  struct stat a {};
  struct stat b {};
  std::optional<fs::path> noutro_disco;
  // Another file system is used only if its device number differs from that of the temporary
  // folder and it can be written to. Where that fails the optional stays empty, and the cases
  // about the staged copy are skipped.
  if (::stat(temporaria.c_str(), &a) == 0 && ::stat("/dev/shm", &b) == 0 && a.st_dev != b.st_dev &&
      ::access("/dev/shm", W_OK) == 0) {
    // mkdtemp writes the chosen name over the XXXXXX in this very string, so it has to be a buffer
    // that can be changed, and it holds the folder's path afterwards.
    std::string modelo = "/dev/shm/qn-entrada-XXXXXX";
    ASSERT_NE(::mkdtemp(modelo.data()), nullptr) << std::strerror(errno);
    noutro_disco = modelo;
  }
  // Made before anything below can fail, so the folder outside the test's own directory is removed
  // on whichever way the test ends, the early return of an ASSERT included.
  const platform::ScopeGuard apagar([&] {
    std::error_code ec;
    if (noutro_disco) fs::remove_all(*noutro_disco, ec);
  });
  if (noutro_disco) {
    // entrada() is built from pasta_ and the server reads QUARNET_DATA, so both have to move to
    // the other file system together.
    pasta_ = *noutro_disco;
    ::setenv("QUARNET_DATA", pasta_.c_str(), 1);
  }
  const std::size_t n = 300'000;
  std::string bytes(n, 'x');
  for (std::size_t i = 0; i < n; i += 997) bytes[i] = static_cast<char>('a' + i % 26);
  const std::string longo = std::string(300, 'e') + ".csv";
  const struct {
    const char* nome;
    std::string arquivo, guardado;  // the upload's name; the name staged before, which it cleans to
    // The budget covers both writings in turn. With n = 300,000, a limit of 150,000 stops the
    // upload halfway; 300,000 lets it in whole and fails on the first byte of the copy; 450,000
    // fails halfway through the copy.
    std::size_t lugar;              // bytes the disk takes before it is full
    bool na_entrada;                // the disk fills as the copy is staged
  } casos[] = {
      {"full at the upload's first byte", "EURUSD_H1.csv", "EURUSD_H1.csv", 0, false},
      {"full halfway through the upload", "C:\\dados\\EURUSD_H1$.csv", "EURUSD_H1.csv", n / 2, false},
      {"full at the staged copy's first byte", "EURUSD_H1.csv", "EURUSD_H1.csv", n, true},
      {"full halfway through the staged copy", "EURUSD (H1).csv", "EURUSD H1.csv", n + n / 2, true},
      {"a name longer than a file name may be, full halfway through the staged copy", longo,
       std::string(196, 'e') + ".csv", n + n / 2, true},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.nome);
    if (c.na_entrada && !noutro_disco) continue;  // the upload is linked into place, never copied
    fs::create_directories(entrada());
    quarnet::testing::write_text(entrada() / c.guardado, "staged before\n");
    const auto antes = na_entrada();
    // Declared before the server so that it is destroyed after it: the server writes through the
    // function this object hands out. A new server for each case gets a fresh budget.
    const quarnet::testing::FullDisk cheio(c.lugar);
    Opcoes op;
    op.escrita = cheio.write();
    ServidorDeTeste s(std::move(op));
    const Recebida r = enviar(s, c.arquivo, bytes);
    EXPECT_EQ(r.status, 503) << r.corpo;
    EXPECT_EQ(na_entrada(), antes);
    EXPECT_TRUE(quarnet::testing::read_text(entrada() / c.guardado) == "staged before\n")
        << "the upload took the place of the file staged before";
    const Json j = r.json();
    const std::string palavras =
        j.is_object() && j["detail"].is_string() ? j["detail"].get<std::string>() : r.corpo;
    // The expected sentence is built with a mark where the path belongs, and the helper gives back
    // the text that stands in its place. The words are thereby checked exactly, and the path can
    // then be judged by itself, since a temporary file's name cannot be known beforehand.
    const auto dito = quarnet::testing::no_lugar_da_marca(
        palavras, i18n::t("erro.disco_cheio", Json{{"caminho", "\x01"}, {"motivo", std::strerror(ENOSPC)}}));
    if (!dito) {
      ADD_FAILURE() << "not the words of a full disk: " << palavras;
      continue;
    }
    if (c.na_entrada) {
      EXPECT_EQ(*dito, (entrada() / c.guardado).string());
    } else {
      // The file the upload was coming into, gone with the request.
      EXPECT_EQ(fs::path(*dito).parent_path(), temporaria) << *dito;
      EXPECT_TRUE(fs::path(*dito).filename().string().starts_with("qn-upload-")) << *dito;
      // Waited for and not checked at once: the temporary file may go a moment after the client
      // has received the answer.
      EXPECT_TRUE(quarnet::testing::ate_que([&] { return !fs::exists(*dito); })) << *dito;
    }
  }
}

TEST_F(Ativos, ImportacaoFusoERemocao) {
  ServidorDeTeste s;
  const std::string barras = csv(Barras{.n = 300, .passo_s = 60});
  auto importar = [&](const std::string& caminho, const std::string& fuso, const std::string& simbolo = "XAUUSD") {
    return s.post_json("/api/assets/import-csv",
                       Json{{"path", caminho}, {"symbol", simbolo}, {"broker", "Minha"}, {"fuso", fuso}}.dump());
  };
  // An installed asset's folder is named by its symbol and broker, joined by two underscores.
  const std::string aid = "XAUUSD__Minha";
  {
    // A bad zone installs nothing and leaves the staged file.
    const std::string staged = enviar(s, "ouro.csv", barras).json()["path"];
    Recebida r = importar(staged, "+25");
    EXPECT_EQ(r.status, 400);
    // The zone is judged before the import does anything lasting, so the trader can correct it and
    // send the same staged path again, as the next step does.
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.fuso_invalido", Json{{"valor", "+25"}}));
    EXPECT_FALSE(fs::exists(pasta_ / aid));
    EXPECT_TRUE(fs::exists(staged));
    // The same file with a stated zone: installed, zone stored, staged file gone.
    r = importar(staged, "UTC+3");
    ASSERT_EQ(r.status, 200) << r.corpo;
    const Json man = r.json();
    EXPECT_EQ(man["symbol"], "XAUUSD");
    EXPECT_EQ(man["broker"], "Minha");
    EXPECT_EQ(man["bars"], 300);
    EXPECT_EQ(man["source"], "csv");
    // Three hours are 3 * 3600 = 10800 seconds. The origin tells a zone stated with the import
    // from one set later through the zone route, which is stored as "dados" below.
    EXPECT_EQ(man["fuso_informado"]["fuso_s"], 10800);
    EXPECT_EQ(man["fuso_informado"]["origem"], "importacao");
    EXPECT_FALSE(fs::exists(staged));
    EXPECT_EQ(factory::data::read_manifest(pasta_ / aid)["fuso_informado"], man["fuso_informado"]);
  }
  {
    // "nao_sei" clears the stated zone; blanks skip the zone step; a file elsewhere stays put.
    const std::string fora = arquivo(fora_, "ouro.csv", barras);
    Recebida r = importar(fora, "   ");
    ASSERT_EQ(r.status, 200) << r.corpo;
    // The zone stored by the first block is gone although this import stated none: importing the
    // asset again does not carry it over.
    EXPECT_FALSE(r.json().contains("fuso_informado"));
    EXPECT_TRUE(fs::exists(fora));
    EXPECT_EQ(s.post_json("/api/assets/fuso", Json{{"symbol", "XAUUSD"}, {"broker", "Minha"}, {"fuso", "ny"}}.dump())
                  .json()["fuso_informado"]["origem"],
              "dados");
    // A zone was set just above, so its absence afterwards is a real effect of this import.
    r = importar(fora, "nao_sei");
    ASSERT_EQ(r.status, 200);
    EXPECT_FALSE(r.json().contains("fuso_informado"));
  }
  {
    const std::string falta = (fora_ / "falta.csv").string();
    Recebida r = importar(falta, "");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.arquivo", Json{{"caminho", falta}}));
    // A file without any time is refused by the reader's checks, in the words that name the column.
    r = importar(arquivo(fora_, "st.csv", csv(Barras{.n = 60, .sem_tempo = true})), "", "EURUSD");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.csv_sem_datas"));
    r = importar(arquivo(fora_, "so.csv", "x,y\n1,2\n"), "", "EURUSD");
    EXPECT_EQ(r.status, 400);
    // Two refused imports for this symbol, and neither may leave a half-made asset folder behind,
    // which the asset list could otherwise pick up.
    EXPECT_FALSE(fs::exists(pasta_ / "EURUSD__Minha"));
  }
  {
    const auto fuso = [&](const char* simbolo, const char* texto) {
      return s.post_json("/api/assets/fuso", Json{{"symbol", simbolo}, {"broker", "Minha"}, {"fuso", texto}}.dump());
    };
    Recebida r = fuso("NADA", "+3");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.ativo_sem_dados", Json{{"ativo", "NADA__Minha"}}));
    EXPECT_EQ(fuso("XAUUSD", "talvez").json()["detail"], i18n::t("erro.fuso_invalido", Json{{"valor", "talvez"}}));
    Json man = factory::data::read_manifest(pasta_ / aid);
    // The manifest is edited by hand to pass for an asset that came from the terminal. A zone may
    // be stated only for assets read from a file, so the same request that would have worked
    // before now gets a 400.
    man["source"] = "mt5";
    factory::data::write_manifest(pasta_ / aid, man);
    r = fuso("XAUUSD", "+3");
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], i18n::t("erro.fuso_so_arquivo"));
  }
  {
    const auto remover = [&](const char* simbolo) {
      return s.post_json("/api/assets/remove", Json{{"symbol", simbolo}, {"broker", "Minha"}}.dump()).json();
    };
    const Json r = remover("XAUUSD");
    EXPECT_EQ(r["removed"], true);
    // Removing leaves the data on the disk: the answer names a folder beside the asset's own, with
    // ".lixeira-" and a further ending in its name. A second removal finds no asset and says so
    // with false, not with an error.
    const std::string lixeira = r["lixeira"];
    EXPECT_EQ(lixeira.rfind((pasta_ / (aid + ".lixeira-")).string(), 0), 0u);
    EXPECT_TRUE(fs::is_directory(lixeira));
    EXPECT_EQ(r["aviso"], i18n::t("erro.lixeira", Json{{"lixeira", lixeira}}));
    EXPECT_EQ(remover("XAUUSD").dump(), R"({"removed":false,"lixeira":null})");
  }
}

// A large minute file analysed and imported again and again, as the trader does with the same
// download: with the allocator tuned as the program tunes it, the server comes back near its idle
// size after each import, not a few hundred megabytes up and growing, import after import.
TEST_F(Ativos, ImportarDeNovoUmArquivoGrandeNaoGuardaMemoria) {
  // Done before the idle size is taken, so that the measure and the imports run under the same
  // allocator settings.
  platform::tune_allocator();
  const std::string caminho = arquivo(fora_, "EURUSD_M1.csv", csv(Barras{.n = 1'000'000, .passo_s = 60}));
  ServidorDeTeste s;
  ASSERT_EQ(s.get("/api/health").status, 200);
  // Taken once the server has answered a request, so that what it needs for merely running is
  // already part of the idle size.
  const std::size_t ocioso = teste::memoria_residente();
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer's allocator keeps freed memory in its own quarantine";
#endif
  // A million bars are 48 MB as columns and the text they are read from is 60 MB: kept after each
  // import, they came to well over 100 MB.
  constexpr std::size_t kFolga = std::size_t{40} << 20;
  // Each round is held against the same idle size and not against the round before. Memory kept a
  // little at a time would pass a comparison from round to round but adds up against a fixed
  // start.
  for (int i = 1; i <= 5; ++i) {
    SCOPED_TRACE("import " + std::to_string(i));
    const Recebida a = s.post_json("/api/data/analyze", Json{{"path", caminho}}.dump());
    ASSERT_EQ(a.status, 200) << a.corpo;
    const Recebida r = s.post_json("/api/assets/import-csv",
                                   Json{{"path", caminho}, {"symbol", "EURUSD"}, {"broker", "Acme"}}.dump());
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(r.json()["bars"], 1'000'000);
    const std::size_t agora = teste::memoria_residente();
    EXPECT_LE(agora, ocioso + kFolga) << "idle " << (ocioso >> 20) << " MiB, now " << (agora >> 20) << " MiB";
  }
}

TEST_F(Ativos, ComissaoDeUmaContaLigada) {
  ServidorDeTeste s;
  const std::string staged = enviar(s, "eu.csv", csv(Barras{.n = 120, .passo_s = 60})).json()["path"];
  ASSERT_EQ(s.post_json("/api/assets/import-csv", Json{{"path", staged}, {"symbol", "EURUSD"}, {"broker", "Acme"}}.dump())
                .status,
            200);
  const fs::path d = pasta_ / "EURUSD__Acme";
  Json man = factory::data::read_manifest(d);
  // The linked accounts are written straight into the manifest, since no terminal takes part.
  // Acme-Demo#5 is the reference account, whose commission must also reach the asset's contract.
  man["contas"] = Json{{"Acme-Demo#5", Json{{"corretora", "Acme"}}}, {"Beta-Live#9", Json{{"corretora", "Beta"}}}};
  man["conta_ref"] = "Acme-Demo#5";
  factory::data::write_manifest(d, man);
  const struct {
    const char* symbol;
    const char* conta;
    double valor;
    int status;
    const char* chave;  // the refusal's key
  } casos[] = {
      {"EURUSD", "Beta-Live#9", 3.0, 200, ""},
      {"EURUSD", "Acme-Demo#5", 7.455, 200, ""},
      {"EURUSD", "Outra#1", 1.0, 400, "erro.conta_nao_ligada"},
      {"EURUSD", "Acme-Demo#5", -0.5, 400, "erro.comissao_invalida"},
  };
  // The order matters: -0.5 is sent for the account that has just received 7.455, so the stored
  // value checked after the loop also shows that a refusal changes nothing.
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.conta) + " " + std::to_string(c.valor));
    Recebida r = s.post_json("/api/assets/comissao",
                             Json{{"symbol", c.symbol}, {"broker", "Acme"}, {"conta", c.conta}, {"comissao", c.valor}}.dump());
    EXPECT_EQ(r.status, c.status);
    if (*c.chave) EXPECT_EQ(r.json()["detail"], i18n::t(c.chave));
  }
  man = factory::data::read_manifest(d);
  EXPECT_EQ(man["contas"]["Beta-Live#9"]["comissao_por_lote"], 3.0);
  // 7.455 has no exact binary form, so which way it rounds is not obvious. The expected value
  // comes from the same rounding function and not from a literal.
  EXPECT_EQ(man["contas"]["Acme-Demo#5"]["comissao_por_lote"], py::round(7.455, 2));
  // Beta's 3.0 stays with its own account. Only the commission of the reference account is copied
  // to the contract.
  EXPECT_EQ(man["spec"]["commission_per_lot"], py::round(7.455, 2));  // the reference account's
  Recebida sem = s.post_json("/api/assets/comissao",
                             Json{{"symbol", "NADA"}, {"broker", "Acme"}, {"conta", "x"}, {"comissao", 1}}.dump());
  // An asset without a manifest has no linked account to set.
  EXPECT_EQ(sem.json()["detail"], i18n::t("erro.conta_nao_ligada"));
}

// The measures of an installed asset: its derived timeframes, and the contract the terminal recorded.
TEST_F(Ativos, MedidasDeUmAtivoInstalado) {
  ServidorDeTeste s;
  const std::string staged = enviar(s, "eu.csv", csv(Barras{.n = 3000, .passo_s = 60})).json()["path"];
  ASSERT_EQ(s.post_json("/api/assets/import-csv", Json{{"path", staged}, {"symbol", "EURUSD"}, {"broker", "Acme"}}.dump())
                .status,
            200);
  Json j = s.get("/api/frequency-scan?symbol=EURUSD&broker=Acme&timeframes=M5,XX,H1").json();
  // 3000 minute bars are enough for 600 bars of M5 and 50 of H1, both derived from the installed
  // series. The unknown XX is reported by itself and does not spoil the other two.
  EXPECT_EQ(j["unavailable"], Json::array({"XX"}));
  EXPECT_EQ(j["rows"].size(), 2u);
  EXPECT_EQ(j["spec_source"], "catalogo");
  const Json atr = s.get("/api/instruments/atr?symbol=EURUSD&broker=Acme&timeframe=M5").json();
  EXPECT_TRUE(atr["atr"].is_number()) << atr.dump();
  EXPECT_EQ(atr["bars"], 600 - 14);  // 600 M5 bars, the first 14 without an ATR(14)
  // A contract recorded from the terminal: it is used, even for prices read from a file.
  const fs::path d = pasta_ / "EURUSD__Acme";
  Json man = factory::data::read_manifest(d);
  // The manifest is changed as if the terminal had recorded the contract; the answer then calls
  // its source "corretora" where it said "catalogo" before. The prices now come from csv_path,
  // which shows that the contract is looked up by symbol and broker and not by where the bars are.
  man["spec"]["spec_source"] = "mt5";
  man["spec"]["tick_size"] = 0.0001;
  man["spec"]["min_stop_pts"] = 20.0;
  factory::data::write_manifest(d, man);
  const std::string arq = arquivo(fora_, "EURUSD_M1.csv", csv(Barras{.n = 3000, .passo_s = 60}));
  j = s.get("/api/frequency-scan?symbol=EURUSD&broker=Acme&timeframes=M5&csv_path=" + cod(arq)).json();
  EXPECT_EQ(j["spec_source"], "corretora");
  EXPECT_EQ(j["tick_size"], 0.0001);
  EXPECT_EQ(j["min_stop_pts"], 20.0);
  // The broker's floor is the minimum stop turned into money for the smallest lot: 20 points of
  // 0.0001 are 0.002 in price, times the point value and the minimum lot.
  EXPECT_DOUBLE_EQ(j["rows"][0]["piso_corretora"].get<double>(),
                   20.0 * 0.0001 * j["point_value"].get<double>() * j["min_lot"].get<double>());
}

// The CSV road end to end: two uploads imported at two brokers, listed beside a loose file.
TEST_F(Ativos, ListaDeAtivos) {
  ServidorDeTeste s;
  EXPECT_EQ(s.get("/api/assets").corpo, R"({"assets":[]})");
  const std::string barras = csv(Barras{.n = 120, .passo_s = 60});
  // Imported in the order Zeta, Alfa, and expected the other way round, so the list cannot simply
  // follow the order of installation.
  for (const char* corretora : {"Zeta", "Alfa"}) {
    const std::string staged = enviar(s, "eu.csv", barras).json()["path"];
    ASSERT_EQ(s.post_json("/api/assets/import-csv",
                          Json{{"path", staged}, {"symbol", "EURUSD"}, {"broker", corretora}}.dump()).status, 200);
  }
  arquivo(pasta_, "GBPUSD_H1.csv", csv(Barras{.n = 60}));  // a loose file
  const Json lista = s.get("/api/assets").json()["assets"];
  ASSERT_EQ(lista.size(), 3u);
  EXPECT_EQ(lista[0]["broker"], "Alfa");
  EXPECT_EQ(lista[1]["broker"], "Zeta");
  // The file placed by hand has no manifest, yet it is listed: its source is "legacy" and its
  // broker the fixed word "importado".
  EXPECT_EQ(lista[2]["source"], "legacy");
  EXPECT_EQ(lista[2]["broker"], "importado");
  for (const auto& a : lista) {
    SCOPED_TRACE(a["asset_id"].dump());
    EXPECT_EQ(a["aba"], "forex");
    EXPECT_EQ(a["icone"]["tipo"], "par");
  }
  // The same symbol at two brokers makes two assets but one base asset, by which they can be
  // grouped.
  EXPECT_EQ(lista[0]["ativo_base"], lista[1]["ativo_base"]);
  EXPECT_EQ(lista[0]["icone"], Json::parse(R"({"tipo":"par","base":"EUR","cotada":"USD"})"));
}

// ---- terminals ----------------------------------------------------------------------------------

class Terminais : public Dados {
 protected:
  // Settings written as a file, as the settings screen leaves them.
  void ajustes(const Json& cfg) { escrever("settings.json", cfg.dump()); }
  // A listener for network clients, admitted by the remote gate.
  struct Rede {
    // The application is declared first so that it is destroyed last: the listener holds a
    // reference to it. The thread captures this object's address, so a Rede must stay where it was
    // made.
    std::unique_ptr<Aplicacao> app;
    std::unique_ptr<Ouvinte> ouvinte;
    std::thread t;
    Rede() {
      Opcoes o;
      // Both checks are replaced by ones that let the client in, so that a 403 in these tests
      // comes from the guards of the routes themselves and not from the gate at the door.
      o.da_mesma_conta = [](const Pedido&) { return true; };
      o.porteiro = [](const Pedido&) { return Decisao{true, "", 0, ""}; };
      app = create_app(std::move(o));
      ouvinte = std::make_unique<Ouvinte>(*app, true);
      // Port 0 lets the system choose a free one, which porta() then reports to the requests.
      // servir() keeps its thread busy, hence a thread of its own, and the wait makes sure that
      // the listener is serving before the first request.
      ouvinte->vincular("127.0.0.1", 0);
      t = std::thread([this] { ouvinte->servir(); });
      quarnet::testing::ate_que([this] { return ouvinte->servindo(); });
    }
    ~Rede() {
      // The order is needed: servir() returns only once it has been told to stop, and joining
      // first would wait for ever.
      ouvinte->parar();
      t.join();
    }
    Recebida pedir(const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
      teste::Conexao c(ouvinte->porta());
      c.enviar(teste::pedido_http(metodo, alvo, ouvinte->porta(), {{"Content-Type", "application/json"}}, corpo));
      return c.receber();
    }
  };
};

// Without the terminal integration: the list is empty but names the saved terminal with its account
// and nickname; the routes that need a terminal answer 409 after their guards.
TEST_F(Terminais, SemIntegracao) {
  // The blanks around the path are part of the test: the answer repeats the saved text as it is
  // and uses that same text as the key for the account and the nickname, although the nickname was
  // stored under the normalised key.
  const std::string salvo = " C:\\MT5\\Acme\\terminal64.exe ";
  ajustes(Json{{"mt5_terminal_path", salvo}, {"mt5_apelidos", Json{{settings::chave_do_terminal(salvo), "Minha"}}}});
  factory::data::guardar_conta_do_terminal(salvo, Json{{"corretora", "Acme"}, {"login", 1}});
  ServidorDeTeste s;
  const Json t = s.get("/api/mt5/terminals").json();
  EXPECT_EQ(t["terminals"], Json::array());
  EXPECT_EQ(t["atual"], salvo);
  EXPECT_EQ(t["contas"][salvo]["corretora"], "Acme");
  EXPECT_EQ(t["apelidos"], (Json{{salvo, "Minha"}}));
  const std::string mt5 = i18n::t("erro.mt5");
  using Rotas = std::vector<std::tuple<std::string, std::string, std::string>>;
  // The routes that take a terminal path.
  const Rotas com_terminal = {{"GET", "/api/mt5/symbols?include_all=1", ""},
                              {"POST", "/api/assets/activate", R"({"mt5_symbol": "EURUSD"})"},
                              {"POST", "/api/assets/update", R"({"symbol": "EURUSD", "broker": "Acme"})"},
                              {"POST", "/api/assets/backfill", R"({"symbol": "EURUSD", "broker": "Acme"})"},
                              {"POST", "/api/assets/ligar", R"({"symbol": "EURUSD", "broker": "Acme"})"}};
  Rotas todas = {{"POST", "/api/mt5/ler_contas", ""}, {"POST", "/api/mt5/import", R"({"symbol": "EURUSD"})"}};
  todas.insert(todas.end(), com_terminal.begin(), com_terminal.end());
  // From this computer, each of these routes passes its guards and then finds no terminal link, so
  // all of them give the same 409 and the same words.
  for (const auto& [metodo, alvo, corpo] : todas) {
    SCOPED_TRACE(alvo);
    Recebida r = s.pedir(metodo, alvo, {{"Content-Type", "application/json"}}, corpo);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.json()["detail"], mt5);
  }
  const Json st = s.get("/api/mt5/status").json();
  EXPECT_EQ(st["available"], false);
  EXPECT_EQ(st["reason"], i18n::t("erro.mt5_sem_pacote"));
  // A network client meets its guard first.
  Rede rede;
  EXPECT_EQ(rede.pedir("POST", "/api/mt5/ler_contas").status, 403);
  EXPECT_EQ(rede.pedir("POST", "/api/mt5/import", R"({"symbol": "EURUSD"})").status, 403);
  // Without a saved terminal the terminal-path guard answers before the missing link.
  ajustes(Json::object());
  // The same missing link, but from the network: the 403 must win over the 409. A client that may
  // not use the route is not told about the state of this computer.
  for (const auto& [metodo, alvo, corpo] : com_terminal) {
    SCOPED_TRACE(alvo);
    Recebida r = rede.pedir(metodo, alvo, corpo);
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["detail"], i18n::t("remoto.erro.mt5_sem_terminal"));
  }
}

TEST_F(Terminais, ContasDeCadaTerminal) {
  testing::SimuladorTemporario sim(Json{{"versao", "5.0.4424"}});
  const std::string acme = sim.terminal("Acme").string();
  const std::string beta =
      sim.terminal("Beta", Json{{"conta", Json{{"company", "Beta FX Ltd"}, {"server", "Beta-Live"}, {"login", 9}}}})
          .string();
  const std::string sem = sim.terminal("Sem", Json{{"conta", nullptr}}).string();
  const std::string quebrado =
      sim.terminal("Quebrado", Json{{"build", 5000},
                                    {"falhas", Json{{"initialize", "falso"}, {"last_error", Json::array({-10005, "IPC timeout"})}}}})
          .string();
  // A saved terminal that the disk search does not find is read too.
  const std::string salvo = (sim.pasta() / "Outro" / "terminal64.exe").string();
  ajustes(Json{{"mt5_terminal_path", salvo}, {"mt5_apelidos", Json{{settings::chave_do_terminal(acme), "Principal"}}}});
  ServidorDeTeste s;
  auto ler = [&](const std::string& corpo) {
    Recebida r = s.pedir("POST", "/api/mt5/ler_contas", {{"Content-Type", "application/json"}}, corpo);
    EXPECT_EQ(r.status, 200) << r.corpo;
    return r.json();
  };
  {
    const Json r = ler("");
    // Gathered into a map by path, so the test does not depend on the order in which the terminals
    // were read. Five results are expected: the four the search finds and the saved one, whose
    // file was never made and which therefore fails.
    std::map<std::string, std::string> motivos;
    for (const auto& e : r["resultados"]) motivos[e["path"]] = e["motivo"];
    EXPECT_EQ(motivos, (std::map<std::string, std::string>{
                           {acme, "ok"}, {beta, "ok"}, {sem, "sem_conta"}, {quebrado, "falhou"}, {salvo, "falhou"}}));
    // The company is stored without its legal ending, so "Beta FX Ltd" is remembered as "Beta FX".
    EXPECT_EQ(r["contas"][beta]["corretora"], "Beta FX");  // remembered by this very request
    EXPECT_EQ(r["apelidos"], (Json{{acme, "Principal"}}));
    EXPECT_FALSE(r["contas"].contains(sem));
    for (const auto& e : r["resultados"]) {
      if (e["path"] == quebrado) EXPECT_EQ(e["falha"]["motivo"], "ipc");
    }
  }
  {
    // An empty list reads no terminal, whereas the empty body above read them all. The two
    // accounts remembered from that first request are still reported.
    const Json r = ler(R"({"terminais": []})");
    EXPECT_EQ(r["resultados"], Json::array());
    EXPECT_EQ(r["contas"].size(), 2u);
  }
  {
    std::string outra_caixa = acme;
    // A path is recognised whatever its case, and the answer uses the spelling found on the disk.
    // A path that belongs to no known terminal is answered as "desconhecido" in its place in the
    // list; it does not fail the request.
    for (char& ch : outra_caixa) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    const Json r = ler(Json{{"terminais", Json::array({outra_caixa, "/nada/terminal64.exe"})}}.dump());
    ASSERT_EQ(r["resultados"].size(), 2u);
    EXPECT_EQ(r["resultados"][0]["path"], acme);
    EXPECT_EQ(r["resultados"][0]["nome"], "Acme");
    EXPECT_EQ(r["resultados"][0]["motivo"], "ok");
    EXPECT_EQ(r["resultados"][1],
              Json::parse(R"({"path":"/nada/terminal64.exe","nome":"","motivo":"desconhecido","conta":null})"));
  }
  {
    const Json t = s.get("/api/mt5/terminals").json();
    // The four found by the search. The saved terminal is not among them and appears only as the
    // current one.
    ASSERT_EQ(t["terminals"].size(), 4u);
    EXPECT_EQ(t["terminals"][0]["nome"], "Acme");
    EXPECT_EQ(t["atual"], salvo);
  }
  {
    const Json st = s.get("/api/mt5/status?terminal_path=" + cod(acme)).json();
    EXPECT_EQ(st["available"], true);
    EXPECT_EQ(st["caminho"], acme);
    EXPECT_EQ(st["apelido"], "Principal");
    const Json falhou = s.get("/api/mt5/status?terminal_path=" + cod(quebrado)).json();
    EXPECT_EQ(falhou["available"], false);
    // The reason for the failure is kept in a field of its own, and the nickname is present only
    // when the terminal could be reached.
    EXPECT_EQ(falhou["falha"]["motivo"], "ipc");
    EXPECT_FALSE(falhou.contains("apelido"));
  }
}

TEST_F(Terminais, StatusParaClientesDaRede) {
  testing::SimuladorTemporario sim;
  const std::string acme = sim.terminal("Acme").string();
  const std::string beta = sim.terminal("Beta").string();
  {
    // From this computer, no path and no saved terminal: the link's default terminal, named.
    ServidorDeTeste local;
    const Json st = local.get("/api/mt5/status").json();
    EXPECT_EQ(st["available"], true);
    EXPECT_TRUE(st["caminho"] == acme || st["caminho"] == beta) << st.dump();
    EXPECT_EQ(st["apelido"], "");
  }
  Rede rede;
  Recebida r = rede.pedir("GET", "/api/mt5/status");
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["detail"], i18n::t("remoto.erro.mt5_sem_terminal"));
  // With a terminal saved, the network may ask about that one and no other. Beta is a real,
  // running terminal, so the refusal is due to the rule and not to a missing file.
  ajustes(Json{{"mt5_terminal_path", acme}});
  r = rede.pedir("GET", "/api/mt5/status?terminal_path=" + cod(beta));
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.json()["detail"], i18n::t("remoto.erro.so_no_computador"));
  std::string outra_caixa = acme;
  for (char& ch : outra_caixa) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The guard compares paths without regard to case, so another spelling of the saved path passes,
  // but the spelling sent by the client goes no further than that comparison.
  r = rede.pedir("GET", "/api/mt5/status?terminal_path=" + cod(outra_caixa));
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json()["caminho"], acme);  // served with the saved path
}

TEST_F(Terminais, ImportacaoDeBarras) {
  testing::SimuladorTemporario sim;
  sim.terminal("Acme");
  ServidorDeTeste s;
  auto importar = [&](const Json& corpo) { return s.post_json("/api/mt5/import", corpo.dump()); };
  // 100 bars is the smallest count the route takes: 99 below is refused as a malformed body. An
  // unknown timeframe or a symbol that leaves no usable file name is instead refused with words
  // for the screen.
  Recebida r = importar(Json{{"symbol", "EURUSD"}, {"timeframe", "H1"}, {"bars", 100}});
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["name"], "EURUSD_H1");
  EXPECT_TRUE(fs::exists(pasta_ / "EURUSD_H1.csv"));
  r = importar(Json{{"symbol", "EURUSD"}, {"timeframe", "M2"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.tf_invalido", Json{{"tf", "M2"}}));
  EXPECT_EQ(importar(Json{{"symbol", "EURUSD"}, {"bars", 99}}).status, 422);
  r = importar(Json{{"symbol", " . . "}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.json()["detail"], i18n::t("erro.nome_de_arquivo", Json{{"nome", " . . "}}));
}

// ---- terminal assets ----------------------------------------------------------------------------

namespace term = platform::terminal;

constexpr int64_t kFim = 1718323200;    // 2024-06-14 00:00 UTC, the simulated terminals' last bar
constexpr double kQuarta = 1718193600;  // 2024-06-12 12:00 UTC

// Terminal "A" (Acme Markets, the reference account of EURUSD), the clocks set on a Wednesday.
class AtivosDoTerminal : public Terminais {
 protected:
  // The simulated terminals get the same Wednesday as the server's options below. If the two
  // clocks differed, the age of the terminal's prices would look wrong to the server.
  AtivosDoTerminal() : sim_(Json{{"relogio", kQuarta}}) { a_ = sim_.terminal("A").string(); }
  // The server's options with the clock on that Wednesday, running in real time as the simulated
  // terminal's ticks do.
  Opcoes no_relogio() {
    Opcoes o;
    o.relogio = &relogio_;
    return o;
  }
  // A member of the fixture because the options hold only a pointer to it: it has to outlive each
  // server a test makes.
  const quarnet::testing::ShiftedClock relogio_{kQuarta};
  // Another account of Acme Markets whose EURUSD is another market; `ocultos` are in the terminal
  // but not in Market Watch.
  std::string outra_conta(const std::string& nome, int login, const std::vector<std::string>& ocultos = {}) {
    const fs::path exe = sim_.terminal(
        nome, Json{{"conta", Json{{"company", "Acme Markets Ltd"}, {"server", "AcmeMarkets-Live"}, {"trade_mode", 2},
                                  {"login", login}, {"currency", "USD"}}},
                  {"market_watch", Json::array({"EURUSD"})}});
    // Another seed and a start price of 1.3 make a different walk, so bars of the same symbol at
    // the same hours do not agree with those of terminal A. Two days of them are written, with a
    // server clock two hours ahead (7200 s).
    term::Passeio outra;
    outra.semente = 99;
    outra.preco = 1.3;
    const auto barras = term::passeio(outra, kFim - 2 * 86400, kFim, term::RelogioDoServidor::de(Json(7200)));
    term::escrever_simbolo(exe, "EURUSD", spec("EURUSD"), barras);
    for (const std::string& s : ocultos) term::escrever_simbolo(exe, s, spec(s), barras);
    sim_.esquecer();
    return exe.string();
  }
  static Json spec(const std::string& nome) {
    return Json{{"name", nome}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5}, {"trade_tick_value", 1.0},
                {"path", "Forex\\" + nome}, {"currency_profit", "USD"}};
  }
  static Json ref(const std::string& symbol, const std::string& broker, const std::string& terminal = "") {
    return Json{{"symbol", symbol}, {"broker", broker}, {"terminal_path", terminal}};
  }
  testing::SimuladorTemporario sim_;
  std::string a_;
};

TEST_F(AtivosDoTerminal, AtivacaoSimbolosEErrosDeConta) {
  ServidorDeTeste s(no_relogio());
  Recebida r = s.post_json("/api/assets/activate", Json{{"mt5_symbol", "EURUSD"}, {"terminal_path", a_}}.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  EXPECT_EQ(r.json()["symbol"], "EURUSD");
  EXPECT_EQ(r.json()["broker"], "Acme Markets");
  EXPECT_GT(r.json()["bars"].get<int64_t>(), 1000);

  // The symbol list names where each symbol would go; hidden symbols only with include_all.
  EXPECT_EQ(s.get("/api/mt5/symbols?terminal_path=" + cod(a_)).json()["symbols"][0]["destino"]["tipo"], "instalado");
  const std::string c = outra_conta("C", 43, {"GBPUSD"});
  Json lista = s.get("/api/mt5/symbols?terminal_path=" + cod(c)).json();
  ASSERT_EQ(lista["symbols"].size(), 1u) << lista.dump();
  EXPECT_EQ(lista["watch"], 1);
  EXPECT_EQ(lista["conta"]["login"], 43);
  // By name and broker, C's EURUSD would complete the existing asset. The list does not tell that
  // its prices are another market's: that comes out only when the account is linked, as the cases
  // below show.
  EXPECT_EQ(lista["symbols"][0]["destino"]["tipo"], "completa") << lista.dump();
  lista = s.get("/api/mt5/symbols?include_all=1&terminal_path=" + cod(c)).json();
  ASSERT_EQ(lista["symbols"].size(), 2u);
  EXPECT_EQ(lista["symbols"][0]["name"], "EURUSD");
  EXPECT_EQ(lista["symbols"][1]["name"], "GBPUSD");
  EXPECT_EQ(lista["symbols"][1]["visible"], false);
  EXPECT_EQ(lista["watch"], 1);
  EXPECT_EQ(lista["symbols"][1]["destino"]["tipo"], "novo");

  // An account whose EURUSD is another market: linking, updating and activating into the asset
  // offer the symbol as a separate asset; the back-fill answers its refusal alone.
  const Json ativo = ref("EURUSD", "Acme Markets", c);
  // The four requests meet the same mismatch of prices. The member `separado` says whether the
  // answer must also carry the symbol that the screen can offer as an asset of its own.
  const struct {
    const char* rota;
    Json corpo;
    bool separado;
  } casos[] = {
      {"/api/assets/ligar", ativo, true},
      {"/api/assets/update", ativo, true},
      {"/api/assets/activate", Json{{"mt5_symbol", "EURUSD"}, {"terminal_path", c}}, true},
      {"/api/assets/backfill", ativo, false},
  };
  for (const auto& caso : casos) {
    SCOPED_TRACE(caso.rota);
    r = s.post_json(caso.rota, caso.corpo.dump());
    EXPECT_EQ(r.status, 400) << r.corpo;
    const Json j = r.json();
    EXPECT_TRUE(j["detail"].is_string());
    if (caso.separado) {
      // The size is compared too, so the refusal carries the text and the offered symbol and
      // nothing else.
      EXPECT_EQ(j.size(), 2u) << r.corpo;
      EXPECT_EQ(j["separado"], "EURUSD") << r.corpo;
    } else {
      EXPECT_EQ(j.size(), 1u) << r.corpo;
    }
  }
  // The same account's symbol activated as an asset of its own.
  r = s.post_json("/api/assets/activate", Json{{"mt5_symbol", "EURUSD"}, {"terminal_path", c}, {"separado", true}}.dump());
  ASSERT_EQ(r.status, 200) << r.corpo;
  // The separate asset gets another broker name. Under the same one it would share the folder of
  // the asset it was refused from.
  EXPECT_NE(r.json()["broker"], "Acme Markets");
}

// The terminal of an update or a back-fill: the screen's choice unless it is logged in at another
// broker; from the network always the saved terminal, and only for assets recorded on it.
TEST_F(AtivosDoTerminal, TerminalDaAtualizacao) {
  const std::string beta = sim_.terminal("Beta", Json{{"conta", Json{{"company", "Beta FX Ltd"}, {"login", 9}}}}).string();
  ServidorDeTeste s(no_relogio());
  ASSERT_EQ(s.post_json("/api/assets/activate", Json{{"mt5_symbol", "EURUSD"}, {"terminal_path", a_}}.dump()).status, 200);
  // This request is made for its side effect: the update below can tell that Beta is at another
  // broker only because the account was remembered here.
  ASSERT_EQ(s.get("/api/mt5/status?terminal_path=" + cod(beta)).json()["available"], true);  // remembers Beta's account
  // Beta is at another broker: the asset's own terminal serves the update.
  Recebida r = s.post_json("/api/assets/update", ref("EURUSD", "Acme Markets", beta).dump());
  EXPECT_EQ(r.status, 200) << r.corpo;
  // A terminal path of blanks counts as none given, so the asset's recorded terminal is used.
  r = s.post_json("/api/assets/backfill", ref("EURUSD", "Acme Markets", "  ").dump());
  EXPECT_EQ(r.status, 200) << r.corpo;

  // A CSV asset: the services refuse it, with the error's text alone.
  const std::string arquivo = (pasta_ / "GBPUSD_M1.csv").string();
  quarnet::testing::write_text(arquivo, csv(Barras{.n = 200, .passo_s = 60}));
  ASSERT_EQ(s.post_json("/api/assets/import-csv", Json{{"path", arquivo}, {"symbol", "GBPUSD"}, {"broker", "Acme"}}.dump())
                .status,
            200);
  const std::string sem_mt5 = i18n::t("erro.ativo_sem_mt5");
  for (const char* rota : {"/api/assets/update", "/api/assets/backfill", "/api/assets/ligar"}) {
    SCOPED_TRACE(rota);
    r = s.post_json(rota, ref("GBPUSD", "Acme", a_).dump());
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json(), (Json{{"detail", sem_mt5}}));
  }

  // From the network: the body's terminal is ignored.
  ajustes(Json{{"mt5_terminal_path", beta}});
  Rede rede;
  for (const char* rota : {"/api/assets/update", "/api/assets/backfill"}) {
    SCOPED_TRACE(rota);
    // The body names Beta, which is also the saved terminal, and still gets a 403: what counts is
    // that the asset was recorded on A. The CSV asset has no recorded terminal to compare, so it
    // passes on to the service and gets that refusal.
    r = rede.pedir("POST", rota, ref("EURUSD", "Acme Markets", beta).dump());  // recorded on A
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["detail"], i18n::t("remoto.erro.so_no_computador"));
    r = rede.pedir("POST", rota, ref("GBPUSD", "Acme", a_).dump());  // no recorded terminal
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.json()["detail"], sem_mt5);
  }
  ajustes(Json{{"mt5_terminal_path", a_}});
  // Now the saved terminal is the one the asset was recorded on, and the update succeeds although
  // the body still names Beta.
  r = rede.pedir("POST", "/api/assets/update", ref("EURUSD", "Acme Markets", beta).dump());
  EXPECT_EQ(r.status, 200) << r.corpo;
  // Activation and link may only name the saved terminal.
  r = rede.pedir("POST", "/api/assets/ligar", ref("EURUSD", "Acme Markets", beta).dump());
  EXPECT_EQ(r.status, 403);
  r = rede.pedir("POST", "/api/assets/activate", Json{{"mt5_symbol", "EURUSD"}, {"terminal_path", beta}}.dump());
  EXPECT_EQ(r.status, 403);
}

// The status and accounts routes measure the trade server's clock in passing on the server's clock:
// on the system's, a terminal whose clock runs on that Wednesday would give no measurement.
TEST_F(AtivosDoTerminal, EstadoEContasMedemOFusoNoRelogioDoServidor) {
  // B's server runs three hours ahead (10800 s) and A's two (7200 s), so a figure taken from the
  // wrong terminal would show.
  const std::string b = sim_.terminal("B", Json{{"conta", Json{{"company", "Beta FX Ltd"},
                                                               {"server", "BetaFX-Demo"},
                                                               {"trade_mode", 0},
                                                               {"login", 9},
                                                               {"currency", "USD"}}},
                                                {"relogio_do_servidor", 10800}})
                            .string();
  ServidorDeTeste s(no_relogio());
  const struct {
    const char* rota;
    std::string terminal;
    const char* servidor;
    int64_t fuso;
  } casos[] = {{"/api/mt5/status", a_, "acmemarkets-demo", 7200},
               {"/api/mt5/ler_contas", b, "betafx-demo", 10800}};
  for (const auto& c : casos) {
    SCOPED_TRACE(c.rota);
    // The zone must be unknown before the request, or the check afterwards could pass on an older
    // measurement. Servers are kept under their lower-case names: "BetaFX-Demo" is found as
    // "betafx-demo".
    ASSERT_FALSE(factory::data::fusos_conhecidos().contains(c.servidor));
    const Recebida r = std::string(c.rota) == "/api/mt5/status"
                           ? s.get(std::string(c.rota) + "?terminal_path=" + cod(c.terminal))
                           : s.post_json(c.rota, Json{{"terminais", Json::array({c.terminal})}}.dump());
    ASSERT_EQ(r.status, 200) << r.corpo;
    EXPECT_EQ(factory::data::fusos_conhecidos()[c.servidor]["fuso_s"], c.fuso);
  }
}

// So does the start-up run, for the running terminals whose server an asset's account names.
TEST_F(AtivosDoTerminal, ArranqueMedeOFusoNoRelogioDoServidor) {
  // The manifest has to be on the disk before the server is made, because the start-up run takes
  // from it the servers whose clock is worth measuring.
  const fs::path d = factory::data::asset_dir("EURUSD", "Acme Markets");
  fs::create_directories(d);
  factory::data::write_manifest(
      d, Json{{"symbol", "EURUSD"},
              {"contas",
               {{"AcmeMarkets-Demo#5012345", {{"servidor", "AcmeMarkets-Demo"}, {"login", 5012345}}}}}});
  ServidorDeTeste s(no_relogio());
  // No request is made here: the run goes on beside the server, so its result is waited for.
  EXPECT_TRUE(quarnet::testing::ate_que(
      [] { return factory::data::fusos_conhecidos().contains("acmemarkets-demo"); }));
  EXPECT_EQ(factory::data::fusos_conhecidos()["acmemarkets-demo"]["fuso_s"], 7200);
}

TEST_F(Terminais, TerminalDoUpdate) {
  const std::string acme = "C:\\MT5\\Acme\\terminal64.exe", beta = "C:\\MT5\\Beta\\terminal64.exe",
                    sem_nome = "C:\\MT5\\X\\terminal64.exe";
  factory::data::guardar_conta_do_terminal(acme, Json{{"corretora", "Acme Markets"}, {"login", 1}});
  factory::data::guardar_conta_do_terminal(beta, Json{{"corretora", "Beta"}, {"login", 2}});
  factory::data::guardar_conta_do_terminal(sem_nome, Json{{"corretora", ""}, {"login", 3}});
  // No value means that the screen's choice is dropped and the asset's own terminal serves. That
  // happens when nothing was chosen, or when both brokers are known and differ. If either is
  // unknown, the choice stands, since there is nothing to hold against it.
  const struct {
    std::string escolhido, broker;
    std::optional<std::string> esperado;
  } casos[] = {
      {"", "Acme Markets", std::nullopt},
      {"   ", "Acme Markets", std::nullopt},
      {beta, "Acme Markets", std::nullopt},        // logged in at another broker
      {" " + acme + " ", "Acme Markets", acme},    // same broker, trimmed
      {acme, "ACME markets", acme},                // broker keys compared, not spellings
      {beta, "", beta},                            // an asset without a broker name
      {sem_nome, "Acme Markets", sem_nome},        // an account without a broker
      {"C:\\Nada\\terminal64.exe", "Acme Markets", "C:\\Nada\\terminal64.exe"},  // no account
  };
  for (const auto& c : casos) {
    SCOPED_TRACE("'" + c.escolhido + "' at '" + c.broker + "'");
    EXPECT_EQ(terminal_do_update(c.escolhido, c.broker), c.esperado);
  }
}

TEST_F(Terminais, RespostaDaConta) {
  // An error without a status of its own answers 400, otherwise its status is kept. The first
  // three keys offer the symbol as a separate asset, and the field is then present even when the
  // symbol is null, false or empty, as an empty text. Other errors carry no such field, even if
  // they name a symbol.
  const struct {
    const char* chave;
    Json valores;
    int status;
    std::optional<std::string> separado;
  } casos[] = {
      {"erro.conta_preco_nao_bate", Json{{"simbolo", "EURUSD.m"}, {"ativo", "EURUSD"}, {"pontos", 80}}, 0, "EURUSD.m"},
      {"erro.conta_sem_dias", Json{{"simbolo", ""}, {"ativo", "EURUSD"}}, 0, ""},
      {"erro.simbolo_de_outro_contrato", Json{{"simbolo", nullptr}, {"ativo", "EURUSD"}, {"atual", "EURUSD.m"}}, 0, ""},
      {"erro.simbolo_de_outro_contrato", Json{{"simbolo", false}, {"ativo", "EURUSD"}, {"atual", "EURUSD.m"}}, 409, ""},
      {"erro.ativo_sem_mt5", Json{{"simbolo", "EURUSD"}}, 0, std::nullopt},
      {"erro.mt5", Json::object(), 409, std::nullopt},
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(std::string(c.chave) + " " + c.valores.dump());
    const i18n::ErroDeTela e(c.chave, c.valores, c.status);
    const Resposta r = resposta_da_conta(e);
    EXPECT_EQ(r.status, c.status ? c.status : 400);
    Json esperado = Json{{"detail", e.texto()}};
    if (c.separado) esperado["separado"] = *c.separado;
    // Compared as text and not as parsed values, so the order of the members and the way they are
    // written count too.
    EXPECT_EQ(r.corpo, json_texto(esperado));
  }
}

// A body cut short by the client, or announced past the cap, stores nothing.
TEST_F(Dados, EnvioInterrompidoOuGrandeDemaisNaoDeixaNada) {
  ServidorDeTeste s;
  const std::string limite = "LimiteXyZ";
  const std::string inteiro = multipart(limite, "EURUSD_M1.csv", csv(Barras{.n = 2000, .passo_s = 60}));
  for (const char* rota : {"/api/data/upload", "/api/assets/upload"}) {
    SCOPED_TRACE(rota);
    {
      teste::Conexao c(s.porta());
      std::string pedido = teste::pedido_http("POST", rota, s.porta(),
                                              {{"Content-Type", "multipart/form-data; boundary=" + limite}}, inteiro);
      // The headers announce the full length, but the last half of the body is held back. Leaving
      // the block closes the connection, so the server sees the body end too early.
      c.enviar(pedido.substr(0, pedido.size() - inteiro.size() / 2));
    }  // closed mid-body
    {
      teste::Conexao c(s.porta());
      // The announced length is far past the cap while only 1000 bytes are sent. An answer can
      // arrive only if the server judges the header; if it waited for the body, receber() would
      // have nothing to read.
      c.enviar("POST " + std::string(rota) + " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: multipart/form-data; boundary=" +
               limite + "\r\nContent-Length: 99999999999\r\n\r\n" + inteiro.substr(0, 1000));
      Recebida r = c.receber();
      EXPECT_EQ(r.status, 413);
      EXPECT_EQ(r.json()["detail"], i18n::t("erro.upload_grande", Json{{"limite_mb", TETO_UPLOAD / 1000000}}));
    }
  }
  // Looking at the folder while a broken upload is still being cleared away could find its
  // leftovers, or miss a file stored a moment later.
  s.parar();  // every request it took has ended
  EXPECT_EQ(conteudo(), std::vector<std::string>{});
}

// A network client may only name files inside the price-data folder; this computer any file.
TEST_F(Dados, CaminhosDeClientesDaRede) {
  const std::string dentro = arquivo(pasta_, "XAUUSD_H1.csv", csv(Barras{.n = 60}));
  const std::string fora = arquivo(fora_, "XAUUSD_H1.csv", csv(Barras{.n = 60}));
  Opcoes o;
  o.da_mesma_conta = [](const Pedido&) { return true; };
  o.porteiro = [](const Pedido&) { return Decisao{true, "", 0, ""}; };
  auto app = create_app(std::move(o));
  Ouvinte rede(*app, true);
  rede.vincular("127.0.0.1", 0);
  std::thread t([&] { rede.servir(); });
  quarnet::testing::ate_que([&] { return rede.servindo(); });
  auto pedir = [&](const std::string& metodo, const std::string& alvo, const std::string& corpo = "") {
    teste::Conexao c(rede.porta());
    c.enviar(teste::pedido_http(metodo, alvo, rede.porta(), {{"Content-Type", "application/json"}}, corpo));
    return c.receber();
  };
  // "@" marks where the path goes. Each route that takes a file path is listed once and tried with
  // a file outside the folder and then with one inside, so a 403 can be due only to the place of
  // the file.
  const struct {
    const char* metodo;
    std::string alvo;
    std::string corpo;
  } casos[] = {
      {"POST", "/api/data/analyze", Json{{"path", "@"}}.dump()},
      {"POST", "/api/data/preview", Json{{"path", "@"}}.dump()},
      {"POST", "/api/data/sanity", Json{{"csv_path", "@"}}.dump()},
      {"POST", "/api/data/import", Json{{"path", "@"}}.dump()},
      {"POST", "/api/assets/import-csv", Json{{"path", "@"}, {"symbol", "XAUUSD"}, {"broker", "B"}}.dump()},
      {"GET", "/api/frequency-scan?symbol=XAUUSD&csv_path=@", ""},
      {"GET", "/api/instruments/atr?symbol=XAUUSD&csv_path=@", ""},
  };
  // In a query the path has to be percent-encoded, while in a JSON body it goes in as it is. An
  // empty body marks the query routes in the loop below.
  auto trocar = [](std::string s, const std::string& caminho, bool query) {
    const auto i = s.find('@');
    return s.replace(i, 1, query ? cod(caminho) : caminho);
  };
  for (const auto& c : casos) {
    SCOPED_TRACE(c.alvo + " " + c.corpo);
    const bool q = c.corpo.empty();
    Recebida r = pedir(c.metodo, q ? trocar(c.alvo, fora, true) : c.alvo, q ? "" : trocar(c.corpo, fora, false));
    // These are EXPECT checks on purpose of order: an ASSERT would return before t.join(), and
    // destroying a thread that has not been joined ends the whole program.
    EXPECT_EQ(r.status, 403);
    EXPECT_EQ(r.json()["detail"], i18n::t("remoto.erro.so_no_computador"));
    Recebida ok = pedir(c.metodo, q ? trocar(c.alvo, dentro, true) : c.alvo, q ? "" : trocar(c.corpo, dentro, false));
    EXPECT_EQ(ok.status, 200) << ok.corpo;
  }
  // The same outside file is accepted from this computer, so the refusals above depend on who asks
  // and not on the file.
  ServidorDeTeste local;
  EXPECT_EQ(local.post_json("/api/data/analyze", Json{{"path", fora}}.dump()).status, 200);
  // The listener is stopped before the join, and both come before `rede` and `app` go away,
  // because the thread is using them until then.
  rede.parar();
  t.join();
}

}  // namespace
}  // namespace quarnet::app::server
