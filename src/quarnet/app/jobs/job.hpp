#pragma once
// The record of one background job: who it is, what it is doing, what it has counted so far, what it
// has to say, and its stop flag. The job's own thread is the only regular writer; request threads
// read it through as_dict(), which the screens poll every 1.2 s.
//
// Locking: one mutex per job (`mu`). The worker writes fields under it, one event of the mining
// engine at a time (job_events.hpp), never across a bank call, backtest, stage or pool call; readers
// copy under it and render outside it. The engine keeps its own working state (hashes seen, filter
// deaths). The stop request is a std::stop_source, safe from any thread; the engine reads its token.
#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/clock.hpp"
#include "quarnet/app/notas/notas.hpp"
#include "quarnet/py/described.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::bank {
class Databank;
}

namespace quarnet::app::jobs {

// Job statuses, in this order: filed, drawing strategies, in the robustness phase, done, failed.
// The record keeps the status; its text is what the screens read.
inline constexpr std::array<std::string_view, 5> JOB_STATUS_TEXTS = {"pendente", "minerando", "robustez", "pronto",
                                                                     "erro"};
enum class JobStatus : uint8_t { Pendente, Minerando, Robustez, Pronto, Erro, Other };
constexpr const auto& texts_of(JobStatus) { return JOB_STATUS_TEXTS; }

// A status read as text (another process's answer); `Other` for a text outside the table.
constexpr JobStatus parse_job_status(std::string_view text) {
  return py::parse_enum(JOB_STATUS_TEXTS, text, JobStatus::Other);
}
// The text of a status ("" for `Other`).
constexpr std::string_view job_status_text(JobStatus s) { return py::enum_text(JOB_STATUS_TEXTS, s); }
// Whether a job with this status has ended ("pronto" or "erro"); any other status is a live job.
constexpr bool job_ended(JobStatus s) { return s == JobStatus::Pronto || s == JobStatus::Erro; }
constexpr bool job_ended(std::string_view status) { return job_ended(parse_job_status(status)); }

// Where the job's work stands, in this order: not begun, drawing strategies, robustness, done. A
// failed job keeps the phase it failed in.
inline constexpr std::array<std::string_view, 4> JOB_PHASE_TEXTS = {"pendente", "minerando", "robustez", "pronto"};
enum class JobPhase : uint8_t { Pendente, Minerando, Robustez, Pronto };
constexpr const auto& texts_of(JobPhase) { return JOB_PHASE_TEXTS; }
constexpr std::string_view job_phase_text(JobPhase p) { return py::enum_text(JOB_PHASE_TEXTS, p); }

// Wall clock and pauses: the runner's, which the server hands it (tests drive their own).
using platform::Clock;

// What a job's record holds besides its lock, its stop flag and its clock; a reader copies it whole
// under the lock.
struct JobState {
  JobState(std::string id_, int64_t run_id_) : id(std::move(id_)), run_id(run_id_) {}

  // Set before the job's thread starts, never changed afterwards.
  const std::string id;
  const int64_t run_id;
  int64_t session_id = 0;
  bool continuous = true;
  int64_t target_results = 0;
  bool so_robustez = false;
  std::vector<int64_t> robustez_ids;
  std::pair<std::string, std::string> window;  // first and last date; "" leaves that end open

  // Written by the worker under `mu`.
  JobStatus status = JobStatus::Pendente;
  JobPhase phase = JobPhase::Pendente;
  int64_t n_mined = 0;
  int64_t passo_inicial = 0;
  int64_t n_tier1 = 0;
  int64_t n_stages = 0;
  int64_t n_stages_total = 0;
  std::vector<std::string> stages;
  int64_t n_results = 0;
  int64_t n_checked = 0;
  int64_t n_approved = 0;
  int64_t n_skipped = 0;
  int64_t batches = 0;
  double started_at = 0.0;
  double ended_at = 0.0;
  std::string error;
  py::Json note_dados = py::Json::object();
  notas::ForaDeContexto fora_de_contexto;
  bool exhausted = false;
  bool criador = false;
  py::Json espaco_total = 0;  // an integer while it fits in 64 bits, else a float
  int64_t dest_collection_id = 0;
  std::string dest_collection_name;
  py::Json tier1_stats = py::Json::object();
  py::Json diag_vivo = py::Json::object();
  int64_t n_mined_pub = 0;
  py::Json deaths = py::Json::object();
  py::Json cycle = py::Json::object();
  py::Json rodada = py::Json::object();
};

struct Job : JobState {
  Job(std::string id, int64_t run_id, const Clock& clock);
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  mutable std::mutex mu;

  // Runs `change` under the job's lock.
  template <class F>
  void update(F&& change) {
    std::lock_guard<std::mutex> lock(mu);
    change(*this);
  }

  // The note of note_dados and the out-of-context note, each when not empty, one per line.
  std::string nota() const;
  std::string note() const { return nota(); }
  void request_stop() { stop_.request_stop(); }
  bool stopping() const { return stop_.stop_requested(); }
  std::stop_token stop_token() const { return stop_.get_token(); }
  // Seconds since started_at, up to ended_at while set; 0.0 before the start, never negative.
  double elapsed_s() const;
  // The 30-key dictionary the screens read; nested values are copies.
  py::Json as_dict() const;
  // Whether the status is neither "pronto" nor "erro".
  bool alive() const;
  const Clock& clock() const { return clock_; }

 private:
  double elapsed_locked() const;
  std::stop_source stop_;
  const Clock& clock_;
};

// A new job id: 12 lower-case hexadecimal digits from 48 bits of the system's random source.
std::string new_job_id();

// The text stored in `error`: a screen error's frozen phrase, else "<TypeName>: <text>", the type
// named as the value layer's Python classes are ("ValueError"), other types by their own name.
std::string erro_do_job(const std::exception_ptr& exc);

// Logs a worker's failure under "trabalho <kind> (fabrica <run_id>)"; nothing after a stop request.
void anotar_falha(const Job& job, const std::exception_ptr& exc);

// Adds what the job mined since the previous call to the bank's mined totals; a failed bank call
// leaves the mark where it was and reaches the caller.
void publicar_acumulado(factory::bank::Databank& bank, Job& job);

}  // namespace quarnet::app::jobs
