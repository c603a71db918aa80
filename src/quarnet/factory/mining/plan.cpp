/*
 * Turns loosely typed JSON settings and records into the numbers a mining job runs on. as_int is
 * the single conversion behind the worker count, the population and the batch arithmetic, so they
 * accept the same spellings of a number.
 */
#include "quarnet/factory/mining/plan.hpp"

#include <algorithm>
#include <stdexcept>

#include "quarnet/py/errors.hpp"
#include "quarnet/py/number.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::mining {

using py::Json;

int64_t as_int(const Json& v) {
  // Tested before the general number case, so that large integers do not pass through a double and
  // lose digits above 2^53.
  if (v.is_number_integer()) return v.get<int64_t>();
  if (v.is_number()) return static_cast<int64_t>(v.get<double>());
  if (v.is_string()) return std::stoll(v.get<std::string>());
  if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
  throw py::TypeError("not a number");
}

std::optional<int64_t> mining_workers(const Json& section) {
  const int64_t w = as_int(section["workers"]);
  if (w == 0) return std::nullopt;
  return w;
}

MiningSettings mining_settings(const Json& section) {
  MiningSettings s;
  s.population = as_int(section["population"]);
  s.workers = mining_workers(section);
  s.batch_delay_s = section["batch_delay_s"].get<double>();
  return s;
}

void bump(Json& counter, const std::string& key) {
  counter[key] = (counter.contains(key) ? counter[key].get<int64_t>() : 0) + 1;
}

int64_t lotes_ja_sorteados(const Json& run, const Json& lote) {
  try {
    int64_t ja = 0;
    if (run.is_object() && run.contains("n_mined_total") && py::truthy(run["n_mined_total"]))
      ja = as_int(run["n_mined_total"]);
    const int64_t l = py::truthy(lote) ? as_int(lote) : 0;
    // With 1050 mined and a batch of 200 this gives 5: the unfinished sixth batch is not counted.
    // A negative total counts as 0.
    return py::floordiv(std::max<int64_t>(0, ja), std::max<int64_t>(1, l));
  } catch (const std::invalid_argument&) {
    return 0;
  } catch (const std::out_of_range&) {
    return 0;
  } catch (const py::TypeError&) {
    return 0;
  } catch (const py::ValueError&) {
    return 0;
  }
}

}  // namespace quarnet::factory::mining
