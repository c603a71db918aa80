// Terminal assets end to end on the simulated terminal: activation, linking, updates, backfill,
// manifest edits, destinations and the plan writer.
#include "quarnet/factory/data/ativacao.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <future>
#include <thread>

#include "platform/terminal/simulador.hpp"
#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/mt5_diagnostico.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "support/simulador.hpp"
#include "support/test_clock.hpp"
#include "support/testing.hpp"

namespace quarnet::factory::data {
namespace {
namespace fs = std::filesystem;
namespace term = platform::terminal;
using py::Json;

// This instant lies 36 hours after kQuarta. The tests build their series relative to it, mostly
// from two days before it, and add new bars past it for the update tests.
constexpr int64_t kFim = 1718323200;        // 2024-06-14 00:00 UTC, a Friday
constexpr double kQuarta = 1718193600;      // 2024-06-12 12:00 UTC, a Wednesday
constexpr int64_t kDia = 86400;
// Account keys are the server name, a hash sign and the login. The manifest uses the same form
// under contas and in conta_ref.
const std::string kConta = "AcmeMarkets-Demo#5012345";
// Key of the account that terminal_b signs in with by default: server AcmeMarkets-Live, login 42.
const std::string kOutra = "AcmeMarkets-Live#42";

using Env = testing::VariavelTemporaria;

// Runs f and gives back the key of the screen error it throws, or "(nenhum)" when it returns
// normally. An exception of another type is not caught, so it fails the calling test instead of
// passing for a key.
std::string chave_do_erro(const std::function<void()>& f) {
  try {
    f();
  } catch (const i18n::ErroDeTela& e) {
    return e.chave();
  }
  return "(nenhum)";
}

// One point is 1e-5 here, so a bid shift of 2e-5 in the tests is 2 points and a shift of 80e-5 is
// 80 points.
Json spec_eurusd(const std::string& nome) {
  return Json{{"name", nome}, {"digits", 5}, {"point", 1e-5}, {"trade_tick_size", 1e-5}, {"trade_tick_value", 1.0},
              {"path", "Forex\\" + nome}, {"currency_profit", "USD"}};
}

// Gives each test a temporary data folder and settings file, named through environment variables,
// and a simulated terminal A. A test activates EURUSD from A, rewrites a terminal's bars, calls
// the operation, and compares the stored minute file or the manifest with a series it computes
// again itself.
class Ativacao : public ::testing::Test {
 protected:
  Ativacao()
      : dados_("QUARNET_DATA", (dir_.path() / "dados").string()),
        ajustes_("QUARNET_SETTINGS", (dir_.path() / "cfg/settings.json").string()),
        sim_(Json{{"relogio", kQuarta}}) {
    mt5_diagnostico::esquecer();
    esquecer_lembrados();
    fs::create_directories(root());
    a_ = sim_.terminal("A");
  }
  // The clock, on that Wednesday from here on and running in real time, as the simulated
  // terminal's ticks do.
  const quarnet::testing::ShiftedClock clock_{kQuarta};

  fs::path root() const { return dir_.path() / "dados"; }
  // The simulated server runs two hours ahead of UTC (7200 s). Activation is expected to put this
  // same number on record as fuso_s.
  static term::RelogioDoServidor relogio() { return term::RelogioDoServidor::de(Json(7200)); }
  // The reference walk of terminal A between two UTC instants.
  static std::vector<term::Barra> base(int64_t de, int64_t ate, term::Passeio p = {}) {
    return term::passeio(p, de, ate, relogio());
  }
  // A second account of the same broker on terminal B, with `simbolos` written there.
  fs::path terminal_b(const std::vector<std::pair<std::string, std::vector<term::Barra>>>& simbolos,
                      Json market_watch = Json::array({"EURUSD"}), const std::string& nome = "B", int login = 42) {
    const fs::path exe = sim_.terminal(
        nome, Json{{"conta", Json{{"company", "Acme Markets Ltd"}, {"server", "AcmeMarkets-Live"}, {"trade_mode", 2},
                                  {"login", login}, {"currency", "USD"}}},
                  {"market_watch", market_watch}});
    // The terminal's own EURUSD is another market unless the test writes one.
    term::Passeio outra;
    // A different seed and a price level of 1.3 keep this EURUSD from agreeing with the stored
    // one, so a test that links by another name is not matched through it by accident.
    outra.semente = 99;
    outra.preco = 1.3;
    term::escrever_simbolo(exe, "EURUSD", spec_eurusd("EURUSD"), base(kFim - 2 * kDia, kFim, outra));
    // Written after the default EURUSD, so an entry of the same name in simbolos replaces it.
    for (const auto& [nome, barras] : simbolos) term::escrever_simbolo(exe, nome, spec_eurusd(nome), barras);
    // In these tests a change to a terminal's symbols is followed by this call before the next
    // session is opened, so that the session works with the new bars.
    sim_.esquecer();
    return exe;
  }
  // Older bars of another walk in front of the walk the asset was activated from.
  static std::vector<term::Barra> com_passado(int64_t de_antigo, int64_t ate) {
    term::Passeio outro;
    outro.semente = 5;
    auto v = base(de_antigo, kFim - 2 * kDia, outro);
    const auto resto = base(kFim - 2 * kDia, ate);
    v.insert(v.end(), resto.begin(), resto.end());
    return v;
  }
  // Reads the minute file back from disk, so the checks see what was really stored and not what an
  // operation reported.
  Ohlcv guardada(const std::string& broker = "Acme Markets") const {
    return read_ohlcv(m1_path(asset_dir("EURUSD", broker, root())));
  }

  // The declaration order matters: the two variables are built from the path of dir_, and the
  // simulator starts after both are set. Destruction runs the other way, so the folder goes last.
  testing::TempDir dir_;
  Env dados_, ajustes_;
  testing::SimuladorTemporario sim_;
  fs::path a_;
};

TEST_F(Ativacao, NewAssetFromTheReferenceAccount) {
  const Json man = activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  EXPECT_EQ(man["source"], "mt5");
  // The company is "Acme Markets Ltd"; the broker name drops the legal suffix.
  EXPECT_EQ(man["broker"], "Acme Markets");
  EXPECT_GT(man["bars"].get<int64_t>(), 2000);
  EXPECT_EQ(man["mt5_symbol"], "EURUSD");
  EXPECT_EQ(man["mt5_path"], "Forex\\EURUSD");
  EXPECT_EQ(man["terminal_path"], a_.string());
  EXPECT_EQ(man["conta_ref"], kConta);
  const Json& e = man["contas"][kConta];
  EXPECT_EQ(e["simbolo"], "EURUSD");
  // The reference account defines the stored prices, so there is nothing to measure it against and
  // its count stays 0. A linked account has a positive count.
  EXPECT_EQ(e["barras_medidas"], 0);
  EXPECT_EQ(e["empresa"], "Acme Markets Ltd");
  EXPECT_EQ(e["fuso_s"], 7200);
  EXPECT_EQ(e["fuso_verao_s"], 7200);
  // This member appears when the account is activated separately, where the broker name no longer
  // equals the plain company name.
  EXPECT_FALSE(man.contains("corretora_mt5"));
  // The extras come in their order after what the store itself writes.
  std::vector<std::string> chaves;
  for (auto it = man.begin(); it != man.end(); ++it) chaves.push_back(it.key());
  // Position of a key in the manifest's own order. An absent key gives the size of the list, so
  // the last name in the chain, contas, would pass by position alone; its presence is proven by
  // the account entry read above.
  const auto pos = [&](const std::string& k) { return std::find(chaves.begin(), chaves.end(), k) - chaves.begin(); };
  EXPECT_LT(pos("mt5_symbol"), pos("terminal_path"));
  EXPECT_LT(pos("terminal_path"), pos("conta_ref"));
  EXPECT_LT(pos("conta_ref"), pos("contas"));
  // The returned manifest must be the one on disk, with nothing added only for the caller.
  EXPECT_EQ(read_manifest(asset_dir("EURUSD", "Acme Markets", root())), man);
  // The server's offset is on record.
  EXPECT_EQ(fusos_conhecidos(root()).begin()->at("fuso_s"), 7200);
}

TEST_F(Ativacao, NoLoginSeparateAndRefusals) {
  // A terminal without a signed-in account still delivers bars. The asset then goes under the
  // generic broker name MT5, with no account entries and no server offset recorded.
  const fs::path sem = sim_.terminal("S", Json{{"conta", nullptr}});
  Json man = activate_mt5("EURUSD", clock_, sem.string(), root(), false);
  EXPECT_EQ(man["broker"], "MT5");
  EXPECT_FALSE(man.contains("conta_ref"));
  EXPECT_FALSE(man.contains("contas"));
  // Has to be checked before the next activation, because one with a signed-in account does put an
  // offset on record.
  EXPECT_FALSE(fs::exists(arquivo_de_fusos(root())));

  // With the last argument true the broker name is built from company, account kind and login, so
  // the asset gets a folder of its own. The plain company name is kept in corretora_mt5.
  man = activate_mt5("EURUSD", clock_, a_.string(), root(), true);
  EXPECT_EQ(man["broker"], "Acme Markets Demo 5012345");
  EXPECT_EQ(man["corretora_mt5"], "Acme Markets");
  EXPECT_TRUE(fs::exists(asset_dir("EURUSD", "Acme Markets Demo 5012345", root()) / "manifest.json"));
  // Again separately: the existing-asset road into that folder.
  man = activate_mt5("EURUSD", clock_, a_.string(), root(), true);
  // The account is already the reference of that folder, so the second activation links nothing
  // new.
  EXPECT_FALSE(man["ligada"].get<bool>());

  EXPECT_EQ(chave_do_erro([&] { activate_mt5("XXXYYY", clock_, a_.string(), root(), false); }),
            "erro.simbolo_mt5");
  const fs::path vazio = sim_.terminal("V", Json{{"falhas", Json{{"janelas_vazias", true}}}});
  EXPECT_EQ(chave_do_erro([&] { activate_mt5("EURUSD", clock_, vazio.string(), root(), false); }),
            "erro.mt5_sem_m1");
  // Covers three things at once: the separate activation did not touch the shared folder, and
  // neither refusal left a folder behind.
  EXPECT_FALSE(fs::exists(asset_dir("EURUSD", "Acme Markets", root())));
  // Only a manifest whose source is mt5 can hold another contract; null, a list and a csv asset
  // answer false. For an mt5 manifest the symbol must be equal, and one that names no symbol
  // counts as different.
  EXPECT_FALSE(outro_contrato(nullptr, "EURUSD"));
  EXPECT_FALSE(outro_contrato(Json::array(), "EURUSD"));
  EXPECT_FALSE(outro_contrato(Json{{"source", "csv"}, {"mt5_symbol", "X"}}, "EURUSD"));
  EXPECT_FALSE(outro_contrato(Json{{"source", "mt5"}, {"mt5_symbol", "EURUSD"}}, "EURUSD"));
  EXPECT_TRUE(outro_contrato(Json{{"source", "mt5"}}, "EURUSD"));
}

TEST_F(Ativacao, ImportedFolderIsReplacedWhole) {
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  fs::create_directories(d);
  // The member fuso_informado belongs to an imported asset. It serves as a marker here: if
  // activation merged into the old manifest instead of replacing it, the marker would survive.
  write_manifest(d, Json{{"source", "csv"}, {"symbol", "EURUSD"}, {"broker", "Acme Markets"}, {"fuso_informado", 1}});
  const Json man = activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  EXPECT_EQ(man["source"], "mt5");
  EXPECT_FALSE(man.contains("fuso_informado"));
}

TEST_F(Ativacao, LinkingASecondAccountMeasuresCandidatesInOrder) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const auto ref = base(kFim - 2 * kDia, kFim);
  term::Passeio outra;
  outra.semente = 99;
  outra.preco = 1.3;
  // Two of the candidates carry another market's prices under the expected name, in different
  // letter case. Only EURUSD.m follows the reference, so the name alone must not decide the link.
  const fs::path b = terminal_b({{"EURUSD", base(kFim - 2 * kDia, kFim, outra)},
                                 {"eurusd", base(kFim - 2 * kDia, kFim, outra)},
                                 {"EURUSD.m", term::derivar(ref, term::Derivacao{.bid = 2e-5, .spread = -2})}});
  const Json man = ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  EXPECT_EQ(man["conta"], kOutra);
  EXPECT_EQ(man["conta_ref"], kConta);
  const Json& e = man["contas"][kOutra];
  EXPECT_EQ(e["simbolo"], "EURUSD.m");
  // The two offsets have opposite directions. The bid offset is account minus reference, so a
  // derivation of +2e-5 is measured as +2e-5. The spread offset is reference minus account, so a
  // derivation of -2 is measured as +2, the amount to add to the account's spread.
  EXPECT_DOUBLE_EQ(e["delta_bid"].get<double>(), 2e-5);
  EXPECT_EQ(e["delta_spread_pts"], 2.0);
  EXPECT_EQ(e["demo"], false);
  // The two accounts share two days of minute bars, and more than a thousand of them must have
  // entered the measurement.
  EXPECT_GT(e["barras_medidas"].get<int64_t>(), 1000);
  // Market Watch: EURUSD was shown before and stays; eurusd was hidden again; the linked one stays.
  {
    mt5::Sessao s(b.string());
    EXPECT_TRUE(s.mt5().symbol_info("EURUSD")["visible"].get<bool>());
    EXPECT_FALSE(s.mt5().symbol_info("eurusd")["visible"].get<bool>());
    EXPECT_TRUE(s.mt5().symbol_info("EURUSD.m")["visible"].get<bool>());
  }
  // Linking the reference account measures nothing and answers its key.
  EXPECT_EQ(ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), a_.string())["conta"], kConta);
  // A feed that matches no candidate: the first compared one is named.
  const fs::path c = terminal_b({}, Json::array(), "C", 43);
  try {
    ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), c.string());
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& err) {
    EXPECT_EQ(err.chave(), "erro.conta_preco_nao_bate");
    EXPECT_EQ(err.valores()["simbolo"], "EURUSD");
    EXPECT_TRUE(err.valores()["pontos"].is_number_integer());
  }
}

TEST_F(Ativacao, LinkingAndUpdatingRefuseAssetsNotFromATerminal) {
  const fs::path d = asset_dir("EURUSD", "Importado", root());
  fs::create_directories(d);
  write_manifest(d, Json{{"source", "csv"}});
  // Empties the simulator's call log, so that the check at the end counts only what the refused
  // operations did.
  term::esquecer_chamadas();
  using Op =
      Json (*)(std::string_view, std::string_view, const platform::Clock&, const fs::path&, mt5::Caminho);
  // The casts fix one signature, so linking and updating go through the same table: first an
  // imported asset, then an asset that has no folder at all. Both cases give the same key.
  for (const Op f : {static_cast<Op>(&ligar_conta_mt5), static_cast<Op>(&update_mt5)}) {
    EXPECT_EQ(chave_do_erro([&] { f("EURUSD", "Importado", clock_, root(), a_.string()); }),
              "erro.ativo_sem_mt5");
    EXPECT_EQ(chave_do_erro([&] { f("GBPUSD", "Nada", clock_, root(), a_.string()); }), "erro.ativo_sem_mt5");
  }
  // The refusal is decided from the manifest, before a terminal is contacted.
  EXPECT_TRUE(term::chamadas().empty());
}

TEST_F(Ativacao, UpdatesFromTheReferenceAndFromALinkedAccount) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  // The full expected series, up to one day past kFim. A will supply its first part and B the
  // rest.
  const auto ref3 = base(kFim - 2 * kDia, kFim + kDia);
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(base(kFim - 2 * kDia, kFim), {.bid = 2e-5, .spread = -2})}});
  ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const std::size_t antes = guardada().size();

  // One more day in A: appended as it comes.
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), base(kFim - 2 * kDia, kFim + 12 * 3600));
  sim_.esquecer();
  Json man = update_mt5("EURUSD", "Acme Markets", clock_, root(), a_.string());
  const std::size_t meio = guardada().size();
  EXPECT_GT(meio, antes);
  EXPECT_EQ(man["bars"], static_cast<int64_t>(meio));

  // B carries the rest of the day, shifted by its offsets: converted back into reference prices.
  term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), term::derivar(ref3, {.bid = 2e-5, .spread = -2}));
  sim_.esquecer();
  man = update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const Ohlcv s = guardada();
  EXPECT_GT(s.size(), meio);
  // The loop below indexes ref3 with positions of the stored series, so unequal sizes must stop
  // the test here.
  ASSERT_EQ(s.size(), ref3.size());
  for (std::size_t i = meio; i < s.size(); ++i) {
    // A bar stored without conversion would be off by 2e-5 in price, far outside the tolerance of
    // 1e-9, and by 2 points in spread.
    ASSERT_NEAR(s.close[i], ref3[i].close, 1e-9) << i;
    ASSERT_DOUBLE_EQ((*s.spread)[i], ref3[i].spread) << i;
  }
  EXPECT_EQ(man["contas"].size(), 2u);
}

TEST_F(Ativacao, LinkedAccountUpdateChecksSpreadDriftAndClock) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const auto ref = base(kFim - 2 * kDia, kFim);
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(ref, {.bid = 2e-5, .spread = -2})}});
  ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const auto ref2 = base(kFim - 2 * kDia, kFim + 6 * 3600);
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  // A copy of the whole file as text. It shows that a refusal changed nothing, and it gives both
  // cases the same starting point.
  const std::string guardado = testing::read_text(m1_path(d));
  // A drift of 2 points passes, 3 is refused (the entry measured 2: now -1).
  for (auto [sobra, chave] : {std::pair{3, "erro.conta_spread_mudou"}, {2, "(nenhum)"}}) {
    SCOPED_TRACE(sobra);
    // An accepted update appends six hours of bars, so each case starts again from the file as it
    // was after linking.
    testing::write_text(m1_path(d), guardado);
    term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), term::derivar(ref2, {.bid = 2e-5, .spread = -2 + sobra}));
    sim_.esquecer();
    try {
      update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
      // Reached when the update went through, which is right only for the row that expects no
      // error. A refusal lands in the handler, where the key, both offsets and the untouched file
      // are checked.
      EXPECT_EQ("(nenhum)", std::string(chave));
    } catch (const i18n::ErroDeTela& e) {
      EXPECT_EQ(e.chave(), chave);
      EXPECT_EQ(e.valores()["antes"], 2);
      EXPECT_EQ(e.valores()["agora"], -1);
      EXPECT_EQ(testing::read_text(m1_path(d)), guardado);
    }
  }
}

// A linked account's new bars that do not agree with the stored ones are refused and nothing is
// appended: prices of another market, or no bar in common even a week before the last stored one.
TEST_F(Ativacao, LinkedAccountUpdateRefusesBarsThatDoNotAgree) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(base(kFim - 2 * kDia, kFim), {.bid = 2e-5})}});
  ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  const std::string guardado = testing::read_text(m1_path(d));
  term::Passeio outra;
  outra.semente = 99;
  outra.preco = 1.3;
  struct Caso {
    const char* nome;
    std::vector<term::Barra> barras;
    const char* chave;
  };
  // The first case has the right minutes with the wrong prices. The second has the right prices
  // but begins an hour after kFim, so none of its minutes is among the stored ones. The keys
  // differ because the first could be compared and the second could not.
  const Caso casos[] = {
      {"another_market", term::derivar(base(kFim - 2 * kDia, kFim + 6 * 3600, outra), {.bid = 2e-5}),
       "erro.conta_preco_nao_bate"},
      {"nothing_in_common", term::derivar(base(kFim + 3600, kFim + 6 * 3600), {.bid = 2e-5}), "erro.conta_sem_dias"},
  };
  for (const Caso& c : casos) {
    SCOPED_TRACE(c.nome);
    term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), c.barras);
    sim_.esquecer();
    EXPECT_EQ(chave_do_erro([&] { update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string()); }), c.chave);
    // Also prepares the next case: no restore is needed between the two, because a refusal leaves
    // the file as it was.
    EXPECT_EQ(testing::read_text(m1_path(d)), guardado);
  }
}

TEST_F(Ativacao, ClockChangeOfTheNewBarsIsRefused) {
  // A reference with a one-hour daily pause at 22:00 server time, three weeks long.
  term::Passeio p;
  // The pause is given in minutes of the server's day: 1320 to 1380 is 22:00 to 23:00 there, which
  // is 20:00 to 21:00 UTC with the two-hour offset.
  p.pausa_de_min = 22 * 60;
  p.pausa_ate_min = 23 * 60;
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), base(kFim - 21 * kDia, kFim, p));
  sim_.esquecer();
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  // The new day pauses at 20:00 instead.
  auto novas = base(kFim - 21 * kDia, kFim, p);
  term::Passeio q = p;
  q.pausa_de_min = 20 * 60;
  q.pausa_ate_min = 21 * 60;
  // The end lies 36 hours past kFim. Friday 20:00 server time is 18:00 UTC, 18 hours past kFim, so
  // the moved pause falls inside the new bars.
  const auto depois = base(kFim - 21 * kDia, kFim + kDia + 12 * 3600, q);
  // Only bars later than the last old one are taken, so the old weeks keep their pause at 22:00
  // and no minute is stored twice.
  for (const auto& x : depois)
    if (x.time > novas.back().time) novas.push_back(x);
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), novas);
  // The reference account takes its bars unchecked; a linked account's are checked.
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(base(kFim - 21 * kDia, kFim, p), {.bid = 1e-5})}});
  // The account has to be linked while both feeds still pause at the same hour. The changed bars
  // are written to B only afterwards, so the refusal comes from the update and not from the
  // linking.
  ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), term::derivar(novas, {.bid = 1e-5}));
  sim_.esquecer();
  try {
    update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.conta_relogio_mudou");
    // The hours reported are server hours: 22 is the pause of the stored weeks, 20 that of the new
    // bars.
    EXPECT_EQ(e.valores()["hora"], 22);
    EXPECT_EQ(e.valores()["hora_nova"], 20);
  }
}

TEST_F(Ativacao, BackfillJoinsOlderHistoryAndRebuildsOnlyExistingCaches) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  const std::string aid = asset_id("EURUSD", "Acme Markets");
  // Creates the H1 cache, the only one this asset has. The backfill is expected to rebuild it and
  // to make no D1 cache.
  resolve("EURUSD", "Acme Markets", "H1", root());
  // Nothing older yet: a notice, no file touched.
  const auto antes = fs::last_write_time(m1_path(d));
  // Without a terminal path the backfill reads terminal A, the one the asset was activated from.
  // The longer history below is written only there.
  Json r = backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt);
  EXPECT_EQ(r["novas"], 0);
  EXPECT_EQ(r["aviso"], i18n::t("dados.historico.nada"));
  EXPECT_EQ(fs::last_write_time(m1_path(d)), antes);
  // Nine more days in front: older bars are joined as the terminal gives them.
  const auto velhas = com_passado(kFim - 11 * kDia, kFim);
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), velhas);
  sim_.esquecer();
  r = backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt);
  EXPECT_GT(r["novas"].get<int64_t>(), 5000);
  EXPECT_EQ(r["caches"], Json::array({"H1"}));
  EXPECT_EQ(r["date_from"], "2024-06-03");
  EXPECT_EQ(r["bars"].get<int64_t>(), static_cast<int64_t>(velhas.size()));
  EXPECT_EQ(guardada().size(), velhas.size());
  EXPECT_TRUE(fs::exists(root() / "_cache" / (aid + "_H1.csv")));
  EXPECT_FALSE(fs::exists(root() / "_cache" / (aid + "_D1.csv")));
  // The rebuilt cache has to start where the longer minute series starts; a cache left over from
  // before would begin nine days later.
  EXPECT_EQ(read_ohlcv(root() / "_cache" / (aid + "_H1.csv")).time->front(), guardada().time->front());
}

TEST_F(Ativacao, BackfillFromALinkedAccountIsConvertedAndChecked) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(base(kFim - 2 * kDia, kFim), {.bid = 2e-5, .spread = -2})}});
  ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  const std::string guardado = testing::read_text(m1_path(d));
  const auto velhas = com_passado(kFim - 5 * kDia, kFim);
  // A spread offset 3 points away from the measured one at the seam is refused, nothing written.
  term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), term::derivar(velhas, {.bid = 2e-5, .spread = 1}));
  sim_.esquecer();
  try {
    backfill_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.historico_spread_outro");
    EXPECT_EQ(e.valores()["antes"], 2);
    EXPECT_EQ(e.valores()["agora"], -1);
  }
  EXPECT_EQ(testing::read_text(m1_path(d)), guardado);
  // With the measured offsets the older bars arrive in reference prices.
  term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), term::derivar(velhas, {.bid = 2e-5, .spread = -2}));
  sim_.esquecer();
  const Json r = backfill_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  const Ohlcv s = guardada();
  ASSERT_EQ(s.size(), velhas.size());
  // Only the bars in front of the stored series count as new; the two common days are not counted
  // again.
  EXPECT_EQ(r["novas"].get<std::size_t>(), velhas.size() - base(kFim - 2 * kDia, kFim).size());
  // Goes over the whole series and not just the new part, so it proves that the older bars were
  // converted, that they stand in front, and that the stored ones did not shift or change.
  for (std::size_t i = 0; i < s.size(); ++i) {
    ASSERT_NEAR(s.close[i], velhas[i].close, 1e-9) << i;
    ASSERT_EQ((*s.spread)[i], velhas[i].spread) << i;
  }
}

TEST_F(Ativacao, BackfillRefusals) {
  // No asset exists yet at this point, and the answer is the same as for an asset that did not
  // come from a terminal.
  EXPECT_EQ(chave_do_erro([&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt); }),
            "erro.ativo_sem_mt5");
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  // B carries exactly the reference's prices. It is refused all the same, because the backfill
  // accepts a linked account and does not link one itself.
  const fs::path b = terminal_b({{"EURUSD", base(kFim - 2 * kDia, kFim)}});
  EXPECT_EQ(chave_do_erro([&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), b.string()); }),
            "erro.historico_conta_nao_ligada");
  const fs::path sem = sim_.terminal("S", Json{{"conta", nullptr}});
  EXPECT_EQ(chave_do_erro([&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), sem.string()); }),
            "erro.conta_sem_login");
  // The reference's older prices do not continue the stored ones.
  auto torta = com_passado(kFim - 9 * kDia, kFim);
  // Closes are raised by 80e-5 in the common days too. At a point of 1e-5 this is the 80 points
  // reported when the seam is compared.
  for (auto& x : torta) x.close += 80e-5;
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), torta);
  sim_.esquecer();
  try {
    backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt);
    ADD_FAILURE();
  } catch (const i18n::ErroDeTela& e) {
    EXPECT_EQ(e.chave(), "erro.historico_nao_continua");
    EXPECT_EQ(e.valores()["pontos"], 80);
  }
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  // A minute file in another layout is left as it was.
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), com_passado(kFim - 9 * kDia, kFim));
  sim_.esquecer();
  std::string texto = testing::read_text(m1_path(d));
  // Only the header line is exchanged for a lowercase one; the rows stay as they were. The layout
  // is therefore recognised by its header.
  texto.replace(0, texto.find('\n'), "date,time,open,high,low,close,volume,spread");
  testing::write_text(m1_path(d), texto);
  EXPECT_EQ(chave_do_erro([&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt); }),
            "erro.m1_outro_formato");
  EXPECT_EQ(testing::read_text(m1_path(d)), texto);
  // A header in the known layout with no rows below it: there is no first bar to continue from,
  // which is reported as an asset without data and not as a wrong layout.
  testing::write_text(m1_path(d), "Date,Time,Open,High,Low,Close,Volume\n");
  EXPECT_EQ(chave_do_erro([&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt); }),
            "erro.ativo_sem_dados");
}

TEST_F(Ativacao, AccountSessionRoadsWithoutAReference) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  const fs::path d = asset_dir("EURUSD", "Acme Markets", root());
  Json man = read_manifest(d);
  // A terminal without login may not feed an asset that has a reference account.
  const fs::path sem = sim_.terminal("S", Json{{"conta", nullptr}});
  EXPECT_EQ(chave_do_erro([&] { update_mt5("EURUSD", "Acme Markets", clock_, root(), sem.string()); }),
            "erro.conta_sem_login");
  EXPECT_EQ(chave_do_erro([&] { ligar_conta_mt5("EURUSD", "Acme Markets", clock_, root(), sem.string()); }),
            "erro.conta_sem_login");
  // Without reference: the no-login terminal brings the asset's own symbol unconverted.
  man.erase("contas");
  man.erase("conta_ref");
  // A commission held in the spec before any account is known. It must pass into the entry of the
  // account that later becomes the reference, as checked after the update from A.
  man["spec"]["commission_per_lot"] = 4.5;
  write_manifest(d, man);
  term::escrever_simbolo(sem, "EURUSD", spec_eurusd("EURUSD"), base(kFim - 2 * kDia, kFim + 3600));
  sim_.esquecer();
  Json r = update_mt5("EURUSD", "Acme Markets", clock_, root(), sem.string());
  EXPECT_FALSE(r.contains("contas"));
  EXPECT_FALSE(r.contains("conta_ref"));
  EXPECT_EQ(guardada().size(), base(kFim - 2 * kDia, kFim + 3600).size());
  // The first account whose feed is the stored series becomes the reference.
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), base(kFim - 2 * kDia, kFim + 7200));
  sim_.esquecer();
  r = update_mt5("EURUSD", "Acme Markets", clock_, root(), a_.string());
  EXPECT_EQ(r["conta_ref"], kConta);
  EXPECT_EQ(r["contas"][kConta]["comissao_por_lote"], 4.5);
  EXPECT_EQ(r["contas"][kConta]["barras_medidas"], 0);
  EXPECT_EQ(guardada().size(), base(kFim - 2 * kDia, kFim + 7200).size());
  // An account whose terminal shares no days with the stored series.
  r.erase("contas");
  r.erase("conta_ref");
  write_manifest(d, r);
  // These bars end 35 days before kFim, far from the stored ones. With no reference to fall back
  // on, the account's origin cannot be confirmed, and the key differs from the one a linked
  // account gets.
  const fs::path b = terminal_b({{"EURUSD", base(kFim - 40 * kDia, kFim - 35 * kDia)}});
  EXPECT_EQ(chave_do_erro([&] { update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string()); }),
            "erro.conta_origem_sem_dias");
}

TEST_F(Ativacao, ExistingAssetRoadLinksANewAccountAndLowersItsSpreadFloor) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  // Runs three hours past kFim, so this activation has two effects to show: the account is linked
  // and the new bars are appended to the existing asset.
  const auto ref = base(kFim - 2 * kDia, kFim + 3 * 3600);
  const fs::path b = terminal_b({{"EURUSD.m", term::derivar(ref, {.bid = 2e-5, .spread = -2})}});
  // The broker matches and the feed agrees, so EURUSD.m goes into the EURUSD asset of that broker
  // instead of getting a folder of its own.
  Json man = activate_mt5("EURUSD.m", clock_, b.string(), root(), false);
  EXPECT_TRUE(man["ligada"].get<bool>());
  EXPECT_EQ(man["broker"], "Acme Markets");
  EXPECT_EQ(man["contas"][kOutra]["simbolo"], "EURUSD.m");
  EXPECT_EQ(guardada().size(), ref.size());
  // Again: already linked under the same symbol.
  man = activate_mt5("EURUSD.m", clock_, b.string(), root(), false);
  EXPECT_FALSE(man["ligada"].get<bool>());
  // The account already feeds this asset as EURUSD.m. A second symbol of the same account for the
  // same asset is refused.
  EXPECT_EQ(chave_do_erro([&] { activate_mt5("EURUSD", clock_, b.string(), root(), false); }),
            "erro.simbolo_de_outro_contrato");
  // The smallest spread seen only goes down.
  auto menor = term::derivar(base(kFim - 2 * kDia, kFim + 6 * 3600), {.bid = 2e-5, .spread = -2});
  // A single bar is lowered, so the typical spread offset stays at the measured 2 and the update
  // passes the drift check, while the smallest spread falls.
  menor.back().spread = 1;
  term::escrever_simbolo(b, "EURUSD.m", spec_eurusd("EURUSD.m"), menor);
  sim_.esquecer();
  const double antes = man["contas"][kOutra]["spread_min_pts"].get<double>();
  man = update_mt5("EURUSD", "Acme Markets", clock_, root(), b.string());
  // If the walk had already shown a spread below 1, the recorded floor keeps that value; otherwise
  // it becomes 1.
  EXPECT_EQ(man["contas"][kOutra]["spread_min_pts"], std::min(antes, 1.0));
}

// Works on a manifest written by hand, with no bars and no terminal session. R#1 is the reference
// account and O#2 a linked one, so a test can tell edits that also reach the spec from edits that
// stay in the account's entry.
class Edicoes : public Ativacao {
 protected:
  void SetUp() override {
    d_ = asset_dir("EURUSD", "Acme", root());
    fs::create_directories(d_);
    write_manifest(d_, Json{{"source", "mt5"},
                            {"symbol", "EURUSD"},
                            {"broker", "Acme"},
                            {"terminal_path", "C:\\MT5\\terminal64.exe"},
                            {"spec", {{"tick_size", 1e-5}, {"commission_per_lot", 0.0}}},
                            {"conta_ref", "R#1"},
                            {"contas", {{"R#1", {{"comissao_por_lote", 0.0}}}, {"O#2", {{"comissao_por_lote", 1.0}}}}}});
  }
  fs::path d_;
};

TEST_F(Edicoes, CommissionTable) {
  // Numbers and numeric text are accepted, blanks around the text included, and rounded to two
  // decimals. 0.125 and 0.375 are exact in binary, so they are true ties and go to the even digit:
  // 0.12 and 0.38. 2.675 is stored slightly below its decimal value and becomes 2.67.
  for (auto [valor, esperado] : {std::pair{Json("2.5"), 2.5}, {Json(" 2.675 "), 2.67}, {Json(2.675), 2.67},
                                 {Json(0.125), 0.12}, {Json(0.375), 0.38}, {Json(0), 0.0}}) {
    SCOPED_TRACE(valor.dump());
    const Json man = definir_comissao("EURUSD", "Acme", "O#2", valor, root());
    EXPECT_EQ(man["contas"]["O#2"]["comissao_por_lote"], esperado);
    // O#2 is not the reference, so the commission in the spec does not follow it.
    EXPECT_EQ(man["spec"]["commission_per_lot"], 0.0);
  }
  // Negative, non-numeric and non-finite values are refused, and so is the text "inf", which a
  // plain number parser would accept.
  for (const Json& mau : {Json(-1), Json("abc"), Json(nullptr), Json(NAN), Json(INFINITY), Json("inf")}) {
    SCOPED_TRACE(mau.dump());
    EXPECT_EQ(chave_do_erro([&] { definir_comissao("EURUSD", "Acme", "O#2", mau, root()); }), "erro.comissao_invalida");
  }
  EXPECT_EQ(chave_do_erro([&] { definir_comissao("EURUSD", "Acme", "X#9", 1.0, root()); }), "erro.conta_nao_ligada");
  // An asset without a manifest has no linked accounts either, so it gives the same key.
  EXPECT_EQ(chave_do_erro([&] { definir_comissao("GBPUSD", "Acme", "R#1", 1.0, root()); }), "erro.conta_nao_ligada");
  // The reference account's commission is written twice, in its own entry and in the spec, and the
  // other members of the spec stay.
  Json man = definir_comissao("EURUSD", "Acme", "R#1", 7, root());
  EXPECT_EQ(man["spec"]["commission_per_lot"], 7.0);
  EXPECT_EQ(man["spec"]["tick_size"], 1e-5);
  // A reference account on a manifest without spec.
  man.erase("spec");
  write_manifest(d_, man);
  EXPECT_EQ(definir_comissao("EURUSD", "Acme", "R#1", 3, root())["spec"], (Json{{"commission_per_lot", 3.0}}));
  EXPECT_EQ(terminal_do_manifesto("EURUSD", "Acme", root()), "C:\\MT5\\terminal64.exe");
  EXPECT_EQ(terminal_do_manifesto("GBPUSD", "Acme", root()), "");
}

TEST_F(Edicoes, UserTimeZone) {
  EXPECT_EQ(
      chave_do_erro([&] { definir_fuso_informado("EURUSD", "Acme", "nao_sei", clock_, "dados", root()); }),
      "erro.fuso_so_arquivo");
  // The zone is judged before the asset is looked up: this asset does not exist, yet the answer is
  // about the zone. With a valid zone the next call reports the absent data.
  EXPECT_EQ(chave_do_erro([&] { definir_fuso_informado("NADA", "X", "UTC+99", clock_, "dados", root()); }),
            "erro.fuso_invalido");
  EXPECT_EQ(chave_do_erro([&] { definir_fuso_informado("NADA", "X", "UTC+2", clock_, "dados", root()); }),
            "erro.ativo_sem_dados");
  const fs::path d = asset_dir("GBPUSD", "importado", root());
  fs::create_directories(d);
  write_manifest(d, Json{{"source", "csv"}, {"symbol", "GBPUSD"}});
  // Only "importacao" is stored as given. Another origin, the empty one included, is recorded as
  // "dados".
  for (auto [origem, gravada] : {std::pair{"importacao", "importacao"}, {"arquivo", "dados"}, {"", "dados"}}) {
    const Json man = definir_fuso_informado("GBPUSD", "importado", "UTC+2", clock_, origem, root());
    EXPECT_EQ(man["fuso_informado"]["origem"], gravada);
    // UTC+2 is stored in seconds, 2 * 3600.
    EXPECT_EQ(man["fuso_informado"]["fuso_s"], 7200);
    EXPECT_EQ(man["fuso_informado"].begin().key(), "esquema");
  }
  // The answer "nao_sei" takes the earlier statement away, and the manifest is again exactly what
  // it was before the first call.
  EXPECT_FALSE(definir_fuso_informado("GBPUSD", "importado", "nao_sei", clock_, "dados", root())
                   .contains("fuso_informado"));
  EXPECT_EQ(read_manifest(d), (Json{{"source", "csv"}, {"symbol", "GBPUSD"}}));
}

TEST_F(Edicoes, PlanWriterMergesWithTheDisk) {
  // The plan stands for what a session worked out from an older manifest. It still holds
  // commission 0 for R#1, knows a new account N#3 and has never seen Z#9.
  Plano p;
  p.contas = Json{{"R#1", {{"comissao_por_lote", 0.0}, {"simbolo", "EURUSD"}}},
                  {"N#3", {{"comissao_por_lote", 0.0}, {"simbolo", "EURUSD.m"}}}};
  p.mt5_path = "Forex\\EURUSD";
  // A commission typed and an account added while the session ran.
  definir_comissao("EURUSD", "Acme", "R#1", 12.5, root());
  Json disco = read_manifest(d_);
  disco["contas"]["Z#9"] = Json{{"simbolo", "Z"}};
  write_manifest(d_, disco);
  // Accounts are merged one by one. For R#1 the commission on disk, 12.5, wins over the plan's 0,
  // while the symbol comes from the plan. N#3 is added whole and Z#9, known only to the disk,
  // stays. The plan sets no conta_ref, so R#1 remains.
  Json man = gravar_plano("EURUSD", "Acme", root(), p, clock_);
  EXPECT_EQ(man["contas"]["R#1"]["comissao_por_lote"], 12.5);
  EXPECT_EQ(man["contas"]["R#1"]["simbolo"], "EURUSD");
  EXPECT_EQ(man["contas"]["N#3"]["comissao_por_lote"], 0.0);
  EXPECT_EQ(man["contas"]["Z#9"], (Json{{"simbolo", "Z"}}));
  EXPECT_EQ(man["conta_ref"], "R#1");
  EXPECT_EQ(man["mt5_path"], "Forex\\EURUSD");
  // A path already in the manifest is not replaced by a later plan; it is only filled in when
  // absent. A reference account set in the plan does replace the old one.
  p.mt5_path = "Outro";
  p.conta_ref = "N#3";
  man = gravar_plano("EURUSD", "Acme", root(), p, clock_);
  EXPECT_EQ(man["mt5_path"], "Forex\\EURUSD");
  EXPECT_EQ(man["conta_ref"], "N#3");
  // An empty plan on a manifest without contas leaves the key absent.
  const fs::path d = asset_dir("GBPUSD", "Acme", root());
  fs::create_directories(d);
  write_manifest(d, Json{{"source", "mt5"}});
  EXPECT_FALSE(gravar_plano("GBPUSD", "Acme", root(), Plano{}, clock_).contains("contas"));
}

TEST_F(Edicoes, Destinations) {
  // Writes an asset folder with only a manifest. Members of extra are applied last, so they can
  // override the defaults, as the csv source of XAUUSD does.
  const auto pasta = [&](const std::string& sym, const std::string& broker, Json extra) {
    const fs::path d = asset_dir(sym, broker, root());
    fs::create_directories(d);
    Json m{{"source", "mt5"}, {"symbol", sym}, {"broker", broker}};
    for (auto it = extra.begin(); it != extra.end(); ++it) m[it.key()] = it.value();
    write_manifest(d, m);
  };
  pasta("EURUSD", "NorthBay", Json{{"mt5_symbol", "EURUSD.m"}, {"contas", {{"S#1", {{"simbolo", "EURUSD.x"}}}}}});
  pasta("GBPUSD", "NB", Json{{"mt5_symbol", "GBPUSD"}});
  pasta("XAUUSD", "NB", Json{{"source", "csv"}});
  // Server S and login 1 form the key S#1, which is linked to the EURUSD asset under EURUSD.x.
  const Json conta{{"corretora", "North Bay"}, {"servidor", "S"}, {"login", 1}};
  const Json r = destinos_de_ativacao(Json::array({"EURUSD.m", "EURUSD.z", "USDJPY", 5, "EURUSD.m"}), conta, root());
  // EURUSD.m is the asset's own symbol, but this account feeds the asset as EURUSD.x. The link of
  // the account decides, so the symbol counts as another contract.
  EXPECT_EQ(r["EURUSD.m"]["tipo"], "outro_contrato");
  EXPECT_EQ(r["EURUSD.m"]["simbolo_da_conta"], "EURUSD.x");
  EXPECT_EQ(r["EURUSD.m"]["ativo"], "EURUSD \u00b7 NorthBay");
  EXPECT_EQ(r["USDJPY"], (Json{{"tipo", "novo"}, {"ativo", "USDJPY \u00b7 North Bay"}}));
  // A list entry that is not text is taken by its text form, and the repeated EURUSD.m gives one
  // entry, so five items become four.
  EXPECT_TRUE(r.contains("5"));
  EXPECT_EQ(r.size(), 4u);
  // Another account: found by market root (rule 3 keeps the broker's case: "North Bay" != "NorthBay").
  const Json r2 = destinos_de_ativacao(Json::array({"EURUSD.z", "GBPUSD", "XAUUSD"}),
                                       Json{{"corretora", "NB"}, {"servidor", "T"}, {"login", 2}}, root());
  // The account T#2 is not linked, but the symbol is the one the asset was activated with. The csv
  // asset below would be replaced, as activation does with an imported folder.
  EXPECT_EQ(r2["GBPUSD"]["tipo"], "instalado");
  EXPECT_EQ(r2["XAUUSD"]["tipo"], "substitui");
  const Json r3 = destinos_de_ativacao(Json::array({"EURUSD.z"}), conta, root());
  EXPECT_EQ(r3["EURUSD.z"], (Json{{"tipo", "outro_contrato"}, {"ativo", "EURUSD \u00b7 NorthBay"},
                                   {"simbolo_da_conta", "EURUSD.x"}}));
  // The broker names agree although case and hyphen differ. EURUSD.z is not the asset's symbol but
  // has the same market root, so activating it would complete the existing asset.
  const Json r4 = destinos_de_ativacao(Json::array({"EURUSD.z"}), Json{{"corretora", "north-bay"}, {"servidor", "Q"}},
                                       root());
  EXPECT_EQ(r4["EURUSD.z"], (Json{{"tipo", "completa"}, {"ativo", "EURUSD \u00b7 NorthBay"}, {"mesmo_mercado", true}}));
  // With neither server nor login there is no account to link. The asset's own symbol is still
  // recognised as installed, while EURUSD.z could only come in through a link and gets sem_login.
  const Json r5 = destinos_de_ativacao(Json::array({"EURUSD.m", "EURUSD.z"}), Json{{"corretora", "NORTHBAY"}}, root());
  EXPECT_EQ(r5["EURUSD.m"]["tipo"], "instalado");
  EXPECT_EQ(r5["EURUSD.z"]["tipo"], "sem_login");
  EXPECT_EQ(destinos_de_ativacao(Json::array(), conta, root()), Json::object());
}

TEST_F(Ativacao, BackfillBesideUpdatesAndEditsEndsWithoutDeadlock) {
  activate_mt5("EURUSD", clock_, a_.string(), root(), false);
  // Adds four days in front and one hour at the end, so the backfill and the update both have
  // something to write to the same minute file and manifest.
  term::escrever_simbolo(a_, "EURUSD", spec_eurusd("EURUSD"), com_passado(kFim - 6 * kDia, kFim + 3600));
  sim_.esquecer();
  std::vector<std::future<void>> tarefas;
  tarefas.push_back(std::async(
      std::launch::async, [&] { backfill_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt); }));
  tarefas.push_back(std::async(std::launch::async,
                               [&] { update_mt5("EURUSD", "Acme Markets", clock_, root(), std::nullopt); }));
  // The commissions run from 1.5 to 5.5, and each call rewrites the manifest that the other two
  // tasks also write.
  tarefas.push_back(std::async(std::launch::async, [&] {
    for (int i = 0; i < 5; ++i) definir_comissao("EURUSD", "Acme Markets", kConta, 1.5 + i, root());
  }));
  for (auto& t : tarefas) {
    ASSERT_EQ(t.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    // Rethrows what the task threw, so an operation that was refused or failed beside the others
    // fails the test.
    t.get();
  }
  const Json man = read_manifest(asset_dir("EURUSD", "Acme Markets", root()));
  // The last value typed must survive. A backfill or update that wrote back the accounts it had
  // read at its start would bring an older commission back.
  EXPECT_EQ(man["contas"][kConta]["comissao_por_lote"], 5.5);
  // Whichever task finished last, the bar count in the manifest must describe the file as it is
  // now.
  EXPECT_EQ(man["bars"].get<int64_t>(), static_cast<int64_t>(guardada().size()));
}

}  // namespace
}  // namespace quarnet::factory::data

namespace quarnet::factory::data {
namespace {

TEST(SeriesHelpers, Tables) {
  // Whole values come out as JSON integers and others are rounded to one decimal: 2.46 becomes
  // 2.5, and the exact tie 0.25 goes to the even digit, 0.2. The number type is checked apart from
  // the value.
  for (auto [x, w] : {std::pair{3.0, Json(3)}, {2.46, Json(2.5)}, {0.25, Json(0.2)}, {-1.0, Json(-1)}}) {
    SCOPED_TRACE(x);
    const Json r = inteiro(x);
    EXPECT_EQ(r, w);
    EXPECT_EQ(r.is_number_integer(), w.is_number_integer());
  }
  constexpr TimeNs MIN = 60'000'000'000, DIA = 1440 * MIN;
  const TimeNs fim = (19804LL * 1440) * MIN;  // 2024-03-22 00:00
  Ohlcv s;
  // The times sit on the edges of a 21-day window ending at the last bar: one minute outside it,
  // exactly on its start, and one 30 seconds past a full minute.
  s.time = std::vector<TimeNs>{fim - 22 * DIA, fim - 21 * DIA - MIN, fim - 21 * DIA, fim - 10 * DIA + 30'000'000'000, fim};
  s.close = s.open = s.high = s.low = s.volume = std::vector<double>(5, 1.0);
  // The window's start is included, the two earlier bars are dropped, and the time with 30 extra
  // seconds is cut down to its minute.
  EXPECT_EQ(ultimas_semanas(&s), (std::vector<TimeNs>{fim - 21 * DIA, fim - 10 * DIA, fim}));
  EXPECT_TRUE(ultimas_semanas(nullptr).empty());
  EXPECT_TRUE(depois_de(s, fim).empty());
  // Strictly later times are returned, and unrounded: the bar 30 seconds after the limit is kept
  // with its seconds.
  EXPECT_EQ(depois_de(s, fim - 10 * DIA), (std::vector<TimeNs>{fim - 10 * DIA + 30'000'000'000, fim}));
  EXPECT_EQ(menor_spread(&s), 0.0);
  s.spread = std::vector<double>{NAN, -1.0, 3.0, 7, 8};
  // The negative spread leads to 0, neither to -1 nor to the next valid value, 3. In the next
  // table NaN is passed over and 2 is the minimum.
  EXPECT_EQ(menor_spread(&s), 0.0);
  s.spread = std::vector<double>{5.0, 2.0, NAN, 9, 9};
  EXPECT_EQ(menor_spread(&s), 2.0);
  EXPECT_EQ(menor_spread(nullptr), 0.0);
}

TEST(FreshManifest, CachesAndStatistics) {
  testing::TempDir dir;
  const fs::path raiz = dir.path();
  const fs::path d = raiz / "EURUSD__X";
  fs::create_directories(d);
  Ohlcv s;
  constexpr TimeNs MIN = 60'000'000'000;
  // One minute before midnight, so the first hour and the first day of the series hold a single
  // bar.
  const TimeNs t0 = 1717199940LL * 1'000'000'000;  // 2024-05-31 23:59
  s.time = std::vector<TimeNs>();
  for (int i = 0; i < 3000; ++i) {
    s.time->push_back(t0 + i * MIN);
    s.close.push_back(1.0 + i * 1e-5);
  }
  s.open = s.high = s.low = s.close;
  s.volume = std::vector<double>(3000, 1.0);
  // No cache folder: nothing made.
  EXPECT_TRUE(refazer_caches("EURUSD__X", raiz, s).empty());
  EXPECT_FALSE(fs::exists(raiz / "_cache"));
  fs::create_directories(raiz / "_cache");
  for (const char* n : {"EURUSD__X_H1.csv", "EURUSD__X_D1.csv", "EURUSD__X_M1.csv", "EURUSD__X_W9.csv",
                        "GBPUSD__X_H1.csv"})
    testing::write_text(raiz / "_cache" / n, "x\n");
  // Files of this asset with a known higher timeframe are rebuilt. Its M1 and W9 files are
  // removed, and the file of another asset is left alone.
  EXPECT_EQ(refazer_caches("EURUSD__X", raiz, s), (std::vector<std::string>{"D1", "H1"}));
  EXPECT_FALSE(fs::exists(raiz / "_cache" / "EURUSD__X_M1.csv"));
  EXPECT_FALSE(fs::exists(raiz / "_cache" / "EURUSD__X_W9.csv"));
  EXPECT_EQ(testing::read_text(raiz / "_cache" / "GBPUSD__X_H1.csv"), "x\n");
  // The first minute fills the hour from 23:00 by itself. The other 2999 minutes start at midnight
  // and cover 50 hours, the last one a minute short, which makes 51 bars.
  EXPECT_EQ(read_ohlcv(raiz / "_cache" / "EURUSD__X_H1.csv").size(), 51u);
  // An unreadable manifest: only the history members; a spec gets its suggestion only with spreads.
  testing::write_text(d / "manifest.json", "{");
  // The broken manifest counts as one without members, so the result holds only what can be
  // computed from the series. No spec is made up.
  Json man = manifesto_do_comeco_novo(d, s, platform::system_clock());
  std::vector<std::string> chaves;
  for (auto it = man.begin(); it != man.end(); ++it) chaves.push_back(it.key());
  EXPECT_EQ(chaves, (std::vector<std::string>{"bars", "date_from", "date_to", "last_update", "has_spread",
                                              "spread_stats_pts", "fuso"}));
  EXPECT_EQ(man["date_from"], "2024-05-31");
  EXPECT_EQ(man["bars"], 3000);
  EXPECT_FALSE(man["has_spread"].get<bool>());
  write_manifest(d, Json{{"spec", {{"typical_spread_pts", 4.0}, {"spread_suggestion_pts", 4.0}}}, {"mt5_symbol", "E"}});
  // With the same spread of 12 on all bars the suggestion can only be 12, which must replace the
  // old 4. Members unrelated to the history, such as mt5_symbol, are carried over.
  s.spread = std::vector<double>(3000, 12.0);
  man = manifesto_do_comeco_novo(d, s, platform::system_clock());
  EXPECT_EQ(man["spec"]["spread_suggestion_pts"], 12.0);
  EXPECT_EQ(man["mt5_symbol"], "E");
  EXPECT_EQ(read_manifest(d), man);
}

}  // namespace
}  // namespace quarnet::factory::data
