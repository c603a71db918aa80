#pragma once
// The block catalogue: which indicator blocks mining may draw and how (parameter ranges, outputs
// and their scales, weights, categories, roles), plus the settings random rules are drawn with.
// Read from the document default_catalog.json beside the program.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "quarnet/factory/genome/nodes.hpp"
#include "quarnet/py/json.hpp"

namespace quarnet::factory::catalog {

using genome::Number;

// Range of one block parameter. `lo` and `hi` keep the kind the document gives them.
struct ParamRange {
  Number lo;
  Number hi;
  std::string kind = "int";  // "int", or any other text for a real-valued parameter
  double step = 0.0;         // <= 0: derived from the range (grid_step)

  // Step of the value grid from lo to hi: `step` when above 0; else a tenth of the range, for
  // "int" rounded half to even and at least 1 (an integer), otherwise at least 1e-06 (a real).
  Number grid_step() const;

  friend bool operator==(const ParamRange&, const ParamRange&) = default;
};

// One output series of a block: its name (as an indicator node's `output`), how it may be
// compared ("price", "self", "slope", "bool", or a level scale) and its fixed levels.
struct OutputSpec {
  std::string name;
  std::string scale;
  std::vector<Number> levels;

  friend bool operator==(const OutputSpec&, const OutputSpec&) = default;
};

// One block of the catalogue.
struct IndicatorSpec {
  std::string name;      // block code, as an indicator node's `name`
  int64_t weight = 0;    // relative sampling weight
  std::string category;
  std::vector<ParamRange> params;  // in the order the indicator computation takes them
  std::vector<OutputSpec> outputs;
  std::string papel = "gatilho";   // "gatilho" (trigger) or "filtro" (filter)

  friend bool operator==(const IndicatorSpec&, const IndicatorSpec&) = default;
};

std::size_t hash_value(const ParamRange& p) noexcept;
std::size_t hash_value(const OutputSpec& o) noexcept;
std::size_t hash_value(const IndicatorSpec& s) noexcept;

// The loaded catalogue. Built once from a parsed document and never changed.
class Catalog {
 public:
  // Builds from the parsed document. Throws py::KeyError naming the first missing required key
  // (in the order of the attributes below) and py::TypeError / py::ValueError for values that do
  // not convert. The "indicators" array is read only by enabled_indicators.
  explicit Catalog(py::Json raw);
  // Reads and parses the file (UTF-8 JSON; a byte-order mark is refused as malformed).
  static Catalog load(const std::string& path);

  // The document itself, disabled blocks included.
  const py::Json& raw() const { return *raw_; }

  // Fresh list of the blocks whose "use" is true (true when absent), in document order. Throws
  // py::KeyError for a missing "indicators" or a missing required key of an enabled entry, and
  // py::ValueError "papel invalido em <name>: <role>" for a role that is neither "gatilho" nor
  // "filtro".
  std::vector<IndicatorSpec> enabled_indicators() const;
  // Fresh mapping from category to its enabled blocks: categories in order of first appearance,
  // blocks in document order.
  std::vector<std::pair<std::string, std::vector<IndicatorSpec>>> by_category() const;

  std::vector<std::string> compare_ops;
  std::vector<Number> slope_shifts;            // default (5, 10)
  std::vector<Number> sl_atr_choices;
  std::vector<Number> rr_choices;
  std::vector<Number> max_bars_choices;
  int64_t max_conditions = 0;
  double fuzzy_prob = 0.0;
  double or_prob = 0.0;
  std::vector<Number> fuzzy_min_true_choices;
  double mtf_prob = 0.0;
  std::vector<std::string> mtf_timeframes;
  double time_filter_prob = 0.0;
  std::vector<std::string> time_fields;        // default ("hour",)
  std::vector<Number> hour_levels;             // default (8, 13, 16)
  std::vector<Number> dow_levels;              // default (1, 2, 3)

 private:
  std::shared_ptr<const py::Json> raw_;
};

// Path of default_catalog.json in the data folder beside the program (not checked to exist).
std::string default_catalog_path();

}  // namespace quarnet::factory::catalog
