// Every kernel against numpy/pandas values of the same definitions (tests/fixtures/kernels/k2_gen.py).
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "quarnet/factory/indicators/kernels/adaptive.hpp"
#include "quarnet/factory/indicators/kernels/bands.hpp"
#include "quarnet/factory/indicators/kernels/candles.hpp"
#include "quarnet/factory/indicators/kernels/momentum.hpp"
#include "quarnet/factory/indicators/kernels/oscillators.hpp"
#include "quarnet/factory/indicators/kernels/rangepos.hpp"
#include "quarnet/factory/indicators/kernels/trend.hpp"
#include "quarnet/factory/indicators/kernels/volume.hpp"
#include "quarnet/py/json.hpp"
#include "support/testing.hpp"
#include "kernels2_support.hpp"

namespace quarnet::factory::indicators::kernels {
namespace {

using k2test::series_near;

std::vector<double> decode(const py::Json& a) {
  std::vector<double> v;
  v.reserve(a.size());
  for (const auto& x : a) v.push_back(x.is_null() ? k2test::N : x.get<double>());
  return v;
}

struct Reference {
  std::map<std::string, std::vector<double>> in;
  py::Json doc;
  Reference() {
    doc = py::Json::parse(quarnet::testing::read_text(quarnet::testing::fixture("kernels/k2_reference.json")));
    for (auto it = doc["inputs"].begin(); it != doc["inputs"].end(); ++it) in[it.key()] = decode(it.value());
  }
  std::vector<double> series(const std::string& k) const { return decode(doc["series"].at(k)); }
  std::vector<double> line(const std::string& k, const std::string& key) const {
    return decode(doc["lines"].at(k).at(key));
  }
};

const Reference& ref() {
  static const Reference r;
  return r;
}

using One = std::function<Series(const Reference&)>;

TEST(Kernels2Reference, SingleLineKernels) {
  const auto& o = ref().in.at("open");
  const auto& h = ref().in.at("high");
  const auto& l = ref().in.at("low");
  const auto& c = ref().in.at("close");
  const auto& v = ref().in.at("volume");
  const auto& cn = ref().in.at("close_nan");
  const auto& hn = ref().in.at("high_nan");
  const std::vector<std::pair<std::string, std::function<Series()>>> table = {
      {"rsi_14", [&] { return rsi(c, 14); }},
      {"rsi_nan_5", [&] { return rsi(cn, 5); }},
      {"adx_14", [&] { return adx(h, l, c, 14); }},
      {"macd_hist_12", [&] { return macd_hist(c, 12); }},
      {"demarker_14", [&] { return demarker(h, l, 14); }},
      {"mfi_14", [&] { return mfi(h, l, c, v, 14); }},
      {"roc_10", [&] { return roc(c, 10); }},
      {"roc_nan_3", [&] { return roc(cn, 3); }},
      {"trix_15", [&] { return trix(c, 15); }},
      {"rvi_10", [&] { return rvi(o, h, l, c, 10); }},
      {"ao", [&] { return ao(h, l); }},
      {"ac", [&] { return ac(h, l); }},
      {"bulls_13", [&] { return bulls(h, c, 13); }},
      {"bears_13", [&] { return bears(l, c, 13); }},
      {"ultosc_7_14_28", [&] { return ultosc(h, l, c, 7, 14, 28); }},
      {"dpo_20", [&] { return dpo(c, 20); }},
      {"crsi_3_2_100", [&] { return crsi(c, 3, 2, 100); }},
      {"crsi_nan_3_2_20", [&] { return crsi(cn, 3, 2, 20); }},
      {"kama_10_2_30", [&] { return kama(c, 10, 2, 30); }},
      {"sar_002_02", [&] { return sar(h, l, 0.02, 0.2); }},
      {"sar_005_03", [&] { return sar(h, l, 0.05, 0.3); }},
      {"vidya_14_9", [&] { return vidya(c, 14, 9); }},
      {"bb_pos_20", [&] { return bb_pos(c, 20); }},
      {"bb_pos_nan_20", [&] { return bb_pos(cn, 20); }},
      {"mfv", [&] { return mfv(h, l, c, v); }},
      {"obv", [&] { return obv(c, v); }},
      {"ad", [&] { return ad(h, l, c, v); }},
      {"force_13", [&] { return force(c, v, 13); }},
      {"cmf_20", [&] { return cmf(h, l, c, v, 20); }},
      {"chaikin_osc_3_10", [&] { return chaikin_osc(h, l, c, v, 3, 10); }},
      {"vwap_20", [&] { return vwap(h, l, c, v, 20); }},
      {"stoch_k_14", [&] { return stoch_k(h, l, c, 14); }},
      {"stoch_k_nan_14", [&] { return stoch_k(hn, l, c, 14); }},
      {"wpr_14", [&] { return wpr(h, l, c, 14); }},
      {"stochrsi_14_14_3", [&] { return stochrsi(c, 14, 14, 3); }},
      {"cci_20", [&] { return cci(h, l, c, 20); }},
      {"cci_nan_20", [&] { return cci(hn, l, c, 20); }},
      {"adx_nan_14", [&] { return adx(hn, l, c, 14); }},
      {"mfi_nan_14", [&] { return mfi(hn, l, c, v, 14); }},
      {"kama_nan_10_2_30", [&] { return kama(cn, 10, 2, 30); }},
      {"vidya_nan_14_9", [&] { return vidya(cn, 14, 9); }},
      {"ultosc_nan_7_14_28", [&] { return ultosc(hn, l, c, 7, 14, 28); }},
      {"cmf_nan_20", [&] { return cmf(hn, l, c, v, 20); }},
      {"vwap_nan_20", [&] { return vwap(hn, l, c, v, 20); }},
      {"stochrsi_nan_14_14_3", [&] { return stochrsi(cn, 14, 14, 3); }},
      {"trix_nan_15", [&] { return trix(cn, 15); }},
      {"dpo_nan_20", [&] { return dpo(cn, 20); }},
  };
  for (const auto& [name, fn] : table) EXPECT_TRUE(series_near(fn(), ref().series(name))) << name;
  for (auto name : kCandles) {
    const std::string key = "candle_" + std::string(name);
    EXPECT_TRUE(series_near(candle(name, o, h, l, c), ref().series(key), 0.0)) << key;
  }
}

template <class Lines>
void expect_lines(const Lines& got, const std::string& name, double tol = 1e-9) {
  const auto ptrs = got.lines();
  for (std::size_t i = 0; i < Lines::keys.size(); ++i) {
    const std::string key(Lines::keys[i]);
    EXPECT_TRUE(series_near(*ptrs[i], ref().line(name, key), tol)) << name << "." << key;
  }
}

TEST(Kernels2Reference, MultiLineKernels) {
  const auto& o = ref().in.at("open");
  const auto& h = ref().in.at("high");
  const auto& l = ref().in.at("low");
  const auto& c = ref().in.at("close");
  const auto& hn = ref().in.at("high_nan");
  expect_lines(ppo(c, 12, 26, 9), "ppo_12_26_9");
  expect_lines(vortex(h, l, c, 14), "vortex_14");
  expect_lines(vortex(hn, l, c, 14), "vortex_nan_14");
  expect_lines(aroon(h, l, 25), "aroon_25", 0.0);
  expect_lines(aroon(hn, l, 10), "aroon_nan_10", 0.0);
  expect_lines(ichimoku(h, l, c, 9, 26, 52), "ichimoku_9_26_52");
  expect_lines(supertrend(h, l, c, 10, 3.0), "supertrend_10_3");
  const auto& cn = ref().in.at("close_nan");
  expect_lines(supertrend(hn, l, c, 10, 3.0), "supertrend_nan_10_3");
  expect_lines(ichimoku(hn, l, c, 9, 26, 52), "ichimoku_nan_9_26_52");
  expect_lines(bb(cn, 20, 2.0), "bb_nan_20_2");
  expect_lines(keltner(h, l, cn, 20, 2.0, 10), "keltner_nan_20_2_10");
  expect_lines(heiken(o, hn, l, c), "heiken_nan");
  expect_lines(bb(c, 20, 2.0), "bb_20_2");
  expect_lines(donchian(h, l, 20), "donchian_20");
  expect_lines(pchannel(h, l, 20), "pchannel_20");
  expect_lines(keltner(h, l, c, 20, 2.0, 10), "keltner_20_2_10");
  expect_lines(envelopes(c, 20, 1.0), "envelopes_20_1");
  expect_lines(heiken(o, h, l, c), "heiken");
  expect_lines(fractals(h, l), "fractals", 0.0);
}

}  // namespace
}  // namespace quarnet::factory::indicators::kernels
