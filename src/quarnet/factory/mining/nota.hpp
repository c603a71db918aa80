#pragma once
// The job's note as the mining engine writes it: data ({"tipo": kind, ...values}), rendered in the
// reader's language only when the job is shown (app/notas). The kinds the engine writes: first-tier
// diagnosis ("tier1"), stop diagnosis ("parada"), stages switched off ("etapas"), no stage ran
// ("sem_etapas"). The engine keeps its note as a typed record and the job record as the JSON
// to_json gives. Also the rules that decide whether the final report replaces the note a job ends
// with.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "quarnet/factory/medico/autopsia.hpp"
#include "quarnet/factory/mining/counts.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

// A note's kind, as its "tipo" names it; `Empty` for no note ({} or null), `Other` for a "tipo"
// outside the table (or none).
enum class NoteKind { Empty, Tier1, Parada, Etapas, SemEtapas, Avisos, Other };
inline constexpr std::array<std::pair<NoteKind, std::string_view>, 5> NOTE_KIND_TEXTS{{
    {NoteKind::Tier1, "tier1"},
    {NoteKind::Parada, "parada"},
    {NoteKind::Etapas, "etapas"},
    {NoteKind::SemEtapas, "sem_etapas"},
    {NoteKind::Avisos, "avisos"},
}};
constexpr const auto& texts_of(NoteKind) { return NOTE_KIND_TEXTS; }

// "tier1": the first tier let nothing through; its cuts.
struct Tier1Note {
  Tier1Cuts stats;
};
// "parada": the stop diagnosis.
struct StopNote {
  DeathsByStage deaths;
  int64_t n_checked = 0;
  int64_t n_approved = 0;
  std::vector<medico::Rendimento> rendimentos;
  std::string preset;
};
// "etapas": `n` of the `total` registered stages run.
struct StagesNote {
  int64_t n = 0;
  int64_t total = 0;
};
// "sem_etapas": none of the pipeline's stages is known; `chaves` lists them.
struct NoStagesNote {
  std::string chaves;
};
// Each note's members after its "tipo", in the stored order.
constexpr auto json_members(const Tier1Note*) { return std::tuple{py::member("stats", &Tier1Note::stats)}; }
constexpr auto json_members(const StopNote*) {
  return std::tuple{py::member("deaths", &StopNote::deaths), py::member("n_checked", &StopNote::n_checked),
                    py::member("n_approved", &StopNote::n_approved),
                    py::member("rendimentos", &StopNote::rendimentos), py::member("preset", &StopNote::preset)};
}
constexpr auto json_members(const StagesNote*) {
  return std::tuple{py::member("n", &StagesNote::n), py::member("total", &StagesNote::total)};
}
constexpr auto json_members(const NoStagesNote*) { return std::tuple{py::member("chaves", &NoStagesNote::chaves)}; }

// The note the engine writes; monostate for none.
using JobNote = std::variant<std::monostate, Tier1Note, StopNote, StagesNote, NoStagesNote>;

NoteKind note_kind(const JobNote& note);
// The kind of a stored note: not truthy is `Empty`; an object's "tipo" read through the table.
NoteKind note_kind(const py::Json& note_dados);
// The note as the job record keeps it ({} for none): {"tipo", ...values} in the order above.
py::Json to_json(const JobNote& note);

// Whether the final report may replace the note: it is empty, or of kind "etapas" or "avisos".
bool laudo_final_cabe(NoteKind kind);
bool laudo_final_cabe(const py::Json& note_dados);
// The "sem_etapas" record {chaves} when the pipeline's stages (all but "is_oos") are all unknown to
// `registradas`: no stage runs; nothing when the pipeline names no stage or a known one.
std::optional<NoStagesNote> nota_sem_etapas(const py::Json& pipeline,
                                            const std::vector<std::string>& registradas);
// The note to keep when the job ends: an "etapas" note becomes none ({}); any other is kept as it is.
JobNote sem_nota_de_etapas(const JobNote& note);
py::Json sem_nota_de_etapas(const py::Json& note_dados);
// Whether the final report is written: nothing approved, the note may be replaced, a
// robustness-only job checked something, and a stopped job has at least one death.
bool escreve_laudo_final(const JobNote& note, int64_t n_approved, bool stopping, const DeathsByStage& deaths,
                         bool so_robustez, int64_t n_checked);
bool escreve_laudo_final(const py::Json& note_dados, int64_t n_approved, bool stopping,
                         const py::Json& deaths, bool so_robustez, int64_t n_checked);
// The "parada" record: deaths (a copy), n_checked, n_approved, rendimentos, preset.
py::Json nota_parada(const py::Json& deaths, int64_t n_checked, int64_t n_approved,
                     const py::Json& rendimentos, const std::string& preset);

}  // namespace quarnet::factory::mining
