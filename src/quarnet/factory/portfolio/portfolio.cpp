/*
 * Turns JSON about strategies, and a list of file paths, into the summaries a portfolio works
 * from. Date texts pass through dia, whose day numbers janela_comum compares and subtracts while
 * the ISO texts go into results and error messages. contexto_do_portfolio takes its window from
 * janela_comum, so an unusable window stops the whole context. The flattening of sources and the
 * file signature stand apart from that path. No state is kept between calls, but the signature
 * also depends on the disk and the local time zone.
 */
#include "quarnet/factory/portfolio/portfolio.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <map>

#include "quarnet/i18n/fmt.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/time.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::portfolio {

std::optional<Dia> dia(const py::Json& s) {
  const std::string texto = s.is_string() ? s.get<std::string>() : py::str_or_empty(s);
  const std::string curto = py::slice(py::strip(texto), 0, 10);
  if (curto.empty()) return std::nullopt;
  const auto dt = py::fromisoformat(curto);
  if (!dt) return std::nullopt;
  // The ISO text is rebuilt from the parsed parts, so "20240105" and "2024-01-05" give equal
  // values.
  return Dia{py::days_from_civil(dt->year, dt->month, dt->day),
             fmt::format("{:04}-{:02}-{:02}", dt->year, dt->month, dt->day)};
}

std::pair<std::string, std::string> assinatura_dos_dados(const std::vector<std::string>& caminhos) {
  std::vector<std::string> paths;
  for (const std::string& p : caminhos)
    if (!p.empty()) paths.push_back(p);
  // Byte order of UTF-8 text is code-point order.
  std::sort(paths.begin(), paths.end());
  // unique drops only neighbouring duplicates, so it relies on the sort above, which also makes
  // the signature independent of the caller's order.
  paths.erase(std::unique(paths.begin(), paths.end()), paths.end());
  std::string sig;
  double mais_novo = 0.0;
  py::TimeNs mais_novo_ns = 0;
  for (const std::string& p : paths) {
    if (!sig.empty()) sig += ';';
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0) {
      // An unreadable path keeps its place in the signature, so a file that disappears or comes
      // back changes it. It has no say in the date.
      sig += p + "|sumido";
      continue;
    }
    const py::TimeNs ns = static_cast<py::TimeNs>(st.st_mtim.tv_sec) * py::kNsPerSecond + st.st_mtim.tv_nsec;
    const double secs = static_cast<double>(ns) / 1e9;
    // int(st_mtime): truncated toward zero.
    const auto whole = static_cast<int64_t>(std::trunc(secs));
    sig += p + "|" + std::to_string(static_cast<int64_t>(st.st_size)) + "|" + std::to_string(whole);
    if (secs > mais_novo) {
      mais_novo = secs;
      mais_novo_ns = ns;
    }
  }
  std::string data;
  // With no file modified after the start of 1970 UTC, the newest time is still 0.0 and the date
  // stays empty. Otherwise the local offset is looked up for that very moment, since daylight
  // saving can change it, and added before formatting so that the day is the local one.
  if (mais_novo != 0.0)
    data = py::format_iso_date(mais_novo_ns + static_cast<py::TimeNs>(py::local_utc_offset_s(mais_novo_ns)) * py::kNsPerSecond);
  return {sig, data};
}

namespace {

const py::Json& campo(const py::Json& m, const char* k) { return py::member(m, k); }

// A source's label: its trimmed name, else "#portfolio<id>" or "#<id>".
std::string rotulo(const py::Json& fonte) {
  std::string nome = py::strip(py::str_or_empty(campo(fonte, "name")));
  if (!nome.empty()) return nome;
  const py::Json& kind = campo(fonte, "kind");
  const bool port = kind.is_string() && kind.get<std::string>() == "portfolio";
  return (port ? "#portfolio" : "#") + py::str_of_value(campo(fonte, "id"));
}

}  // namespace

py::Json achatar_conjunto(const py::Json& fontes) {
  std::vector<int64_t> ordem;
  // Labels under which each id was asked for. The map iterates by id, so ordem separately keeps
  // the order of first appearance.
  std::map<int64_t, std::vector<std::string>> rotulos;
  py::Json resumos = py::Json::array();
  int64_t pedidas = 0;
  if (fontes.is_array()) {
    for (const py::Json& f : fontes) {
      const std::string nome = rotulo(f);
      py::Json ids = py::Json::array();
      const py::Json& sids = campo(f, "sids");
      // A null or empty sids adds no ids, yet the source still gets its summary with n = 0.
      if (py::truthy(sids)) {
        if (!sids.is_array()) throw py::TypeError(fmt::format("'{}' object is not a list of ids", py::type_name(sids)));
        for (const py::Json& v : sids) {
          const int64_t sid = py::int_or_raise(v);
          ids.push_back(sid);
          auto [it, novo] = rotulos.try_emplace(sid);
          if (novo) ordem.push_back(sid);
          // A label is kept once per id, so repeats inside one source, or in two sources sharing a
          // label, do not make an id repeated. Sources A [3, 5, 3] and B [5] give sids [3, 5],
          // n_pedidas 4 and one repeated id, 5, with em [A, B].
          if (std::find(it->second.begin(), it->second.end(), nome) == it->second.end()) it->second.push_back(nome);
        }
      }
      const auto n = static_cast<int64_t>(ids.size());
      pedidas += n;
      resumos.push_back(py::Json{{"kind", campo(f, "kind")},
                                 {"id", campo(f, "id")},
                                 {"name", nome},
                                 {"sids", std::move(ids)},
                                 {"n", n}});
    }
  }
  py::Json repetidas = py::Json::array();
  for (const int64_t sid : ordem) {
    const auto& em = rotulos[sid];
    if (em.size() >= 2) repetidas.push_back(py::Json{{"sid", sid}, {"n", static_cast<int64_t>(em.size())}, {"em", em}});
  }
  py::Json out = py::Json::object();
  out["sids"] = ordem;
  out["n_eas"] = static_cast<int64_t>(ordem.size());
  out["fontes"] = std::move(resumos);
  // Counted before the next line moves the list away.
  out["n_repetidas"] = static_cast<int64_t>(repetidas.size());
  out["repetidas"] = std::move(repetidas);
  out["n_pedidas"] = pedidas;
  // Keys in their documented order.
  py::Json ordenado = py::Json::object();
  for (const char* k : {"sids", "n_eas", "fontes", "repetidas", "n_repetidas", "n_pedidas"}) ordenado[k] = std::move(out[k]);
  return ordenado;
}

namespace {

// Must carry the same keys as janela_comum's result, because contexto_do_portfolio moves them out
// by name from either one.
py::Json janela_vazia() {
  return py::Json{{"date_from", ""}, {"date_to", ""}, {"dias", 0}, {"dias_descartados", 0}, {"descartes", py::Json::array()}};
}

// A member's own date text as given ("" when the key is absent).
py::Json data_copiada(const py::Json& c, const char* k) {
  if (!c.is_object()) return "";
  const auto it = c.find(k);
  // The value is passed on unparsed, so a null or unreadable date shows up in descartes just as it
  // came.
  return it == c.end() ? py::Json("") : *it;
}

}  // namespace

// Reads every date first, since the days a member loses can be counted only once both ends are
// settled. Spans 2020-01-01 to 2020-12-31 and 2020-03-01 to 2021-02-28 share 2020-03-01 to
// 2020-12-31, 305 days; the first member loses 60 days and the second 59, 119 in total.
py::Json janela_comum(const py::Json& contextos, bool longa) {
  struct Lido {
    std::optional<Dia> d0, d1;
  };
  std::vector<Lido> lidos;
  std::optional<Dia> ini, fim;
  // Keeps the later day when maior is true, else the earlier one. The common window thus takes the
  // latest start and earliest end, the long one the reverse. A missing date is skipped and does
  // not narrow the window.
  const auto escolhe = [](std::optional<Dia>& fim_atual, const std::optional<Dia>& d, bool maior) {
    if (!d) return;
    if (!fim_atual || (maior ? d->n > fim_atual->n : d->n < fim_atual->n)) fim_atual = d;
  };
  if (contextos.is_array()) {
    for (const py::Json& c : contextos) {
      Lido l{dia(campo(c, "date_from")), dia(campo(c, "date_to"))};
      escolhe(ini, l.d0, !longa);
      escolhe(fim, l.d1, longa);
      lidos.push_back(std::move(l));
    }
  }
  int64_t dias = 0;
  // Length is checked only when both ends are known; otherwise dias stays 0 and nothing is thrown.
  // It is a plain difference of day numbers, so a window starting and ending on the same day
  // counts 0 and is refused.
  if (ini && fim) {
    dias = fim->n - ini->n;
    if (dias <= 0) throw i18n::ErroDeTela("port.erro.sem_periodo_comum", {{"ini", ini->iso}, {"fim", fim->iso}});
    if (dias < MIN_DIAS_JANELA) {
      throw i18n::ErroDeTela("port.erro.janela_curta", {{"dias", i18n::n(dias)},
                                                        {"ini", ini->iso},
                                                        {"fim", fim->iso},
                                                        {"minimo", i18n::n(MIN_DIAS_JANELA)}});
    }
  }
  py::Json descartes = py::Json::array();
  int64_t total = 0;
  for (std::size_t i = 0; i < lidos.size(); ++i) {
    const Lido& l = lidos[i];
    const py::Json& c = contextos[i];
    int64_t fora = 0;
    // In the long window no member starts before ini or ends after fim, so the clamp at 0 leaves
    // nothing discarded.
    if (ini && l.d0) fora += std::max<int64_t>(0, ini->n - l.d0->n);
    if (fim && l.d1) fora += std::max<int64_t>(0, l.d1->n - fim->n);
    total += fora;
    descartes.push_back(py::Json{{"sid", campo(c, "sid")},
                                 {"date_from", data_copiada(c, "date_from")},
                                 {"date_to", data_copiada(c, "date_to")},
                                 {"dias_descartados", fora},
                                 {"desconhecido", !(l.d0 && l.d1)}});
  }
  return py::Json{{"date_from", ini ? ini->iso : ""},
                  {"date_to", fim ? fim->iso : ""},
                  {"dias", dias},
                  {"dias_descartados", total},
                  {"descartes", std::move(descartes)}};
}

py::Json contexto_do_portfolio(const py::Json& contextos, bool longa) {
  const bool vazio = !contextos.is_array() || contextos.empty();
  // Distinct trimmed texts in order of first appearance; blank or missing ones are left out, which
  // lets juntar use an empty string as its sign that no separator is due yet.
  const auto unicos = [&](const char* chave) {
    std::vector<std::string> out;
    if (vazio) return out;
    for (const py::Json& c : contextos) {
      std::string v = py::strip(py::str_or_empty(campo(c, chave)));
      if (!v.empty() && std::find(out.begin(), out.end(), v) == out.end()) out.push_back(std::move(v));
    }
    return out;
  };
  const auto juntar = [](const std::vector<std::string>& xs) {
    std::string s;
    for (const auto& x : xs) s += (s.empty() ? "" : "+") + x;
    return s;
  };
  const auto symbols = unicos("symbol");
  const auto timeframes = unicos("timeframe");
  py::Json janela = vazio ? janela_vazia() : janela_comum(contextos, longa);
  py::Json membros = py::Json::array();
  if (!vazio)
    for (const py::Json& c : contextos) membros.push_back(campo(c, "sid"));
  py::Json out = py::Json::object();
  out["symbol"] = juntar(symbols);
  out["timeframe"] = juntar(timeframes);
  out["symbols"] = symbols;
  out["timeframes"] = timeframes;
  // Read before membros is moved into the result below. Each context counts, even one without a
  // sid.
  out["n_membros"] = static_cast<int64_t>(membros.size());
  for (const char* k : {"date_from", "date_to", "dias", "dias_descartados", "descartes"}) out[k] = std::move(janela[k]);
  out["janela_longa"] = longa;
  out["membros"] = std::move(membros);
  return out;
}

}  // namespace quarnet::factory::portfolio
