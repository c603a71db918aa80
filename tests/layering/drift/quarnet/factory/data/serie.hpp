#pragma once
// Lists the bank and the value layer, includes only the value layer: the bank is an unused dependency.
#include "quarnet/py/texto.hpp"
