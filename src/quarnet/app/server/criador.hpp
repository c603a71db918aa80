#pragma once
// Whether a running portfolio-creator job is filling a bank: the bank routes then leave that bank's
// portfolios alone (no metrics are queued for them) while the creator writes them.
#include <cstdint>

#include "quarnet/app/jobs/runner.hpp"

namespace quarnet::app::server {

// True when a creator job of the runner has `cid` as its destination bank and a status other than
// "pronto" and "erro". A creator whose destination bank is not made yet (id 0) holds no bank. Reads a
// copy of the job table; each job's fields are read under its lock.
inline bool criador_segurando(const jobs::JobRunner& runner, int64_t cid) {
  for (const auto& job : runner.list()) {
    bool segura = false;
    job->update([&](const jobs::Job& j) {
      segura = j.criador && j.dest_collection_id != 0 && j.dest_collection_id == cid && !jobs::job_ended(j.status);
    });
    if (segura) return true;
  }
  return false;
}

}  // namespace quarnet::app::server
