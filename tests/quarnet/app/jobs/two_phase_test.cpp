#include <atomic>
#include <filesystem>
#include <thread>

#include "quarnet/app/jobs/jobs_fixture.hpp"
#include "quarnet/app/jobs/runner.hpp"
#include "quarnet/factory/bank/store.hpp"
#include "quarnet/factory/funnel/pipeline.hpp"
#include "quarnet/factory/genome/serialize.hpp"
#include "quarnet/i18n/frases.hpp"

namespace jb = quarnet::app::jobs;
namespace funnel = quarnet::factory::funnel;
namespace bank = quarnet::factory::bank;
using quarnet::py::Json;

namespace {

std::string sample_csv() {
  return std::filesystem::weakly_canonical(quarnet::testing::fixture("../../data/sample/EURUSD_H1.csv")).string();
}

// Stages the tests script: one that passes, one that fails every other call, one that throws, one
// that passes but reports itself skipped, one that waits for a flag.
std::atomic<int> g_alternate{0};
std::atomic<bool> g_block{false};
std::atomic<int> g_entered{0};

void register_test_stages() {
  static const bool once = [] {
    funnel::register_stage("jt_pass", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_pass";
      r.passed = true;
      r.metrics = Json{{"score", 1.5}};
      return r;
    });
    funnel::register_stage("jt_alternate", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_alternate";
      r.passed = (g_alternate++ % 2) == 0;
      if (!r.passed) r.reason = g_alternate.load() == 2 ? "primeiro motivo" : "outro motivo";
      return r;
    });
    funnel::register_stage("jt_throw", [](const auto&, auto&) -> funnel::StageResult {
      throw std::runtime_error("etapa quebrou");
    });
    funnel::register_stage("jt_skip", [](const auto&, auto&) {
      funnel::StageResult r;
      r.name = "jt_skip";
      r.passed = true;
      r.skipped = true;
      return r;
    });
    funnel::register_stage("jt_block", [](const auto&, auto&) {
      ++g_entered;
      while (g_block) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      funnel::StageResult r;
      r.name = "jt_block";
      r.passed = true;
      return r;
    });
    return true;
  }();
  (void)once;
}

std::shared_ptr<funnel::FunnelConfig> fast_cfg(const std::vector<std::string>& stages) {
  register_test_stages();
  auto cfg = std::make_shared<funnel::FunnelConfig>();
  cfg->pipeline = Json::array();
  cfg->pipeline.push_back(Json{{"key", "is_oos"}, {"params", Json::object()}});
  for (const auto& s : stages) cfg->pipeline.push_back(Json{{"key", s}, {"params", Json::object()}});
  // Lax in-sample/out-of-sample gates, so that the sample banks results quickly.
  cfg->gates.min_trades = 5;
  cfg->gates.min_trades_oos = 1;
  cfg->gates.min_pf_is = 0.0;
  cfg->gates.min_pf_oos = 0.0;
  cfg->gates.require_oos_positive = false;
  return cfg;
}

class TwoPhase : public jb::teste::ComBanco {
 protected:
  void SetUp() override {
    ComBanco::SetUp();
    escrever("settings.json", R"({"mining": {"population": 60, "workers": 1, "batch_delay_s": 0.0}})");
    bank::Databank b(db_path());
    run_ = b.create_run("f", "EURUSD", "H1");
  }
  jb::StartArgs args(int64_t target, std::vector<std::string> stages = {"jt_pass"}) {
    jb::StartArgs a;
    a.run_id = run_;
    a.csv_path = sample_csv();
    a.seed = 11;
    a.funnel_cfg = fast_cfg(stages);
    a.target_results = target;
    a.continuous = false;
    a.window = std::make_pair(std::string("2020-01-01"), std::string("2020-08-31"));
    a.sync = true;
    return a;
  }
  int64_t run_ = 0;
};

}  // namespace

TEST_F(TwoPhase, OneRoundToATargetApprovesAndClosesTheRound) {
  jb::JobRunner runner(db_path());
  auto job = runner.start(args(2));
  const Json d = job->as_dict();
  ASSERT_EQ(d["status"], "pronto") << d.dump();
  bank::Databank b(db_path());
  EXPECT_GE(b.count_strategies(run_, "APROVADO"), 2);
}
