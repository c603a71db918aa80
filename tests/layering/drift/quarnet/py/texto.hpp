#pragma once
// A header of the lowest area, included by the bank below without the bank listing it.
