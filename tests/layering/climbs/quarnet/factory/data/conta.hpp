#pragma once
// Below the application, yet reaching into it: the layering check must refuse this file.
#include "quarnet/app/server/app.hpp"
