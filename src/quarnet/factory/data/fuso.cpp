/*
 * Works out clock offsets by calendar arithmetic and deduces from bar times whether a server clock
 * moves with New York's. The calendar functions rest on domingo and give the deduction its
 * seasons. The deduction turns times into ordered minutes, finds the modal step and the long gaps,
 * takes the start of each gap as a stop, and weighs week by week how near the stops fall to
 * midnight. A separate path reads an offset stated by a user and accepts it only from a fixed
 * list.
 */
#include "quarnet/factory/data/fuso.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <unordered_map>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::data {

namespace {

constexpr int64_t kDay = 86400;
constexpr int64_t kWeek = 7 * kDay;

using py::floordiv;
int64_t floormod(int64_t a, int64_t b) { return py::mod(a, b); }

// Civil year of a day count since 1970-01-01 (proleptic Gregorian).
int year_of_days(int64_t z) {
  // The shift moves day zero to 1 March of year 0, which puts the leap day at the end of a counted
  // year. January and February then belong to the year before, so the return adds 1: day 0 gives
  // era 4, yoe 369 and m 1, hence 369 + 1600 + 1 = 1970.
  z += 719468;
  const int64_t era = floordiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const int64_t m = mp < 10 ? mp + 3 : mp - 9;
  return static_cast<int>(yoe + era * 400 + (m <= 2 ? 1 : 0));
}

int year_of(int64_t utc) { return year_of_days(floordiv(utc, kDay)); }

}  // namespace

int64_t domingo(int ano, int mes, int n) {
  // Months past December roll into the next year (the last Sunday of October is the first of
  // November minus a week; nothing here asks beyond month 12, but the arithmetic allows it).
  ano += (mes - 1) / 12;
  mes = (mes - 1) % 12 + 1;
  const int64_t d = py::days_from_civil(ano, mes, 1);
  const int64_t w = floormod(d + 4, 7);  // Sunday 0; 1970-01-01 was a Thursday
  // The outer floormod keeps a 1st that is itself a Sunday in place. 1 November 2024 is a Friday,
  // so w is 5 and first is the 3rd; n = 1 adds nothing and n = 0 steps back to 27 October.
  const int64_t first = d + floormod(7 - w, 7);
  return (first + 7 * static_cast<int64_t>(n - 1)) * kDay;
}

int64_t fuso_ny(int64_t utc) {
  const int ano = year_of(utc);
  int64_t start = 0, end = 0;
  if (ano >= 2007) {
    // Both switches come at 02:00 New York time, which is 07:00 UTC at -5 hours and 06:00 UTC at
    // -4. In 2024 summer time runs from 10 March 07:00 to 3 November 06:00 UTC, the end excluded.
    start = domingo(ano, 3, 2) + 25200;
    end = domingo(ano, 11, 1) + 21600;
  } else {
    start = domingo(ano, 4, 1) + 25200;
    end = domingo(ano, 11, 1) - kWeek + 21600;
  }
  return (start <= utc && utc < end) ? -14400 : -18000;
}

bool ny_em_verao(int64_t utc) { return fuso_ny(utc) == -14400; }

bool eu_em_verao(int64_t utc) {
  const int ano = year_of(utc);
  const int64_t start = domingo(ano, 4, 1) - kWeek + 3600;
  const int64_t end = domingo(ano, 11, 1) - kWeek + 3600;
  return start <= utc && utc < end;
}

int estacao(int64_t utc) { return (ny_em_verao(utc) ? 2 : 0) + (eu_em_verao(utc) ? 1 : 0); }

std::optional<int64_t> fuso_do_esquema(std::string_view esquema, int64_t utc) {
  if (esquema != ESQUEMA_NY) return std::nullopt;
  return fuso_ny(utc) + NY_MAIS;
}

int64_t arredonda_meia_hora(double segundos) {
  const double x = segundos / static_cast<double>(MEIA_HORA);
  // Rounding the magnitude treats both signs alike: 2700 s is 1.5 half hours and gives 3600, -2700
  // gives -3600. A plain floor(x + 0.5) would turn -1.5 into -1.
  const double k = x >= 0 ? std::floor(x + 0.5) : -std::floor(-x + 0.5);
  return py::int_of(k) * MEIA_HORA;
}

bool plausivel(std::optional<int64_t> fuso) { return fuso && *fuso >= FUSO_MIN && *fuso <= FUSO_MAX; }

std::string rotulo(std::optional<int64_t> fuso, std::string_view menos) {
  if (!fuso) return "";
  // The canonical text with "UTC" in front and the given minus sign.
  return "UTC" + (*fuso >= 0 ? std::string("+") : std::string(menos)) + valor_do_fuso(*fuso).substr(1);
}

std::string valor_do_fuso(int64_t f) {
  // Adding 1 before negating keeps the lowest int64_t from overflowing. rotulo cuts off the first
  // character of the result, so a one-byte sign must be written even for zero.
  const uint64_t a = f < 0 ? static_cast<uint64_t>(-(f + 1)) + 1 : static_cast<uint64_t>(f);
  std::string out = f < 0 ? "-" : "+";
  out += std::to_string(a / 3600);
  if (const uint64_t r = a % 3600; r != 0) {
    const uint64_t mm = r / 60;
    out += ':';
    if (mm < 10) out += '0';
    out += std::to_string(mm);
  }
  return out;
}

FusoInvalido::FusoInvalido(py::Json valor)
    : py::ValueError(valor.is_string() ? valor.get<std::string>() : py::str_of_value(valor)), valor_(std::move(valor)) {}

namespace {

// Every occurrence of `de` replaced by `por`, left to right without overlap (str.replace).
std::string trocar(std::string_view s, std::string_view de, std::string_view por) {
  // `de` must not be empty: find would match at i again and again and the loop would not end.
  std::string out;
  std::size_t i = 0;
  for (std::size_t p; (p = s.find(de, i)) != std::string_view::npos; i = p + de.size()) {
    out.append(s.substr(i, p - i));
    out.append(por);
  }
  out.append(s.substr(i));
  return out;
}

// The value of a run of decimal digits when it is below 10^9 (nothing larger can give a stated
// offset), else nullopt; an empty run is 0.
std::optional<int64_t> pequeno(std::string_view digitos) {
  if (digitos.empty()) return 0;
  const std::string t = py::int_text_of(digitos);
  if (t.size() > 9) return std::nullopt;
  return std::stoll(t);
}

}  // namespace

py::Json ler_fuso_informado(const py::Json& texto) {
  const std::string dado = !py::truthy(texto) ? std::string()
                           : texto.is_string() ? texto.get<std::string>()
                                               : py::str_of_value(texto);
  std::string t = py::lower(py::strip(dado));
  // Spaces go first, so "nao sei" meets the "naosei" test below and "utc - 5" becomes "-5". A bare
  // "UTC" ends up empty and returns null, like a blank.
  t = trocar(trocar(trocar(t, " ", ""), "utc", ""), "\u2212", "-");
  if (t.empty() || t == "nao_sei" || t == "naosei" || t == "?") return nullptr;
  if (t == "ny") return py::Json{{"esquema", ESQUEMA_NY}, {"fuso_s", nullptr}, {"valor", "ny"}};
  const int64_t sinal = t.starts_with('-') ? -1 : 1;
  // A text of signs alone makes find_first_not_of return npos, where substr would throw
  // std::out_of_range; the min gives an empty view instead. The views point into t, so t must not
  // change from here on.
  const std::string_view corpo = std::string_view(t).substr(std::min(t.find_first_not_of("+-"), t.size()));
  const auto dois_pontos = corpo.find(':');
  const std::string_view horas = corpo.substr(0, dois_pontos);
  const std::string_view minutos = dois_pontos == std::string_view::npos ? std::string_view() : corpo.substr(dois_pontos + 1);
  if (!py::isdecimal(horas) || (!minutos.empty() && !py::isdecimal(minutos))) throw FusoInvalido(texto);
  const auto h = pequeno(horas), m = pequeno(minutos);
  if (!h || !m) throw FusoInvalido(texto);
  const int64_t fuso = sinal * (*h * 3600 + *m * 60);
  // The list is the range check as well: "5:30" gives 19800 and passes, "5:45" gives 20700 and is
  // refused.
  if (std::find(FUSOS_FIXOS.begin(), FUSOS_FIXOS.end(), fuso) == FUSOS_FIXOS.end()) throw FusoInvalido(texto);
  return py::Json{{"esquema", ESQUEMA_FIXO}, {"fuso_s", fuso}, {"valor", valor_do_fuso(fuso)}};
}

std::string normal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c >= 32 && c <= 126 && c != '"' && c != '\\') out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  // Blanks are stripped after the filter because a dropped character can leave one at either end.
  // Non-ASCII letters vanish, so "Ação" becomes "ao".
  const auto b = out.find_first_not_of(' ');
  if (b == std::string::npos) return "";
  const auto e = out.find_last_not_of(' ');
  return out.substr(b, e - b + 1);
}

std::string normal(const py::Json& s) {
  if (s.is_string()) return normal(std::string_view(s.get_ref<const std::string&>()));
  if (!py::truthy(s)) return "";
  return normal(std::string_view(py::str_of_value(s)));
}

bool medida_confere(std::string_view esquema, std::optional<int64_t> fuso, std::optional<int64_t> medido_em_utc) {
  if (!fuso || !medido_em_utc) return true;
  const auto esperado = fuso_do_esquema(esquema, *medido_em_utc);
  if (!esperado) return true;
  // The match is exact, so a raw measure has to be rounded first: 10790 s would disagree with
  // 10800.
  return *esperado == *fuso;
}

// ---- Deduction ------------------------------------------------------------------------------

std::vector<int64_t> minutos(std::span<const py::TimeNs> tempos) {
  std::vector<int64_t> out;
  out.reserve(tempos.size());
  for (const py::TimeNs t : tempos) {
    if (t == py::NaT) throw py::ValueError("NaT is not a bar time");
    out.push_back(floordiv(t, py::kNsPerMinute));
  }
  return out;
}

namespace {

// The prepared minute counts: strictly increasing, with their modal step; empty when there is too
// little data (fewer than three times, or no gap left).
struct Preparo {
  std::vector<int64_t> t;
  int64_t passo = 0;
  std::vector<std::size_t> cortes;  // indices k with t[k+1] - t[k] - passo >= CORTE_MIN
  bool ok = false;
};

Preparo preparar(std::span<const py::TimeNs> tempos) {
  Preparo p;
  p.t = minutos(tempos);
  if (p.t.size() < 3) return p;
  bool ordered = true;
  for (std::size_t k = 0; k + 1 < p.t.size(); ++k) {
    if (p.t[k + 1] - p.t[k] <= 0) {
      ordered = false;
      break;
    }
  }
  // Repeats must go as well as disorder: bars inside one minute floor to the same count, and the
  // gaps below index a table that expects at least 1.
  if (!ordered) {
    std::sort(p.t.begin(), p.t.end());
    p.t.erase(std::unique(p.t.begin(), p.t.end()), p.t.end());
  }
  if (p.t.size() < 2) return p;
  // Modal gap, the smallest among equally frequent ones. Gaps are small almost always: count those
  // below 4096 minutes in a table, the rest in a map.
  std::vector<int64_t> small(4096, 0);
  std::map<int64_t, int64_t> large;
  for (std::size_t k = 0; k + 1 < p.t.size(); ++k) {
    const int64_t g = p.t[k + 1] - p.t[k];
    if (g < 4096) {
      ++small[static_cast<std::size_t>(g)];
    } else {
      ++large[g];
    }
  }
  // Both scans go up in gap size and replace only on a higher count, which is what gives a tie to
  // the smaller gap.
  int64_t best = -1, best_n = 0;
  for (std::size_t g = 0; g < small.size(); ++g) {
    if (small[g] > best_n) best = static_cast<int64_t>(g), best_n = small[g];
  }
  for (const auto& [g, n] : large) {
    if (n > best_n) best = g, best_n = n;
  }
  p.passo = best;
  for (std::size_t k = 0; k + 1 < p.t.size(); ++k) {
    // Taking off the step leaves the time without bars: at 5 minutes, 23:55 followed by 01:00 is a
    // gap of 65, less 5 is 60, so a cut.
    if (p.t[k + 1] - p.t[k] - p.passo >= CORTE_MIN) p.cortes.push_back(k);
  }
  p.ok = true;
  return p;
}

std::vector<EventoDoCorte> eventos(const Preparo& p) {
  std::vector<EventoDoCorte> out;
  if (!p.ok) return out;
  out.reserve(p.cortes.size() * 2);
  for (const std::size_t k : p.cortes) {
    // One step is added to the last bar's time so that a pause reads the same at other steps:
    // 23:55 at step 5 and 23:59 at step 1 both stop at 00:00.
    const int64_t para = p.t[k] + p.passo;
    const int64_t volta = p.t[k + 1];
    out.push_back({para, PARA, static_cast<int>(floormod(para, 1440))});
    out.push_back({volta, VOLTA, static_cast<int>(floormod(volta, 1440))});
  }
  return out;
}

// The most frequent value of a list, the first met winning a tie; nullopt for an empty list.
template <class T>
std::pair<T, int64_t> moda(const std::vector<T>& v) {
  std::unordered_map<T, int64_t> n;
  T best{};
  int64_t best_n = 0;
  for (const T& x : v) ++n[x];
  for (const T& x : v) {  // first met in time wins a tie
    if (n[x] > best_n) best = x, best_n = n[x];
  }
  return {best, best_n};
}

std::array<int64_t, 8> padrao(const std::vector<EventoDoCorte>& ev) {
  std::array<std::vector<int>, 8> grupos;
  // Slots 0 to 3 take stops and 4 to 7 resumes, by season: a resume with both regions on summer
  // time goes to 1 * 4 + 3 = 7.
  for (const auto& e : ev) grupos[static_cast<std::size_t>(e.tipo * 4 + estacao(e.minuto * 60))].push_back(e.minuto_do_dia);
  std::array<int64_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    out[i] = -1;
    if (grupos[i].empty()) continue;
    const auto [m, n] = moda(grupos[i]);
    if (n >= 2) out[i] = m;
  }
  return out;
}

py::Json registro(std::string_view esquema, int64_t verao, int64_t inverno, int64_t fora, int64_t uma_hora,
                  const std::array<int64_t, 8>& corte, std::string_view motivo) {
  py::Json r = py::Json::object();
  r["esquema"] = std::string(esquema);
  r["semanas_verao"] = verao;
  r["semanas_inverno"] = inverno;
  r["semanas_fora"] = fora;
  r["semanas_uma_hora"] = uma_hora;
  r["corte"] = py::Json::array();
  for (const int64_t c : corte) r["corte"].push_back(c);
  r["motivo"] = std::string(motivo);
  return r;
}

constexpr std::array<int64_t, 8> kSemCorte{-1, -1, -1, -1, -1, -1, -1, -1};

}  // namespace

std::vector<EventoDoCorte> eventos_do_corte(std::span<const py::TimeNs> tempos) { return eventos(preparar(tempos)); }

std::array<int64_t, 8> padrao_de_corte(std::span<const py::TimeNs> tempos) { return padrao(eventos_do_corte(tempos)); }

py::Json deduzir_esquema(std::span<const py::TimeNs> tempos) {
  const Preparo p = preparar(tempos);
  if (!p.ok) return registro(ESQUEMA_DESCONHECIDO, 0, 0, 0, 0, kSemCorte, "poucos_dados");
  if (p.cortes.empty()) return registro(ESQUEMA_DESCONHECIDO, 0, 0, 0, 0, kSemCorte, "sem_corte");
  struct Semana {
    int64_t numero;
    bool verao;
    std::vector<int64_t> desvios;
  };
  std::vector<Semana> semanas;  // stops come in time order, so weeks arrive in order
  for (const std::size_t k : p.cortes) {
    const int64_t para = p.t[k] + p.passo;
    const int64_t m = floormod(para, 1440);
    // Signed minutes from midnight keep stops on either side of it close together: 23:58 is 1438
    // and becomes -2, while 00:03 stays 3.
    const int64_t desvio = m > 720 ? m - 1440 : m;
    // Adding 3 starts the weeks on Monday, as day 0 was a Thursday: day 3, a Sunday, gives 0 and
    // day 4 gives 1. The first stop of a week sets its season.
    const int64_t numero = floordiv(floordiv(para, 1440) + 3, 7);
    if (semanas.empty() || semanas.back().numero != numero) semanas.push_back({numero, ny_em_verao(para * 60), {}});
    semanas.back().desvios.push_back(desvio);
  }
  int64_t verao = 0, inverno = 0, fora = 0, uma_hora = 0;
  for (const auto& s : semanas) {
    int64_t na_meia = 0;
    for (const int64_t d : s.desvios) na_meia += (d >= -FOLGA_MIN && d <= FOLGA_MIN) ? 1 : 0;
    // Half the stops are enough, so a few odd ones do not spoil a week: 3 of 5 near midnight gives
    // 6 >= 5.
    if (2 * na_meia >= static_cast<int64_t>(s.desvios.size())) {
      (s.verao ? verao : inverno) += 1;
    } else {
      ++fora;
      const int64_t m = moda(s.desvios).first;
      // The week's usual stop lies 55 to 65 minutes from midnight, as when the server and New York
      // change their clocks on different dates. Such a week is in fora too.
      if (std::llabs(std::llabs(m) - 60) <= FOLGA_MIN) ++uma_hora;
    }
  }
  const auto corte = padrao(eventos(p));
  std::string_view esquema = ESQUEMA_DESCONHECIDO, motivo;
  // Tested first, because these weeks also count in fora and could be reported as "corte_fora"
  // instead. Of 50 weeks, 2 outside are tolerated and 3 are not. Both seasons are required because
  // a clock that never changes can keep New York's close at midnight in one season only. motivo
  // stays empty when the scheme is recognised.
  if (uma_hora > 0) {
    motivo = "verao_diferente";
  } else if (static_cast<double>(fora) > FRACAO_TOLERADA * static_cast<double>(semanas.size())) {
    motivo = "corte_fora";
  } else if (verao < SEMANAS_POR_ESTACAO || inverno < SEMANAS_POR_ESTACAO) {
    motivo = "uma_estacao";
  } else {
    esquema = ESQUEMA_NY;
  }
  return registro(esquema, verao, inverno, fora, uma_hora, corte, motivo);
}

}  // namespace quarnet::factory::data
