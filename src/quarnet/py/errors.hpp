#pragma once
// Exceptions that mirror the Python exception kinds whose texts the program shows or stores.
#include <stdexcept>
#include <string>

namespace quarnet::py {

struct ValueError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct TypeError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
struct ZeroDivisionError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Python's OverflowError (a too large value for an integer); a ValueError here so that callers
// catching conversion failures see it too.
struct OverflowError : ValueError {
  using ValueError::ValueError;
};
struct KeyError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// An index outside a sequence.
struct IndexError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// Memory ran out; what() names the work that needed it.
struct MemoryError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
// json.loads failure; what() is Python's message ("Expecting value: line 1 column 1 (char 0)").
struct JSONDecodeError : ValueError {
  using ValueError::ValueError;
};

}  // namespace quarnet::py
