#pragma once
// The room a list's slices hold in memory from the moment their rows are read until they are
// handed on, taken in the answer's part of the server's budget of held answers (Pedido::memoria).
// A slice is counted first at an estimate (the rows it reads and the text it writes: a multiple of
// the text of the last slice written, of this list or, for its first slices, of the one before), then
// at what its result really holds once written. The first slice also takes room for the list's
// own connection to the bank (its page cache), held until the list is made.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <deque>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

#include "quarnet/app/server/app.hpp"
#include "quarnet/app/server/internos.hpp"
#include "quarnet/i18n/frases.hpp"

namespace quarnet::app::server {

// The client of a list in pieces is gone: nothing more is made.
struct ClienteSaiu {};

class LugarDasFatias {
 public:
  // What a slice counts for now.
  struct Fatia {
    std::atomic<std::size_t> bytes{0};
  };

  explicit LugarDasFatias(std::shared_ptr<MemoriaDaResposta> m)
      : m_(std::move(m)), estimativa_(ultima_estimativa().load()) {}
  ~LugarDasFatias() {
    for (const auto& f : fila_) m_->devolver(f->bytes.load());
    m_->devolver(do_banco_);
  }
  LugarDasFatias(const LugarDasFatias&) = delete;
  LugarDasFatias& operator=(const LugarDasFatias&) = delete;

  // The head has gone: from now on the slices wait for their room as long as their client is there.
  void depois_da_cabeca() { cabeca_foi_ = true; }

  // Room for the next slice, taken before its rows are read. With others under way (`com_outras`) it
  // is taken only when there is room now (none: null, hand one on first). With none under way it
  // waits: before the head, the listener's wait for room, then the list is refused in words (503);
  // after it, while its client is there (ClienteSaiu when it is gone).
  std::shared_ptr<Fatia> para_mais_uma(bool com_outras) {
    const std::size_t n = estimativa_.load();
    const std::size_t banco = primeira_ ? CONEXAO_DO_BANCO : 0;
    for (;;) {
      const auto t = m_->tomar(n + banco, !com_outras);
      if (t == MemoriaDaResposta::Tomada::sim) {
        auto f = std::make_shared<Fatia>();
        f->bytes = n;
        fila_.push_back(f);
        do_banco_ += banco;
        primeira_ = false;
        return f;
      }
      if (com_outras) return nullptr;
      if (cabeca_foi_ && t == MemoriaDaResposta::Tomada::cliente_saiu) throw ClienteSaiu{};
      if (!cabeca_foi_) throw i18n::ErroDeTela("app.erro.respostas_retidas", Json::object(), 503);
    }
  }

  // On the slice's writer, once written: its `texto` bytes of text came to a result of `resultado`
  // bytes, which is what it holds until handed on; the next slices are estimated from the text.
  void feita(Fatia& f, std::size_t texto, std::size_t resultado) {
    const std::size_t proxima = std::max(MINIMA, texto * 5 / 2);
    estimativa_.store(proxima);
    ultima_estimativa().store(proxima);
    const std::size_t antes = f.bytes.exchange(resultado);
    if (resultado > antes) m_->somar(resultado - antes);
    if (resultado < antes) m_->devolver(antes - resultado);
  }

  // The oldest slice under way was handed on: its room goes back (what it became is counted where
  // it went).
  void entregue() {
    if (fila_.empty()) return;
    m_->devolver(fila_.front()->bytes.load());
    fila_.pop_front();
  }

  // The last slice taken for was not made (it had no rows): its room goes back.
  void desfazer() {
    if (fila_.empty()) return;
    m_->devolver(fila_.back()->bytes.load());
    fila_.pop_back();
  }

  static std::size_t tamanho(const std::string& f) { return f.size(); }
  static std::size_t tamanho(const GzipAosPedacos::Pedaco& f) { return f.saida.size(); }

 private:
  // The first slices of the first list, before any was written: rows of a few kilobytes each.
  static constexpr std::size_t PRIMEIRA = std::size_t{2} << 20;
  static constexpr std::size_t MINIMA = std::size_t{256} << 10;
  // What a connection to the bank holds at most of its own (SQLite's page cache, 2 MB by default).
  static constexpr std::size_t CONEXAO_DO_BANCO = std::size_t{2} << 20;
  static std::atomic<std::size_t>& ultima_estimativa() {
    static std::atomic<std::size_t> e{PRIMEIRA};
    return e;
  }

  std::shared_ptr<MemoriaDaResposta> m_;
  std::atomic<std::size_t> estimativa_;
  std::deque<std::shared_ptr<Fatia>> fila_;  // the slices under way, in the list's order
  bool cabeca_foi_ = false;
  bool primeira_ = true;
  std::size_t do_banco_ = 0;  // the room taken for the bank's connection
};

}  // namespace quarnet::app::server
