// The mined time-zone record and the lenient readers of manifests, account entries and the server
// registry.
#include <algorithm>
#include <set>

#include "quarnet/factory/codegen/fuso_da_ea.hpp"
#include "quarnet/factory/data/contas.hpp"
#include "quarnet/i18n/i18n.hpp"
#include "quarnet/py/value.hpp"

namespace quarnet::factory::codegen {

using py::Json;

// Tests and serializes the record, and reads loosely typed JSON into checked values. int_plausivel
// filters the offsets for com_detalhes and medidas, and epoca turns dates into numbers that
// medidas can sort by. Unusable input gives nullopt, SEM_CORTE, an empty text or a skipped entry
// instead of an error raised here. servidores returns sorted, unique names, and medidas relies on
// that order for its binary search.
bool FusoMinerado::tem_corte() const {
  return std::any_of(corte.begin(), corte.end(), [](int64_t c) { return c >= 0; });
}

// The offset is tested for presence, not value, so a server on UTC with offset 0 is known.
bool FusoMinerado::conhecido() const { return esquema == data::ESQUEMA_NY || fuso_s.has_value(); }

// The keys match the branches of com_detalhes, which reads them back; a field added here needs a
// branch there and an entry in CAMPOS_DE_TEXTO.
Json detalhes_de_texto(const FusoMinerado& fm) {
  Json d = Json::object();
  d["servidor"] = fm.servidor;
  d["conta"] = fm.conta;
  d["conta_rotulo"] = fm.conta_rotulo;
  d["origem"] = fm.origem;
  d["carimbado_em"] = fm.carimbado_em;
  d["medido_depois"] = fm.medido_depois;
  d["esquema_depois"] = fm.esquema_depois;
  d["motivo_fuso"] = fm.motivo_fuso;
  d["motivo_arquivo"] = fm.motivo_arquivo;
  d["fuso_verao_s"] = py::json_or_null(fm.fuso_verao_s);
  d["fuso_inverno_s"] = py::json_or_null(fm.fuso_inverno_s);
  d["informado"] = fm.informado;
  d["informado_contradiz"] = fm.informado_contradiz;
  return d;
}

// A key missing from `detalhes` leaves the field of fm as it was, while a present key overwrites
// it even with an unusable value: an offset that does not read becomes absent.
FusoMinerado com_detalhes(const FusoMinerado& fm, const Json& detalhes) {
  FusoMinerado c = fm;
  if (!detalhes.is_object()) return c;
  for (auto it = detalhes.begin(); it != detalhes.end(); ++it) {
    const std::string& k = it.key();
    const Json& v = it.value();
    if (k == "servidor") c.servidor = py::str_or_empty(v);
    else if (k == "conta") c.conta = py::str_or_empty(v);
    else if (k == "conta_rotulo") c.conta_rotulo = py::str_or_empty(v);
    else if (k == "origem") c.origem = py::str_or_empty(v);
    else if (k == "carimbado_em") c.carimbado_em = py::str_or_empty(v);
    else if (k == "medido_depois") c.medido_depois = py::truthy(v);
    else if (k == "esquema_depois") c.esquema_depois = py::truthy(v);
    else if (k == "motivo_fuso") c.motivo_fuso = py::str_or_empty(v);
    else if (k == "motivo_arquivo") c.motivo_arquivo = py::str_or_empty(v);
    else if (k == "fuso_verao_s") c.fuso_verao_s = int_plausivel(v);
    else if (k == "fuso_inverno_s") c.fuso_inverno_s = int_plausivel(v);
    else if (k == "informado") c.informado = py::str_or_empty(v);
    else if (k == "informado_contradiz") c.informado_contradiz = py::truthy(v);
  }
  return c;
}

// Texts with different offsets become comparable: "1970-01-01T01:00:00+01:00" gives 0, the same
// instant as midnight UTC.
std::optional<int64_t> epoca(const Json& iso) {
  const std::string s = iso.is_string() ? iso.get<std::string>() : py::str_of_value(iso);
  const auto dt = py::fromisoformat(s);
  if (!dt) return std::nullopt;
  return py::timestamp_s(*dt);
}

std::optional<int64_t> int_plausivel(const Json& v) {
  const auto i = py::int_of_value(v);
  // Failed conversion and an implausible number give the same nullopt; the first test must stay
  // first because the second dereferences i.
  if (!i || !data::plausivel(*i)) return std::nullopt;
  return i;
}

std::array<int64_t, 8> corte(const Json& info) {
  const Json& c = py::member(info, "corte");
  if (!c.is_array() || c.size() != 8) return SEM_CORTE;
  std::array<int64_t, 8> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    const auto v = py::int_of_value(c[i]);
    // One unreadable entry discards the whole cut, whereas a readable one out of range only loses
    // its own place: 1439 stays, 1440 becomes -1, and the other entries are kept.
    if (!v) return SEM_CORTE;
    out[i] = (*v >= 0 && *v <= 1439) ? *v : -1;
  }
  return out;
}

std::string esquema_do_arquivo(const Json& man) {
  const Json& info = py::member(man, "fuso");
  const std::string e = info.is_object() ? py::str_or_empty(py::member(info, "esquema")) : std::string();
  return e == data::ESQUEMA_NY ? std::string(data::ESQUEMA_NY) : std::string(data::ESQUEMA_DESCONHECIDO);
}

std::vector<std::string> servidores(const Json& man) {
  // The set both removes repeats and gives the ascending order that medidas needs.
  std::set<std::string> s;
  for (const auto& e : data::do_manifesto(man)) {
    if (!e.is_object()) continue;
    std::string n = data::normal(py::member(e, "servidor"));
    if (!n.empty()) s.insert(std::move(n));
  }
  return {s.begin(), s.end()};
}

std::string rotulo_da_conta(const Json& e, std::string_view lang) {
  std::vector<std::string> partes;
  const Json& demo = py::member(e, "demo");
  // Null means the kind is not stated and adds no label; an explicit false is labelled as a real
  // account.
  if (!demo.is_null()) {
    partes.push_back(i18n::t(py::truthy(demo) ? "dados.conta.demo" : "dados.conta.real", Json::object(), lang));
  }
  for (const char* k : {"simbolo", "servidor"}) {
    const Json& v = py::member(e, k);
    if (py::truthy(v)) partes.push_back(py::str_of_value(v));
  }
  std::string out;
  for (const auto& p : partes) {
    // Empty parts are skipped before the separator is added, so no separator is left dangling or
    // doubled.
    if (p.empty()) continue;
    if (!out.empty()) out += " \u00b7 ";
    out += p;
  }
  return out;
}

std::vector<Medida> medidas(const Json& man, const Json& fusos, std::string_view servidor_alvo) {
  std::vector<Medida> out;
  for (const auto& e : data::do_manifesto(man)) {
    if (!e.is_object()) continue;
    const auto f = int_plausivel(py::member(e, "fuso_s"));
    if (!f) continue;
    // The target name must already be canonical, since only the account's side is normalized. An
    // empty target matches accounts whose canonical server is empty.
    out.push_back({data::normal(py::member(e, "servidor")) == servidor_alvo, py::str_or_empty(py::member(e, "fuso_medido_em")), *f,
                   int_plausivel(py::member(e, "fuso_verao_s")), int_plausivel(py::member(e, "fuso_inverno_s"))});
  }
  std::vector<std::string> nomes = servidores(man);
  // The target is looked up in the registry even when no account names it. Inserting at
  // lower_bound keeps the names ascending, which fixes the order of registry measures that tie in
  // the sort.
  if (!servidor_alvo.empty() && !std::binary_search(nomes.begin(), nomes.end(), servidor_alvo)) {
    nomes.insert(std::lower_bound(nomes.begin(), nomes.end(), servidor_alvo), std::string(servidor_alvo));
  }
  for (const auto& nome : nomes) {
    const Json& r = py::member(fusos, nome);
    if (!r.is_object()) continue;
    const auto f = int_plausivel(py::member(r, "fuso_s"));
    if (!f) continue;
    out.push_back({nome == servidor_alvo, py::str_or_empty(py::member(r, "medido_em")), *f,
                   int_plausivel(py::member(r, "fuso_verao_s")), int_plausivel(py::member(r, "fuso_inverno_s"))});
  }
  // Sort key: target first, dated first, later date first; stable for full ties.
  struct Chave {
    bool fora;
    bool sem_data;
    // Negating the date makes an ascending sort put later dates first: instants 100 and 200 become
    // -100 and -200, and -200 comes first.
    int64_t menos_data;
  };
  std::vector<std::pair<Chave, std::size_t>> ordem;
  ordem.reserve(out.size());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Dates are parsed once per measure here rather than at each comparison. A text that does not
    // parse counts as undated, with 0 as a filler so that undated measures tie.
    const auto t = epoca(Json(out[i].quando));
    ordem.push_back({{!out[i].alvo, !t.has_value(), t ? -*t : 0}, i});
  }
  // The target flag outweighs the date: an undated measure of the target server precedes a dated
  // one of another server. Full ties keep account measures ahead of registry ones.
  std::stable_sort(ordem.begin(), ordem.end(), [](const auto& a, const auto& b) {
    if (a.first.fora != b.first.fora) return a.first.fora < b.first.fora;
    if (a.first.sem_data != b.first.sem_data) return a.first.sem_data < b.first.sem_data;
    return a.first.menos_data < b.first.menos_data;
  });
  std::vector<Medida> sorted;
  sorted.reserve(out.size());
  // Each index occurs once in ordem, so no element of out is moved from twice.
  for (const auto& [k, i] : ordem) sorted.push_back(std::move(out[i]));
  return sorted;
}

}  // namespace quarnet::factory::codegen
