/*
 * Answers requests for indicator series over one price history, computing each at most when no
 * memo holds it. A request has its source and timeframe normalised, then looks in the local memo,
 * the spare memo of evicted entries and the base layer; after that it goes to the memo shared
 * between workers, if one is attached, or computes directly. Higher timeframe series come from a
 * sub-cache and are projected onto the base bars. The indexes hold views into the keys of list
 * entries, so an index entry is erased before its list entry is destroyed.
 */
#include "quarnet/factory/indicators/cache.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <limits>

#include "platform/files.hpp"
#include "platform/system.hpp"
#include "quarnet/factory/genome/blocks.hpp"
#include "quarnet/factory/indicators/shared_memo.hpp"
#include "quarnet/py/errors.hpp"
#include "quarnet/py/time.hpp"

namespace quarnet::factory::indicators {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Mixing depends on order, so parameters (5, 20) and (20, 5) normally land on different hashes.
void hash_mix(std::size_t& seed, std::size_t v) {
  seed ^= v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Parameters compare by numeric value: 14 and 14.0 are one key, as are -0.0 and 0.0; every NaN
// is one value.
std::size_t hash_param(double x) {
  // The special cases mirror same_param(): values it calls equal must hash alike, yet the two
  // zeros differ in their bits, and so can two NaNs.
  if (x == 0.0) return 0;
  if (std::isnan(x)) return 1;
  uint64_t bits;
  std::memcpy(&bits, &x, sizeof bits);
  return std::hash<uint64_t>{}(bits);
}
// Block names, sources and timeframes are a few bytes long: FNV-1a beats the library's hash here.
inline std::size_t hash_text(std::string_view s) {
  uint64_t h = 1469598103934665603ULL;
  for (unsigned char ch : s) h = (h ^ ch) * 1099511628211ULL;
  return static_cast<std::size_t>(h);
}

bool same_param(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

std::size_t result_bytes(const Result& r) {
  std::size_t b = 0;
  if (r.single()) b += r.single()->size() * sizeof(double);
  for (const auto& [name, s] : r.outputs())
    if (s) b += s->size() * sizeof(double);
  return b;
}

// Division rounding towards minus infinity, for times before 1970: one nanosecond before the epoch
// gives day -1, not 0, so the remainder within the day stays non-negative. The divisor must not be
// zero.
int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  return (a % b != 0 && ((a < 0) != (b < 0))) ? q - 1 : q;
}

}  // namespace

// ---- Result --------------------------------------------------------------------------------------

Result Result::mapping(std::vector<std::pair<std::string, std::vector<double>>> outputs) {
  std::vector<std::pair<std::string, Series>> out;
  out.reserve(outputs.size());
  for (auto& [k, v] : outputs)
    out.emplace_back(std::move(k), buffers::share(std::move(v)));
  return mapping(std::move(out));
}

const Series* Result::find(std::string_view output) const {
  // The pointer handed out aims into outputs_, so it holds only until that list changes or the
  // Result goes away.
  for (const auto& [k, s] : outputs_)
    if (k == output) return &s;
  return nullptr;
}

void Result::merge(const Result& more) {
  // On a duplicate name the series already here wins; a series taken over is shared with `more`,
  // its values are not copied.
  for (const auto& [k, s] : more.outputs_)
    if (!find(k)) outputs_.emplace_back(k, s);
}

// ---- Keys ----------------------------------------------------------------------------------------

std::size_t IndicatorCache::KeyHash::operator()(const KeyView& k) const noexcept {
  std::size_t h = static_cast<std::size_t>(k.kind);
  hash_mix(h, hash_text(k.name));
  for (double p : k.params) hash_mix(h, hash_param(p));
  hash_mix(h, k.params.size());
  hash_mix(h, hash_text(k.source));
  // A Base entry stands for the whole block, whatever output is asked for. KeyEq leaves out the
  // same two fields, and both must change together or equal keys could hash apart.
  if (k.kind != KeyKind::Base) {
    hash_mix(h, hash_text(k.output));
    hash_mix(h, hash_text(k.timeframe));
  }
  return h;
}

bool IndicatorCache::KeyEq::operator()(const KeyView& a, const KeyView& b) const noexcept {
  if (a.kind != b.kind || a.name != b.name || a.source != b.source ||
      a.params.size() != b.params.size())
    return false;
  if (a.kind != KeyKind::Base && (a.output != b.output || a.timeframe != b.timeframe)) return false;
  for (std::size_t i = 0; i < a.params.size(); ++i)
    if (!same_param(a.params[i], b.params[i])) return false;
  return true;
}

// ---- Construction --------------------------------------------------------------------------------

bool IndicatorCache::estrutura_lado(std::string_view name) { return genome::names_a_side(name); }

IndicatorCache::IndicatorCache(const OhlcvView& ohlcv, std::optional<OhlcvView> peer) {
  init(ohlcv, peer);
}

// owner_ and peer_owner_ hold the price data for as long as the cache lives. The null check comes
// before view() is called on the pointer; a missing peer is allowed and leaves the optional empty.
IndicatorCache::IndicatorCache(std::shared_ptr<const Ohlcv> ohlcv, std::shared_ptr<const Ohlcv> peer)
    : owner_(ohlcv), peer_owner_(peer) {
  if (!ohlcv) throw std::invalid_argument("IndicatorCache: no price series");
  std::optional<OhlcvView> pv;
  if (peer) pv = peer->view();
  init(ohlcv->view(), pv);
}

IndicatorCache::~IndicatorCache() = default;

std::unique_ptr<IndicatorCache> IndicatorCache::scratch_over(IndicatorCache& base) {
  std::unique_ptr<IndicatorCache> layer(new IndicatorCache());
  layer->owner_ = base.owner_;
  layer->peer_owner_ = base.peer_owner_;
  // A plain pointer, so the base must outlive the layer. Lookups that miss here go on to the base,
  // while results computed through the layer are stored in the layer's own memo.
  layer->base_layer_ = &base;
  layer->previous_path_ = base.previous_path_;
  layer->o = base.o;
  layer->h = base.h;
  layer->l = base.l;
  layer->c = base.c;
  layer->v = base.v;
  layer->n = base.n;
  layer->spread = base.spread;
  layer->t = base.t;
  layer->peer_close = base.peer_close;
  layer->base_minutes_ = base.base_minutes_;
  layer->higher_tf_ = base.higher_tf_;
  return layer;
}

void IndicatorCache::init(const OhlcvView& s, const std::optional<OhlcvView>& peer) {
  o = s.open;
  h = s.high;
  l = s.low;
  c = s.close;
  v = s.volume;
  n = c.size();
  spread = s.spread;
  t = s.time;
  if (peer && t && peer->time && !peer->time->empty()) {
    // Last peer bar at or before each base bar; bars of either side without a time see nothing.
    std::vector<TimeNs> pt;
    std::vector<double> pc;
    pt.reserve(peer->time->size());
    pc.reserve(peer->time->size());
    for (std::size_t j = 0; j < peer->time->size() && j < peer->close.size(); ++j) {
      // Bars without a time are left out of both lists together, which keeps pt and pc aligned.
      // The search below needs the remaining times in ascending order.
      if ((*peer->time)[j] == py::NaT) continue;
      pt.push_back((*peer->time)[j]);
      pc.push_back(peer->close[j]);
    }
    std::vector<int64_t> idx(n, -1);
    for (std::size_t i = 0; i < n; ++i) {
      TimeNs ti = (*t)[i];
      if (ti == py::NaT) continue;
      // For peer times 10, 20 and 30, a base bar at 25 finds position 2, less one gives index 1,
      // the bar at 20. A base bar at 20 also takes index 1, and one at 5 gets -1, no peer bar yet.
      idx[i] = static_cast<int64_t>(std::upper_bound(pt.begin(), pt.end(), ti) - pt.begin()) - 1;
    }
    peer_close = project(pc, idx);
  }
}

// ---- Columns and sources -------------------------------------------------------------------------

std::span<const double> IndicatorCache::series(std::string_view source) const {
  if (source == "close") return c;
  if (source == "open") return o;
  if (source == "high") return h;
  if (source == "low") return l;
  if (source == "volume") return v;
  throw py::KeyError(std::string(source));
}

std::string_view IndicatorCache::norm_source(std::string_view name, std::string_view source) {
  // Requests for these names that differ only in source are folded into one, so they share a memo
  // entry. It must run before a key is built, or the same series would be stored under several
  // keys.
  if (name == "SWING" || name == "ESTADO" || name == "RANGE" || name == "INSIDEBAR" ||
      name == "SESSAO")
    return "close";
  if (estrutura_lado(name)) return source == "low" ? "low" : "close";
  return source;
}

// ---- Memo ----------------------------------------------------------------------------------------

bool IndicatorCache::take_back_spare(const KeyView& k) {
  if (spare_.empty()) return false;
  const auto it = spare_index_.find(k);
  if (it == spare_index_.end()) return false;
  const Lru::iterator pos = it->second;
  spare_index_.erase(it);
  spare_bytes_ -= pos->bytes;
  // splice moves the list node itself, so the iterator and the key texts stay where they are and
  // the view put into index_ remains good.
  lru_.splice(lru_.end(), spare_, pos);
  index_.emplace(pos->key.view(), pos);
  bytes_ += pos->bytes;
  // No eviction here: a lookup never drops an entry a caller may still read (the next store
  // applies the limits).
  return true;
}

void IndicatorCache::set_spare_bytes(std::size_t bytes) {
  spare_max_ = bytes;
  trim_spare();
}

// The second memo gives way to the first: the two together keep at most spare_max_.
void IndicatorCache::trim_spare() {
  // With spare_max_ at 100 and 70 bytes in the main memo, the spare one is cut to 30 or less,
  // oldest first. When the main memo alone exceeds the limit, the spare one is emptied.
  while (!spare_.empty() && spare_bytes_ + bytes_ > spare_max_) {
    spare_index_.erase(spare_.front().key.view());
    spare_bytes_ -= spare_.front().bytes;
    spare_.pop_front();
  }
}

// The pointer returned aims into a memo entry and may dangle after the next store, so callers copy
// the Series out at once. Without `refresh` a hit keeps its place in the eviction order.
const Result* IndicatorCache::lookup(const KeyView& k, bool refresh) {
  auto it = index_.find(k);
  if (it == index_.end() && take_back_spare(k)) it = index_.find(k);
  // The base is asked without refresh, so a hit in its main list does not reorder it; an entry
  // found in its spare memo still moves back to its main list.
  if (it == index_.end()) return base_layer_ ? base_layer_->lookup(k, /*refresh=*/false) : nullptr;
  if (refresh) lru_.splice(lru_.end(), lru_, it->second);
  return &it->second->value;
}

const Result& IndicatorCache::store(const KeyView& k, Result value, bool limit) {
  auto it = index_.find(k);
  // Another output of a block whose entry was evicted: the entry comes back to keep both.
  if (it == index_.end() && take_back_spare(k)) it = index_.find(k);
  Lru::iterator pos;
  if (it != index_.end()) {
    pos = it->second;
    // The old size comes off before the value is replaced and the new one is added after the
    // branches, so bytes_ counts the entry once.
    bytes_ -= pos->bytes;
    // Another output of a block whose entry holds only some of them: the entry keeps both.
    if (value.is_partial() && pos->value.is_partial()) value.merge(pos->value);
    // After a merge the fresh value holds its own outputs plus those only the old entry had; the
    // key stays untouched, because index_ refers to its texts.
    pos->value = std::move(value);
    pos->bytes = result_bytes(pos->value);
    lru_.splice(lru_.end(), lru_, pos);
  } else {
    const std::size_t bytes = result_bytes(value);
    // The entry makes its own copy of the texts and parameters, as the incoming view may point at
    // a caller's temporaries, such as the stack buffer in with_doubles().
    lru_.push_back(Entry{Key{k.kind, std::string(k.name), std::vector<double>(k.params.begin(), k.params.end()),
                             std::string(k.source), std::string(k.output), std::string(k.timeframe)},
                         std::move(value), bytes});
    pos = std::prev(lru_.end());
    // Indexed by a view of the stored key, not by `k`, whose memory may end with the request.
    index_.emplace(pos->key.view(), pos);
  }
  bytes_ += pos->bytes;
  if (limit) apply_limit();
  return pos->value;  // only valid when the limit left it in place; callers copy first
}

void IndicatorCache::apply_limit() {
  const long max = MAX_ENTRIES.load(std::memory_order_relaxed);
  // The byte limit spares the last entry: with a limit of 100, entries of 60 and 50 lose the older
  // one, but a lone entry of 150 stays. The entry limit has no such exception, and a max_bytes_ of
  // 0 turns the byte limit off.
  while (!lru_.empty() && (static_cast<long>(lru_.size()) > max || (max_bytes_ > 0 && bytes_ > max_bytes_ && lru_.size() > 1))) {
    index_.erase(lru_.front().key.view());
    bytes_ -= lru_.front().bytes;
    // An entry larger than the whole spare allowance could never stay there, so it is dropped at
    // once.
    if (spare_max_ == 0 || lru_.front().bytes > spare_max_) {
      lru_.pop_front();
      continue;
    }
    spare_bytes_ += lru_.front().bytes;
    spare_.splice(spare_.end(), lru_, lru_.begin());
    spare_index_.emplace(spare_.back().key.view(), std::prev(spare_.end()));
  }
  // Trimmed once the loop is done, since the room left for spare entries depends on the final
  // bytes_.
  trim_spare();
}

bool IndicatorCache::test_memo_has(std::string_view name, std::span<const double> params,
                              std::string_view source, std::string_view output,
                              std::string_view timeframe) const {
  // Looks only at this cache's main index and moves nothing. The source and timeframe are taken as
  // given, so the caller passes them in the normalised form that get_or_view() stores.
  KeyView k{timeframe.empty() ? KeyKind::Base : KeyKind::Higher, name, params, source, output, timeframe};
  if (name == "__time__") k = KeyView{KeyKind::Time, name, {}, source, {}, {}};
  return index_.count(k) > 0;
}

// ---- Requests ------------------------------------------------------------------------------------

Series IndicatorCache::pick_output(const Result& r, std::string_view name, std::string_view output) const {
  if (r.is_mapping()) {
    if (const Series* s = r.find(output)) return *s;
    throw py::KeyError("output '" + std::string(output) + "' inválido para " + std::string(name));
  }
  if (output == "value") return r.single();
  throw py::KeyError(std::string(name) + " não tem output '" + std::string(output) + "'");
}

Series IndicatorCache::get(std::string_view name, std::span<const double> params,
                           std::string_view source, std::string_view output,
                           std::string_view timeframe) {
  return get_or_view(name, params, source, output, timeframe, nullptr);
}

Series IndicatorCache::get_or_view(std::string_view name, std::span<const double> params, std::string_view source,
                                   std::string_view output, std::string_view timeframe, View* in_place) {
  source = norm_source(name, source);
  // A timeframe that is not above the base one is treated as none, so such requests share the Base
  // entry.
  if (!timeframe.empty() && !is_higher_tf(timeframe)) timeframe = {};

  if (!timeframe.empty()) {
    const KeyView key{KeyKind::Higher, name, params, source, output, timeframe};
    if (const Result* hit = lookup(key, /*refresh=*/false)) return hit->single();
    const auto compute_projected = [&] {
      const TfView& view = tf_view(timeframe);
      // The sub-cache computes on its own bars and remembers the result itself; idx_map then
      // spreads those values over the base bars. The projected series is a separate entry here,
      // one for each output and timeframe.
      Series values = view.sub->get(name, params, source, output);
      return Result(project(*values, view.idx_map));
    };
    // The projection is a single series, which pick_output() yields only under the name "value";
    // the output really asked for is already in the key.
    if (shared_) return through_shared(key, key, "value", compute_projected, in_place);
    Result projected = compute_projected();
    store(key, projected, /*limit=*/true);
    return projected.single();
  }

  const KeyView key{KeyKind::Base, name, params, source, {}, {}};
  // An entry that holds only some outputs and lacks this one does not count as a hit; the
  // computation below then merges its outputs into it.
  if (const Result* hit = lookup(key, /*refresh=*/true); hit && !hit->lacks(output))
    return pick_output(*hit, name, output);
  if (shared_) {
    // A copy taken from the shared memo is one output, not the whole block, so it lives under an
    // Output key. A result computed here goes under the Base key with whatever outputs came with
    // it.
    const KeyView one{KeyKind::Output, name, params, source, output, {}};
    if (const Result* hit = lookup(one, /*refresh=*/true)) return hit->single();
    return through_shared(key, one, output, [&] { return compute(name, params, source, output); }, in_place);
  }
  Result computed = compute(name, params, source, output);
  store(key, computed, /*limit=*/true);
  // Picked from the local result, not from what store() returned, since applying the limits may
  // have evicted that entry already.
  return pick_output(computed, name, output);
}

namespace {
// A key as the shared memo stores it: the kind, the texts each ended by a zero byte, then the
// parameters' bits (a parameter and its negative zero are two keys there: each is computed as
// asked, so a hit never depends on which worker published first).
std::string shared_key_text(uint8_t kind, std::string_view name, std::span<const double> params,
                            std::string_view source, std::string_view output, std::string_view timeframe) {
  std::string k;
  k.reserve(8 + name.size() + source.size() + output.size() + timeframe.size() + params.size() * sizeof(double));
  k.push_back(static_cast<char>(kind));
  // The zero bytes keep neighbouring texts apart: "AB" then "C" differs from "A" then "BC".
  // Parameter bits may contain zeros too, but they come after all four terminators.
  for (std::string_view part : {name, source, output, timeframe}) {
    k.append(part);
    k.push_back('\0');
  }
  k.append(reinterpret_cast<const char*>(params.data()), params.size() * sizeof(double));
  return k;
}
}  // namespace

std::string IndicatorCache::test_shared_key(std::string_view name, std::span<const double> params,
                                            std::string_view source, std::string_view output) {
  return shared_key_text(static_cast<uint8_t>(KeyKind::Output), name, params, norm_source(name, source), output, {});
}

// A memo with a different bar count is refused, as its series are read and copied as exactly n
// values. Null, or an empty history, detaches the cache.
void IndicatorCache::share(SharedMemo* memo) { shared_ = (memo && memo->bars() == n && n > 0) ? memo : nullptr; }

template <class ComputeFn>
Series IndicatorCache::through_shared(const KeyView& local_key, const KeyView& shared_key,
                                      std::string_view output, ComputeFn&& compute_one, View* in_place) {
  const std::string text = shared_key_text(static_cast<uint8_t>(shared_key.kind), shared_key.name, shared_key.params,
                                           shared_key.source, shared_key.output, shared_key.timeframe);
  const SharedMemo::Ticket ticket = shared_->acquire(text);
  if (ticket.outcome == SharedMemo::Outcome::Hit) {
    // Read where it lies: the series stays pinned (never evicted nor rewritten) while the view lives.
    if (in_place) {
      if (const double* p = shared_->in_place(ticket)) {
        // The deleter captures the memo pointer itself rather than this cache, so the pin goes
        // back to the memo it came from even if share() is called again. The memo must outlive the
        // view.
        SharedMemo* memo = shared_;
        *in_place = View{std::span<const double>(p, n),
                         std::shared_ptr<const void>(p, [memo, ticket](const void*) { memo->release_in_place(ticket); })};
        // A null series tells view() that the answer is in `in_place`; nothing is put in the local
        // memo on this path.
        return nullptr;
      }
    }
    Series s;
    {
      // The pin is released even when taking the buffer or copying throws.
      platform::ScopeGuard unpin([&] { shared_->release(ticket); });
      std::vector<double> copy = buffers::take(n);  // copy_out writes every value
      shared_->copy_out(ticket, copy);
      s = buffers::share(std::move(copy));
    }
    store(shared_key, Result(s), /*limit=*/true);
    return s;
  }
  if (ticket.outcome == SharedMemo::Outcome::NoRoom) {
    // The shared memo cannot take this series, so the result is kept only locally, with nothing to
    // publish or abandon.
    Result computed = compute_one();
    store(local_key, computed, /*limit=*/true);
    return pick_output(computed, local_key.name, output);
  }
  // Claimed: the other workers asking for this key wait until it is published or given back.
  platform::ScopeGuard give_back([&] { shared_->abandon(ticket); });
  // CPU time of this thread, so time spent descheduled does not inflate the cost passed on to the
  // shared memo.
  const int64_t started = platform::thread_cpu_ns();
  Result computed = compute_one();
  const int64_t took = platform::thread_cpu_ns() - started;
  Series s = pick_output(computed, local_key.name, output);
  if (s->size() == n && shared_->worth_publishing(ticket, took)) {
    shared_->publish(ticket, *s, took);
    // Cancelled only after publish() returns. A series of another length, one not worth
    // publishing, or an exception leaves the guard armed, and the claim is given back to the
    // waiting workers.
    give_back.cancel();
  }
  store(local_key, std::move(computed), /*limit=*/true);
  return s;
}

namespace {
// `fn` called with a strategy node's parameters as doubles (on the stack when there are few).
template <class Fn>
Series with_doubles(std::span<const genome::Number> params, Fn&& fn) {
  constexpr std::size_t kInline = 16;
  if (params.size() <= kInline) {
    std::array<double, kInline> buf;
    for (std::size_t i = 0; i < params.size(); ++i) buf[i] = params[i].as_double();
    // The span covers this stack buffer, so `fn` must not keep it beyond the call.
    return fn(std::span<const double>(buf.data(), params.size()));
  }
  std::vector<double> p;
  p.reserve(params.size());
  for (const auto& x : params) p.push_back(x.as_double());
  return fn(std::span<const double>(p));
}
}  // namespace

Series IndicatorCache::get(std::string_view name, std::span<const genome::Number> params,
                           std::string_view source, std::string_view output,
                           std::string_view timeframe) {
  return with_doubles(params, [&](std::span<const double> p) { return get(name, p, source, output, timeframe); });
}

Series IndicatorCache::get(const genome::Indicator& node) {
  return get(node.name, std::span<const genome::Number>(node.params), node.source, node.output,
             node.timeframe);
}

IndicatorCache::View IndicatorCache::view(const genome::Indicator& node) {
  View in_place;
  Series s = with_doubles(node.params, [&](std::span<const double> p) {
    return get_or_view(node.name, p, node.source, node.output, node.timeframe, shared_ ? &in_place : nullptr);
  });
  // Null means the series is read in place in the shared memo, and the view already carries its
  // pin.
  if (!s) return in_place;
  const std::span<const double> values(*s);
  // Moving the pointer leaves the values where they are, so the span taken before stays good for
  // as long as the view holds its owner.
  return View{values, std::move(s)};
}

// ---- Calendar fields -----------------------------------------------------------------------------

Series IndicatorCache::time_field(std::string_view field) {
  if (!t) throw py::ValueError("dataset sem timestamps: nó Time exige a coluna 'time'");
  // The field name travels in the source slot, which keeps "hour" and "minute" apart under one
  // block name.
  const KeyView key{KeyKind::Time, "__time__", {}, field, {}, {}};
  if (const Result* hit = lookup(key, /*refresh=*/false)) return hit->single();

  enum { Hour, Minute, Dow, Dom, Month } which;
  if (field == "hour") which = Hour;
  else if (field == "minute") which = Minute;
  else if (field == "dow") which = Dow;
  else if (field == "dom") which = Dom;
  else if (field == "month") which = Month;
  else throw py::KeyError("campo de tempo desconhecido: " + std::string(field));

  // Bars without a time, or past the end of the time column, keep this NaN.
  std::vector<double> out(n, kNaN);
  const auto& ts = *t;
  for (std::size_t i = 0; i < n && i < ts.size(); ++i) {
    const TimeNs ti = ts[i];
    if (ti == py::NaT) continue;
    const int64_t day = floor_div(ti, py::kNsPerDay);
    const int64_t in_day = ti - day * py::kNsPerDay;
    switch (which) {
      case Hour: out[i] = static_cast<double>(in_day / py::kNsPerHour); break;
      // At 14:35 the day is 875 minutes old: the hour case gives 14, and the remainder after whole
      // hours gives 35.
      case Minute: out[i] = static_cast<double>((in_day % py::kNsPerHour) / py::kNsPerMinute); break;
      // Monday is 0: day 0 gives 3, Thursday, and day -4 gives -1 % 7 + 7 = 6, Sunday. Adding 7 is
      // needed because % keeps the sign of a negative day.
      case Dow: out[i] = static_cast<double>(((day + 3) % 7 + 7) % 7); break;  // 1970-01-01: Thursday
      case Dom: out[i] = static_cast<double>(py::civil_from_ns(ti).day); break;
      case Month: out[i] = static_cast<double>(py::civil_from_ns(ti).month); break;
    }
  }
  Series s = buffers::share(std::move(out));
  // Stored without applying the limits, so a calendar request evicts nothing; the entry still
  // counts and can go at a later limited store.
  store(key, Result(s), /*limit=*/false);
  return s;
}

}  // namespace quarnet::factory::indicators
