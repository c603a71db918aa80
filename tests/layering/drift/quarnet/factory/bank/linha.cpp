// Includes the value layer, which its area does not list: an undeclared dependency.
#include "quarnet/py/texto.hpp"
#include "quarnet/factory/bank/linha.hpp"
