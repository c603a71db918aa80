#pragma once
// Broker server clocks: offsets (whole seconds east of UTC), the New York and European summer-time
// calendars (computed from day arithmetic, no zone database), the scheme a server follows, the
// canonical form of server names, and the deduction of a scheme from an asset's minute-bar times.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/json.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::data {

// Server clock = New York clock + NY_MAIS: UTC+3 in New York summer, UTC+2 otherwise.
inline constexpr std::string_view ESQUEMA_NY = "ny_close";
inline constexpr std::string_view ESQUEMA_DESCONHECIDO = "desconhecido";
inline constexpr int64_t NY_MAIS = 25200;
inline constexpr int64_t MEIA_HORA = 1800;
inline constexpr int64_t FUSO_MIN = -43200;
inline constexpr int64_t FUSO_MAX = 50400;

// 00:00 UTC of the n-th Sunday of a month, seconds since the epoch (n = 0: the last Sunday of the
// previous month).
int64_t domingo(int ano, int mes, int n);
// New York's own offset at a UTC instant: -14400 (summer time) or -18000. The rule of 2007 on;
// before 2007 the first Sunday of April to the last Sunday of October, for every earlier year.
int64_t fuso_ny(int64_t utc);
bool ny_em_verao(int64_t utc);
// EU summer time: last Sunday of March 01:00 UTC (included) to last Sunday of October 01:00 UTC.
bool eu_em_verao(int64_t utc);
// 2 while New York is on summer time, plus 1 while the EU is.
int estacao(int64_t utc);
// The offset a scheme gives at an instant: fuso_ny + NY_MAIS for "ny_close", else nullopt.
std::optional<int64_t> fuso_do_esquema(std::string_view esquema, int64_t utc);
// Nearest multiple of 1800 seconds, halves away from zero.
int64_t arredonda_meia_hora(double segundos);
// Within FUSO_MIN..FUSO_MAX after truncation; nullopt is not plausible.
bool plausivel(std::optional<int64_t> fuso);
// "UTC+3", "UTC+5:30", "UTC−5" (the minus sign is `menos`); "" for nullopt.
std::string rotulo(std::optional<int64_t> fuso, std::string_view menos = "\u2212");

// ---- Offsets a user may state -----------------------------------------------------------------
inline constexpr std::string_view ESQUEMA_FIXO = "fixo";
// The only offsets off the whole hour a user may state: UTC+3:30, +4:30, +5:30, +9:30.
inline constexpr std::array<int64_t, 4> MEIAS_HORAS{12600, 16200, 19800, 34200};
// Every whole hour from UTC-12 to UTC+14 with the four half hours, ascending (31 values).
inline constexpr std::array<int64_t, 31> FUSOS_FIXOS{
    -43200, -39600, -36000, -32400, -28800, -25200, -21600, -18000, -14400, -10800, -7200,
    -3600,  0,      3600,   7200,   10800,  12600,  14400,  16200,  18000,  19800,  21600,
    25200,  28800,  32400,  34200,  36000,  39600,  43200,  46800,  50400};
// "+3", "+5:30", "-12", "+0": sign (ASCII), hours, ":mm" when not on the hour.
std::string valor_do_fuso(int64_t f);

// A time-zone text the user stated that cannot be read; `valor()` is the argument as given.
class FusoInvalido : public py::ValueError {
 public:
  explicit FusoInvalido(py::Json valor);
  const py::Json& valor() const { return valor_; }

 private:
  py::Json valor_;
};
// The time zone a user states: null when blank or "nao sei" / "naosei" / "?" (the user does not
// know); {"esquema": "ny_close", "fuso_s": null, "valor": "ny"} for "ny"; otherwise
// {"esquema": "fixo", "fuso_s": offset, "valor": valor_do_fuso} for an offset of FUSOS_FIXOS written
// as [sign]hours[:minutes] ("UTC+3", "+03:00", "utc -5", "5:30"; any Unicode decimal digits).
// Anything else: FusoInvalido carrying `texto`. Falsy values (null, false, 0, "") count as blank.
py::Json ler_fuso_informado(const py::Json& texto);

// Canonical server or firm name: str(s) (null, false, 0 and "" give ""), only the characters 32..126
// other than '"' and '\\', blanks stripped at both ends, lower-cased.
std::string normal(const py::Json& s);
std::string normal(std::string_view s);
inline std::string normal(const std::string& s) { return normal(std::string_view(s)); }
inline std::string normal(const char* s) { return normal(std::string_view(s)); }
// Whether a measured offset agrees with a scheme: true when either is missing or the scheme gives
// no offset; else the scheme's offset at that instant equals the measure.
bool medida_confere(std::string_view esquema, std::optional<int64_t> fuso, std::optional<int64_t> medido_em_utc);

// ---- Deduction from minute-bar times --------------------------------------------------------
inline constexpr int64_t CORTE_MIN = 40;
inline constexpr int64_t FOLGA_MIN = 5;
inline constexpr int SEMANAS_POR_ESTACAO = 2;
inline constexpr double FRACAO_TOLERADA = 0.05;
inline constexpr int PARA = 0;
inline constexpr int VOLTA = 1;

// Bar times (server wall clock, ns) as whole minutes since 1970-01-01 of that clock (floored).
std::vector<int64_t> minutos(std::span<const py::TimeNs> tempos);

struct EventoDoCorte {
  int64_t minuto;  // minute count
  int tipo;        // PARA or VOLTA
  int minuto_do_dia;
  bool operator==(const EventoDoCorte&) const = default;
};
std::vector<EventoDoCorte> eventos_do_corte(std::span<const py::TimeNs> tempos);
// Four stop minutes (seasons 0..3) then four resume minutes; -1 where the most frequent minute of
// the group occurred fewer than twice (or the group is empty).
std::array<int64_t, 8> padrao_de_corte(std::span<const py::TimeNs> tempos);
// The scheme record stored as the manifest's "fuso": esquema, semanas_verao, semanas_inverno,
// semanas_fora, semanas_uma_hora, corte, motivo (in this order).
py::Json deduzir_esquema(std::span<const py::TimeNs> tempos);

}  // namespace quarnet::factory::data
