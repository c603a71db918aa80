/*
 * Classifies a job's note, converts it to its stored JSON and decides whether the final report may
 * take its place. The rules exist for both the typed note and the stored JSON: each form is first
 * reduced to a NoteKind, and the decision is then made on the kind alone, so the two cannot drift
 * apart. It also builds the records for a stopped job and for a pipeline without known stages.
 */
#include "quarnet/factory/mining/nota.hpp"

#include <algorithm>

#include "quarnet/py/value.hpp"

namespace quarnet::factory::mining {

namespace {

// Joins several lambdas into one visitor for std::visit. A variant alternative that no lambda
// accepts is a compile error, so a note type added to JobNote must also be given its kind in
// note_kind.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

// The final report's rule over what it reads of the note and the deaths.
bool escreve_laudo(NoteKind kind, int64_t n_approved, bool stopping, bool alguma_morte, bool so_robustez,
                   int64_t n_checked) {
  // Each test is a veto. With nothing approved and an "etapas" note, a stopped job with one death
  // gets the report, while the same job without deaths does not.
  if (n_approved != 0) return false;
  if (!laudo_final_cabe(kind)) return false;
  // Only a robustness-only job is held to n_checked; a mining job that checked nothing can still
  // get its report.
  if (so_robustez && n_checked == 0) return false;
  if (stopping && !alguma_morte) return false;
  return true;
}

}  // namespace

NoteKind note_kind(const JobNote& note) {
  return std::visit(Overloaded{
                        [](const std::monostate&) { return NoteKind::Empty; },
                        [](const Tier1Note&) { return NoteKind::Tier1; },
                        [](const StopNote&) { return NoteKind::Parada; },
                        [](const StagesNote&) { return NoteKind::Etapas; },
                        [](const NoStagesNote&) { return NoteKind::SemEtapas; },
                    },
                    note);
}

NoteKind note_kind(const py::Json& note_dados) {
  if (!py::truthy(note_dados)) return NoteKind::Empty;
  if (!note_dados.is_object()) return NoteKind::Other;
  const auto it = note_dados.find("tipo");
  if (it == note_dados.end() || !it->is_string()) return NoteKind::Other;
  return py::parse_enum(NOTE_KIND_TEXTS, it->get_ref<const std::string&>(), NoteKind::Other);
}

py::Json to_json(const JobNote& note) {
  // No note is stored as a bare {} with no "tipo", which note_kind reads back as Empty.
  if (std::holds_alternative<std::monostate>(note)) return py::Json::object();
  py::JsonBuilder b;
  b.begin_object();
  b.key("tipo");
  b.text(py::enum_text(NOTE_KIND_TEXTS, note_kind(note)));
  // The monostate case is never reached after the return above; it is there because the visitor
  // must accept every alternative.
  std::visit(Overloaded{
                 [](const std::monostate&) {},
                 [&](const auto& n) { py::write_members(b, n); },
             },
             note);
  b.end_object();
  return b.take();
}

bool laudo_final_cabe(NoteKind kind) {
  return kind == NoteKind::Empty || kind == NoteKind::Etapas || kind == NoteKind::Avisos;
}

bool laudo_final_cabe(const py::Json& note_dados) { return laudo_final_cabe(note_kind(note_dados)); }

// One registered stage is enough to return nothing, since then something does run. With neither
// "a" nor "b" registered, the keys "is_oos", "a", "b" give the text "a, b".
std::optional<NoStagesNote> nota_sem_etapas(const py::Json& pipeline,
                                            const std::vector<std::string>& registradas) {
  if (!pipeline.is_array()) return std::nullopt;
  std::string chaves;
  for (const auto& e : pipeline) {
    const py::Json& k = py::member(e, "key");
    if (!k.is_string() || k == "is_oos") continue;
    const std::string chave = k.get<std::string>();
    if (std::find(registradas.begin(), registradas.end(), chave) != registradas.end()) return std::nullopt;
    chaves += (chaves.empty() ? "" : ", ") + chave;
  }
  // Reached with no text when the pipeline is empty or holds only "is_oos" or entries without a
  // text key.
  if (chaves.empty()) return std::nullopt;
  return NoStagesNote{chaves};
}

JobNote sem_nota_de_etapas(const JobNote& note) {
  return note_kind(note) == NoteKind::Etapas ? JobNote{} : note;
}

py::Json sem_nota_de_etapas(const py::Json& note_dados) {
  return note_kind(note_dados) == NoteKind::Etapas ? py::Json::object() : note_dados;
}

bool escreve_laudo_final(const JobNote& note, int64_t n_approved, bool stopping, const DeathsByStage& deaths,
                         bool so_robustez, int64_t n_checked) {
  return escreve_laudo(note_kind(note), n_approved, stopping, deaths.any(), so_robustez, n_checked);
}

bool escreve_laudo_final(const py::Json& note_dados, int64_t n_approved, bool stopping,
                         const py::Json& deaths, bool so_robustez, int64_t n_checked) {
  bool alguma = false;
  if (deaths.is_object()) {
    // Only truthy counts are deaths: {"x": 0} leaves this false, {"x": 3} makes it true.
    for (const auto& [k, v] : deaths.items()) alguma = alguma || py::truthy(v);
  }
  return escreve_laudo(note_kind(note_dados), n_approved, stopping, alguma, so_robustez, n_checked);
}

// Values of the wrong shape, null included, are stored as an empty object or list, so a reader
// finds the same types whatever came in.
py::Json nota_parada(const py::Json& deaths, int64_t n_checked, int64_t n_approved,
                     const py::Json& rendimentos, const std::string& preset) {
  return py::Json{{"tipo", "parada"},
                  {"deaths", deaths.is_object() ? deaths : py::Json::object()},
                  {"n_checked", n_checked},
                  {"n_approved", n_approved},
                  {"rendimentos", rendimentos.is_array() ? rendimentos : py::Json::array()},
                  {"preset", preset}};
}

}  // namespace quarnet::factory::mining
