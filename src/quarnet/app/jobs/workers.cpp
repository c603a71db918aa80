#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::app::jobs {

void JobRunner::work(Job& job, const WorkerArgs&) {
  run_guarded(job, [] { throw py::ValueError("not yet available"); });
}

}  // namespace quarnet::app::jobs
