/*
 * Takes one candidate through an ordered list of stages and stops at the first that fails.
 * run_funnel builds a Context holding window caches and shared values, gets labelled stages with
 * their gate overrides from resolved_stages, and hands them one by one to run_stage, folding the
 * metrics into a FunnelResult. Overrides live on the Context for one call, so the configuration's
 * gates are not written. The stage registry is process-wide under one mutex, while the memo of
 * peer series belongs to the configuration and has its own.
 */
#include "platform/logging.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "quarnet/factory/data/assets.hpp"
#include "quarnet/factory/data/csv.hpp"
#include "quarnet/factory/data/datafolder.hpp"
#include "quarnet/factory/funnel/stages.hpp"
#include "quarnet/i18n/frases.hpp"
#include "quarnet/py/text.hpp"
#include "quarnet/py/errors.hpp"

namespace quarnet::factory::funnel {
namespace {

// ---- Gate field conversion --------------------------------------------------------------------
void assign(int64_t& dst, const py::Json& v, const std::string& name) {
  // The field's C++ type picks the overload, since a non-const reference binds to its exact type;
  // a new type in QUARNET_GATE_FIELDS needs an overload here. JSON true and false become 1 and 0.
  if (v.is_boolean()) {
    dst = v.get<bool>() ? 1 : 0;
  } else if (v.is_number_integer()) {
    dst = v.get<int64_t>();
  } else if (v.is_number_float()) {
    const double d = v.get<double>();
    // 30.0 becomes 30, while 30.5 throws. Infinity equals its own truncation, so without the
    // finite test it would reach the cast.
    if (!std::isfinite(d) || d != std::trunc(d)) throw py::TypeError("gate " + name + " takes a whole number");
    dst = static_cast<int64_t>(d);
  } else {
    throw py::TypeError("gate " + name + " takes a whole number");
  }
}

void assign(double& dst, const py::Json& v, const std::string& name) {
  if (v.is_boolean()) {
    dst = v.get<bool>() ? 1.0 : 0.0;
  } else if (v.is_number()) {
    dst = v.get<double>();
  } else {
    throw py::TypeError("gate " + name + " takes a number");
  }
}

void assign(bool& dst, const py::Json& v, const std::string&) { dst = py::truthy(v); }

void assign(std::string& dst, const py::Json& v, const std::string& name) {
  if (!v.is_string()) throw py::TypeError("gate " + name + " takes a text");
  dst = v.get<std::string>();
}

void assign(std::vector<int64_t>& dst, const py::Json& v, const std::string& name) {
  if (!v.is_array()) throw py::TypeError("gate " + name + " takes a list of whole numbers");
  // Conversion goes into a local list, so a bad item leaves dst as it was. Items follow the
  // whole-number rule: [20, 30.0] gives 20 and 30.
  std::vector<int64_t> out;
  for (const auto& item : v) {
    int64_t x = 0;
    assign(x, item, name);
    out.push_back(x);
  }
  dst = std::move(out);
}

py::Json to_json_value(const std::vector<int64_t>& v) { return py::Json(v); }
template <class T>
py::Json to_json_value(const T& v) {
  return py::Json(v);
}

// Callers hold registry_mutex() while they use the reference, because register_stage may
// reallocate the vector.
std::vector<RegisteredStage>& registry_storage() {
  static std::vector<RegisteredStage> reg = builtin_stages();
  return reg;
}
std::mutex& registry_mutex() {
  static std::mutex mu;
  return mu;
}

}  // namespace

// ---- Gates -----------------------------------------------------------------------------------------
const std::vector<std::string>& Gates::field_names() {
  static const std::vector<std::string> names = {
#define QUARNET_GATE_NAME(type, name, def) #name,
      QUARNET_GATE_FIELDS(QUARNET_GATE_NAME)
#undef QUARNET_GATE_NAME
  };
  return names;
}

bool Gates::has_field(std::string_view name) {
  const auto& names = field_names();
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The overrides go onto a copy, so a value that throws leaves this object untouched.
Gates Gates::with_overrides(const py::Json& params) const {
  Gates g = *this;
  if (!params.is_object()) return g;
  for (auto it = params.begin(); it != params.end(); ++it) {
    const std::string& key = it.key();
// Expands to one key test per field; continue ends the search at the match, and a key that matches
// nothing falls through to the next entry.
#define QUARNET_GATE_ASSIGN(type, name, def) \
  if (key == #name) {                        \
    assign(g.name, it.value(), key);         \
    continue;                                \
  }
    QUARNET_GATE_FIELDS(QUARNET_GATE_ASSIGN)
#undef QUARNET_GATE_ASSIGN
  }
  return g;
}

py::Json Gates::to_json() const {
  py::Json j = py::Json::object();
#define QUARNET_GATE_JSON(type, name, def) j[#name] = to_json_value(name);
  QUARNET_GATE_FIELDS(QUARNET_GATE_JSON)
#undef QUARNET_GATE_JSON
  return j;
}

// ---- FunnelResult ------------------------------------------------------------------------------
std::vector<std::string> FunnelResult::skipped_stages() const {
  std::vector<std::string> out;
  for (const auto& s : stages) {
    if (s.skipped) out.push_back(s.name);
  }
  return out;
}

std::string FunnelResult::status() const {
  // A failure outranks a skip: a candidate that skipped one stage and failed a later one is
  // FALHOU. PULADO means approved with at least one stage skipped.
  if (!approved) return "FALHOU";
  if (!skipped_stages().empty()) return "PULADO";
  return "APROVADO";
}

py::Json FunnelResult::as_row() const {
  py::Json row = py::Json::object();
  row["status"] = status();
  row["approved"] = approved;
  row["failed_at"] = failed_at ? py::Json(*failed_at) : py::Json(nullptr);
  row["reason"] = reason;
  std::string skipped;
  for (const auto& s : skipped_stages()) {
    if (!skipped.empty()) skipped += ",";
    skipped += s;
  }
  row["skipped"] = skipped;
  // Metrics go in last and would overwrite a column of the same name. The keys run_funnel writes
  // contain a dot, as in "stability.base_net", which keeps them apart from the fixed columns.
  for (auto it = metrics.begin(); it != metrics.end(); ++it) row[it.key()] = it.value();
  return row;
}

// ---- Registry ------------------------------------------------------------------------------------
std::vector<RegisteredStage> registry() {
  std::lock_guard<std::mutex> lk(registry_mutex());
  return registry_storage();
}

void register_stage(std::string name, StageFn fn) {
  std::lock_guard<std::mutex> lk(registry_mutex());
  registry_storage().push_back({std::move(name), std::move(fn)});
}

std::vector<std::string> registered_stages() {
  std::lock_guard<std::mutex> lk(registry_mutex());
  std::vector<std::string> names;
  for (const auto& s : registry_storage()) names.push_back(s.name);
  return names;
}

const std::vector<std::string>& etapas_que_sairam() {
  static const std::vector<std::string> gone = {"deflated"};
  return gone;
}

bool etapa_que_saiu(std::string_view nome) {
  // The instance suffix is cut off first, so "deflated#2" counts as "deflated". Without a '#',
  // find returns npos and substr keeps the whole name.
  const auto base = nome.substr(0, nome.find('#'));
  const auto& gone = etapas_que_sairam();
  return std::find(gone.begin(), gone.end(), base) != gone.end();
}

// ---- Windows -------------------------------------------------------------------------------------
std::pair<int64_t, int64_t> cortes(int64_t n, double is_frac, double oos2_frac) {
  const auto trunc_mul = [n](double f) { return static_cast<int64_t>(std::trunc(static_cast<double>(n) * f)); };
  // The limit n - 2 leaves room for two later windows, and the limit 1 keeps the first from being
  // empty. With n = 1000 and fractions 0.6 and 0.2 the cuts are (600, 800): bars 0 to 599, 600 to
  // 799 and 800 to 999.
  const int64_t is_cut = std::max<int64_t>(1, std::min<int64_t>(n - 2, trunc_mul(is_frac)));
  if (oos2_frac <= 0) return {is_cut, n};
  // With the same fractions, n = 3 gives cuts 1 and 2, one bar per window. For n = 2 the lower
  // limit wins and gives 2, which equals n, so split_cache3 makes no third window.
  const int64_t oos2_cut = std::max<int64_t>(is_cut + 1, std::min<int64_t>(n - 1, trunc_mul(1.0 - oos2_frac)));
  return {is_cut, oos2_cut};
}

namespace {

std::shared_ptr<indicators::IndicatorCache> cache_of(const data::OhlcvView& v,
                                                     const std::optional<data::OhlcvView>& peer) {
  return std::make_shared<indicators::IndicatorCache>(v, peer);
}

std::size_t clamp_pos(int64_t p, std::size_t n) {
  // The sign is tested before the cast, because a negative value turned into size_t would be huge
  // and clamp to n instead of 0. The upper clamp covers series so short that cortes returns a cut
  // beyond their end.
  if (p < 0) return 0;
  return std::min<std::size_t>(static_cast<std::size_t>(p), n);
}

}  // namespace

SplitCaches split_cache3(const data::OhlcvView& ohlcv, double is_frac, double oos2_frac,
                         const std::optional<data::OhlcvView>& peer) {
  const std::size_t n = ohlcv.size();
  const auto [is_cut, oos2_cut] = cortes(static_cast<int64_t>(n), is_frac, oos2_frac);
  SplitCaches out;
  out.full = cache_of(ohlcv, peer);
  out.is = cache_of(ohlcv.slice(0, clamp_pos(is_cut, n)), peer);
  out.oos = cache_of(ohlcv.slice(clamp_pos(is_cut, n), clamp_pos(oos2_cut, n)), peer);
  if (oos2_cut < static_cast<int64_t>(n)) out.oos2 = cache_of(ohlcv.slice(clamp_pos(oos2_cut, n), n), peer);
  return out;
}

SplitCaches split_cache(const data::OhlcvView& ohlcv, double fraction, const std::optional<data::OhlcvView>& peer) {
  const int64_t n = static_cast<int64_t>(ohlcv.size());
  // The cut is held within 1 and n - 1, so a series of two or more bars leaves at least one bar on
  // both sides.
  const int64_t cut =
      std::max<int64_t>(1, std::min<int64_t>(n - 1, static_cast<int64_t>(std::trunc(static_cast<double>(n) * fraction))));
  const std::size_t c = clamp_pos(cut, ohlcv.size());
  SplitCaches out;
  out.full = cache_of(ohlcv, peer);
  out.is = cache_of(ohlcv.slice(0, c), peer);
  out.oos = cache_of(ohlcv.slice(c, ohlcv.size()), peer);
  return out;
}

// ---- Run ------------------------------------------------------------------------------------------
Context make_context(const genome::Genome&, const data::OhlcvView& ohlcv, const FunnelConfig& cfg) {
  std::optional<data::OhlcvView> peer;
  // This view reads the series held by cfg, and the context also keeps a pointer to cfg, so the
  // configuration must outlive the context.
  if (cfg.peer_ohlcv) peer = cfg.peer_ohlcv->view();
  auto caches = split_cache3(ohlcv, cfg.is_fraction, cfg.oos2_fraction, peer);
  Context ctx{.cache_full = std::move(caches.full),
              .cache_is = std::move(caches.is),
              .cache_oos = std::move(caches.oos),
              .cfg = &cfg,
              .rng = py::Generator::from_seed(cfg.seed),
              .cache_oos2 = std::move(caches.oos2),
              .shared = {}};
  // The stored type must be exactly data::OhlcvView, the one vizinho_da_esteira asks any_cast for;
  // another type would be taken there as no series.
  ctx.shared["ohlcv"] = ohlcv;
  return ctx;
}

std::vector<ResolvedStage> resolved_stages(const FunnelConfig& cfg) {
  std::map<std::string, StageFn, std::less<>> lookup;
  std::vector<RegisteredStage> reg;
  {
    // The lock covers just the copy. Stages run later without it, so one of them may call the
    // registry functions without deadlocking.
    std::lock_guard<std::mutex> lk(registry_mutex());
    reg = registry_storage();
  }
  for (const auto& s : reg) lookup[s.name] = s.fn;

  std::vector<ResolvedStage> out;
  // Without a pipeline the registry order applies, narrowed by cfg.enabled, where an empty list
  // means all stages. With a pipeline, cfg.enabled is not consulted.
  if (!cfg.pipeline.is_array() || cfg.pipeline.empty()) {
    for (const auto& s : reg) {
      if (cfg.enabled.empty() || std::find(cfg.enabled.begin(), cfg.enabled.end(), s.name) != cfg.enabled.end()) {
        out.push_back({s.name, s.fn, py::Json::object()});
      }
    }
    return out;
  }

  std::vector<py::Json> insts;
  for (const auto& inst : cfg.pipeline) {
    // Entries without a text key, and those naming an unregistered stage, are dropped silently
    // instead of failing the run.
    if (!inst.is_object() || !inst.contains("key") || !inst["key"].is_string()) continue;
    if (lookup.count(inst["key"].get<std::string>()) == 0) continue;
    insts.push_back(inst);
  }
  // Instances of is_oos move to the front while the rest keep their order, and one is added if
  // there was none. So [stability, stability] becomes is_oos, stability, stability#2.
  std::stable_partition(insts.begin(), insts.end(),
                        [](const py::Json& i) { return i["key"].get<std::string>() == "is_oos"; });
  if (insts.empty() || insts.front()["key"].get<std::string>() != "is_oos") {
    insts.insert(insts.begin(), py::Json{{"key", "is_oos"}, {"params", py::Json::object()}});
  }
  std::map<std::string, int> counts;
  for (const auto& inst : insts) {
    const std::string name = inst["key"].get<std::string>();
    const int count = ++counts[name];
    ResolvedStage rs;
    rs.label = count == 1 ? name : name + "#" + std::to_string(count);
    auto fn = lookup.find(name);
    // Configured entries were checked above, so this can fire only for the is_oos inserted here
    // when the registry lacks it.
    if (fn == lookup.end()) throw py::KeyError(name);
    rs.fn = fn->second;
    if (inst.contains("params") && inst["params"].is_object()) {
      for (auto it = inst["params"].begin(); it != inst["params"].end(); ++it) {
        // Params made up of unknown names alone end up empty, and run_stage then makes no copy of
        // the gates.
        if (Gates::has_field(it.key())) rs.params[it.key()] = it.value();
      }
    }
    out.push_back(std::move(rs));
  }
  return out;
}

StageResult run_stage(const genome::Genome& genome, Context& ctx, const StageFn& fn, const py::Json& params,
                      const FunnelConfig& cfg) {
  // Overrides are laid over the gates already in force, so a run_stage call made from inside a
  // stage inherits that stage's overrides.
  const Gates* base = ctx.active_gates;
  std::optional<Gates> overridden;
  if (params.is_object() && !params.empty()) overridden = (base ? *base : cfg.gates).with_overrides(params);
  // The destructor restores the previous pointer on return and on an exception. It must stay
  // declared after `overridden`: locals die in reverse order, so active_gates stops pointing at
  // the copy before the copy is destroyed.
  struct Restore {
    Context& c;
    const Gates* g;
    ~Restore() { c.active_gates = g; }
  } restore{ctx, base};
  if (overridden) ctx.active_gates = &*overridden;
  return fn(genome, ctx);
}

FunnelResult run_funnel(const genome::Genome& genome, const data::OhlcvView& ohlcv, const FunnelConfig* cfg) {
  FunnelConfig defaults;
  const FunnelConfig& c = cfg ? *cfg : defaults;
  Context ctx = make_context(genome, ohlcv, c);
  FunnelResult result;
  for (const auto& stage : resolved_stages(c)) {
    StageResult sr = run_stage(genome, ctx, stage.fn, stage.params, c);
    for (auto it = sr.metrics.begin(); it != sr.metrics.end(); ++it) {
      // The label, not the stage name, is the prefix, so "stability" and "stability#2" do not
      // overwrite each other's metrics.
      result.metrics[stage.label + "." + it.key()] = it.value();
    }
    const bool passed = sr.passed;
    // Copied out before sr is moved into the list, since its members have no dependable content
    // afterwards.
    std::string reason = sr.reason;
    result.stages.push_back(std::move(sr));
    if (!passed) {
      result.approved = false;
      result.failed_at = stage.label;
      result.reason = std::move(reason);
      break;
    }
  }
  return result;
}

// ---- Peer series --------------------------------------------------------------------------------
PeerSeries vizinho_recortado(const PeerSeries& peer, const std::optional<std::span<const py::TimeNs>>& tempos) {
  if (!peer || !tempos || tempos->empty()) return peer;
  if (!peer->time || peer->time->empty()) return peer;
  const auto& pt = *peer->time;
  for (std::size_t i = 0; i < pt.size(); ++i) {
    // The binary searches below need ascending times without NaT; equal neighbours are fine. A
    // peer that breaks this is returned whole.
    if (pt[i] == py::NaT || (i > 0 && pt[i] < pt[i - 1])) return peer;
  }
  py::TimeNs lo = (*tempos)[0], hi = (*tempos)[0];
  for (py::TimeNs t : *tempos) {
    if (t == py::NaT) return peer;
    lo = std::min(lo, t);
    hi = std::max(hi, t);
  }
  // Both ends go to the last peer bar at or before the bound. With peer times 10, 20, 30, 40 and a
  // window from 25 to 35, j0 is 1 and j1 is 2, so the bars at 20 and 30 are kept. A bound before
  // the first peer bar gives -1, raised to 0 below.
  const auto j0 = static_cast<int64_t>(std::upper_bound(pt.begin(), pt.end(), lo) - pt.begin()) - 1;
  const auto j1 = static_cast<int64_t>(std::upper_bound(pt.begin(), pt.end(), hi) - pt.begin()) - 1;
  const auto a = static_cast<std::size_t>(std::max<int64_t>(j0, 0));
  const auto b = static_cast<std::size_t>(std::max<int64_t>(j1, 0) + 1);
  auto cut = std::make_shared<data::Ohlcv>();
  const auto take = [a, b](const std::vector<double>& col) {
    // A column shorter than the time column is cut at its own length, so the iterators stay inside
    // it.
    return std::vector<double>(col.begin() + static_cast<std::ptrdiff_t>(std::min(a, col.size())),
                               col.begin() + static_cast<std::ptrdiff_t>(std::min(b, col.size())));
  };
  cut->time = std::vector<py::TimeNs>(pt.begin() + static_cast<std::ptrdiff_t>(a), pt.begin() + static_cast<std::ptrdiff_t>(b));
  cut->close = take(peer->close);
  cut->high = take(peer->high);
  cut->low = take(peer->low);
  return cut;
}

PeerSeries vizinho_da_esteira(Context& ctx) {
  auto it = ctx.shared.find("vizinho_janela");
  if (it == ctx.shared.end()) {
    std::optional<std::span<const py::TimeNs>> tempos;
    if (auto o = ctx.shared.find("ohlcv"); o != ctx.shared.end()) {
      if (const auto* v = std::any_cast<data::OhlcvView>(&o->second)) tempos = v->time;
    }
    // An absent peer is stored too, as a null PeerSeries, so the work is done once either way.
    it = ctx.shared.emplace("vizinho_janela", vizinho_recortado(ctx.cfg->peer_ohlcv, tempos)).first;
  }
  return std::any_cast<PeerSeries>(it->second);
}

namespace {

bool escapes(std::string_view part) {
  return part.find('/') != std::string_view::npos || part.find('\\') != std::string_view::npos ||
         part.find("..") != std::string_view::npos;
}

}  // namespace

PeerSeries carregar_vizinho(const std::string& peer_symbol, const std::string& timeframe, const std::string& data_dir) {
  if (peer_symbol.empty()) return nullptr;
  // The split is at the first "__": "AAA__BBB" gives symbol AAA and broker BBB, and "AAA" alone
  // leaves the broker empty.
  const auto p = peer_symbol.find("__");
  const std::string symbol = p == std::string::npos ? peer_symbol : peer_symbol.substr(0, p);
  const std::string broker = p == std::string::npos ? std::string() : peer_symbol.substr(p + 2);
  // Thrown outside the try block below, so it reaches the caller instead of turning into nullptr.
  if (escapes(symbol) || escapes(broker)) throw i18n::ErroDeTela("erro.ativo_invalido", py::Json{{"ativo", peer_symbol}});
  // A folder outside the data folder is refused before any path is formed from it; the caller sees
  // the absent peer that every other failure gives.
  if (!data_dir.empty() && !data::inside_data_folder(data_dir)) {
    platform::log::get_logger("quarnet.funnel")
        .warning("peer %s refused: the folder %s lies outside the data folder", {peer_symbol, data_dir});
    return nullptr;
  }
  try {
    const auto path = data::resolve(symbol, broker, py::upper(timeframe), data_dir);
    return std::make_shared<const data::Ohlcv>(data::read_ohlcv(path));
  } catch (const std::exception&) {
    return nullptr;
  }
}

PeerSeries vizinho_no_tf(const FunnelConfig& cfg, const std::string& timeframe) {
  const std::string tf = py::upper(timeframe);
  if (tf == py::upper(cfg.xm_timeframe)) return cfg.peer_ohlcv;
  // The lock is held through the load, so a second thread asking for the same timeframe waits and
  // then reads the entry. An ErroDeTela from the load leaves no entry, and the next call tries
  // again.
  std::lock_guard<std::mutex> lk(cfg.peer_por_tf->mu);
  auto it = cfg.peer_por_tf->by_tf.find(tf);
  if (it == cfg.peer_por_tf->by_tf.end()) {
    it = cfg.peer_por_tf->by_tf.emplace(tf, carregar_vizinho(cfg.peer_symbol, tf, cfg.peer_data_dir)).first;
  }
  return it->second;
}

}  // namespace quarnet::factory::funnel
