#pragma once
// A transaction scope on one connection. When no transaction is open at construction the scope
// owns one (begun with "BEGIN IMMEDIATE" when asked, else implicitly by the first data-changing
// statement); otherwise it joins the open one and leaves it to its owner. commit() commits an owned
// transaction; a scope left by an exception rolls an owned transaction back. A scope left normally
// without commit() changes nothing: the statements stay in the connection's open transaction, as
// they would without the scope.
#include <exception>

#include "quarnet/sqlite/connection.hpp"

namespace quarnet::sqlite {

class Transaction {
 public:
  enum class Begin { Implicit, Immediate };

  explicit Transaction(Connection& con, Begin begin = Begin::Implicit)
      : con_(con), owner_(!con.in_transaction()), exceptions_(std::uncaught_exceptions()) {
    if (owner_ && begin == Begin::Immediate) con_.execute("BEGIN IMMEDIATE");
  }
  ~Transaction() {
    if (!owner_ || std::uncaught_exceptions() <= exceptions_) return;
    try {
      con_.rollback();
    } catch (const DatabaseError&) {
      // The failure that is leaving the scope is the one to report.
    }
  }
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // Commits when this scope owns the transaction; a joined transaction is its owner's to commit.
  void commit() {
    if (owner_) con_.commit();
  }
  bool owner() const { return owner_; }

 private:
  Connection& con_;
  const bool owner_;
  const int exceptions_;
};

}  // namespace quarnet::sqlite
