// The simulated terminal's files: history, installations, and the sample generator.
#include <cctype>
#include <cmath>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <stdexcept>

#include "platform/files.hpp"
#include "platform/terminal/simulador.hpp"

namespace quarnet::platform::terminal {
namespace fs = std::filesystem;

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
int64_t dias_de(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so January and February belong to the year before and the leap
  // day falls at the year's end. For 1970-01-01: y = 1969, era = 4, yoe = 369, doy = 306, doe =
  // 135080, and 4 * 146097 + 135080 - 719468 = 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const auto yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}
// Runs the arithmetic of dias_de backwards but keeps the year alone. Day 0 gives yoe = 369 in era
// 4 and month 1; the final (m <= 2) moves January and February back to the civil year, 1969 + 1 =
// 1970.
int64_t ano_de(int64_t dias) {
  dias += 719468;
  const int64_t era = (dias >= 0 ? dias : dias - 146096) / 146097;
  const auto doe = static_cast<unsigned>(dias - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}
// Day number of the n-th Sunday of a month (1-based).
int64_t domingo(int64_t ano, unsigned mes, int n) {
  // March 2024 starts on day 19783, a Friday (dow = 5), so the first Sunday is 2 days later, the
  // 3rd, and n = 2 gives the 10th.
  const int64_t primeiro = dias_de(ano, mes, 1);
  const int64_t dow = ((primeiro % 7) + 7 + 4) % 7;  // 1970-01-01 was a Thursday (4), Sunday = 0
  return primeiro + (7 - dow) % 7 + 7 * (n - 1);
}
// Division rounded down, for b > 0 as used here. Plain division rounds toward zero and would put
// the second before 1970 in day 0; this gives piso_div(-1, 86400) = -1.
int64_t piso_div(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Weekday of a UTC instant, Monday = 0.
int dia_da_semana(int64_t utc) { return static_cast<int>(((piso_div(utc, 86400) % 7) + 7 + 3) % 7); }

Json spec_padrao(const std::string& nome, int digits, const std::string& grupo, const std::string& moeda) {
  // One unit of the last quoted digit: 5 digits give 0.00001 and 2 give 0.01. The tick size is the
  // same value, while the volume, swap and contract figures are the same for each symbol.
  const double ponto = std::pow(10.0, -digits);
  return Json{{"name", nome},
              {"description", nome + " simulated"},
              {"path", grupo + "\\" + nome},
              {"digits", digits},
              {"point", ponto},
              {"trade_tick_size", ponto},
              {"trade_tick_value", 1.0},
              {"trade_contract_size", 100000.0},
              {"volume_min", 0.01},
              {"volume_step", 0.01},
              {"spread", 10},
              {"trade_stops_level", 0},
              {"swap_long", -6.5},
              {"swap_short", 1.2},
              {"swap_mode", 1},
              {"swap_rollover3days", 3},
              {"currency_profit", moeda}};
}

}  // namespace

// Summer time runs from the second Sunday of March to the first Sunday of November, with the end
// excluded. Both changes happen at 02:00 local time, which is 07:00 UTC when leaving winter time
// (UTC-5) and 06:00 UTC when leaving summer time (UTC-4).
bool nova_york_no_verao(int64_t utc) {
  const int64_t ano = ano_de(piso_div(utc, 86400));
  const int64_t inicio = domingo(ano, 3, 2) * 86400 + 7 * 3600;
  const int64_t fim = domingo(ano, 11, 1) * 86400 + 6 * 3600;
  return utc >= inicio && utc < fim;
}

int64_t RelogioDoServidor::fuso(int64_t utc) const {
  if (!ny_close) return fixo_s;
  // Puts server midnight at 17:00 in New York all year: that is 21:00 UTC in summer, plus 3 hours,
  // and 22:00 UTC in winter, plus 2 hours.
  return nova_york_no_verao(utc) ? 3 * 3600 : 2 * 3600;
}

// Accepts the text "ny_close" or a number of seconds ahead of UTC. Any other value, null and other
// texts included, leaves the clock as default-constructed, without an error.
RelogioDoServidor RelogioDoServidor::de(const Json& v) {
  RelogioDoServidor r;
  if (v.is_string() && v.get<std::string>() == "ny_close") r.ny_close = true;
  else if (v.is_number()) r.fixo_s = v.get<int64_t>();
  return r;
}

void escrever_historico(const fs::path& arquivo, const std::vector<Barra>& barras) {
  // Layout: 4 bytes of mark, 4 of version, 8 of bar count, then the bars exactly as they lie in
  // memory. A change to the fields of Barra therefore changes the file format, and needs a new
  // version here and in ler_historico so that older files are refused and not misread.
  std::string bytes = "QNM1";
  const uint32_t versao = 1;
  const uint64_t n = barras.size();
  bytes.append(reinterpret_cast<const char*>(&versao), sizeof versao);
  bytes.append(reinterpret_cast<const char*>(&n), sizeof n);
  bytes.append(reinterpret_cast<const char*>(barras.data()), barras.size() * sizeof(Barra));
  fs::create_directories(arquivo.parent_path());
  write_file_atomically(arquivo.string(), bytes);
}

std::vector<Barra> ler_historico(const fs::path& arquivo) {
  std::FILE* f = std::fopen(arquivo.c_str(), "rb");
  if (!f) throw std::runtime_error("cannot read " + arquivo.string());
  char magia[4];
  uint32_t versao = 0;
  uint64_t n = 0;
  // The tests run in file order and stop at the first failure, so each field is read from its own
  // offset. The bound on n comes before the resize, so a damaged count cannot ask for an absurd
  // amount of memory.
  const bool cabecalho = std::fread(magia, 1, 4, f) == 4 && std::memcmp(magia, "QNM1", 4) == 0 &&
                         std::fread(&versao, sizeof versao, 1, f) == 1 && versao == 1 &&
                         std::fread(&n, sizeof n, 1, f) == 1 && n < (uint64_t{1} << 32);
  std::vector<Barra> barras;
  bool ok = cabecalho;
  if (ok) {
    barras.resize(n);
    // A file cut short fails here. An empty history passes, since n = 0 reads 0 bars, and gives
    // back an empty vector.
    ok = std::fread(barras.data(), sizeof(Barra), n, f) == n;
  }
  std::fclose(f);
  if (!ok) throw std::runtime_error("not a simulated history file: " + arquivo.string());
  return barras;
}

std::vector<Barra> passeio(const Passeio& p, int64_t de_utc, int64_t ate_utc, const RelogioDoServidor& relogio) {
  std::vector<Barra> r;
  if (ate_utc <= de_utc) return r;
  // The market is open for 5 days out of 7, so a full week reserves 10080 * 5 / 7 + 1 = 7201 bars.
  // This is just a size hint.
  r.reserve(static_cast<std::size_t>((ate_utc - de_utc) / 60 * 5 / 7 + 1));
  std::mt19937_64 rng(p.semente);
  std::normal_distribution<double> passo(0.0, p.passo);
  std::uniform_int_distribution<int> ticks(20, 120);
  const double escala = std::pow(10.0, p.digits);
  const auto arredonda = [&](double x) { return std::round(x * escala) / escala; };
  double preco = p.preco;
  // The start is rounded down to a whole minute, so the first bar may open slightly before de_utc:
  // 90 becomes 60. ate_utc is excluded.
  for (int64_t t = piso_div(de_utc, 60) * 60; t < ate_utc; t += 60) {
    const int dow = dia_da_semana(t);
    // The week closes on Friday and reopens on Sunday at 17:00 New York time, tested in UTC
    // whatever the server clock is. Both summer-time changes fall on a Sunday morning UTC, inside
    // this closure, so the hour a ny_close clock jumps never yields repeated or backward bar
    // times.
    const int64_t hora_de_fecho = nova_york_no_verao(t) ? 21 : 22;
    const int64_t seg_do_dia = t - piso_div(t, 86400) * 86400;
    if (dow == 5 || (dow == 4 && seg_do_dia >= hora_de_fecho * 3600) || (dow == 6 && seg_do_dia < hora_de_fecho * 3600))
      continue;
    const int64_t servidor = t + relogio.fuso(t);
    const int min_do_dia = static_cast<int>((servidor - piso_div(servidor, 86400) * 86400) / 60);
    // The daily pause is in minutes of the server's day, end excluded. An end above 1440 means it
    // crosses midnight: from 1435 to 1445 skips minutes 1435 to 1439 and 0 to 4. Equal bounds mean
    // no pause.
    const bool pausa = p.pausa_ate_min > 1440
                           ? (min_do_dia >= p.pausa_de_min || min_do_dia < p.pausa_ate_min - 1440)
                           : (min_do_dia >= p.pausa_de_min && min_do_dia < p.pausa_ate_min);
    if (pausa) continue;
    Barra b;
    b.time = servidor;
    b.open = arredonda(preco);
    // The first draw moves the price and the second sets the length of the wicks. Skipped minutes
    // draw nothing, so adding, removing or reordering a draw changes every later bar for the same
    // seed.
    const double a = passo(rng), c = passo(rng);
    // The running price stays unrounded, so rounding errors do not build up; only the bars are
    // rounded. Each bar opens at the previous close, even across a weekend. The floor of 10 points
    // (0.0001 at 5 digits) keeps the walk above zero.
    preco = std::max(preco + a, 10.0 / escala);
    b.close = arredonda(preco);
    b.high = std::max(b.open, b.close) + arredonda(std::abs(c) / 2);
    b.low = std::min(b.open, b.close) - arredonda(std::abs(c) / 2);
    b.tick_volume = ticks(rng);
    b.spread = p.spread;
    r.push_back(b);
  }
  return r;
}

std::vector<Barra> derivar(const std::vector<Barra>& base, const Derivacao& d) {
  std::vector<Barra> r;
  r.reserve(base.size());
  for (Barra b : base) {
    // The clock shift comes first, so the gaps in d.lacunas are expressed in the derived feed's
    // clock, not in the base's. b is a copy, which leaves the base untouched.
    b.time += d.relogio_s;
    bool na_lacuna = false;
    for (const auto& [de, ate] : d.lacunas) na_lacuna = na_lacuna || (b.time >= de && b.time < ate);
    if (na_lacuna) continue;
    b.open += d.bid;
    b.high += d.bid;
    b.low += d.bid;
    b.close += d.bid;
    b.spread += d.spread;
    // Scaled and rounded to the nearest whole count: 101 ticks at 0.6 give 61.
    b.tick_volume = static_cast<int64_t>(std::llround(static_cast<double>(b.tick_volume) * d.ticks));
    r.push_back(b);
  }
  return r;
}

void escrever_simulador(const fs::path& pasta, const Json& config) {
  fs::create_directories(pasta);
  write_file_atomically((pasta / "simulador.json").string(), config.dump(2));
}

fs::path escrever_terminal(const fs::path& pasta, const std::string& nome, const Json& terminal, bool origem) {
  const fs::path inst = pasta / "Program Files" / nome;
  fs::create_directories(inst / "simbolos");
  const fs::path exe = inst / "terminal64.exe";
  // The executable is an empty file that stands for an installation. Its path is what this
  // function returns, and escrever_simbolo finds the symbols folder from it.
  write_file_atomically(exe.string(), "");
  write_file_atomically((inst / "terminal.json").string(), terminal.dump(2));
  if (origem) {
    // The data folder's name stands for the hash the terminal gives it.
    std::string id;
    // Letters are made upper case and anything that is not a letter or digit becomes 0: "Acme MT5"
    // gives "ACME0MT5". The cast is needed because isalnum is undefined for negative char values.
    for (char c : nome) id += std::isalnum(static_cast<unsigned char>(c)) ? static_cast<char>(std::toupper(c)) : '0';
    const fs::path dados = pasta / "AppData" / "MetaQuotes" / "Terminal" / (id + "D0E8209F77C8CF37AD8BF550E51FF075");
    fs::create_directories(dados);
    std::string utf16 = "\xFF\xFE";  // UTF-16LE with its byte-order mark
    for (char c : inst.string()) {   // the paths written here are ASCII
      utf16 += c;
      utf16 += '\0';
    }
    write_file_atomically((dados / "origin.txt").string(), utf16);
  }
  return exe;
}

void escrever_simbolo(const fs::path& exe, const std::string& simbolo, const Json& spec,
                      const std::vector<Barra>& barras) {
  const fs::path d = exe.parent_path() / "simbolos" / simbolo;
  fs::create_directories(d);
  write_file_atomically((d / "spec.json").string(), spec.dump(2));
  escrever_historico(d / "m1.bin", barras);
}

void gerar_amostra(const fs::path& pasta, const Amostra& a) {
  const int64_t agora = static_cast<int64_t>(std::time(nullptr));
  // Without a given end the sample stops at the last UTC midnight, so runs on the same day cover
  // the same period. A fixed fim_utc makes the period independent of the day.
  const int64_t fim = a.fim_utc ? a.fim_utc : piso_div(agora, 86400) * 86400;
  const int64_t inicio = fim - static_cast<int64_t>(a.dias) * 86400;
  // The "padrao" path must match the folder that escrever_terminal builds from the name "Acme MT5"
  // below; rename both together.
  escrever_simulador(pasta, Json{{"versao", "5.0.4424"},
                                 {"relogio", nullptr},
                                 {"elevacao", Json{{"factory", false}, {"sessao", 1}}},
                                 {"falha_de_carga", nullptr},
                                 {"padrao", "Program Files/Acme MT5/terminal64.exe"}});
  // The bars are stamped with this clock, so it has to agree with the "relogio_do_servidor"
  // written in this terminal's description.
  const RelogioDoServidor ny{.ny_close = true};
  const Json conta_acme{{"company", "Acme Markets Ltd"}, {"server", "AcmeMarkets-Demo"}, {"trade_mode", 0},
                        {"login", 5012345}, {"currency", "USD"}};
  const fs::path acme = escrever_terminal(pasta, "Acme MT5",
                                          Json{{"name", "Acme MT5"},
                                               {"build", 4424},
                                               {"pid", 4242},
                                               {"conta", conta_acme},
                                               {"relogio_do_servidor", "ny_close"},
                                               {"market_watch", Json::array({"EURUSD", "XAUUSD"})},
                                               {"atraso_ms", 400},
                                               {"elevado", false},
                                               {"sessao", 1},
                                               {"falhas", Json::object()}});
  // preco is the starting price and passo the standard deviation of a one-minute move, both in the
  // symbol's price units.
  struct Simbolo {
    const char* nome;
    double preco, passo;
    int digits;
    const char* grupo;
  };
  const Simbolo simbolos[] = {{"EURUSD", 1.0850, 0.00012, 5, "Forex\\Majors"},
                              {"GBPUSD", 1.2650, 0.00015, 5, "Forex\\Majors"},
                              {"XAUUSD", 2350.0, 0.35, 2, "Metals"}};
  std::vector<std::vector<Barra>> bases;
  uint64_t semente = a.semente;
  for (const auto& s : simbolos) {
    // Each symbol takes the next seed, so their walks differ yet remain repeatable. A symbol
    // inserted in the middle shifts the seeds of those after it.
    Passeio p{.semente = semente++, .preco = s.preco, .passo = s.passo, .digits = s.digits};
    bases.push_back(passeio(p, inicio, fim, ny));
    escrever_simbolo(acme, s.nome, spec_padrao(s.nome, s.digits, s.grupo, "USD"), bases.back());
  }
  // A second broker on a fixed clock (UTC+2 all year) whose feed is derived from the first.
  const fs::path outro = escrever_terminal(pasta, "Outra Corretora MT5",
                                           Json{{"name", "Outra Corretora MT5"},
                                                {"build", 4410},
                                                {"pid", 5151},
                                                {"conta", Json{{"company", "Outra Corretora S.A."},
                                                               {"server", "OutraCorretora-Live"},
                                                               {"trade_mode", 2},
                                                               {"login", 77001},
                                                               {"currency", "EUR"}}},
                                                {"relogio_do_servidor", 7200},
                                                {"market_watch", Json::array({"EURUSD"})},
                                                {"atraso_ms", 900},
                                                {"elevado", false},
                                                {"sessao", 1},
                                                {"falhas", Json::object()}});
  // bases follows the order of simbolos, so the first two are EURUSD and GBPUSD. They must stay
  // five-digit symbols, because the specification written below fixes 5 digits.
  for (std::size_t i = 0; i < 2; ++i) {
    Derivacao d{.bid = 0.00003, .spread = 4, .ticks = 0.6, .relogio_s = -3600};
    // derivar tests gaps after its shift, so the middle bar's time is moved by the same -3600 to
    // make the six-hour gap start exactly at that bar. With no bars the gap lies in 1970 and has
    // nothing to remove.
    const int64_t meio = bases[i].empty() ? 0 : bases[i][bases[i].size() / 2].time - 3600;
    d.lacunas.push_back({meio, meio + 6 * 3600});
    // Winter hours of the New York close clock equal the fixed UTC+2 clock; summer ones are an hour
    // ahead, which the shift models for the whole feed.
    escrever_simbolo(outro, simbolos[i].nome, spec_padrao(simbolos[i].nome, 5, "Forex", "EUR"),
                     derivar(bases[i], d));
  }
  // Installed but not running, without an account.
  escrever_terminal(pasta, "Teste MT5",
                    Json{{"name", "Teste MT5"},
                         {"build", 4400},
                         {"pid", nullptr},
                         {"conta", nullptr},
                         {"relogio_do_servidor", 0},
                         {"market_watch", Json::array()},
                         {"falhas", Json::object()}},
                    false);
}

}  // namespace quarnet::platform::terminal
