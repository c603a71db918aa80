/*
 * Keeps an in-memory table, shared under one mutex, of the accounts seen and the order of their
 * latest sightings. A caller takes a mark before a request and hands it back to record the
 * account. The mark tells whether a forgetting came in between, so a late answer does not undo it.
 */
#include "quarnet/app/server/conhecidos.hpp"

#include <algorithm>
#include <map>
#include <mutex>

#include "quarnet/app/server/servidor.hpp"

namespace quarnet::app::server {

namespace {

struct Conhecidos {
  std::mutex m;
  std::map<std::string, std::uint64_t> por_conta;  // when each was last seen
  // A counter, not a clock: the first sighting gets 1, which leaves 0 in a mark to mean unknown.
  std::uint64_t vistas = 0;
  std::uint64_t epoca = 0;  // one more at every forgetting of them all
};

Conhecidos& conhecidos() {
  static Conhecidos c;
  return c;
}

std::string conta_do_endereco(const std::string& ip) { return "ip:" + ip; }

}  // namespace

namespace transporte {

MarcaDoConhecido marca_do_conhecido(const std::string& conta) {
  Conhecidos& c = conhecidos();
  std::lock_guard<std::mutex> g(c.m);
  const auto it = c.por_conta.find(conta);
  return {c.epoca, it == c.por_conta.end() ? 0 : it->second};
}

void lembrar_conhecido(const std::string& conta, MarcaDoConhecido antes) {
  Conhecidos& c = conhecidos();
  std::lock_guard<std::mutex> g(c.m);
  // Covers accounts unknown at the mark, whose 0 cannot show a clearing: marked in epoch 3, now 4,
  // nothing is recorded.
  if (antes.epoca != c.epoca) return;
  const auto it = c.por_conta.find(conta);
  // Known before the request and gone since: forgotten while it ran.
  if (antes.visto != 0 && (it == c.por_conta.end() || it->second != antes.visto)) return;
  c.por_conta[conta] = ++c.vistas;
  // Each call adds at most one entry, so one removal restores the cap; the entry just written has
  // the highest number.
  if (c.por_conta.size() > MAX_CONHECIDOS)
    c.por_conta.erase(std::min_element(c.por_conta.begin(), c.por_conta.end(),
                                       [](const auto& a, const auto& b) { return a.second < b.second; }));
}

bool conhecido(const std::string& conta) {
  Conhecidos& c = conhecidos();
  std::lock_guard<std::mutex> g(c.m);
  return c.por_conta.count(conta) > 0;
}

}  // namespace transporte

void esquecer_endereco(const std::string& ip) {
  Conhecidos& c = conhecidos();
  std::lock_guard<std::mutex> g(c.m);
  c.por_conta.erase(conta_do_endereco(ip));
}

void esquecer_enderecos() {
  Conhecidos& c = conhecidos();
  std::lock_guard<std::mutex> g(c.m);
  // The sighting counter runs on, so numbers from before the clearing are not reused.
  c.por_conta.clear();
  ++c.epoca;
}

}  // namespace quarnet::app::server
